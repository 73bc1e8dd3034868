// What every route handler is given: the server passes these down, the routes
// only read them, so they live apart from both.
import type { BackendContext } from '../context.ts';
import type { SchemaCache } from '../rest/schema.ts';

export interface ApiDeps {
  ctx: BackendContext;
  schema: SchemaCache;
}

/** Which of the project's keys a request presented at the gateway. */
export type KeyKind = 'publishable' | 'service';
