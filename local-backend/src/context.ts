// What every part of the stand-in shares: settings, the owner pool, token
// checks, per-request transactions under the caller's role, and the fault switch.
import type pg from 'pg';
import type { LocalConfig } from './config.ts';
import { FaultState } from './faults.ts';
import { verifyJwt, type JwtClaims } from './auth/jwt.ts';
import { createPool } from './db/pool.ts';

export type { LocalConfig } from './config.ts';
export type { JwtClaims } from './auth/jwt.ts';
export { FaultState } from './faults.ts';

export interface BackendContext {
  config: LocalConfig;
  /** Owner connection (superuser; bypasses row security). */
  pool: pg.Pool;
  /** Throws a JwtError with a clear reason on bad signature, expiry, or a missing role or exp. */
  verifyAccessToken(token: string): Promise<JwtClaims>;
  /** One transaction as role anon/authenticated/service_role with request.jwt.claims set; rolled back when fn throws. */
  withClaims<T>(claims: JwtClaims | null, fn: (c: pg.PoolClient) => Promise<T>): Promise<T>;
  faults: FaultState;
}

/** The database roles a request may take; anything else is refused before SQL. */
export const requestRoles = new Set(['anon', 'authenticated', 'service_role']);

export function roleOf(claims: JwtClaims | null): string {
  const role = claims?.role ?? 'anon';
  if (!requestRoles.has(role)) throw new Error(`role "${role}" does not exist`);
  return role;
}

export async function runWithClaims<T>(
  pool: pg.Pool,
  claims: JwtClaims | null,
  fn: (c: pg.PoolClient) => Promise<T>,
): Promise<T> {
  const role = roleOf(claims); // a fixed word from requestRoles, safe as an identifier
  const client = await pool.connect();
  try {
    await client.query('BEGIN');
    await client.query(`SET LOCAL ROLE ${role}`);
    await client.query("SELECT set_config('request.jwt.claims', $1, true)", [JSON.stringify(claims ?? { role: 'anon' })]);
    const result = await fn(client);
    await client.query('COMMIT');
    return result;
  } catch (err) {
    await client.query('ROLLBACK').catch(() => undefined);
    throw err;
  } finally {
    client.release();
  }
}

export function createContext(config: LocalConfig, faults = new FaultState()): BackendContext {
  const pool = createPool(config);
  return {
    config,
    pool,
    faults,
    verifyAccessToken: (token) =>
      verifyJwt(token, config.localBackend.jwtSecret, { skewSeconds: 0, requireRoleAndExp: true }),
    withClaims: (claims, fn) => runWithClaims(pool, claims, fn),
  };
}
