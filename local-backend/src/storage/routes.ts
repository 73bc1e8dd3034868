import type http from 'node:http';
import type { ApiDeps } from '../http/server.ts';
import { send } from '../http/respond.ts';
export async function handleStorage(req: http.IncomingMessage, res: http.ServerResponse, url: URL, deps: ApiDeps, cors: Record<string, string>) {
  send(res, 404, { message: 'not yet' }, cors);
}
