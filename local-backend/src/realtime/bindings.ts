// postgres_changes subscriptions of a channel: parsing the join's parameters
// and deciding which subscriptions a change reaches.
import { randomInt } from 'node:crypto';

export type ChangeType = 'INSERT' | 'UPDATE' | 'DELETE';

export type FilterOperator = 'eq' | 'neq' | 'lt' | 'lte' | 'gt' | 'gte' | 'in';

export interface Filter {
  column: string;
  operator: FilterOperator;
  /** One value, or several for "in". */
  values: string[];
}

export interface Binding {
  id: number;
  /** "*" or one change type. */
  event: '*' | ChangeType;
  schema: string;
  table: string;
  filter: Filter | null;
  /** The parameters as the client sent them, echoed in the join reply. */
  params: Record<string, unknown>;
}

export class BindingError extends Error {}

const OPERATORS: readonly FilterOperator[] = ['eq', 'neq', 'lt', 'lte', 'gt', 'gte', 'in'];

/** Parses "column=op.value" (in: "column=in.(a,b)"). */
export function parseFilter(text: string): Filter {
  const eqAt = text.indexOf('=');
  const dotAt = text.indexOf('.', eqAt + 1);
  if (eqAt <= 0 || dotAt < 0) throw new BindingError(`malformed filter "${text}"`);
  const column = text.slice(0, eqAt);
  const operator = text.slice(eqAt + 1, dotAt) as FilterOperator;
  const raw = text.slice(dotAt + 1);
  if (!OPERATORS.includes(operator)) throw new BindingError(`unsupported filter operator "${operator}"`);
  if (operator === 'in') {
    const m = /^\((.*)\)$/.exec(raw);
    if (!m) throw new BindingError(`malformed filter "${text}"`);
    const values = m[1] === '' ? [] : m[1].split(',').map((v) => v.trim().replace(/^"(.*)"$/, '$1'));
    return { column, operator, values };
  }
  return { column, operator, values: [raw] };
}

function parseEvent(value: unknown): Binding['event'] {
  const text = typeof value === 'string' ? value.toUpperCase() : '';
  if (text === '*' || text === 'INSERT' || text === 'UPDATE' || text === 'DELETE') return text;
  throw new BindingError(`unknown event ${JSON.stringify(value)}`);
}

/** Reads config.postgres_changes of a join; ids are fresh per join. */
export function parseBindings(list: unknown): Binding[] {
  if (list === undefined || list === null) return [];
  if (!Array.isArray(list)) throw new BindingError('postgres_changes must be a list');
  const used = new Set<number>();
  return list.map((item): Binding => {
    if (item === null || typeof item !== 'object' || Array.isArray(item)) {
      throw new BindingError('each postgres_changes entry must be an object');
    }
    const params = item as Record<string, unknown>;
    const schema = params.schema ?? 'public';
    const table = params.table ?? '*';
    if (typeof schema !== 'string' || typeof table !== 'string' || schema === '' || table === '') {
      throw new BindingError('schema and table must be non-empty texts');
    }
    const filterText = params.filter;
    if (filterText !== undefined && filterText !== null && typeof filterText !== 'string') {
      throw new BindingError('filter must be a text');
    }
    let id: number;
    do id = randomInt(1, 2 ** 31 - 1);
    while (used.has(id));
    used.add(id);
    return {
      id,
      event: parseEvent(params.event),
      schema,
      table,
      filter: filterText ? parseFilter(filterText) : null,
      params,
    };
  });
}

/** The join reply's entry: the id first, then the parameters as sent. */
export function describeBinding(binding: Binding): Record<string, unknown> {
  return { id: binding.id, ...binding.params };
}

function compare(actual: unknown, wanted: string): number | null {
  if (actual === null || actual === undefined) return null;
  if (typeof actual === 'number') {
    const n = Number(wanted);
    return Number.isNaN(n) ? null : Math.sign(actual - n);
  }
  const text = typeof actual === 'string' ? actual : JSON.stringify(actual);
  return text < wanted ? -1 : text > wanted ? 1 : 0;
}

export function filterMatches(filter: Filter, row: Record<string, unknown>): boolean {
  if (!(filter.column in row)) return false;
  const actual = row[filter.column];
  if (filter.operator === 'in') return filter.values.some((v) => compare(actual, v) === 0);
  const order = compare(actual, filter.values[0]);
  if (order === null) return false;
  switch (filter.operator) {
    case 'eq': return order === 0;
    case 'neq': return order !== 0;
    case 'lt': return order < 0;
    case 'lte': return order <= 0;
    case 'gt': return order > 0;
    case 'gte': return order >= 0;
  }
  return false;
}

/** Whether a binding listens to this kind of change on this table, before any filter. */
export function bindingListensTo(binding: Binding, type: ChangeType, schema: string, table: string): boolean {
  return (binding.event === '*' || binding.event === type)
    && binding.schema === schema
    && (binding.table === '*' || binding.table === table);
}
