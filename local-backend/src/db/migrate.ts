// Applies migrations/NNN_*.sql in name order, each once, each in its own
// transaction; applied ones are recorded in internal.schema_migrations.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type pg from 'pg';
import { backendRoot } from '../config.ts';

export const migrationsDir = path.join(backendRoot, 'migrations');

export async function migrate(pool: pg.Pool, dir = migrationsDir): Promise<string[]> {
  const client = await pool.connect();
  const applied: string[] = [];
  try {
    await client.query('CREATE SCHEMA IF NOT EXISTS internal');
    await client.query(
      'CREATE TABLE IF NOT EXISTS internal.schema_migrations (name text PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())',
    );
    // One starter at a time (two servers racing on one fresh cluster).
    await client.query('SELECT pg_advisory_lock(727001)');
    const done = new Set((await client.query('SELECT name FROM internal.schema_migrations')).rows.map((r) => r.name as string));
    const files = readdirSync(dir).filter((f) => /^\d{3}_[\w-]+\.sql$/.test(f)).sort();
    for (const file of files) {
      if (done.has(file)) continue;
      const sql = readFileSync(path.join(dir, file), 'utf8');
      try {
        await client.query('BEGIN');
        await client.query(sql);
        await client.query('INSERT INTO internal.schema_migrations (name) VALUES ($1)', [file]);
        await client.query('COMMIT');
        applied.push(file);
      } catch (err) {
        await client.query('ROLLBACK');
        throw new Error(`migration ${file} failed: ${(err as Error).message}`);
      }
    }
  } finally {
    await client.query('SELECT pg_advisory_unlock(727001)').catch(() => undefined);
    client.release();
  }
  return applied;
}
