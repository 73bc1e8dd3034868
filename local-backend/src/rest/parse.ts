// Parsing of PostgREST's query language: select, filters, order, limit, offset.
// The result is plain data; names are checked against the schema later.
import { restErrors } from './errors.ts';

export type SelectItem =
  | { kind: 'star' }
  | { kind: 'column'; name: string; alias: string | null }
  | { kind: 'embed'; name: string; alias: string | null; hint: string | null; inner: boolean; select: SelectItem[] };

export type FilterOp = 'eq' | 'neq' | 'gt' | 'gte' | 'lt' | 'lte' | 'like' | 'ilike' | 'is' | 'in';

export interface Filter {
  column: string;
  op: FilterOp;
  negated: boolean;
  /** Text for most operators; a list for `in`; for `is` one of null, not_null, true, false, unknown. */
  value: string | string[];
}

export interface OrderTerm {
  column: string;
  descending: boolean;
  nulls: 'first' | 'last' | null;
}

const ident = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** Splits on a separator at nesting depth 0, outside double quotes. */
function splitTop(text: string, sep: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let quoted = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '\\' && quoted) i++;
    else if (ch === '"') quoted = !quoted;
    else if (!quoted && ch === '(') depth++;
    else if (!quoted && ch === ')') depth--;
    else if (!quoted && depth === 0 && ch === sep) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
    if (depth < 0) throw restErrors.parse('select parameter', `unexpected ")" at ${i + 1}`);
  }
  if (depth !== 0 || quoted) throw restErrors.parse('select parameter', 'unbalanced parentheses or quotes');
  parts.push(text.slice(start));
  return parts;
}

function name(raw: string, what: string): string {
  const t = raw.trim();
  if (t.startsWith('"') && t.endsWith('"') && t.length >= 2) return t.slice(1, -1).replace(/\\(.)/g, '$1');
  if (!ident.test(t)) throw restErrors.parse(what, `unexpected "${t}"`);
  return t;
}

export function parseSelect(text: string | null): SelectItem[] {
  if (text === null || text.trim() === '') return [{ kind: 'star' }];
  return splitTop(text, ',').map(parseSelectItem);
}

function parseSelectItem(raw: string): SelectItem {
  const item = raw.trim();
  if (item === '*') return { kind: 'star' };
  if (item === '') throw restErrors.parse('select parameter', 'empty item');
  if (item.startsWith('...')) throw restErrors.unsupported('select parameter (spread)');
  const open = item.indexOf('(');
  const head = open >= 0 ? item.slice(0, open) : item;
  // alias:name — the first colon that is not part of a cast
  let alias: string | null = null;
  let rest = head;
  const colon = head.search(/:(?!:)/);
  if (colon > 0 && head[colon - 1] !== ':') {
    alias = name(head.slice(0, colon), 'select parameter');
    rest = head.slice(colon + 1);
  }
  if (rest.includes('::') || rest.includes('->')) throw restErrors.unsupported('select parameter (casts and JSON paths)');
  if (open < 0) return { kind: 'column', name: name(rest, 'select parameter'), alias };
  if (!item.endsWith(')')) throw restErrors.parse('select parameter', `unexpected text after ")" in "${item}"`);
  const [target, ...hints] = rest.split('!');
  let hint: string | null = null;
  let inner = false;
  for (const h of hints) {
    const hn = name(h, 'select parameter');
    if (hn === 'inner') inner = true;
    else if (hn === 'left') inner = false;
    else if (hint === null) hint = hn;
    else throw restErrors.parse('select parameter', `unexpected hint "${hn}"`);
  }
  const inside = item.slice(open + 1, -1);
  return {
    kind: 'embed',
    name: name(target, 'select parameter'),
    alias,
    hint,
    inner,
    select: inside.trim() === '' ? [] : splitTop(inside, ',').map(parseSelectItem),
  };
}

const ops = new Set<FilterOp>(['eq', 'neq', 'gt', 'gte', 'lt', 'lte', 'like', 'ilike', 'is', 'in']);

/** "a,b,\"c,d\"" inside the parentheses of in.(…) */
function parseList(text: string): string[] {
  if (!text.startsWith('(') || !text.endsWith(')')) throw restErrors.parse('filter (in)', 'expected a list in parentheses');
  const body = text.slice(1, -1);
  if (body === '') return [];
  const out: string[] = [];
  let cur = '';
  let quoted = false;
  let wasQuoted = false;
  for (let i = 0; i < body.length; i++) {
    const ch = body[i];
    if (quoted) {
      if (ch === '\\' && i + 1 < body.length) cur += body[++i];
      else if (ch === '"') quoted = false;
      else cur += ch;
    } else if (ch === '"') {
      quoted = true;
      wasQuoted = true;
    } else if (ch === ',') {
      out.push(wasQuoted ? cur : cur.trim());
      cur = '';
      wasQuoted = false;
    } else cur += ch;
  }
  if (quoted) throw restErrors.parse('filter (in)', 'unterminated quote');
  out.push(wasQuoted ? cur : cur.trim());
  return out;
}

export function parseFilter(column: string, raw: string): Filter {
  if (column.includes('.')) throw restErrors.unsupported(`filter on embedded resource (${column})`);
  if (column === 'or' || column === 'and' || column === 'not.or' || column === 'not.and') throw restErrors.unsupported('logical filter');
  const col = name(column, `filter (${column})`);
  let text = raw;
  let negated = false;
  if (text.startsWith('not.')) {
    negated = true;
    text = text.slice(4);
  }
  const dot = text.indexOf('.');
  const op = (dot < 0 ? text : text.slice(0, dot)) as FilterOp;
  if (dot < 0 || !ops.has(op)) throw restErrors.parse(`filter (${raw})`, `unknown operator "${dot < 0 ? text : op}"`);
  const value = text.slice(dot + 1);
  if (op === 'in') return { column: col, op, negated, value: parseList(value) };
  if (op === 'is') {
    const v = value.toLowerCase();
    if (!['null', 'not_null', 'true', 'false', 'unknown'].includes(v)) throw restErrors.parse(`filter (${raw})`, 'is takes null, not_null, true, false or unknown');
    return { column: col, op, negated, value: v };
  }
  return { column: col, op, negated, value };
}

export function parseOrder(text: string): OrderTerm[] {
  return text.split(',').map((term) => {
    const parts = term.trim().split('.');
    if (parts[0].includes('(')) throw restErrors.unsupported('order on embedded resource');
    const column = name(parts[0], 'order parameter');
    let descending = false;
    let nulls: OrderTerm['nulls'] = null;
    for (const p of parts.slice(1)) {
      if (p === 'asc') descending = false;
      else if (p === 'desc') descending = true;
      else if (p === 'nullsfirst') nulls = 'first';
      else if (p === 'nullslast') nulls = 'last';
      else throw restErrors.parse(`order parameter (${term})`, `unexpected "${p}"`);
    }
    return { column, descending, nulls };
  });
}

export function parseCount(value: string | null, what: 'limit' | 'offset'): number | null {
  if (value === null) return null;
  if (!/^\d{1,9}$/.test(value)) throw restErrors.parse(`${what} parameter (${value})`, 'expected a whole number');
  return Number(value);
}
