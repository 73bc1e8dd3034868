// The schema cache: tables, columns and foreign keys of "public", read once at
// start. Identifiers in SQL come only from here.
import type pg from 'pg';

export interface Column {
  name: string;
  type: string; // format_type text, e.g. "timestamp with time zone"
  nullable: boolean;
  hasDefault: boolean;
}

export interface ForeignKey {
  name: string;
  table: string;
  columns: string[];
  refTable: string;
  refColumns: string[];
}

export interface Table {
  name: string;
  columns: Map<string, Column>;
  primaryKey: string[];
}

export interface SchemaCache {
  tables: Map<string, Table>;
  foreignKeys: ForeignKey[];
}

export async function loadSchema(pool: pg.Pool): Promise<SchemaCache> {
  const cols = await pool.query(`
    SELECT c.relname AS table, a.attname AS column, format_type(a.atttypid, a.atttypmod) AS type,
           NOT a.attnotnull AS nullable, a.atthasdef AS has_default
    FROM pg_class c
    JOIN pg_namespace n ON n.oid = c.relnamespace
    JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
    WHERE n.nspname = 'public' AND c.relkind IN ('r', 'v', 'p')
    ORDER BY c.relname, a.attnum`);
  const tables = new Map<string, Table>();
  for (const r of cols.rows) {
    let t = tables.get(r.table);
    if (!t) tables.set(r.table, (t = { name: r.table, columns: new Map(), primaryKey: [] }));
    t.columns.set(r.column, { name: r.column, type: r.type, nullable: r.nullable, hasDefault: r.has_default });
  }
  const cons = await pool.query(`
    SELECT con.conname AS name, con.contype AS kind, c.relname AS table, rc.relname AS ref_table,
           ARRAY(SELECT a.attname FROM unnest(con.conkey) WITH ORDINALITY k(n, i)
                 JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.n ORDER BY k.i)::text[] AS columns,
           ARRAY(SELECT a.attname FROM unnest(con.confkey) WITH ORDINALITY k(n, i)
                 JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.n ORDER BY k.i)::text[] AS ref_columns
    FROM pg_constraint con
    JOIN pg_class c ON c.oid = con.conrelid
    JOIN pg_namespace n ON n.oid = c.relnamespace
    LEFT JOIN pg_class rc ON rc.oid = con.confrelid
    LEFT JOIN pg_namespace rn ON rn.oid = rc.relnamespace
    WHERE n.nspname = 'public' AND (con.contype = 'p' OR (con.contype = 'f' AND rn.nspname = 'public'))
    ORDER BY con.conname`);
  const foreignKeys: ForeignKey[] = [];
  for (const r of cons.rows) {
    if (r.kind === 'p') {
      const t = tables.get(r.table);
      if (t) t.primaryKey = r.columns;
    } else {
      foreignKeys.push({ name: r.name, table: r.table, columns: r.columns, refTable: r.ref_table, refColumns: r.ref_columns });
    }
  }
  return { tables, foreignKeys };
}
