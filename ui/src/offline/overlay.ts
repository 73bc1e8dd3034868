// The entries as this machine sees them: what the backend last answered (or
// the cache kept), with the writes still waiting laid over it, so a reload or
// a live change never shows an older row in place of a change not yet synced.
import type { EntryPatch } from '../backend/records'
import type { TimeEntry } from '../backend/types'
import type { Difference, EntryWrite } from './outbox'

export function writtenEntryId(write: EntryWrite): string {
  return write.kind === 'insert' ? write.row.id : write.id
}

/** The rows with the waiting writes applied in order, kept when `keep` holds, newest start first. */
export function withWaitingWrites(
  rows: TimeEntry[],
  writes: EntryWrite[],
  orgId: string,
  keep: (row: TimeEntry) => boolean,
): TimeEntry[] {
  const byId = new Map(rows.map((row) => [row.id, row]))
  for (const write of writes) {
    if (write.orgId !== orgId) continue
    if (write.kind === 'insert') byId.set(write.row.id, write.row)
    else if (write.kind === 'delete') byId.delete(write.id)
    else {
      const seen = byId.get(write.id) ?? write.row
      if (seen) byId.set(write.id, { ...seen, ...write.patch })
    }
  }
  return [...byId.values()].filter(keep).sort((a, b) => Date.parse(b.started_at) - Date.parse(a.started_at))
}

/** One row after the waiting writes on it; null when one of them deletes it. */
export function entryWithWaitingWrites(row: TimeEntry | null, writes: EntryWrite[], id: string): TimeEntry | null {
  let current = row
  for (const write of writes) {
    if (writtenEntryId(write) !== id) continue
    if (write.kind === 'insert') current = write.row
    else if (write.kind === 'delete') current = null
    else if (current ?? write.row) current = { ...(current ?? write.row)!, ...write.patch }
  }
  return current
}

const compared: (keyof EntryPatch)[] = ['project_id', 'description', 'started_at', 'ended_at', 'paused_at', 'paused_seconds']

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (a === null || b === null || a === undefined || b === undefined) return false
  // Instants come back from the backend in another text form than they were sent.
  if (typeof a === 'string' && typeof b === 'string') {
    const [x, y] = [Date.parse(a), Date.parse(b)]
    return !Number.isNaN(x) && x === y
  }
  return false
}

/** The fields the patch sets that the row holds otherwise. */
export function differencesFrom(patch: Partial<TimeEntry>, row: TimeEntry): Difference[] {
  return compared
    .filter((field) => field in patch && !sameValue(patch[field], row[field]))
    .map((field) => ({ field, mine: patch[field], theirs: row[field] }))
}

/** The fields a write sets on its entry. */
export function patchOf(write: EntryWrite): Partial<TimeEntry> {
  if (write.kind === 'insert') return write.row
  if (write.kind === 'update') return write.patch
  return {}
}
