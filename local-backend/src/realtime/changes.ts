// The feed of table changes: one dedicated connection LISTENs on the channel
// the tables' triggers notify, and hands each change on in commit order.
import type { Pool, PoolClient } from 'pg';
import type { ChangeType } from './bindings.ts';

export interface TableChange {
  schema: string;
  table: string;
  type: ChangeType;
  commitTimestamp: string;
  keyColumns: string[];
  key: Record<string, unknown>;
  /** The primary key before an update or deletion. */
  oldKey: Record<string, unknown> | null;
  /** The whole old row: deletions, and updates of REPLICA IDENTITY FULL tables. */
  oldRow: Record<string, unknown> | null;
  replicaFull: boolean;
}

export interface ColumnInfo {
  name: string;
  type: string;
}

export const CHANGE_CHANNEL = 'realtime_changes';
const RECONNECT_DELAY_MS = 1000;

function asObject(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : null;
}

export function parseChange(message: unknown): TableChange {
  const m = asObject(message);
  const type = m?.type;
  if (!m || typeof m.schema !== 'string' || typeof m.table !== 'string'
    || (type !== 'INSERT' && type !== 'UPDATE' && type !== 'DELETE')) {
    throw new Error('malformed change notification');
  }
  return {
    schema: m.schema,
    table: m.table,
    type,
    commitTimestamp: String(m.commit_timestamp ?? new Date().toISOString()),
    keyColumns: Array.isArray(m.key_columns) ? m.key_columns.map(String) : [],
    key: asObject(m.key) ?? {},
    oldKey: asObject(m.old_key),
    oldRow: asObject(m.old_row),
    replicaFull: m.replica_full === true,
  };
}

export class ChangeListener {
  private client: PoolClient | null = null;
  private closed = false;
  private queue: Promise<void> = Promise.resolve();
  private readyWaiters: Array<() => void> = [];
  private retryTimer: NodeJS.Timeout | null = null;

  constructor(
    private readonly pool: Pool,
    private readonly onChange: (change: TableChange) => Promise<void>,
  ) {}

  get listening(): boolean {
    return this.client !== null;
  }

  start(): void {
    void this.connect();
  }

  /** Resolves true once LISTEN is in place, false if that takes longer than the timeout. */
  waitUntilListening(timeoutMs: number): Promise<boolean> {
    if (this.client) return Promise.resolve(true);
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.readyWaiters = this.readyWaiters.filter((w) => w !== done);
        resolve(false);
      }, timeoutMs);
      const done = () => {
        clearTimeout(timer);
        resolve(true);
      };
      this.readyWaiters.push(done);
    });
  }

  close(): void {
    this.closed = true;
    if (this.retryTimer) clearTimeout(this.retryTimer);
    const client = this.client;
    this.client = null;
    if (client) {
      client.removeAllListeners('notification');
      client.query(`UNLISTEN ${CHANGE_CHANNEL}`).then(
        () => client.release(),
        (err: Error) => client.release(err),
      );
    }
  }

  private async connect(): Promise<void> {
    if (this.closed) return;
    let client: PoolClient;
    try {
      client = await this.pool.connect();
    } catch (err) {
      this.scheduleReconnect(err);
      return;
    }
    const lost = (err: Error) => {
      if (this.client !== client) return;
      this.client = null;
      client.release(err);
      this.scheduleReconnect(err);
    };
    client.on('error', lost);
    client.on('notification', (n) => {
      if (n.channel !== CHANGE_CHANNEL || n.payload === undefined) return;
      const payload = n.payload;
      this.queue = this.queue.then(() => this.handle(payload)).catch((err) => {
        console.error('realtime: change not delivered:', err);
      });
    });
    try {
      await client.query(`LISTEN ${CHANGE_CHANNEL}`);
    } catch (err) {
      client.release(err as Error);
      this.scheduleReconnect(err);
      return;
    }
    if (this.closed) {
      client.release();
      return;
    }
    this.client = client;
    const waiters = this.readyWaiters;
    this.readyWaiters = [];
    for (const w of waiters) w();
  }

  private scheduleReconnect(err: unknown): void {
    if (this.closed) return;
    console.error('realtime: change listener lost its connection, retrying:', (err as Error)?.message ?? err);
    this.retryTimer = setTimeout(() => void this.connect(), RECONNECT_DELAY_MS);
  }

  private async handle(payload: string): Promise<void> {
    let message = JSON.parse(payload) as unknown;
    const parked = asObject(message)?.parked;
    if (parked !== undefined) {
      // Too large for NOTIFY: the trigger left it in the table.
      const { rows } = await this.pool.query(
        'delete from realtime.pending_changes where id = $1 returning change',
        [parked],
      );
      if (rows.length === 0) return;
      message = rows[0].change;
    }
    await this.onChange(parseChange(message));
  }
}

/** Column names and type names of the published tables, from the catalog. */
export class TableCatalog {
  private columns = new Map<string, ColumnInfo[]>();

  constructor(private readonly pool: Pool) {}

  /** Tables with the change trigger, as "schema.table". */
  async publishedTables(): Promise<Set<string>> {
    const { rows } = await this.pool.query<{ schema: string; table: string }>(
      `select n.nspname as schema, c.relname as table
         from pg_trigger t
         join pg_class c on c.oid = t.tgrelid
         join pg_namespace n on n.oid = c.relnamespace
        where t.tgname = 'realtime_changes' and not t.tgisinternal`,
    );
    return new Set(rows.map((r) => `${r.schema}.${r.table}`));
  }

  async columnsOf(schema: string, table: string): Promise<ColumnInfo[]> {
    const key = `${schema}.${table}`;
    const known = this.columns.get(key);
    if (known) return known;
    const { rows } = await this.pool.query<ColumnInfo>(
      `select a.attname as name, t.typname as type
         from pg_attribute a
         join pg_class c on c.oid = a.attrelid
         join pg_namespace n on n.oid = c.relnamespace
         join pg_type t on t.oid = a.atttypid
        where n.nspname = $1 and c.relname = $2 and a.attnum > 0 and not a.attisdropped
        order by a.attnum`,
      [schema, table],
    );
    this.columns.set(key, rows);
    return rows;
  }
}

export function quoteIdent(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}
