// Realtime: the Phoenix channel protocol (vsn 2.0.0) at /realtime/v1/websocket,
// fed by table triggers. Upgrades are taken on the API server itself.
import type * as http from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer } from 'ws';
import type { BackendContext, JwtClaims } from '../context.ts';
import type { WebSocketFault } from '../faults.ts';
import type { Binding } from './bindings.ts';
import { ChangeListener, TableCatalog, quoteIdent, type TableChange } from './changes.ts';
import { RealtimeConnection, type ConnectionHost } from './connection.ts';
import { checkAccessToken } from './tokens.ts';

export const REALTIME_PATH = '/realtime/v1/websocket';
const LISTEN_WAIT_MS = 5000;
const MAX_FRAME_BYTES = 1024 * 1024;

function refuseUpgrade(socket: Duplex, status: number, statusText: string, message: string): void {
  const body = JSON.stringify({ message });
  socket.end(
    `HTTP/1.1 ${status} ${statusText}\r\nContent-Type: application/json\r\n`
    + `Content-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}

class RealtimeServer implements ConnectionHost {
  private readonly connections = new Set<RealtimeConnection>();
  private readonly catalog: TableCatalog;
  private readonly listener: ChangeListener;
  private readonly apiKeys: string[];

  constructor(private readonly ctx: BackendContext) {
    this.catalog = new TableCatalog(ctx.pool);
    this.listener = new ChangeListener(ctx.pool, (change) => this.publish(change));
    this.apiKeys = [ctx.config.backendPublishableKey, ctx.config.localBackend.serviceKey];
  }

  get stalled(): boolean {
    return this.ctx.faults.webSocketStalled;
  }

  start(): void {
    this.listener.start();
  }

  acceptsApiKey(key: string | null): boolean {
    return key !== null && this.apiKeys.includes(key);
  }

  add(connection: RealtimeConnection): void {
    this.connections.add(connection);
  }

  forget(connection: RealtimeConnection): void {
    this.connections.delete(connection);
  }

  dropAll(): void {
    for (const c of this.connections) c.drop();
  }

  close(): void {
    this.listener.close();
    for (const c of this.connections) c.close(1001, 'server shutting down');
  }

  checkToken(token: unknown) {
    return checkAccessToken(this.ctx, token, this.apiKeys);
  }

  async validateBindings(bindings: Binding[]): Promise<string | null> {
    if (bindings.length === 0) return null;
    if (!(await this.listener.waitUntilListening(LISTEN_WAIT_MS))) {
      return 'Unable to subscribe to changes: the database cannot be reached';
    }
    const published = await this.catalog.publishedTables();
    for (const b of bindings) {
      const tableKnown = b.table === '*'
        ? [...published].some((t) => t.startsWith(`${b.schema}.`))
        : published.has(`${b.schema}.${b.table}`);
      let problem = !tableKnown;
      if (!problem && b.filter && b.table !== '*') {
        const columns = await this.catalog.columnsOf(b.schema, b.table);
        problem = !columns.some((c) => c.name === b.filter!.column);
      }
      if (problem) {
        return 'Unable to subscribe to changes with given parameters. Please check Realtime is enabled '
          + `for the given connect parameters: [event: ${b.event}, schema: ${b.schema}, table: ${b.table}, `
          + `filters: [${b.filter ? `${b.filter.column} ${b.filter.operator} ${b.filter.values.join(',')}` : ''}]]`;
      }
    }
    return null;
  }

  columnsOf(schema: string, table: string) {
    return this.catalog.columnsOf(schema, table);
  }

  async readRow(claims: JwtClaims | null, change: TableChange): Promise<Record<string, unknown> | null> {
    if (change.keyColumns.length === 0) return null;
    // Names come from the catalog through the trigger, values travel as parameters.
    const where = change.keyColumns.map((column, i) => `t.${quoteIdent(column)} = $${i + 1}`).join(' and ');
    const values = change.keyColumns.map((column) => {
      const v = change.key[column];
      return v !== null && typeof v === 'object' ? JSON.stringify(v) : v;
    });
    const sql = `select to_jsonb(t) as r from ${quoteIdent(change.schema)}.${quoteIdent(change.table)} t where ${where}`;
    const rows = await this.ctx.withClaims(claims, async (client) => (await client.query(sql, values)).rows);
    return rows.length === 1 ? (rows[0].r as Record<string, unknown>) : null;
  }

  private async publish(change: TableChange): Promise<void> {
    if (this.stalled) return;
    await Promise.all([...this.connections].map((c) => c.deliver(change).catch((err) => {
      console.error('realtime: delivery failed:', err);
    })));
  }
}

export function attachRealtime(server: http.Server, ctx: BackendContext): void {
  const realtime = new RealtimeServer(ctx);
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES });
  realtime.start();

  server.on('upgrade', (req: http.IncomingMessage, socket: Duplex, head: Buffer) => {
    // A client that resets mid-handshake must not take the server down.
    const onSocketError = (err: Error) => console.error('realtime: upgrade failed:', err.message);
    socket.on('error', onSocketError);
    const url = new URL(req.url ?? '/', 'http://localhost');
    if (url.pathname !== REALTIME_PATH) {
      refuseUpgrade(socket, 404, 'Not Found', 'no WebSocket endpoint at this path');
      return;
    }
    const apiKey = url.searchParams.get('apikey') ?? (req.headers.apikey as string | undefined) ?? null;
    if (!realtime.acceptsApiKey(apiKey)) {
      refuseUpgrade(socket, 401, 'Unauthorized', 'Invalid API key');
      return;
    }
    const vsn = url.searchParams.get('vsn') ?? '1.0.0';
    if (vsn !== '2.0.0') {
      refuseUpgrade(socket, 400, 'Bad Request', `unsupported serializer version "${vsn}": use vsn=2.0.0`);
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      socket.off('error', onSocketError);
      realtime.add(new RealtimeConnection(ws, realtime));
    });
  });

  ctx.faults.on('websocket', (action: WebSocketFault) => {
    if (action === 'drop') realtime.dropAll();
  });

  // server.close() waits for every connection to end, WebSockets included, and
  // the pool waits for the listening connection: end both when closing starts.
  const close = server.close.bind(server);
  server.close = ((callback?: (err?: Error) => void) => {
    realtime.close();
    wss.close();
    return close(callback);
  }) as typeof server.close;
}
