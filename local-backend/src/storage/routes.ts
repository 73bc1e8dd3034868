// /storage/v1/object/public/<bucket>/<path>: public objects from folders.
// Buckets are the folders of local-backend/storage/ (shipped files) and of
// <dataDir>/storage/ (files other tools put there at run time).
import { createHash } from 'node:crypto';
import { promises as fs } from 'node:fs';
import type http from 'node:http';
import path from 'node:path';
import type { ApiDeps } from '../http/apiDeps.ts';
import { header, send } from '../http/respond.ts';

const contentTypes: Record<string, string> = {
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.webp': 'image/webp',
  '.gif': 'image/gif',
  '.json': 'application/json',
  '.txt': 'text/plain',
  '.gz': 'application/gzip',
  '.sig': 'application/octet-stream',
  '.minisig': 'application/octet-stream',
};

const segmentOk = (s: string) => s !== '' && s !== '.' && s !== '..' && !/[\\/\0]/.test(s);

function notFound(kind: 'key' | 'bucket') {
  return kind === 'key'
    ? { statusCode: '404', code: 'NoSuchKey', error: 'not_found', message: 'Object not found' }
    : { statusCode: '404', code: 'NoSuchBucket', error: 'not_found', message: 'Bucket not found' };
}

/** Roots that may hold a bucket, first match wins. */
export function storageRoots(deps: ApiDeps): string[] {
  return [path.join(deps.ctx.config.backendRoot, 'storage'), path.join(deps.ctx.config.localBackend.dataDir, 'storage')];
}

async function isDir(p: string): Promise<boolean> {
  return (await fs.stat(p).catch(() => null))?.isDirectory() ?? false;
}

export async function handleStorage(
  req: http.IncomingMessage,
  res: http.ServerResponse,
  url: URL,
  deps: ApiDeps,
  cors: Record<string, string>,
): Promise<void> {
  const method = req.method ?? 'GET';
  const prefix = '/storage/v1/object/public/';
  if (!url.pathname.startsWith(prefix)) {
    return send(res, 400, { statusCode: '404', code: 'not_found', error: 'not_found', message: 'Route not found' }, cors, method);
  }
  if (method !== 'GET' && method !== 'HEAD') {
    return send(res, 400, { statusCode: '405', code: 'MethodNotAllowed', error: 'method_not_allowed', message: 'Method not allowed' }, cors, method);
  }
  let segments: string[];
  try {
    segments = url.pathname.slice(prefix.length).split('/').map(decodeURIComponent);
  } catch {
    return send(res, 400, notFound('key'), cors, method);
  }
  const [bucket, ...keyParts] = segments;
  if (!bucket || !segmentOk(bucket)) return send(res, 400, notFound('bucket'), cors, method);
  if (keyParts.length === 0 || !keyParts.every(segmentOk)) return send(res, 400, notFound('key'), cors, method);

  let bucketDir: string | null = null;
  for (const root of storageRoots(deps)) {
    if (await isDir(path.join(root, bucket))) {
      bucketDir = path.join(root, bucket);
      break;
    }
  }
  if (!bucketDir) return send(res, 400, notFound('bucket'), cors, method);

  // Segments are plain names; the real path must still stay inside the bucket (no symlink escapes).
  const file = path.join(bucketDir, ...keyParts);
  const real = await fs.realpath(file).catch(() => null);
  const realBucket = await fs.realpath(bucketDir);
  if (!real || !real.startsWith(realBucket + path.sep)) return send(res, 400, notFound('key'), cors, method);
  const stat = await fs.stat(real).catch(() => null);
  if (!stat?.isFile()) return send(res, 400, notFound('key'), cors, method);

  const body = await fs.readFile(real);
  const etag = `"${createHash('md5').update(body).digest('hex')}"`;
  const headers: Record<string, string> = {
    ...cors,
    'Content-Type': contentTypes[path.extname(real).toLowerCase()] ?? 'application/octet-stream',
    ETag: etag,
    'Last-Modified': stat.mtime.toUTCString(),
    'Cache-Control': 'max-age=3600',
    'Accept-Ranges': 'bytes',
  };
  if (header(req, 'if-none-match') === etag) {
    res.writeHead(304, headers);
    res.end();
    return;
  }
  headers['Content-Length'] = String(body.length);
  res.writeHead(200, headers);
  res.end(method === 'HEAD' ? undefined : body);
}
