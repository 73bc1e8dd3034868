// The API server: one port, the hosted service's paths.
import http from 'node:http';
import https from 'node:https';
import type { BackendContext } from '../context.ts';
import { BodyTooLarge, bearerToken, corsHeaders, header, preflight, readBody, sameSecret, send } from './respond.ts';
import { handleAuth } from '../auth/routes.ts';
import { handleRest } from '../rest/routes.ts';
import { handleStorage } from '../storage/routes.ts';
import type { FaultRule } from '../faults.ts';
import type { ApiDeps, KeyKind } from './apiDeps.ts';

/** The gateway's key check: every Auth and REST request names a key of this project. */
function apiKeyOf(req: http.IncomingMessage, url: URL, ctx: BackendContext): KeyKind | { error: object } {
  const key = header(req, 'apikey') ?? url.searchParams.get('apikey');
  if (!key) return { error: { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' } };
  if (sameSecret(key, ctx.config.localBackend.serviceKey)) return 'service';
  if (key === ctx.config.backendPublishableKey) return 'publishable'; // public by design
  return { error: { message: 'Invalid API key', hint: 'Double check your Supabase `anon` or `service_role` API key.' } };
}

function faultBody(pathname: string, status: number): object {
  if (pathname.startsWith('/rest/')) {
    return { code: 'PGRST002', details: null, hint: null, message: 'Could not query the database for the schema cache. Retrying.' };
  }
  if (pathname.startsWith('/storage/')) return { statusCode: String(status), code: 'ServiceUnavailable', error: 'unavailable', message: 'Service Unavailable' };
  return { code: 'unexpected_failure', message: 'Service Unavailable' };
}

async function handleFaults(req: http.IncomingMessage, res: http.ServerResponse, ctx: BackendContext, cors: Record<string, string>) {
  const key = ctx.config.localBackend.serviceKey;
  if (!sameSecret(bearerToken(req), key) && !sameSecret(header(req, 'apikey'), key)) {
    return send(res, 401, { message: 'The fault switch needs the service key' }, cors);
  }
  if (req.method === 'DELETE') {
    ctx.faults.clear();
    return send(res, 200, ctx.faults.snapshot(), cors);
  }
  if (req.method === 'GET') return send(res, 200, ctx.faults.snapshot(), cors);
  if (req.method !== 'POST') return send(res, 405, { message: 'Use GET, POST or DELETE' }, cors);
  let body: any;
  try {
    body = JSON.parse((await readBody(req)) || '{}');
  } catch {
    return send(res, 400, { message: 'Body must be JSON' }, cors);
  }
  const problems: string[] = [];
  const rules: FaultRule[] = [];
  for (const r of Array.isArray(body.rules) ? body.rules : []) {
    const count = r.count ?? 1;
    if (typeof r.path !== 'string' || !r.path.startsWith('/')) problems.push('rule.path must be a path starting with "/"');
    if (!Number.isInteger(count) || count < 1) problems.push('rule.count must be a positive whole number');
    if (r.status !== undefined && !(Number.isInteger(r.status) && r.status >= 400 && r.status <= 599)) problems.push('rule.status must be 400-599');
    if (r.retryAfter !== undefined && !(Number.isInteger(r.retryAfter) && r.retryAfter >= 0)) problems.push('rule.retryAfter must be whole seconds');
    if (r.delayMs !== undefined && !(Number.isInteger(r.delayMs) && r.delayMs >= 0 && r.delayMs <= 120_000)) problems.push('rule.delayMs must be 0-120000');
    rules.push({
      method: typeof r.method === 'string' ? r.method.toUpperCase() : undefined,
      path: r.path,
      remaining: count,
      status: r.status,
      retryAfter: r.retryAfter,
      delayMs: r.delayMs,
      delayOnly: r.status === undefined && r.delayMs !== undefined,
    });
  }
  // An access token must live at least a second: auth-js drops sessions whose expires_in is 0.
  for (const [k, min] of [['accessTokenLifetimeSeconds', 1], ['magicLinkLifetimeSeconds', 0]] as const) {
    if (body[k] !== undefined && body[k] !== null && !(Number.isInteger(body[k]) && body[k] >= min)) problems.push(`${k} must be whole seconds (at least ${min}) or null`);
  }
  if (body.webSocket !== undefined && !['drop', 'stall', 'resume'].includes(body.webSocket)) problems.push('webSocket must be "drop", "stall" or "resume"');
  if (body.expireSessions !== undefined && typeof body.expireSessions !== 'boolean') problems.push('expireSessions must be true or false');
  if (problems.length) return send(res, 400, { message: problems.join('; ') }, cors);
  ctx.faults.rules.push(...rules);
  if (body.accessTokenLifetimeSeconds !== undefined) ctx.faults.accessTokenLifetimeSeconds = body.accessTokenLifetimeSeconds;
  if (body.magicLinkLifetimeSeconds !== undefined) ctx.faults.magicLinkLifetimeSeconds = body.magicLinkLifetimeSeconds;
  if (body.webSocket) ctx.faults.webSocket(body.webSocket);
  // Every current session ends now: their refresh tokens answer session_expired.
  if (body.expireSessions === true) await ctx.pool.query('UPDATE auth.sessions SET not_after = now() WHERE not_after IS NULL OR not_after > now()');
  return send(res, 200, ctx.faults.snapshot(), cors);
}

export function createApiServer(deps: ApiDeps): http.Server {
  return http.createServer(apiListener(deps));
}

/** The TLS port serves Storage only (the release manifest must come over https). */
export function createStorageTlsServer(deps: ApiDeps, tls: { key: Buffer; cert: Buffer }): https.Server {
  const api = apiListener(deps);
  return https.createServer(tls, (req, res) => {
    const pathname = new URL(req.url ?? '/', 'https://local').pathname;
    if (req.method === 'OPTIONS' || pathname === '/__health' || pathname.startsWith('/storage/v1/')) return api(req, res);
    send(res, 404, { message: 'no Route matched with those values' }, corsHeaders(req), req.method);
  });
}

function apiListener(deps: ApiDeps): http.RequestListener {
  const { ctx } = deps;
  return async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://local');
    const pathname = url.pathname;
    const cors = corsHeaders(req);
    try {
      if (req.method === 'OPTIONS') return preflight(req, res);
      if (pathname === '/__health') return send(res, 200, { ok: true, pid: process.pid }, cors);
      if (pathname === '/__faults') return await handleFaults(req, res, ctx, cors);

      const fault = ctx.faults.take(req.method ?? 'GET', pathname);
      if (fault?.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
      if (fault && !fault.delayOnly) {
        const status = fault.status ?? 503;
        const h: Record<string, string> = { ...cors };
        if (fault.retryAfter !== undefined) h['Retry-After'] = String(fault.retryAfter);
        return send(res, status, faultBody(pathname, status), h, req.method);
      }

      if (pathname.startsWith('/storage/v1/')) return await handleStorage(req, res, url, deps, cors);
      if (pathname.startsWith('/auth/v1/') || pathname.startsWith('/rest/v1/') || pathname === '/rest/v1') {
        const key = apiKeyOf(req, url, ctx);
        if (typeof key === 'object') return send(res, 401, key.error, cors, req.method);
        if (pathname.startsWith('/auth/v1/')) return await handleAuth(req, res, url, deps, key, cors);
        return await handleRest(req, res, url, deps, key, cors);
      }
      return send(res, 404, { message: 'no Route matched with those values' }, cors, req.method);
    } catch (err) {
      if (err instanceof BodyTooLarge) {
        if (!res.headersSent) send(res, 413, { message: 'Payload Too Large' }, { ...cors, Connection: 'close' });
        return;
      }
      console.error(`[api] ${req.method} ${pathname}: ${(err as Error).stack ?? err}`);
      if (!res.headersSent) send(res, 500, { message: 'Internal server error' }, cors, req.method);
      else res.destroy();
    }
  };
}
