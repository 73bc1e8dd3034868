// Starts the stand-in: migrations, demo data on a new database, the API server
// (Auth, REST, Storage, and Realtime when present) and the web application's pages.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type http from 'node:http';
import { loadConfig } from './config.ts';
import { createContext, type BackendContext } from './context.ts';
import { migrate } from './db/migrate.ts';
import { isDatabaseEmpty, seedDemoData } from './db/seed.ts';
import { loadSchema } from './rest/schema.ts';
import { createApiServer, createStorageTlsServer } from './http/server.ts';

function listen(server: http.Server, port: number, host: string): Promise<void> {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
}

/** Realtime and the web pages live in their own folders; they are wired in when present. */
async function optionalModule<T>(relative: string): Promise<T | null> {
  const file = path.join(import.meta.dirname, relative);
  return existsSync(file) ? ((await import(file)) as T) : null;
}

/** Storage over TLS, when setup has made the certificate; a busy port is a warning, not a failure. */
async function startStorageTls(ctx: BackendContext, schema: Awaited<ReturnType<typeof loadSchema>>) {
  const { host, storageTlsPort } = ctx.config.localBackend;
  const keyFile = path.join(ctx.config.tlsDir, 'server.key');
  const certFile = path.join(ctx.config.tlsDir, 'server.crt');
  let tls: { key: Buffer; cert: Buffer };
  try {
    tls = { key: readFileSync(keyFile), cert: readFileSync(certFile) };
  } catch (err) {
    console.warn(`[tls] no Storage over TLS: ${(err as Error).message} (scripts/setup makes the certificate)`);
    return null;
  }
  const server = createStorageTlsServer({ ctx, schema }, tls);
  try {
    await listen(server, storageTlsPort, host);
  } catch (err) {
    console.warn(`[tls] no Storage over TLS: ${(err as Error).message}`);
    return null;
  }
  console.log(`[tls] Storage on https://${host}:${storageTlsPort}`);
  return server;
}

async function main() {
  const config = loadConfig();
  const ctx: BackendContext = createContext(config);
  const applied = await migrate(ctx.pool);
  if (applied.length) console.log(`[db] applied ${applied.join(', ')}`);
  if (await isDatabaseEmpty(ctx.pool)) {
    await seedDemoData(ctx.pool, config);
    console.log('[db] seeded demo data');
  }
  const schema = await loadSchema(ctx.pool);
  const api = createApiServer({ ctx, schema });

  const realtime = await optionalModule<{ attachRealtime(s: http.Server, c: BackendContext): void }>('realtime/index.ts');
  realtime?.attachRealtime(api, ctx);
  const { host, apiPort } = config.localBackend;
  await listen(api, apiPort, host);
  console.log(`[api] listening on http://${host}:${apiPort}${realtime ? ' (with Realtime)' : ''}`);

  const tls = await startStorageTls(ctx, schema);

  const webapp = await optionalModule<{ startWebApp(c: BackendContext): Promise<http.Server> }>('webapp/index.ts');
  const pages = webapp ? await webapp.startWebApp(ctx) : null;
  if (pages) console.log(`[webapp] listening on ${config.webAppBaseUrl}`);

  const stop = (signal: string) => {
    console.log(`[api] ${signal}: stopping`);
    api.closeAllConnections();
    pages?.closeAllConnections();
    tls?.closeAllConnections();
    tls?.close();
    api.close();
    pages?.close();
    void ctx.pool.end().finally(() => process.exit(0));
    setTimeout(() => process.exit(0), 3000).unref();
  };
  process.on('SIGTERM', () => stop('SIGTERM'));
  process.on('SIGINT', () => stop('SIGINT'));
}

main().catch((err) => {
  console.error(`[api] failed to start: ${(err as Error).stack ?? err}`);
  process.exit(1);
});
