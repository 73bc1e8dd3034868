// Row security, token checks, and that no name or value from a request becomes SQL text.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import type { SupabaseClient } from '@supabase/supabase-js';
import { SignJWT } from 'jose';
import { authHeaders, client, closeOwner, config, demoIds, otherUser, owner, raw, resetData, signedIn } from './support/backend.ts';

let other: SupabaseClient;

async function jwt(claims: Record<string, unknown>, secret = config.localBackend.jwtSecret): Promise<string> {
  return new SignJWT(claims).setProtectedHeader({ alg: 'HS256', typ: 'JWT' }).sign(new TextEncoder().encode(secret));
}

before(async () => {
  await resetData();
  other = await signedIn(otherUser);
});
after(closeOwner);

describe('row security', () => {
  test('another user sees none of the demo rows', async () => {
    const cases: [string, string, string][] = [
      ['organizations', 'id', demoIds.studio],
      ['clients', 'org_id', demoIds.studio],
      ['projects', 'org_id', demoIds.studio],
      ['time_entries', 'org_id', demoIds.studio],
      ['notifications', 'org_id', demoIds.studio],
      ['profiles', 'id', demoIds.demoUser],
    ];
    for (const [table, column, value] of cases) {
      const { data, error } = await other.from(table).select('*').eq(column, value);
      assert.deepEqual([data, error], [[], null], table);
    }
    const own = await other.from('organizations').select('name');
    assert.deepEqual(own.data, [{ name: 'Other Company' }]);
  });

  test('another user cannot change, delete or add demo rows', async () => {
    const upd = await other.from('time_entries').update({ description: 'hijacked' }).eq('id', demoIds.entryTodayWireframes).select();
    assert.deepEqual([upd.status, upd.data], [200, []]);
    const del = await other.from('time_entries').delete().eq('org_id', demoIds.studio);
    assert.equal(del.error, null);
    const ins = await other.from('time_entries').insert({ org_id: demoIds.studio, project_id: demoIds.projectWebsite });
    assert.equal(ins.status, 403);
    assert.equal(ins.error?.code, '42501');
    assert.equal(ins.error?.message, 'new row violates row-level security policy for table "time_entries"');
    // Own business, but someone else's project.
    const foreign = await other.from('time_entries').insert({ org_id: demoIds.otherOrg, project_id: demoIds.projectWebsite });
    assert.equal(foreign.status, 403);

    const { rows } = await owner().query(`SELECT count(*)::int AS n, count(*) FILTER (WHERE description = 'hijacked')::int AS hijacked FROM time_entries WHERE org_id = $1`, [demoIds.studio]);
    assert.deepEqual(rows[0], { n: 4, hijacked: 0 });
  });

  test('the service key reads across owners; a look-alike key is refused', async () => {
    const service = client(config.localBackend.serviceKey);
    const { data } = await service.from('organizations').select('name').order('name');
    assert.deepEqual(data!.map((o) => o.name), ['Harbor Bakery', 'Northwind Studio', 'Old Mill Consulting', 'Other Company']);
    const fake = await fetch(`${config.backendProjectUrl}/rest/v1/organizations`, { headers: { apikey: `${config.localBackend.serviceKey}x` } });
    assert.equal(fake.status, 401);
  });

  test('without a user (publishable key as bearer) nothing is visible and writes are 401', async () => {
    const anon = client();
    assert.deepEqual((await anon.from('time_entries').select('id')).data, []);
    const ins = await anon.from('notifications').insert({ org_id: demoIds.studio, title: 'x' });
    assert.deepEqual([ins.status, ins.error?.code], [401, '42501']);
  });
});

describe('access tokens on REST', () => {
  test('expired, forged and malformed tokens are 401 PGRST301 with WWW-Authenticate', async () => {
    const now = Math.floor(Date.now() / 1000);
    const base = { sub: demoIds.demoUser, role: 'authenticated', aud: 'authenticated' };
    const cases: [string, string, string][] = [
      ['expired', await jwt({ ...base, iat: now - 3700, exp: now - 100 }), 'JWT expired'],
      ['forged', await jwt({ ...base, exp: now + 600 }, 'not-the-secret-not-the-secret-not-the-secret'), 'JWSError JWSInvalidSignature'],
      ['malformed', 'abc.def', 'JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got 2)'],
    ];
    for (const [name, token, message] of cases) {
      const res = await raw('/rest/v1/organizations?select=id', { headers: authHeaders(token) });
      assert.equal(res.status, 401, name);
      assert.deepEqual(await res.json(), { code: 'PGRST301', details: null, hint: null, message }, name);
      assert.match(res.headers.get('www-authenticate') ?? '', /^Bearer error="invalid_token"/, name);
    }
    // Within PostgREST's 30 s of skew an expired token still passes.
    const skewed = await raw('/rest/v1/organizations?select=id', { headers: authHeaders(await jwt({ ...base, exp: now - 5 })) });
    assert.equal(skewed.status, 200);
  });

  test('requests without a known API key are refused before anything else', async () => {
    const cases: [string, Record<string, string>, string][] = [
      ['missing', {}, 'No API key found in request'],
      ['wrong', { apikey: 'sb_publishable_wrong' }, 'Invalid API key'],
    ];
    for (const [name, headers, message] of cases) {
      const res = await fetch(`${config.backendProjectUrl}/rest/v1/organizations`, { headers });
      assert.equal(res.status, 401, name);
      assert.equal(((await res.json()) as any).message, message, name);
    }
  });
});

describe('request size', () => {
  test('a body over 1 MiB is refused with 413 and nothing is written', async () => {
    const token = (await (await signedIn()).auth.getSession()).data.session!.access_token;
    const res = await raw('/rest/v1/notifications', {
      method: 'POST',
      headers: authHeaders(token, { 'Content-Type': 'application/json' }),
      body: JSON.stringify({ org_id: demoIds.studio, title: 'x'.repeat(1_100_000) }),
    });
    assert.equal(res.status, 413);
    const { rows } = await owner().query("SELECT count(*)::int AS n FROM notifications WHERE title LIKE 'xxx%'");
    assert.equal(rows[0].n, 0);
  });
});

describe('request text never becomes SQL', () => {
  test('malicious names are 400 or 404 and malicious values are plain data', async () => {
    const sb = await signedIn();
    const token = (await sb.auth.getSession()).data.session!.access_token;
    const q = (s: string) => encodeURIComponent(s);
    const cases: [string, string, number, string][] = [
      ['select text', `/rest/v1/time_entries?select=${q('id,"x"; drop table time_entries; --')}`, 400, 'PGRST100'],
      ['quoted select column', `/rest/v1/time_entries?select=${q('id,"x; drop table time_entries"')}`, 400, '42703'],
      ['select expression', `/rest/v1/time_entries?select=${q('id,pg_sleep(1)')}`, 400, 'PGRST100'],
      ['select function as embed', `/rest/v1/time_entries?select=${q('id,pg_sleep(id)')}`, 400, 'PGRST200'],
      ['select cast', `/rest/v1/time_entries?select=${q('id::text')}`, 400, 'PGRST100'],
      ['filter column', `/rest/v1/time_entries?${q('id;drop table time_entries')}=eq.1`, 400, 'PGRST100'],
      ['quoted filter column', `/rest/v1/time_entries?${q('"id = id or true --"')}=eq.1`, 400, '42703'],
      ['operator', `/rest/v1/time_entries?id=${q('or(true).1')}`, 400, 'PGRST100'],
      ['order column', `/rest/v1/time_entries?order=${q('started_at;delete from time_entries')}`, 400, 'PGRST100'],
      ['order direction', `/rest/v1/time_entries?order=${q('started_at.desc;select 1')}`, 400, 'PGRST100'],
      ['limit', `/rest/v1/time_entries?limit=${q('1; delete from time_entries')}`, 400, 'PGRST100'],
      ['table', `/rest/v1/${q('time_entries; delete from time_entries')}`, 404, '42P01'],
      ['embed', `/rest/v1/time_entries?select=${q('id,projects!inner;drop(id)')}`, 400, 'PGRST100'],
    ];
    for (const [name, path, status, code] of cases) {
      const res = await raw(path, { headers: authHeaders(token) });
      const body = (await res.json()) as any;
      assert.deepEqual([res.status, body.code], [status, code], name);
    }
    const values = ["'; delete from time_entries; --", "x' OR '1'='1", 'Final colour palette\\'];
    for (const v of values) {
      const r = await sb.from('time_entries').select('id').eq('description', v);
      assert.deepEqual([r.status, r.data], [200, []], v);
      const i = await sb.from('time_entries').select('id').in('description', [v, 'Homepage wireframes']);
      assert.deepEqual(i.data, [{ id: demoIds.entryTodayWireframes }], v);
    }
    const body = await sb.from('time_entries').insert({ org_id: demoIds.studio, description: "'); drop table time_entries; --" }).select('description').single();
    assert.equal(body.data?.description, "'); drop table time_entries; --");
    const { rows } = await owner().query('SELECT count(*)::int AS n FROM time_entries');
    assert.equal(rows[0].n, 6);
  });
});
