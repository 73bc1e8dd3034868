// A backend for outbox tests: rows in memory, a fresh `updated_at` on every
// write, and switches for the failures a network brings.
import type { EntryPatch, NewEntryFields } from '../backend/records'
import { UnreachableError } from '../backend/reachability'
import type { TimeEntry } from '../backend/types'
import type { SyncBackend } from '../offline/sync'
import { entry } from './fixtures'

/** A running entry of business org-a, as the outbox tests start from. */
export function entryRow(fields: Partial<TimeEntry> = {}): TimeEntry {
  return entry({ org_id: 'org-a', ended_at: null, project: { id: 'p1', name: 'Website', client: null }, ...fields })
}

export class FakeBackend implements SyncBackend {
  rows = new Map<string, TimeEntry>()
  /** No answer at all: every call fails as unreachable. */
  down = false
  /** Reads are answered, writes get no answer (a proxy that drops them, a half-up backend). */
  writesDown = false
  /** The next write is applied, but its answer is lost on the way back. */
  loseNextAnswer = false
  calls: string[] = []
  private version = 0

  /** Stores a row as another machine would, with a new change time. */
  put(row: TimeEntry): TimeEntry {
    const stored = { ...row, updated_at: this.stamp() }
    this.rows.set(row.id, stored)
    return stored
  }

  running(orgId = 'org-a'): TimeEntry[] {
    return [...this.rows.values()].filter((r) => r.org_id === orgId && r.ended_at === null)
  }

  private stamp(): string {
    this.version += 1
    return new Date(Date.UTC(2025, 11, 8, 12, 0, 0, this.version)).toISOString().replace('Z', '+00:00')
  }

  private reach(call: string): void {
    this.calls.push(call)
    const write = !call.startsWith('fetch') && !call.startsWith('running')
    if (this.down || (write && this.writesDown)) throw new UnreachableError('TypeError: Failed to fetch')
  }

  private answer<T>(value: T): T {
    if (this.loseNextAnswer) {
      this.loseNextAnswer = false
      throw new UnreachableError('TimeoutError: signal timed out')
    }
    return value
  }

  async insertEntryOnce(orgId: string, fields: NewEntryFields & { id: string }) {
    this.reach(`insert ${fields.id}`)
    const existing = this.rows.get(fields.id)
    if (existing) return this.answer(existing)
    return this.answer(this.put(entryRow({ ...(fields as Partial<TimeEntry>), org_id: orgId })))
  }

  async updateEntry(id: string, patch: EntryPatch) {
    this.reach(`update ${id}`)
    const row = this.rows.get(id)
    if (!row) throw new Error('JSON object requested, multiple (or no) rows returned')
    return this.answer(this.put({ ...row, ...patch }))
  }

  async updateEntryIfUnchanged(loaded: TimeEntry, patch: EntryPatch) {
    this.reach(`update ${loaded.id} if ${loaded.updated_at}`)
    const row = this.rows.get(loaded.id)
    if (!row || row.updated_at !== loaded.updated_at) return this.answer(null)
    return this.answer(this.put({ ...row, ...patch }))
  }

  async deleteEntry(id: string) {
    this.reach(`delete ${id}`)
    this.rows.delete(id)
    this.answer(undefined)
  }

  async deleteEntryIfUnchanged(id: string, updatedAt: string) {
    this.reach(`delete ${id} if ${updatedAt}`)
    const row = this.rows.get(id)
    if (!row || row.updated_at !== updatedAt) return this.answer(false)
    this.rows.delete(id)
    return this.answer(true)
  }

  async fetchEntry(id: string) {
    this.reach(`fetch ${id}`)
    return this.rows.get(id) ?? null
  }

  async fetchRunningEntries(orgId: string) {
    this.reach(`running ${orgId}`)
    return this.running(orgId)
  }
}
