// Small helpers for answering on node's http module.
import { createHash, timingSafeEqual } from 'node:crypto';
import type http from 'node:http';

/** Compares secrets in constant time (digests first, so lengths leak nothing either). */
export function sameSecret(given: string | null | undefined, secret: string): boolean {
  if (typeof given !== 'string') return false;
  const a = createHash('sha256').update(given).digest();
  const b = createHash('sha256').update(secret).digest();
  return timingSafeEqual(a, b);
}

export const exposedHeaders = [
  'Content-Range', 'Content-Location', 'Content-Profile', 'Preference-Applied', 'Range-Unit', 'Location',
  'X-Supabase-Api-Version', 'Retry-After', 'WWW-Authenticate', 'ETag', 'Last-Modified', 'Cache-Control', 'Content-Length',
].join(', ');

export function corsHeaders(req: http.IncomingMessage): Record<string, string> {
  return {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Expose-Headers': exposedHeaders,
    Vary: 'Origin',
  };
}

export function preflight(req: http.IncomingMessage, res: http.ServerResponse): void {
  const asked = req.headers['access-control-request-headers'];
  res.writeHead(204, {
    ...corsHeaders(req),
    'Access-Control-Allow-Methods': 'GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers':
      typeof asked === 'string' && /^[\w\-, ]*$/.test(asked)
        ? asked
        : 'authorization, apikey, content-type, accept, accept-profile, content-profile, prefer, range, x-client-info, x-supabase-api-version, x-retry-count',
    'Access-Control-Max-Age': '86400',
  });
  res.end();
}

export function send(
  res: http.ServerResponse,
  status: number,
  body: unknown,
  headers: Record<string, string> = {},
  method = 'GET',
): void {
  const text = body === undefined || body === null ? '' : typeof body === 'string' ? body : JSON.stringify(body);
  const all: Record<string, string> = { ...headers };
  if (text !== '' && !Object.keys(all).some((h) => h.toLowerCase() === 'content-type')) all['Content-Type'] = 'application/json';
  if (status !== 204 && status !== 304) all['Content-Length'] = String(Buffer.byteLength(text));
  res.writeHead(status, all);
  res.end(method === 'HEAD' || status === 204 || status === 304 ? undefined : text);
}

const maxBody = 1 << 20;

export class BodyTooLarge extends Error {
  constructor() {
    super('request body too large');
  }
}

/**
 * The request body as text; over 1 MiB is refused with BodyTooLarge once the
 * client has finished sending (so it can read the answer), or at once past 16 MiB.
 */
export function readBody(req: http.IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (c: Buffer) => {
      size += c.length;
      if (size <= maxBody) chunks.push(c);
      else if (size > 16 * maxBody) {
        reject(new BodyTooLarge());
        req.destroy();
      }
    });
    req.on('end', () => (size > maxBody ? reject(new BodyTooLarge()) : resolve(Buffer.concat(chunks).toString('utf8'))));
    req.on('error', reject);
  });
}

export function bearerToken(req: http.IncomingMessage): string | null {
  const h = req.headers.authorization;
  if (typeof h !== 'string') return null;
  const m = /^Bearer\s+(\S+)\s*$/i.exec(h);
  return m ? m[1] : null;
}

export function header(req: http.IncomingMessage, name: string): string | undefined {
  const v = req.headers[name.toLowerCase()];
  return Array.isArray(v) ? v.join(', ') : v;
}
