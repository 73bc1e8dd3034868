// /rest/v1/<table>: reads and writes with PostgREST's semantics, each request
// one transaction as the caller's role so row security is PostgreSQL's own.
import type http from 'node:http';
import type pg from 'pg';
import type { ApiDeps, KeyKind } from '../http/apiDeps.ts';
import { bearerToken, header, readBody, sameSecret, send } from '../http/respond.ts';
import { JwtError, verifyJwt, type JwtClaims } from '../auth/jwt.ts';
import { requestRoles } from '../context.ts';
import { RestError, fromPgError, restErrors } from './errors.ts';
import { parseCount, parseFilter, parseOrder, parseSelect, type Filter } from './parse.ts';
import { Params, buildFilters, buildOrder, buildSelect, quoteIdent, tableOf } from './query.ts';
import type { Table } from './schema.ts';

const reserved = new Set(['select', 'order', 'limit', 'offset', 'columns', 'on_conflict']);
const objectType = 'application/vnd.pgrst.object+json';

interface Prefer {
  return: 'representation' | 'minimal' | 'headers-only' | null;
  count: boolean;
  resolution: 'merge-duplicates' | 'ignore-duplicates' | null;
}

function parsePrefer(req: http.IncomingMessage): Prefer {
  const p: Prefer = { return: null, count: false, resolution: null };
  for (const token of (header(req, 'prefer') ?? '').split(',').map((s) => s.trim())) {
    const [k, v] = token.split('=');
    if (k === 'return' && (v === 'representation' || v === 'minimal' || v === 'headers-only')) p.return = v;
    if (k === 'count' && (v === 'exact' || v === 'planned' || v === 'estimated')) p.count = true;
    if (k === 'resolution' && (v === 'merge-duplicates' || v === 'ignore-duplicates')) p.resolution = v;
  }
  return p;
}

/** Array or single object, from the Accept header. */
function wantsObject(req: http.IncomingMessage): boolean {
  const accept = header(req, 'accept');
  if (!accept) return false;
  const types = accept.split(',').map((t) => t.split(';')[0].trim().toLowerCase());
  if (types.includes(objectType)) return true;
  if (types.some((t) => t === 'application/json' || t === '*/*' || t === 'application/*' || t === '')) return false;
  throw restErrors.mediaType(accept);
}

/** The caller's claims: none (anon) for the publishable key or no token, service_role for the service key. */
async function claimsOf(req: http.IncomingMessage, deps: ApiDeps, key: KeyKind): Promise<JwtClaims | null> {
  const token = bearerToken(req);
  const { config } = deps.ctx;
  if (!token || token === config.backendPublishableKey) return key === 'service' && !token ? { role: 'service_role' } : null;
  if (sameSecret(token, config.localBackend.serviceKey)) return { role: 'service_role' };
  try {
    // PostgREST allows 30 s of clock skew on exp.
    const claims = await verifyJwt(token, config.localBackend.jwtSecret, { skewSeconds: 30 });
    if (claims.role !== undefined && !requestRoles.has(claims.role)) {
      throw new RestError(401, 'PGRST301', `role "${String(claims.role)}" is not allowed`);
    }
    return claims;
  } catch (err) {
    if (!(err instanceof JwtError)) throw err;
    const message = {
      expired: 'JWT expired',
      signature: 'JWSError JWSInvalidSignature',
      malformed: `JWSError (CompactDecodeError Invalid number of parts: Expected 3 parts; got ${token.split('.').length})`,
      claims: 'JWT validation failed',
    }[err.kind];
    throw restErrors.jwt(message);
  }
}

function contentRange(offset: number, rows: number, total: number | null): string {
  const range = rows > 0 ? `${offset}-${offset + rows - 1}` : '*';
  return `${range}/${total ?? '*'}`;
}

interface Outcome {
  status: number;
  body: string | null;
  headers: Record<string, string>;
}

function filtersOf(url: URL): Filter[] {
  const out: Filter[] = [];
  for (const [k, v] of url.searchParams) if (!reserved.has(k)) out.push(parseFilter(k, v));
  return out;
}

async function read(c: pg.PoolClient, deps: ApiDeps, table: Table, url: URL, prefer: Prefer, single: boolean, head: boolean): Promise<Outcome> {
  const params = new Params();
  const alias = '_t0';
  const select = buildSelect(deps.schema, table, alias, parseSelect(url.searchParams.get('select')), params);
  const where = [...buildFilters(table, alias, filtersOf(url), params), ...select.innerConditions];
  const whereSql = where.length ? ` WHERE ${where.join(' AND ')}` : '';
  const order = url.searchParams.get('order');
  const orderSql = order ? buildOrder(table, alias, parseOrder(order)) : '';
  const limit = parseCount(url.searchParams.get('limit'), 'limit');
  const offset = parseCount(url.searchParams.get('offset'), 'offset') ?? 0;
  const from = `public.${quoteIdent(table.name)} ${alias}`;

  let total: number | null = null;
  if (prefer.count) {
    const countParams = new Params();
    const countWhere = [...buildFilters(table, alias, filtersOf(url), countParams), ...select.innerConditions];
    const r = await c.query(
      `SELECT count(*)::bigint AS n FROM ${from}${countWhere.length ? ` WHERE ${countWhere.join(' AND ')}` : ''}`,
      countParams.values,
    );
    total = r.rows[0].n as number;
  }
  const page = `${limit !== null ? ` LIMIT ${params.add(limit)}` : ''}${offset ? ` OFFSET ${params.add(offset)}` : ''}`;
  const { rows } = await c.query(
    `SELECT coalesce(json_agg(_r.j), '[]')::text AS body, count(*)::bigint AS n
     FROM (SELECT ${select.rowJson} AS j FROM ${from}${whereSql}${orderSql}${page}) _r`,
    params.values,
  );
  const n = rows[0].n as number;
  if (total !== null && offset > 0 && offset >= total && n === 0) throw restErrors.rangeNotSatisfiable(offset, total);
  if (single && n !== 1) throw restErrors.singular(n);
  const status = total !== null && n < total ? 206 : 200;
  const body = single ? singleOf(rows[0].body) : rows[0].body;
  return { status, body: head ? null : body, headers: { 'Content-Range': contentRange(offset, n, total) } };
}

function singleOf(arrayText: string): string {
  const arr = JSON.parse(arrayText) as unknown[];
  return JSON.stringify(arr[0]);
}

function parseJsonBody(text: string): unknown {
  if (text.trim() === '') throw restErrors.invalidBody();
  try {
    return JSON.parse(text);
  } catch (err) {
    throw restErrors.invalidBody((err as Error).message);
  }
}

/** Body keys (or ?columns=) as known column names, in table order. */
function bodyColumns(table: Table, rows: Record<string, unknown>[], columnsParam: string | null): string[] {
  const wanted = new Set<string>();
  if (columnsParam !== null) {
    for (const c of columnsParam.split(',').map((s) => s.trim().replace(/^"|"$/g, ''))) wanted.add(c);
  } else {
    for (const r of rows) for (const k of Object.keys(r)) wanted.add(k);
  }
  for (const k of wanted) if (!table.columns.has(k)) throw restErrors.noBodyColumn(table.name, k);
  return [...table.columns.keys()].filter((k) => wanted.has(k));
}

async function write(
  c: pg.PoolClient,
  deps: ApiDeps,
  table: Table,
  url: URL,
  method: string,
  bodyText: string,
  prefer: Prefer,
  single: boolean,
): Promise<Outcome> {
  const params = new Params();
  const alias = '_t0';
  const tname = `public.${quoteIdent(table.name)}`;
  let modify: string;

  if (method === 'POST') {
    const body = parseJsonBody(bodyText);
    const rows = Array.isArray(body) ? body : [body];
    if (!rows.every((r) => r !== null && typeof r === 'object' && !Array.isArray(r))) throw restErrors.invalidBody('All object keys must match');
    const cols = bodyColumns(table, rows as Record<string, unknown>[], url.searchParams.get('columns'));
    const colList = cols.map(quoteIdent).join(', ');
    let conflict = '';
    if (prefer.resolution) {
      const target = url.searchParams.get('on_conflict')?.split(',').map((s) => s.trim()) ?? table.primaryKey;
      for (const t of target) if (!table.columns.has(t)) throw restErrors.noColumn(table.name, t);
      const targetSql = target.map(quoteIdent).join(', ');
      const updates = cols.filter((k) => !target.includes(k));
      conflict =
        prefer.resolution === 'ignore-duplicates' || updates.length === 0
          ? ` ON CONFLICT (${targetSql}) DO NOTHING`
          : ` ON CONFLICT (${targetSql}) DO UPDATE SET ${updates.map((k) => `${quoteIdent(k)} = EXCLUDED.${quoteIdent(k)}`).join(', ')}`;
    }
    if (!cols.length && rows.length !== 1) throw restErrors.invalidBody('Objects without keys can only be inserted one at a time');
    modify = cols.length
      ? `INSERT INTO ${tname} AS ${alias} (${colList}) SELECT ${colList} FROM json_populate_recordset(NULL::${tname}, ${params.add(JSON.stringify(rows))}::json)${conflict} RETURNING ${alias}.*`
      : `INSERT INTO ${tname} AS ${alias} DEFAULT VALUES RETURNING ${alias}.*`;
  } else {
    if (url.searchParams.has('limit') || url.searchParams.has('offset')) throw restErrors.unsupported('limit on PATCH or DELETE');
    const where = buildFilters(table, alias, filtersOf(url), params);
    const whereSql = where.length ? ` WHERE ${where.join(' AND ')}` : '';
    if (method === 'PATCH') {
      const body = parseJsonBody(bodyText);
      if (body === null || typeof body !== 'object' || Array.isArray(body)) throw restErrors.invalidBody('PATCH takes one JSON object');
      const cols = bodyColumns(table, [body as Record<string, unknown>], url.searchParams.get('columns'));
      if (cols.length === 0) {
        // Nothing to change: PostgREST answers as if no row matched.
        return { status: prefer.return === 'representation' ? 200 : 204, body: single ? null : '[]', headers: { 'Content-Range': '*/*' } };
      }
      const sets = cols.map((k) => `${quoteIdent(k)} = _body.${quoteIdent(k)}`).join(', ');
      modify = `UPDATE ${tname} AS ${alias} SET ${sets} FROM json_populate_record(NULL::${tname}, ${params.add(bodyText)}::json) AS _body${whereSql} RETURNING ${alias}.*`;
    } else {
      modify = `DELETE FROM ${tname} AS ${alias}${whereSql} RETURNING ${alias}.*`;
    }
  }

  const representation = prefer.return === 'representation';
  let rowsText = '[]';
  let n: number;
  if (representation) {
    const select = buildSelect(deps.schema, table, alias, parseSelect(url.searchParams.get('select')), params);
    const r = await c.query(
      `WITH _changed AS (${modify})
       SELECT coalesce(json_agg(_r.j), '[]')::text AS body, count(*)::bigint AS n FROM (SELECT ${select.rowJson} AS j FROM _changed ${alias}) _r`,
      params.values,
    );
    rowsText = r.rows[0].body;
    n = r.rows[0].n;
  } else {
    const r = await c.query(`WITH _changed AS (${modify}) SELECT count(*)::bigint AS n FROM _changed`, params.values);
    n = r.rows[0].n;
  }
  if (single && n !== 1) throw restErrors.singular(n);

  const created = method === 'POST';
  const headers: Record<string, string> = { 'Content-Range': created ? '*/*' : n > 0 ? `0-${n - 1}/*` : '*/*' };
  if (!representation) return { status: created ? 201 : 204, body: null, headers };
  return { status: created ? 201 : 200, body: single ? singleOf(rowsText) : rowsText, headers };
}

export async function handleRest(
  req: http.IncomingMessage,
  res: http.ServerResponse,
  url: URL,
  deps: ApiDeps,
  key: KeyKind,
  cors: Record<string, string>,
): Promise<void> {
  const method = req.method ?? 'GET';
  let claims: JwtClaims | null = null;
  try {
    const tableName = decodeURIComponent(url.pathname.slice('/rest/v1/'.length));
    if (tableName === '' || tableName.includes('/')) {
      if (tableName.startsWith('rpc/')) throw new RestError(404, 'PGRST202', `Could not find the function public.${tableName.slice(4)} without parameters in the schema cache`);
      throw restErrors.noTable(tableName);
    }
    const reading = method === 'GET' || method === 'HEAD';
    if (!reading && !['POST', 'PATCH', 'DELETE'].includes(method)) throw restErrors.methodNotAllowed(method);
    const profile = header(req, reading ? 'accept-profile' : 'content-profile');
    if (profile !== undefined && profile !== 'public') throw restErrors.schema();
    claims = await claimsOf(req, deps, key);
    const single = wantsObject(req);
    const prefer = parsePrefer(req);
    const table = tableOf(deps.schema, tableName);
    const bodyText = reading ? '' : await readBody(req);

    const outcome = await deps.ctx.withClaims(claims, (c) =>
      reading ? read(c, deps, table, url, prefer, single, method === 'HEAD') : write(c, deps, table, url, method, bodyText, prefer, single),
    );
    const type = single ? `${objectType}; charset=utf-8` : 'application/json; charset=utf-8';
    const headers: Record<string, string> = { ...cors, ...outcome.headers };
    if (outcome.body !== null || method === 'HEAD') headers['Content-Type'] = type;
    if (method === 'HEAD') {
      res.writeHead(outcome.status, headers);
      res.end();
      return;
    }
    send(res, outcome.status, outcome.body, headers, method);
  } catch (err) {
    const authenticated = !!claims && claims.role !== 'anon';
    const restErr =
      err instanceof RestError
        ? err
        : fromPgError(err as Error, authenticated) ?? (isConnectionError(err) ? restErrors.databaseDown() : null);
    if (!restErr) throw err;
    send(res, restErr.status, restErr.body(), { ...cors, 'Content-Type': 'application/json; charset=utf-8', ...restErr.headers }, method);
  }
}

function isConnectionError(err: unknown): boolean {
  const code = (err as { code?: string })?.code;
  return code === 'ECONNREFUSED' || code === 'ENOENT' || code === 'ECONNRESET' || /Connection terminated|connect/.test(String((err as Error)?.message));
}
