// The web application's pages (sign-in for the desktop companion, a timer page,
// and the simple pages the popover links to), served on their own port.
import { readFileSync } from 'node:fs';
import * as http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { BackendContext } from '../context.ts';
import { issueDesktopToken, SignInRefused } from './desktop-sign-in.ts';
import { desktopSignInPage, simplePage, timePage } from './pages.ts';

const MAX_BODY_BYTES = 16 * 1024;
const assetsDir = path.join(path.dirname(fileURLToPath(import.meta.url)), 'assets');

interface StaticFile {
  type: string;
  body: Buffer;
}

function loadStaticFiles(): Map<string, StaticFile> {
  const require = createRequire(import.meta.url);
  const supabaseMain = require.resolve('@supabase/supabase-js');
  const umd = path.join(path.dirname(supabaseMain), 'umd', 'supabase.js');
  const files = new Map<string, StaticFile>();
  const js = 'text/javascript; charset=utf-8';
  files.set('/vendor/supabase.js', { type: js, body: readFileSync(umd) });
  files.set('/assets/desktop-sign-in.js', { type: js, body: readFileSync(path.join(assetsDir, 'desktop-sign-in.js')) });
  files.set('/assets/time.js', { type: js, body: readFileSync(path.join(assetsDir, 'time.js')) });
  files.set('/assets/style.css', { type: 'text/css; charset=utf-8', body: readFileSync(path.join(assetsDir, 'style.css')) });
  return files;
}

function securityHeaders(ctx: BackendContext): Record<string, string> {
  const api = new URL(ctx.config.backendProjectUrl);
  const ws = `${api.protocol === 'https:' ? 'wss:' : 'ws:'}//${api.host}`;
  return {
    'Content-Security-Policy': [
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self'",
      "img-src 'self' data:",
      `connect-src 'self' ${api.origin} ${ws}`,
      "form-action 'self'",
      "frame-ancestors 'none'",
      "base-uri 'none'",
    ].join('; '),
    'X-Content-Type-Options': 'nosniff',
    'Referrer-Policy': 'no-referrer',
    'Cache-Control': 'no-store',
  };
}

function send(res: http.ServerResponse, status: number, type: string, body: string | Buffer, headers: Record<string, string>): void {
  res.writeHead(status, { ...headers, 'Content-Type': type, 'Content-Length': String(Buffer.byteLength(body)) });
  res.end(res.req.method === 'HEAD' ? undefined : body);
}

function sendJson(res: http.ServerResponse, status: number, value: unknown, headers: Record<string, string>): void {
  send(res, status, 'application/json; charset=utf-8', JSON.stringify(value), headers);
}

async function readJsonBody(req: http.IncomingMessage): Promise<Record<string, unknown>> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > MAX_BODY_BYTES) throw new SignInRefused(413, 'The request is too large.');
    chunks.push(chunk as Buffer);
  }
  try {
    const value = JSON.parse(Buffer.concat(chunks).toString('utf8')) as unknown;
    if (value && typeof value === 'object' && !Array.isArray(value)) return value as Record<string, unknown>;
  } catch {
    // answered below
  }
  throw new SignInRefused(400, 'The request body must be a JSON object.');
}

export async function startWebApp(ctx: BackendContext): Promise<http.Server> {
  const { host, webAppPort } = ctx.config.localBackend;
  const files = loadStaticFiles();
  const headers = securityHeaders(ctx);
  const ownOrigin = new URL(ctx.config.webAppBaseUrl).origin;
  const emails = ctx.config.localBackend.demoUsers.map((u) => u.email);
  const html = 'text/html; charset=utf-8';
  const pages = new Map<string, string>([
    ['/', simplePage('Tessary', 'Tessary', 'Track time, bill clients and keep your businesses in order.')],
    ['/settings', simplePage('Business settings — Tessary', 'Business settings', 'Manage your business: its name, logo, modules and whether it is open.')],
    ['/signup', simplePage('Sign up — Tessary', 'Sign up', 'Create a Tessary account to track time and bill your clients.')],
    ['/maker', simplePage('The maker of Tessary', 'The maker of Tessary', 'Tessary is made by a small, independent team.')],
    ['/desktop-sign-in', desktopSignInPage(emails)],
    ['/time', timePage({ backendUrl: ctx.config.backendProjectUrl, publishableKey: ctx.config.backendPublishableKey }, emails)],
  ]);

  async function confirmSignIn(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    // Only this site's own pages may ask: a browser always sends Origin with a
    // cross-site POST, and a JSON content type cannot come from a plain form.
    const origin = req.headers.origin;
    if ((origin !== undefined && origin !== ownOrigin) || !/^application\/json\b/i.test(req.headers['content-type'] ?? '')) {
      sendJson(res, 403, { message: 'Requests must come from this site.' }, headers);
      return;
    }
    try {
      const body = await readJsonBody(req);
      const { email, password } = body;
      if (typeof email !== 'string' || typeof password !== 'string' || email === '' || password === '') {
        throw new SignInRefused(400, 'Enter your e-mail address and password.');
      }
      const tokenHash = await issueDesktopToken(ctx.config, email, password);
      sendJson(res, 200, { tokenHash }, headers);
    } catch (err) {
      const status = err instanceof SignInRefused ? err.status : 500;
      if (status === 500) console.error('webapp: desktop sign-in failed:', err);
      sendJson(res, status, { message: status === 500 ? 'Something went wrong. Try again.' : (err as Error).message }, headers);
    }
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url ?? '/', ownOrigin);
    const method = req.method ?? 'GET';
    if (url.pathname === '/api/desktop-sign-in') {
      if (method !== 'POST') {
        sendJson(res, 405, { message: 'Use POST.' }, { ...headers, Allow: 'POST' });
        return;
      }
      void confirmSignIn(req, res);
      return;
    }
    if (method !== 'GET' && method !== 'HEAD') {
      send(res, 405, 'text/plain; charset=utf-8', 'Method not allowed.\n', { ...headers, Allow: 'GET, HEAD' });
      return;
    }
    const page = pages.get(url.pathname);
    if (page !== undefined) {
      send(res, 200, html, page, headers);
      return;
    }
    const file = files.get(url.pathname);
    if (file) {
      send(res, 200, file.type, file.body, headers);
      return;
    }
    send(res, 404, html, simplePage('Not found — Tessary', 'Page not found', 'There is nothing at this address.'), headers);
  });
  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(webAppPort, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  return server;
}
