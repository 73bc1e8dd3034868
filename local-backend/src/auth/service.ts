// Sessions, refresh-token rotation, one-time tokens: the Auth service's rules.
import { createHash, randomBytes, randomInt } from 'node:crypto';
import type pg from 'pg';
import type { BackendContext } from '../context.ts';
import { authErrors } from './errors.ts';
import { signAccessToken, type JwtClaims } from './jwt.ts';

/** A revoked refresh token reused this soon after its rotation gets the session's active token. */
export const refreshReuseIntervalSeconds = 10;
/** How long a magic link stays valid unless the fault switch says otherwise. */
export const magicLinkLifetimeSeconds = 3600;

const userColumns = `id, aud, role, coalesce(email, '') AS email, coalesce(phone, '') AS phone,
  raw_app_meta_data, raw_user_meta_data, is_anonymous, encrypted_password,
  to_json(email_confirmed_at) #>> '{}' AS email_confirmed_at,
  to_json(last_sign_in_at) #>> '{}' AS last_sign_in_at,
  to_json(created_at) #>> '{}' AS created_at,
  to_json(updated_at) #>> '{}' AS updated_at`;

export interface UserRow {
  id: string;
  aud: string;
  role: string;
  email: string;
  phone: string;
  raw_app_meta_data: Record<string, unknown>;
  raw_user_meta_data: Record<string, unknown>;
  is_anonymous: boolean;
  encrypted_password: string | null;
  email_confirmed_at: string | null;
  last_sign_in_at: string | null;
  created_at: string;
  updated_at: string;
}

/** The user object as Auth returns it; null timestamps are left out. */
export function userJson(u: UserRow): Record<string, unknown> {
  const out: Record<string, unknown> = { id: u.id, aud: u.aud, role: u.role, email: u.email };
  if (u.email_confirmed_at) out.email_confirmed_at = u.email_confirmed_at;
  out.phone = u.phone;
  if (u.email_confirmed_at) out.confirmed_at = u.email_confirmed_at;
  if (u.last_sign_in_at) out.last_sign_in_at = u.last_sign_in_at;
  out.app_metadata = u.raw_app_meta_data;
  out.user_metadata = u.raw_user_meta_data;
  out.identities = [];
  out.created_at = u.created_at;
  out.updated_at = u.updated_at;
  out.is_anonymous = u.is_anonymous;
  return out;
}

export async function findUser(db: pg.Pool | pg.PoolClient, where: 'id' | 'email', value: string): Promise<UserRow | null> {
  const column = where === 'id' ? 'id' : 'lower(email)';
  const arg = where === 'id' ? value : value.toLowerCase();
  const { rows } = await db.query(`SELECT ${userColumns} FROM auth.users WHERE ${column} = $1`, [arg]);
  return (rows[0] as UserRow) ?? null;
}

function newRefreshToken(): string {
  return randomBytes(12).toString('base64url');
}

export interface SessionAnswer {
  access_token: string;
  token_type: 'bearer';
  expires_in: number;
  expires_at: number;
  refresh_token: string;
  user: Record<string, unknown>;
}

interface SessionRow {
  id: string;
  user_id: string;
  aal: string;
  amr_method: string;
  amr_at: number;
  not_after: string | null;
}

async function accessToken(ctx: BackendContext, user: UserRow, session: SessionRow): Promise<{ token: string; iat: number; exp: number; lifetime: number }> {
  const lifetime = ctx.faults.accessTokenLifetimeSeconds ?? ctx.config.localBackend.accessTokenLifetimeSeconds;
  const iat = Math.floor(Date.now() / 1000);
  const exp = iat + lifetime;
  const claims: JwtClaims = {
    iss: `${ctx.config.backendProjectUrl}/auth/v1`,
    sub: user.id,
    aud: 'authenticated',
    exp,
    iat,
    email: user.email,
    phone: user.phone,
    app_metadata: user.raw_app_meta_data,
    user_metadata: user.raw_user_meta_data,
    role: user.role || 'authenticated',
    aal: session.aal,
    amr: [{ method: session.amr_method, timestamp: session.amr_at }],
    session_id: session.id,
    is_anonymous: user.is_anonymous,
  };
  return { token: await signAccessToken(claims, ctx.config.localBackend.jwtSecret), iat, exp, lifetime };
}

async function answer(ctx: BackendContext, user: UserRow, session: SessionRow, refreshToken: string): Promise<SessionAnswer> {
  const t = await accessToken(ctx, user, session);
  return {
    access_token: t.token,
    token_type: 'bearer',
    expires_in: t.lifetime,
    expires_at: t.exp,
    refresh_token: refreshToken,
    user: userJson(user),
  };
}

const sessionColumns = `id, user_id, aal, amr_method, extract(epoch FROM amr_at)::bigint AS amr_at, to_json(not_after) #>> '{}' AS not_after`;

async function inTransaction<T>(ctx: BackendContext, fn: (c: pg.PoolClient) => Promise<T>): Promise<T> {
  const c = await ctx.pool.connect();
  try {
    await c.query('BEGIN');
    const out = await fn(c);
    await c.query('COMMIT');
    return out;
  } catch (err) {
    await c.query('ROLLBACK').catch(() => undefined);
    throw err;
  } finally {
    c.release();
  }
}

/** A new session with its first refresh token, for a user who just proved who they are. */
async function startSession(ctx: BackendContext, c: pg.PoolClient, userId: string, method: 'password' | 'otp'): Promise<SessionAnswer> {
  await c.query('UPDATE auth.users SET last_sign_in_at = now(), updated_at = now() WHERE id = $1', [userId]);
  const user = (await findUser(c, 'id', userId))!;
  const { rows } = await c.query(`INSERT INTO auth.sessions (user_id, amr_method) VALUES ($1, $2) RETURNING ${sessionColumns}`, [userId, method]);
  const token = newRefreshToken();
  await c.query('INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2, $3)', [token, userId, rows[0].id]);
  return answer(ctx, user, rows[0] as SessionRow, token);
}

export async function passwordGrant(ctx: BackendContext, email: string, password: string): Promise<SessionAnswer> {
  return inTransaction(ctx, async (c) => {
    const { rows } = await c.query(
      `SELECT id, email_confirmed_at IS NOT NULL AS confirmed FROM auth.users
       WHERE lower(email) = lower($1) AND encrypted_password IS NOT NULL AND encrypted_password = crypt($2, encrypted_password)`,
      [email, password],
    );
    if (!rows[0]) throw authErrors.invalidCredentials();
    if (!rows[0].confirmed) throw authErrors.emailNotConfirmed();
    return startSession(ctx, c, rows[0].id, 'password');
  });
}

export async function refreshGrant(ctx: BackendContext, refreshToken: string): Promise<SessionAnswer> {
  let familyRevoked = false;
  const result = await inTransaction(ctx, async (c) => {
    const { rows } = await c.query(
      `SELECT id, token, user_id, session_id, revoked, extract(epoch FROM now() - updated_at) AS age
       FROM auth.refresh_tokens WHERE token = $1 FOR UPDATE`,
      [refreshToken],
    );
    const row = rows[0];
    if (!row) throw authErrors.refreshNotFound();
    if (!row.session_id) throw authErrors.refreshSessionNotFound();
    const s = await c.query(`SELECT ${sessionColumns}, not_after < now() AS expired FROM auth.sessions WHERE id = $1 FOR UPDATE`, [row.session_id]);
    const session = s.rows[0];
    if (!session) throw authErrors.refreshSessionNotFound();
    if (session.expired) throw authErrors.sessionExpired();
    const user = await findUser(c, 'id', row.user_id);
    if (!user) throw authErrors.refreshNotFound();

    if (row.revoked) {
      if (Number(row.age) <= refreshReuseIntervalSeconds) {
        const active = await c.query(
          'SELECT token FROM auth.refresh_tokens WHERE session_id = $1 AND NOT revoked ORDER BY id DESC LIMIT 1',
          [row.session_id],
        );
        if (active.rows[0]) return answer(ctx, user, session, active.rows[0].token);
      }
      // Reuse after the grace interval looks like a stolen token: the whole session's tokens go.
      await c.query('UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE session_id = $1 AND NOT revoked', [row.session_id]);
      familyRevoked = true;
      return null;
    }

    await c.query('UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() WHERE id = $1', [row.id]);
    const child = newRefreshToken();
    await c.query('INSERT INTO auth.refresh_tokens (token, user_id, session_id, parent) VALUES ($1, $2, $3, $4)', [
      child, row.user_id, row.session_id, row.token,
    ]);
    await c.query('UPDATE auth.sessions SET refreshed_at = now(), updated_at = now() WHERE id = $1', [row.session_id]);
    return answer(ctx, user, session, child);
  });
  if (familyRevoked || !result) throw authErrors.refreshAlreadyUsed();
  return result;
}

export function magicLinkHash(email: string, otp: string): string {
  return createHash('sha224').update(email + otp).digest('hex');
}

export interface GeneratedLink {
  user: UserRow;
  otp: string;
  hashedToken: string;
}

/** Mints a magic link for an existing user, replacing any earlier one. */
export async function generateMagicLink(ctx: BackendContext, email: string): Promise<GeneratedLink> {
  return inTransaction(ctx, async (c) => {
    const user = await findUser(c, 'email', email);
    if (!user) throw authErrors.userNotFound();
    const otp = String(randomInt(0, 1_000_000)).padStart(6, '0');
    const hashedToken = magicLinkHash(user.email, otp);
    await c.query(
      `INSERT INTO auth.one_time_tokens (user_id, token_type, token_hash, relates_to) VALUES ($1, 'magiclink_token', $2, $3)
       ON CONFLICT (user_id, token_type) DO UPDATE SET token_hash = EXCLUDED.token_hash, relates_to = EXCLUDED.relates_to,
         created_at = now(), updated_at = now()`,
      [user.id, hashedToken, user.email],
    );
    return { user, otp, hashedToken };
  });
}

/** Verifies a magic link by its hash: single use; consumes all of the user's one-time tokens. */
export async function verifyMagicLink(ctx: BackendContext, tokenHash: string): Promise<SessionAnswer> {
  const lifetime = ctx.faults.magicLinkLifetimeSeconds ?? magicLinkLifetimeSeconds;
  return inTransaction(ctx, async (c) => {
    const { rows } = await c.query(
      `SELECT user_id, created_at + make_interval(secs => $2) < now() AS expired FROM auth.one_time_tokens
       WHERE token_hash = $1 AND token_type = 'magiclink_token' FOR UPDATE`,
      [tokenHash, lifetime],
    );
    if (!rows[0] || rows[0].expired) throw authErrors.otpExpired();
    await c.query('DELETE FROM auth.one_time_tokens WHERE user_id = $1', [rows[0].user_id]);
    await c.query('UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()) WHERE id = $1', [rows[0].user_id]);
    return startSession(ctx, c, rows[0].user_id, 'otp');
  });
}

export interface TokenSession {
  user: UserRow;
  claims: JwtClaims;
}

/** Ends sessions: "global" all of the user's, "local" this one, "others" all but this one. */
export async function logout(ctx: BackendContext, claims: JwtClaims, scope: 'global' | 'local' | 'others'): Promise<void> {
  const sql = {
    global: 'DELETE FROM auth.sessions WHERE user_id = $1',
    local: 'DELETE FROM auth.sessions WHERE user_id = $1 AND id = $2',
    others: 'DELETE FROM auth.sessions WHERE user_id = $1 AND id <> $2',
  }[scope];
  await ctx.pool.query(sql, scope === 'global' ? [claims.sub] : [claims.sub, claims.session_id]);
}

/** The session named by a token's session_id still exists. */
export async function sessionExists(ctx: BackendContext, claims: JwtClaims): Promise<boolean> {
  if (typeof claims.session_id !== 'string' || !/^[0-9a-f-]{36}$/i.test(claims.session_id)) return false;
  const { rows } = await ctx.pool.query('SELECT 1 FROM auth.sessions WHERE id = $1 AND user_id::text = $2', [claims.session_id, claims.sub ?? '']);
  return rows.length > 0;
}
