// Access tokens of Realtime joins: a user's JWT, or an API key standing for
// the anonymous role.
import { decodeJwt } from 'jose';
import type { BackendContext, JwtClaims } from '../context.ts';

export type TokenCheck =
  | { ok: true; claims: JwtClaims | null; expiresAtMs: number | null }
  | { ok: false; reason: string };

export async function checkAccessToken(
  ctx: BackendContext,
  token: unknown,
  apiKeys: readonly string[],
): Promise<TokenCheck> {
  if (token === undefined || token === null || token === '' || apiKeys.includes(token as string)) {
    return { ok: true, claims: null, expiresAtMs: null };
  }
  if (typeof token !== 'string') return { ok: false, reason: 'InvalidJWTToken: Token must be a text' };
  let exp: unknown;
  try {
    exp = decodeJwt(token).exp;
  } catch {
    return { ok: false, reason: 'InvalidJWTToken: Token is not a valid JWT' };
  }
  try {
    const claims = await ctx.verifyAccessToken(token);
    return { ok: true, claims, expiresAtMs: typeof exp === 'number' ? exp * 1000 : null };
  } catch (err) {
    if (typeof exp === 'number' && exp * 1000 <= Date.now()) {
      const ago = Math.floor(Date.now() / 1000 - exp);
      return { ok: false, reason: `InvalidJWTToken: Token has expired ${ago} seconds ago` };
    }
    return { ok: false, reason: `InvalidJWTToken: ${(err as Error).message || 'Invalid token'}` };
  }
}
