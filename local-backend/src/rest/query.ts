// Turns a parsed request into SQL. Every identifier is looked up in the schema
// cache and quoted from there; every value is a bound parameter.
import { restErrors } from './errors.ts';
import type { Filter, OrderTerm, SelectItem } from './parse.ts';
import type { ForeignKey, SchemaCache, Table } from './schema.ts';

export function quoteIdent(name: string): string {
  return `"${name.replace(/"/g, '""')}"`;
}

export class Params {
  readonly values: unknown[] = [];
  add(v: unknown): string {
    this.values.push(v);
    return `$${this.values.length}`;
  }
}

export function tableOf(schema: SchemaCache, name: string): Table {
  const t = schema.tables.get(name);
  if (!t) throw restErrors.noTable(name);
  return t;
}

function columnOf(table: Table, name: string): string {
  if (!table.columns.has(name)) throw restErrors.noColumn(table.name, name);
  return quoteIdent(name);
}

interface Relationship {
  fk: ForeignKey;
  toOne: boolean; // the parent's row holds the key (many-to-one) or the child's (one-to-many)
  target: Table;
}

/** Finds the one foreign key that links `from` to the embedded name (a table, or a key column of `from`). */
function relationship(schema: SchemaCache, from: Table, embed: { name: string; hint: string | null }): Relationship {
  const candidates: Relationship[] = [];
  const byColumn = from.columns.has(embed.name);
  for (const fk of schema.foreignKeys) {
    if (byColumn) {
      if (fk.table === from.name && fk.columns.length === 1 && fk.columns[0] === embed.name) {
        candidates.push({ fk, toOne: true, target: tableOf(schema, fk.refTable) });
      }
      continue;
    }
    if (fk.table === from.name && fk.refTable === embed.name) candidates.push({ fk, toOne: true, target: tableOf(schema, embed.name) });
    if (fk.refTable === from.name && fk.table === embed.name && fk.table !== fk.refTable) {
      candidates.push({ fk, toOne: false, target: tableOf(schema, embed.name) });
    }
  }
  const matching = embed.hint
    ? candidates.filter((c) => c.fk.name === embed.hint || (c.fk.columns.length === 1 && c.fk.columns[0] === embed.hint))
    : candidates;
  if (matching.length === 0) throw restErrors.noRelationship(from.name, embed.name);
  if (matching.length > 1) throw restErrors.ambiguousRelationship(from.name, embed.name, matching.map((c) => c.fk.name));
  return matching[0];
}

function joinCondition(rel: Relationship, parentAlias: string, childAlias: string): string {
  const { fk } = rel;
  // fk.table holds fk.columns referencing fk.refTable(fk.refColumns)
  const [holder, referenced] = rel.toOne ? [parentAlias, childAlias] : [childAlias, parentAlias];
  return fk.columns.map((c, i) => `${referenced}.${quoteIdent(fk.refColumns[i])} = ${holder}.${quoteIdent(c)}`).join(' AND ');
}

export interface BuiltSelect {
  /** SQL giving one json value per row of `alias`. */
  rowJson: string;
  /** Conditions the parent row must meet because of !inner embeds. */
  innerConditions: string[];
}

let aliasCounter = 0;
function nextAlias(): string {
  aliasCounter = (aliasCounter + 1) % 1_000_000;
  return `_t${aliasCounter}`;
}

/** json_build_object takes at most 100 arguments; wider rows merge object pieces. */
function buildObject(pairs: [string, string][], params: Params): string {
  if (pairs.length === 0) return "'{}'::json";
  const chunks: string[] = [];
  for (let i = 0; i < pairs.length; i += 50) {
    const args = pairs.slice(i, i + 50).map(([k, v]) => `${params.add(k)}::text, ${v}`);
    chunks.push(`json_build_object(${args.join(', ')})`);
  }
  return chunks.length === 1 ? chunks[0] : `(${chunks.map((c) => `${c}::jsonb`).join(' || ')})::json`;
}

export function buildSelect(schema: SchemaCache, table: Table, alias: string, items: SelectItem[], params: Params): BuiltSelect {
  const pairs: [string, string][] = [];
  const innerConditions: string[] = [];
  for (const item of items) {
    if (item.kind === 'star') {
      for (const col of table.columns.keys()) pairs.push([col, `${alias}.${quoteIdent(col)}`]);
    } else if (item.kind === 'column') {
      pairs.push([item.alias ?? item.name, `${alias}.${columnOf(table, item.name)}`]);
    } else {
      const rel = relationship(schema, table, item);
      const child = nextAlias();
      const inner = buildSelect(schema, rel.target, child, item.select, params);
      const where = [joinCondition(rel, alias, child), ...inner.innerConditions].join(' AND ');
      const from = `public.${quoteIdent(rel.target.name)} ${child}`;
      const key = item.alias ?? item.name;
      if (rel.toOne) {
        pairs.push([key, `(SELECT ${inner.rowJson} FROM ${from} WHERE ${where} LIMIT 1)`]);
      } else {
        pairs.push([key, `coalesce((SELECT json_agg(${inner.rowJson}) FROM ${from} WHERE ${where}), '[]'::json)`]);
      }
      if (item.inner) innerConditions.push(`EXISTS (SELECT 1 FROM ${from} WHERE ${where})`);
    }
  }
  return { rowJson: buildObject(pairs, params), innerConditions };
}

const comparison: Record<string, string> = { eq: '=', neq: '<>', gt: '>', gte: '>=', lt: '<', lte: '<=', like: 'LIKE', ilike: 'ILIKE' };

export function buildFilters(table: Table, alias: string, filters: Filter[], params: Params): string[] {
  return filters.map((f) => {
    const col = `${alias}.${columnOf(table, f.column)}`;
    let sql: string;
    if (f.op === 'is') {
      sql = { null: `${col} IS NULL`, not_null: `${col} IS NOT NULL`, true: `${col} IS TRUE`, false: `${col} IS FALSE`, unknown: `${col} IS UNKNOWN` }[
        f.value as string
      ]!;
    } else if (f.op === 'in') {
      sql = `${col} = ANY(${params.add(f.value)})`;
    } else if (f.op === 'like' || f.op === 'ilike') {
      sql = `${col} ${comparison[f.op]} ${params.add((f.value as string).replace(/\*/g, '%'))}`;
    } else {
      sql = `${col} ${comparison[f.op]} ${params.add(f.value)}`;
    }
    return f.negated ? `NOT (${sql})` : sql;
  });
}

export function buildOrder(table: Table, alias: string, order: OrderTerm[]): string {
  if (order.length === 0) return '';
  const terms = order.map((o) => {
    let t = `${alias}.${columnOf(table, o.column)} ${o.descending ? 'DESC' : 'ASC'}`;
    if (o.nulls) t += o.nulls === 'first' ? ' NULLS FIRST' : ' NULLS LAST';
    return t;
  });
  return ` ORDER BY ${terms.join(', ')}`;
}
