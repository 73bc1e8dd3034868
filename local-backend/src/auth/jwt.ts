// HS256 access tokens with the claims the hosted Auth service issues.
import { SignJWT, jwtVerify, errors as joseErrors } from 'jose';

export interface JwtClaims {
  iss?: string;
  sub?: string;
  aud?: string | string[];
  exp?: number;
  iat?: number;
  email?: string;
  phone?: string;
  app_metadata?: Record<string, unknown>;
  user_metadata?: Record<string, unknown>;
  role?: string;
  aal?: string;
  amr?: { method: string; timestamp: number }[];
  session_id?: string;
  is_anonymous?: boolean;
  [claim: string]: unknown;
}

/** Why a token was refused; `reason` is worded for people, `kind` for callers that map it to a protocol. */
export class JwtError extends Error {
  constructor(
    readonly kind: 'expired' | 'signature' | 'malformed' | 'claims',
    readonly reason: string,
  ) {
    super(reason);
    this.name = 'JwtError';
  }
}

export function secretKey(secret: string): Uint8Array {
  return new TextEncoder().encode(secret);
}

export async function signAccessToken(claims: JwtClaims, secret: string): Promise<string> {
  return new SignJWT(claims).setProtectedHeader({ alg: 'HS256', typ: 'JWT' }).sign(secretKey(secret));
}

/**
 * Checks signature and expiry (with `skewSeconds` of tolerance); with
 * `requireRoleAndExp`, a token lacking `role` or `exp` is refused too.
 */
export async function verifyJwt(
  token: string,
  secret: string,
  opts: { skewSeconds?: number; requireRoleAndExp?: boolean } = {},
): Promise<JwtClaims> {
  if (token.split('.').length !== 3) throw new JwtError('malformed', 'token is malformed: token contains an invalid number of segments');
  let payload: JwtClaims;
  try {
    ({ payload } = await jwtVerify(token, secretKey(secret), { algorithms: ['HS256'], clockTolerance: opts.skewSeconds ?? 0 }));
  } catch (err) {
    if (err instanceof joseErrors.JWTExpired) throw new JwtError('expired', 'token is expired');
    if (err instanceof joseErrors.JWSSignatureVerificationFailed) throw new JwtError('signature', 'signature is invalid');
    if (err instanceof joseErrors.JOSEAlgNotAllowed) throw new JwtError('signature', 'signing method is not allowed');
    if (err instanceof joseErrors.JWTClaimValidationFailed) throw new JwtError('claims', `token has invalid claims: ${err.message}`);
    throw new JwtError('malformed', `token is malformed: ${(err as Error).message}`);
  }
  if (opts.requireRoleAndExp) {
    if (typeof payload.role !== 'string' || payload.role === '') throw new JwtError('claims', 'token has no role claim');
    if (typeof payload.exp !== 'number') throw new JwtError('claims', 'token has no exp claim');
  }
  return payload;
}
