import type http from 'node:http';
import type { ApiDeps, KeyKind } from '../http/server.ts';
import { send } from '../http/respond.ts';
export async function handleRest(req: http.IncomingMessage, res: http.ServerResponse, url: URL, deps: ApiDeps, key: KeyKind, cors: Record<string, string>) {
  send(res, 404, { code: 'not_found', message: 'not yet' }, cors);
}
