// The owner's connection pool. PostgreSQL listens only on a Unix socket inside
// the data folder; scripts/start records that socket's folder in <dataDir>/socket-dir.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import pg from 'pg';
import type { LocalConfig } from '../config.ts';

export const databaseName = 'tessary';
export const ownerRole = 'postgres';

// Timestamps travel as text in both directions: the REST layer hands them on
// exactly as PostgreSQL prints them, as PostgREST does.
for (const oid of [1082, 1114, 1184, 1083, 1266]) pg.types.setTypeParser(oid, (v: string) => v);
pg.types.setTypeParser(20, (v: string) => Number(v)); // count(*) and bigserial ids stay numbers

export function socketDir(config: LocalConfig): string {
  const file = path.join(config.localBackend.dataDir, 'socket-dir');
  try {
    return readFileSync(file, 'utf8').trim();
  } catch {
    throw new Error(`PostgreSQL is not running for ${config.localBackend.dataDir} (no ${file}); start it with local-backend/scripts/start`);
  }
}

export function createPool(config: LocalConfig, max = 10): pg.Pool {
  const pool = new pg.Pool({
    host: socketDir(config),
    user: ownerRole,
    database: databaseName,
    max,
    options: '-c TimeZone=UTC',
  });
  // An idle client losing its connection (PostgreSQL restarted) must not end the process.
  pool.on('error', (err) => console.error(`[db] idle connection lost: ${err.message}`));
  return pool;
}
