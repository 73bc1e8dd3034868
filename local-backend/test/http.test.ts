// Storage public objects, CORS, and the fault switch.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import http from 'node:http';
import https from 'node:https';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { apiUrl, closeOwner, demoIds, faults, publishableKey, resetData, serviceKey, signedIn } from './support/backend.ts';
import { backendRoot } from '../src/config.ts';
import { config } from './support/backend.ts';

before(resetData);

/** A GET whose path is sent exactly as written (fetch would resolve dot segments first). */
function rawGet(pathname: string): Promise<{ status: number; body: string }> {
  const { hostname, port } = new URL(apiUrl);
  return new Promise((resolve, reject) => {
    http.get({ hostname, port, path: pathname }, (res) => {
      let body = '';
      res.on('data', (c) => (body += c)).on('end', () => resolve({ status: res.statusCode!, body }));
    }).on('error', reject);
  });
}
after(async () => {
  await faults(null);
  await closeOwner();
});

describe('storage public objects', () => {
  test('an object comes with its type, length, ETag, Last-Modified and Cache-Control; a matching ETag gives 304', async () => {
    const file = readFileSync(path.join(backendRoot, 'storage/logos/northwind-studio.svg'));
    const res = await fetch(`${apiUrl}/storage/v1/object/public/logos/northwind-studio.svg`);
    assert.equal(res.status, 200);
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), file);
    const etag = `"${createHash('md5').update(file).digest('hex')}"`;
    assert.equal(res.headers.get('content-type'), 'image/svg+xml');
    assert.equal(res.headers.get('content-length'), String(file.length));
    assert.equal(res.headers.get('etag'), etag);
    assert.ok(!Number.isNaN(Date.parse(res.headers.get('last-modified')!)));
    assert.equal(res.headers.get('cache-control'), 'max-age=3600');
    const again = await fetch(`${apiUrl}/storage/v1/object/public/logos/northwind-studio.svg`, { headers: { 'If-None-Match': etag } });
    assert.equal(again.status, 304);
  });

  test('missing objects and buckets, and every way out of a bucket, are 400 with the storage body', async () => {
    const noKey = { statusCode: '404', code: 'NoSuchKey', error: 'not_found', message: 'Object not found' };
    const noRoute = { statusCode: '404', code: 'not_found', error: 'not_found', message: 'Route not found' };
    const noBucket = { statusCode: '404', code: 'NoSuchBucket', error: 'not_found', message: 'Bucket not found' };
    const cases: [string, object][] = [
      ['logos/none.svg', noKey],
      ['nobucket/a.svg', noBucket],
      ['logos/..%2F..%2Fpackage.json', noKey],
      // dot segments (also percent-encoded ones) are resolved before routing, so these name no object route at all
      ['logos/../../package.json', noRoute],
      ['logos/%2e%2e/%2e%2e/package.json', noRoute],

      ['..%2Fsrc/main.ts', noBucket],
      ['logos/', noKey],
      ['logos/northwind-studio.svg%00.png', noKey],
    ];
    for (const [p, body] of cases) {
      const res = await rawGet(`/storage/v1/object/public/${p}`);
      assert.deepEqual([res.status, JSON.parse(res.body)], [400, body], p);
    }
  });
});

describe('storage over TLS', () => {
  /** `name` is the name the certificate must carry; the connection always goes to 127.0.0.1. */
  function tlsGet(name: string, pathname: string): Promise<{ status: number; type?: string; body: string }> {
    const ca = readFileSync(path.join(config.tlsDir, 'ca.crt'));
    return new Promise((resolve, reject) => {
      https.get({ host: '127.0.0.1', servername: name === '127.0.0.1' ? undefined : name, port: config.localBackend.storageTlsPort, path: pathname, ca }, (res) => {
        let body = '';
        res.on('data', (c) => (body += c)).on('end', () => resolve({ status: res.statusCode!, type: res.headers['content-type'], body }));
      }).on('error', reject);
    });
  }

  test('serves the same public objects under a certificate of the local authority, and nothing else', async () => {
    const file = readFileSync(path.join(backendRoot, 'storage/logos/northwind-studio.svg'), 'utf8');
    for (const name of ['127.0.0.1', 'localhost']) {
      assert.deepEqual(await tlsGet(name, '/storage/v1/object/public/logos/northwind-studio.svg'), { status: 200, type: 'image/svg+xml', body: file }, name);
    }
    await assert.rejects(tlsGet('example.test', '/storage/v1/object/public/logos/northwind-studio.svg'), /altnames/);
    const rest = await tlsGet('127.0.0.1', '/rest/v1/organizations');
    assert.equal(rest.status, 404);
  });
});

describe('CORS', () => {
  test('preflights from the app origins allow what supabase-js sends; answers expose Content-Range', async () => {
    for (const origin of ['tessary://localhost', 'http://127.0.0.1:4173']) {
      const pre = await fetch(`${apiUrl}/rest/v1/time_entries?select=id`, {
        method: 'OPTIONS',
        headers: {
          Origin: origin,
          'Access-Control-Request-Method': 'PATCH',
          'Access-Control-Request-Headers': 'apikey,authorization,content-profile,content-type,prefer,x-client-info',
        },
      });
      assert.equal(pre.status, 204, origin);
      assert.equal(pre.headers.get('access-control-allow-origin'), '*');
      assert.match(pre.headers.get('access-control-allow-methods')!, /PATCH/);
      for (const h of ['apikey', 'authorization', 'content-profile', 'prefer', 'x-client-info']) {
        assert.match(pre.headers.get('access-control-allow-headers')!, new RegExp(h), h);
      }
    }
    const res = await fetch(`${apiUrl}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { Origin: 'tessary://localhost', apikey: publishableKey, 'Content-Type': 'application/json' },
      body: '{"refresh_token":"x"}',
    });
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    assert.match(res.headers.get('access-control-expose-headers')!, /Content-Range/);
  });
});

describe('fault switch', () => {
  test('needs the service key and checks its input', async () => {
    const noKey = await fetch(`${apiUrl}/__faults`, { method: 'POST', headers: { apikey: publishableKey, Authorization: `Bearer ${publishableKey}` }, body: '{}' });
    assert.equal(noKey.status, 401);
    for (const body of [{ rules: [{ path: 'rest' }] }, { rules: [{ path: '/rest/v1/', count: 0 }] }, { accessTokenLifetimeSeconds: 0 }, { webSocket: 'explode' }]) {
      assert.equal((await faults(body)).status, 400, JSON.stringify(body));
    }
  });

  test('503 twice on a read is retried by the client; a write fails at once', async () => {
    const sb = await signedIn();
    await faults({ rules: [{ method: 'GET', path: '/rest/v1/organizations', count: 2, status: 503, retryAfter: 0 }] });
    const read = await sb.from('organizations').select('id').eq('id', demoIds.studio);
    assert.deepEqual([read.status, read.data], [200, [{ id: demoIds.studio }]]);

    await faults({ rules: [{ method: 'PATCH', path: '/rest/v1/organizations', count: 1 }] });
    const write = await sb.from('organizations').update({ name: 'Renamed' }).eq('id', demoIds.studio);
    assert.equal(write.status, 503);
    assert.equal(write.error?.code, 'PGRST002');
    const after = await sb.from('organizations').select('name').eq('id', demoIds.studio).single();
    assert.equal(after.data?.name, 'Northwind Studio');
  });

  test('an Auth fault keeps the Retry-After header; rules run out after their count', async () => {
    await faults({ rules: [{ path: '/auth/v1/token', count: 1, status: 503, retryAfter: 7 }] });
    const post = () =>
      fetch(`${apiUrl}/auth/v1/token?grant_type=refresh_token`, {
        method: 'POST',
        headers: { apikey: publishableKey, 'Content-Type': 'application/json', 'X-Supabase-Api-Version': '2024-01-01' },
        body: '{"refresh_token":"none"}',
      });
    const first = await post();
    assert.deepEqual([first.status, first.headers.get('retry-after')], [503, '7']);
    const second = await post();
    assert.equal(second.status, 400);
    const state = await (await fetch(`${apiUrl}/__faults`, { headers: { Authorization: `Bearer ${serviceKey}` } })).json();
    assert.deepEqual((state as any).rules, []);
  });

  test('a delay rule holds the answer and then answers normally', async () => {
    await faults({ rules: [{ path: '/storage/v1/', count: 1, delayMs: 400 }] });
    const started = Date.now();
    const res = await fetch(`${apiUrl}/storage/v1/object/public/logos/northwind-studio.svg`);
    assert.equal(res.status, 200);
    assert.ok(Date.now() - started >= 390);
  });
});
