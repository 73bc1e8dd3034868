// Auth as supabase-js sees it: sign-in, refresh rotation, magic links, logout.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { SignJWT, decodeJwt, decodeProtectedHeader } from 'jose';
import {
  apiUrl, authHeaders, client, closeOwner, config, demoUser, faults, owner, publishableKey, raw, resetData, serviceKey, signedIn,
} from './support/backend.ts';

const datedApi = { 'X-Supabase-Api-Version': '2024-01-01', 'Content-Type': 'application/json;charset=UTF-8' };

async function refresh(token: string, headers: Record<string, string> = datedApi) {
  const res = await raw('/auth/v1/token?grant_type=refresh_token', {
    method: 'POST',
    headers: { Authorization: `Bearer ${publishableKey}`, ...headers },
    body: JSON.stringify({ refresh_token: token }),
  });
  return { status: res.status, version: res.headers.get('x-supabase-api-version'), body: (await res.json()) as any };
}

async function passwordSession() {
  const res = await raw('/auth/v1/token?grant_type=password', {
    method: 'POST',
    headers: datedApi,
    body: JSON.stringify({ email: demoUser.email, password: demoUser.password }),
  });
  assert.equal(res.status, 200);
  return (await res.json()) as any;
}

/** The same claims, signed properly, but expired a minute ago. */
async function expiredToken(token: string): Promise<string> {
  const now = Math.floor(Date.now() / 1000);
  return new SignJWT({ ...decodeJwt(token), iat: now - 3660, exp: now - 60 })
    .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
    .sign(new TextEncoder().encode(config.localBackend.jwtSecret));
}

async function magicLink(email = demoUser.email) {
  const admin = client(serviceKey);
  const { data, error } = await admin.auth.admin.generateLink({ type: 'magiclink', email });
  assert.equal(error, null);
  return data.properties;
}

before(resetData);
after(async () => {
  await faults(null);
  await closeOwner();
});

describe('password sign-in', () => {
  test('gives a session with a real HS256 JWT carrying the hosted claims', async () => {
    const sb = client();
    const { data, error } = await sb.auth.signInWithPassword({ email: demoUser.email, password: demoUser.password });
    assert.equal(error, null);
    const s = data.session!;
    assert.equal(s.token_type, 'bearer');
    assert.equal(s.expires_in, 3600);
    assert.ok(s.refresh_token.length >= 12);
    assert.deepEqual(decodeProtectedHeader(s.access_token), { alg: 'HS256', typ: 'JWT' });
    const claims = decodeJwt(s.access_token);
    assert.deepEqual(Object.keys(claims).sort(), [
      'aal', 'amr', 'app_metadata', 'aud', 'email', 'exp', 'iat', 'is_anonymous', 'iss', 'phone', 'role', 'session_id', 'sub', 'user_metadata',
    ]);
    assert.equal(claims.iss, `${apiUrl}/auth/v1`);
    assert.equal(claims.role, 'authenticated');
    assert.equal(claims.exp, s.expires_at);
    assert.equal(claims.exp! - claims.iat!, 3600);
    assert.equal(claims.sub, data.user!.id);
    assert.equal(data.user!.email, demoUser.email);
    assert.equal(data.user!.phone, '');
    assert.ok(data.user!.email_confirmed_at);
  });

  test('refuses a wrong password with the service message', async () => {
    const { data, error } = await client().auth.signInWithPassword({ email: demoUser.email, password: 'wrong' });
    assert.equal(data.session, null);
    assert.equal(error?.message, 'Invalid login credentials');
    assert.equal(error?.status, 400);
    assert.equal((error as any).code, 'invalid_credentials');
  });
});

describe('refresh-token rotation', () => {
  test('a refresh rotates the token and the next refresh works from the child', async () => {
    const sb = await signedIn();
    const first = (await sb.auth.getSession()).data.session!;
    const { data, error } = await sb.auth.refreshSession();
    assert.equal(error, null);
    assert.notEqual(data.session!.refresh_token, first.refresh_token);
    assert.equal(decodeJwt(data.session!.access_token).session_id, decodeJwt(first.access_token).session_id);
    const again = await sb.auth.refreshSession();
    assert.equal(again.error, null);
  });

  test('reuse within 10 s returns the active child; later reuse is refused and ends the family', async () => {
    const s = await passwordSession();
    const rotated = await refresh(s.refresh_token);
    assert.equal(rotated.status, 200);
    const child = rotated.body.refresh_token;

    const reused = await refresh(s.refresh_token);
    assert.equal(reused.status, 200);
    assert.equal(reused.body.refresh_token, child);

    await owner().query("UPDATE auth.refresh_tokens SET updated_at = now() - interval '11 seconds' WHERE token = $1", [s.refresh_token]);
    const late = await refresh(s.refresh_token);
    assert.deepEqual([late.status, late.body], [400, { code: 'refresh_token_already_used', message: 'Invalid Refresh Token: Already Used' }]);
    const childAfter = await refresh(child);
    assert.equal(childAfter.body.code, 'refresh_token_already_used');
  });

  test('error bodies follow the API version header', async () => {
    const cases: [string, Record<string, string>, number, unknown, string | null][] = [
      ['dated', datedApi, 400, { code: 'refresh_token_not_found', message: 'Invalid Refresh Token: Refresh Token Not Found' }, '2024-01-01'],
      ['legacy', { 'Content-Type': 'application/json' }, 400, { code: 400, error_code: 'refresh_token_not_found', msg: 'Invalid Refresh Token: Refresh Token Not Found' }, null],
    ];
    for (const [name, headers, status, body, version] of cases) {
      const r = await refresh('no-such-token', headers);
      assert.deepEqual([r.status, r.body, r.version], [status, body, version], name);
    }
  });

  test('an expired session cannot be refreshed', async () => {
    const s = await passwordSession();
    await owner().query("UPDATE auth.sessions SET not_after = now() - interval '1 second' WHERE id = $1", [decodeJwt(s.access_token).session_id]);
    const r = await refresh(s.refresh_token);
    assert.deepEqual(r.body, { code: 'session_expired', message: 'Invalid Refresh Token: Session Expired' });
  });

  test('the fault switch can end every session', async () => {
    const s = await passwordSession();
    assert.equal((await faults({ expireSessions: true })).status, 200);
    assert.equal((await refresh(s.refresh_token)).body.code, 'session_expired');
  });

  test('the fault switch shortens the lifetime of new access tokens', async () => {
    assert.equal((await faults({ accessTokenLifetimeSeconds: 5 })).status, 200);
    try {
      const s = await passwordSession();
      assert.equal(s.expires_in, 5);
      assert.equal(s.expires_at - decodeJwt(s.access_token).iat!, 5);
    } finally {
      await faults(null);
    }
  });
});

describe('magic links', () => {
  test('the hash is hex SHA-224 of email and code, and verifies exactly once', async () => {
    const link = await magicLink();
    await owner().query(
      `INSERT INTO auth.one_time_tokens (user_id, token_type, token_hash, relates_to) SELECT id, 'recovery_token', 'cafe', email FROM auth.users WHERE email = $1`,
      [demoUser.email],
    );
    assert.match(link.hashed_token, /^[0-9a-f]{56}$/);
    assert.equal(link.hashed_token, createHash('sha224').update(demoUser.email + link.email_otp).digest('hex'));

    const sb = client();
    const first = await sb.auth.verifyOtp({ token_hash: link.hashed_token, type: 'magiclink' });
    assert.equal(first.error, null);
    assert.equal(first.data.user!.email, demoUser.email);
    assert.equal((decodeJwt(first.data.session!.access_token).amr as any)[0].method, 'otp');
    const left = await owner().query('SELECT token_type FROM auth.one_time_tokens t JOIN auth.users u ON u.id = t.user_id WHERE u.email = $1', [demoUser.email]);
    assert.deepEqual(left.rows, []);

    const second = await client().auth.verifyOtp({ token_hash: link.hashed_token, type: 'magiclink' });
    assert.equal(second.error?.message, 'Email link is invalid or has expired');
    assert.equal(second.error?.status, 403);
    assert.equal((second.error as any).code, 'otp_expired');
  });

  test('a new link replaces the previous one', async () => {
    const old = await magicLink();
    const fresh = await magicLink();
    assert.notEqual(old.hashed_token, fresh.hashed_token);
    assert.equal((await client().auth.verifyOtp({ token_hash: old.hashed_token, type: 'magiclink' })).error?.message, 'Email link is invalid or has expired');
    assert.equal((await client().auth.verifyOtp({ token_hash: fresh.hashed_token, type: 'magiclink' })).error, null);
  });

  test('an expired link is refused', async () => {
    const link = await magicLink();
    await faults({ magicLinkLifetimeSeconds: 0 });
    try {
      const r = await client().auth.verifyOtp({ token_hash: link.hashed_token, type: 'magiclink' });
      assert.equal((r.error as any)?.code, 'otp_expired');
    } finally {
      await faults(null);
    }
  });

  test('malformed verify requests and link requests without the service key', async () => {
    const cases: [string, Record<string, string>, object, number, object][] = [
      ['no type', datedApi, { token_hash: 'abc' }, 400, { code: 'validation_failed', message: 'Verify requires a verification type' }],
      ['no token', datedApi, { type: 'magiclink' }, 400, { code: 'validation_failed', message: 'Verify requires either a token or a token hash' }],
      ['unknown hash', datedApi, { type: 'magiclink', token_hash: 'deadbeef', gotrue_meta_security: {} }, 403, { code: 'otp_expired', message: 'Email link is invalid or has expired' }],
    ];
    for (const [name, headers, body, status, expected] of cases) {
      const res = await raw('/auth/v1/verify', { method: 'POST', headers: { Authorization: `Bearer ${publishableKey}`, ...headers }, body: JSON.stringify(body) });
      assert.deepEqual([res.status, await res.json()], [status, expected], name);
    }
    const res = await raw('/auth/v1/admin/generate_link', {
      method: 'POST',
      headers: { Authorization: `Bearer ${publishableKey}`, ...datedApi },
      body: JSON.stringify({ type: 'magiclink', email: demoUser.email }),
    });
    assert.deepEqual([res.status, await res.json()], [403, { code: 'not_admin', message: 'User not allowed' }]);
  });
});

describe('logout', () => {
  test('global logout ends every session of the user: refresh and user calls fail afterwards', async () => {
    const a = await signedIn();
    const b = await signedIn();
    const bSession = (await b.auth.getSession()).data.session!;
    const { error } = await a.auth.signOut();
    assert.equal(error, null);
    assert.equal((await a.auth.getSession()).data.session, null);
    assert.equal((await refresh(bSession.refresh_token)).body.code, 'refresh_token_not_found');
    const user = await raw('/auth/v1/user', { headers: { Authorization: `Bearer ${bSession.access_token}`, ...datedApi } });
    assert.deepEqual([user.status, await user.json()], [403, { code: 'session_not_found', message: 'Session from session_id claim in JWT does not exist' }]);
  });

  test('scopes local and others', async () => {
    const one = await passwordSession();
    const two = await passwordSession();
    const out = await raw('/auth/v1/logout?scope=others', { method: 'POST', headers: { Authorization: `Bearer ${one.access_token}`, ...datedApi } });
    assert.equal(out.status, 204);
    assert.equal(await out.text(), '');
    assert.equal((await refresh(two.refresh_token)).body.code, 'refresh_token_not_found');
    assert.equal((await refresh(one.refresh_token)).status, 200);
    const local = await raw('/auth/v1/logout?scope=local', { method: 'POST', headers: { Authorization: `Bearer ${one.access_token}`, ...datedApi } });
    assert.equal(local.status, 204);
    const user = await raw('/auth/v1/user', { headers: authHeaders(one.access_token, datedApi) });
    assert.equal(user.status, 403);
  });

  test('logout without or with a bad token', async () => {
    const s = await passwordSession();
    const cases: [string, Record<string, string>, number, string][] = [
      ['no bearer', {}, 401, 'This endpoint requires a valid Bearer token'],
      ['tampered', { Authorization: `Bearer ${s.access_token.slice(0, -2)}xx` }, 403, 'invalid JWT: unable to parse or verify signature, signature is invalid'],
      ['expired', { Authorization: `Bearer ${await expiredToken(s.access_token)}` }, 403, 'invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired'],
    ];
    for (const [name, headers, status, message] of cases) {
      const res = await raw('/auth/v1/logout?scope=global', { method: 'POST', headers: { ...datedApi, ...headers } });
      const body = (await res.json()) as any;
      assert.deepEqual([res.status, body.message], [status, message], name);
    }
  });
});
