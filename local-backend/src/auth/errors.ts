// Auth's error answers in both of its wire forms: with the 2024-01-01 API
// version header, {code, message}; without it, the legacy {code: status, error_code, msg}.
import type http from 'node:http';
import { header, send } from '../http/respond.ts';

export const apiVersion = '2024-01-01';

export class AuthError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

/** The client asked for the dated API: a YYYY-MM-DD at or after 2024-01-01. */
export function wantsDatedApi(req: http.IncomingMessage): boolean {
  const v = header(req, 'x-supabase-api-version');
  return !!v && /^\d{4}-\d{2}-\d{2}$/.test(v) && v >= apiVersion;
}

export function versionHeaders(req: http.IncomingMessage, cors: Record<string, string>): Record<string, string> {
  return wantsDatedApi(req) ? { ...cors, 'X-Supabase-Api-Version': apiVersion } : { ...cors };
}

export function sendAuthError(req: http.IncomingMessage, res: http.ServerResponse, err: AuthError, cors: Record<string, string>): void {
  const body = wantsDatedApi(req)
    ? { code: err.code, message: err.message }
    : { code: err.status, error_code: err.code, msg: err.message };
  send(res, err.status, body, versionHeaders(req, cors));
}

export const authErrors = {
  refreshNotFound: () => new AuthError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found'),
  refreshAlreadyUsed: () => new AuthError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used'),
  sessionExpired: () => new AuthError(400, 'session_expired', 'Invalid Refresh Token: Session Expired'),
  refreshSessionNotFound: () => new AuthError(400, 'session_not_found', 'Invalid Refresh Token: No Valid Session Found'),
  invalidCredentials: () => new AuthError(400, 'invalid_credentials', 'Invalid login credentials'),
  emailNotConfirmed: () => new AuthError(400, 'email_not_confirmed', 'Email not confirmed'),
  noAuthorization: () => new AuthError(401, 'no_authorization', 'This endpoint requires a valid Bearer token'),
  badJwt: (reason: string) => new AuthError(403, 'bad_jwt', `invalid JWT: unable to parse or verify signature, ${reason}`),
  jwtSessionNotFound: () => new AuthError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist'),
  otpExpired: () => new AuthError(403, 'otp_expired', 'Email link is invalid or has expired'),
  validation: (message: string) => new AuthError(400, 'validation_failed', message),
  badJson: () => new AuthError(400, 'bad_json', 'Could not parse request body as JSON'),
  notAdmin: () => new AuthError(403, 'not_admin', 'User not allowed'),
  userNotFound: () => new AuthError(404, 'user_not_found', 'User not found'),
  unsupportedGrant: () => new AuthError(400, 'unsupported_grant_type', 'unsupported_grant_type'),
  notFound: () => new AuthError(404, 'not_found', 'Not found'),
  methodNotAllowed: () => new AuthError(405, 'method_not_allowed', 'Method not allowed'),
};
