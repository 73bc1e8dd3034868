// /auth/v1: token (password, refresh_token), verify, logout, user, admin/generate_link.
import type http from 'node:http';
import type { ApiDeps, KeyKind } from '../http/apiDeps.ts';
import { BodyTooLarge, bearerToken, readBody, sameSecret, send } from '../http/respond.ts';
import { AuthError, authErrors, sendAuthError, versionHeaders } from './errors.ts';
import { JwtError, verifyJwt, type JwtClaims } from './jwt.ts';
import * as auth from './service.ts';

async function jsonBody(req: http.IncomingMessage): Promise<Record<string, unknown>> {
  const text = await readBody(req);
  if (text.trim() === '') return {};
  try {
    const v = JSON.parse(text);
    if (v === null || typeof v !== 'object' || Array.isArray(v)) throw new Error('not an object');
    return v as Record<string, unknown>;
  } catch {
    throw authErrors.badJson();
  }
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

/** The user's access token from the Authorization header, checked, with its session still alive. */
async function userClaims(req: http.IncomingMessage, deps: ApiDeps): Promise<JwtClaims> {
  const token = bearerToken(req);
  if (!token) throw authErrors.noAuthorization();
  let claims: JwtClaims;
  try {
    claims = await verifyJwt(token, deps.ctx.config.localBackend.jwtSecret);
  } catch (err) {
    if (err instanceof JwtError) throw authErrors.badJwt(err.kind === 'expired' ? 'token has invalid claims: token is expired' : err.reason);
    throw err;
  }
  if (!claims.sub || claims.role === 'anon' || claims.role === 'service_role') throw authErrors.badJwt('token has invalid claims: missing sub claim');
  if (!(await auth.sessionExists(deps.ctx, claims))) throw authErrors.jwtSessionNotFound();
  return claims;
}

export async function handleAuth(
  req: http.IncomingMessage,
  res: http.ServerResponse,
  url: URL,
  deps: ApiDeps,
  key: KeyKind,
  cors: Record<string, string>,
): Promise<void> {
  const { ctx } = deps;
  const route = url.pathname.slice('/auth/v1'.length).replace(/\/+$/, '');
  const method = req.method ?? 'GET';
  const ok = (status: number, body: unknown) => send(res, status, body, versionHeaders(req, cors));
  try {
    if (route === '/token' && method === 'POST') {
      const grant = url.searchParams.get('grant_type');
      const body = await jsonBody(req);
      if (grant === 'password') {
        const email = text(body.email);
        const password = text(body.password);
        if (!email && !text(body.phone)) throw authErrors.validation('missing email or phone');
        return ok(200, await auth.passwordGrant(ctx, email, password));
      }
      if (grant === 'refresh_token') {
        const token = text(body.refresh_token);
        if (!token) throw authErrors.refreshNotFound();
        return ok(200, await auth.refreshGrant(ctx, token));
      }
      throw authErrors.unsupportedGrant();
    }

    if (route === '/verify' && method === 'POST') {
      const body = await jsonBody(req);
      const type = text(body.type);
      if (!type) throw authErrors.validation('Verify requires a verification type');
      let tokenHash = text(body.token_hash);
      const token = text(body.token);
      if (!tokenHash && !token) throw authErrors.validation('Verify requires either a token or a token hash');
      // Only magic links are ever issued here; the other known types simply find no token.
      if (!['magiclink', 'email', 'signup', 'invite', 'recovery', 'email_change'].includes(type)) {
        throw authErrors.validation('Unsupported verification type');
      }
      if (type !== 'magiclink' && type !== 'email') throw authErrors.otpExpired();
      if (!tokenHash) {
        const email = text(body.email);
        if (!email) throw authErrors.validation('Only an email address or phone number should be provided on verify');
        tokenHash = auth.magicLinkHash(email.toLowerCase(), token);
      }
      return ok(200, await auth.verifyMagicLink(ctx, tokenHash));
    }

    if (route === '/logout' && method === 'POST') {
      const scope = url.searchParams.get('scope') ?? 'global';
      if (scope !== 'global' && scope !== 'local' && scope !== 'others') {
        throw authErrors.validation(`Unsupported logout scope "${scope}"`);
      }
      const claims = await userClaims(req, deps);
      await auth.logout(ctx, claims, scope);
      return send(res, 204, null, versionHeaders(req, cors));
    }

    if (route === '/user' && method === 'GET') {
      const claims = await userClaims(req, deps);
      const user = await auth.findUser(ctx.pool, 'id', claims.sub!);
      if (!user) throw authErrors.userNotFound();
      return ok(200, auth.userJson(user));
    }

    if (route === '/admin/generate_link' && method === 'POST') {
      const bearer = bearerToken(req);
      if (!bearer) throw authErrors.noAuthorization();
      if (key !== 'service' || !sameSecret(bearer, ctx.config.localBackend.serviceKey)) throw authErrors.notAdmin();
      const body = await jsonBody(req);
      if (text(body.type) !== 'magiclink') throw authErrors.validation('Invalid email action link type requested');
      const email = text(body.email);
      if (!email) throw authErrors.validation('Email is required');
      const link = await auth.generateMagicLink(ctx, email);
      const redirectTo = text(body.redirect_to) || text((body.options as Record<string, unknown> | undefined)?.redirect_to) || ctx.config.webAppBaseUrl;
      const action = new URL(`${ctx.config.backendProjectUrl}/auth/v1/verify`);
      action.searchParams.set('token', link.hashedToken);
      action.searchParams.set('type', 'magiclink');
      action.searchParams.set('redirect_to', redirectTo);
      return ok(200, {
        ...auth.userJson(link.user),
        action_link: action.toString(),
        email_otp: link.otp,
        hashed_token: link.hashedToken,
        verification_type: 'magiclink',
        redirect_to: redirectTo,
      });
    }

    if (route === '/health' && method === 'GET') return ok(200, { name: 'auth', description: 'local stand-in' });
    if (['/token', '/verify', '/logout', '/user', '/admin/generate_link', '/health'].includes(route)) throw authErrors.methodNotAllowed();
    throw authErrors.notFound();
  } catch (err) {
    if (err instanceof AuthError) return sendAuthError(req, res, err, cors);
    if (err instanceof BodyTooLarge) throw err;
    console.error(`[auth] ${method} ${route}: ${(err as Error).stack ?? err}`);
    return sendAuthError(req, res, new AuthError(500, 'unexpected_failure', 'Unexpected failure, please check server logs for more information'), cors);
  }
}
