// What waits on this machine for the backend: the writes made while it could
// not be reached (or had not answered yet), the changes that met another
// change made elsewhere, and the last rows read, for a start without network.
// Kept in IndexedDB, one database per user, so a quit, crash or reboot loses
// nothing and another user of the machine never sees them.
import { openDB, type IDBPDatabase } from 'idb'
import type { EntryPatch } from '../backend/records'
import type { TimeEntry } from '../backend/types'

/** One write on a time entry, as the page asked for it. */
export type EntryWrite =
  | { kind: 'insert'; orgId: string; row: TimeEntry }
  | {
      kind: 'update'
      orgId: string
      id: string
      patch: EntryPatch
      /** The entry's `updated_at` as this machine last saw it; null when unknown. */
      base: string | null
      /** The whole entry as it reads here after the write, when known. */
      row: TimeEntry | null
    }
  | { kind: 'delete'; orgId: string; id: string; base: string | null; row: TimeEntry | null }

export interface QueuedWrite {
  /** Order of the presses: replayed from the lowest up. */
  seq: number
  /** When the user pressed, in ms. */
  at: number
  write: EntryWrite
}

export type ConflictKind = 'changed' | 'deleted' | 'running'

export interface Difference {
  field: string
  mine: unknown
  theirs: unknown
}

/** A write held back because the entry changed elsewhere, for the user to settle. */
export interface Conflict {
  id: string
  at: number
  kind: ConflictKind
  entryId: string
  entryName: string
  /** This machine's writes on the entry, oldest first. */
  writes: EntryWrite[]
  /** The entry as the backend now holds it (for "running": the other running entry); null when deleted. */
  theirs: TimeEntry | null
  differences: Difference[]
}

export interface OutboxStorage {
  loadWrites(): Promise<QueuedWrite[]>
  putWrite(write: QueuedWrite): Promise<void>
  removeWrites(seqs: number[]): Promise<void>
  loadConflicts(): Promise<Conflict[]>
  putConflict(conflict: Conflict): Promise<void>
  removeConflict(id: string): Promise<void>
  readCache<T>(key: string): Promise<T | undefined>
  writeCache(key: string, value: unknown): Promise<void>
  cacheKeys(prefix: string): Promise<string[]>
  removeCache(keys: string[]): Promise<void>
  /** Drops every waiting write and conflict (after sign-out kept them elsewhere). */
  clearWaiting(): Promise<void>
  close(): void
}

const WRITES = 'writes'
const CONFLICTS = 'conflicts'
const CACHE = 'cache'

export function outboxDatabaseName(userId: string): string {
  return `tessary.offline.${userId}`
}

class IdbOutboxStorage implements OutboxStorage {
  constructor(private readonly db: IDBPDatabase) {}

  async loadWrites() {
    return (await this.db.getAll(WRITES)) as QueuedWrite[]
  }
  async putWrite(write: QueuedWrite) {
    await this.db.put(WRITES, write)
  }
  async removeWrites(seqs: number[]) {
    const tx = this.db.transaction(WRITES, 'readwrite')
    await Promise.all([...seqs.map((seq) => tx.store.delete(seq)), tx.done])
  }
  async loadConflicts() {
    return ((await this.db.getAll(CONFLICTS)) as Conflict[]).sort((a, b) => a.at - b.at)
  }
  async putConflict(conflict: Conflict) {
    await this.db.put(CONFLICTS, conflict)
  }
  async removeConflict(id: string) {
    await this.db.delete(CONFLICTS, id)
  }
  async readCache<T>(key: string) {
    const found = (await this.db.get(CACHE, key)) as { key: string; value: T } | undefined
    return found?.value
  }
  async writeCache(key: string, value: unknown) {
    await this.db.put(CACHE, { key, value })
  }
  async cacheKeys(prefix: string) {
    const range = IDBKeyRange.bound(prefix, `${prefix}\uffff`)
    return (await this.db.getAllKeys(CACHE, range)) as string[]
  }
  async removeCache(keys: string[]) {
    const tx = this.db.transaction(CACHE, 'readwrite')
    await Promise.all([...keys.map((key) => tx.store.delete(key)), tx.done])
  }
  async clearWaiting() {
    const tx = this.db.transaction([WRITES, CONFLICTS], 'readwrite')
    await Promise.all([tx.objectStore(WRITES).clear(), tx.objectStore(CONFLICTS).clear(), tx.done])
  }
  close() {
    this.db.close()
  }
}

export async function openOutboxStorage(userId: string): Promise<OutboxStorage> {
  const db = await openDB(outboxDatabaseName(userId), 1, {
    upgrade(database) {
      database.createObjectStore(WRITES, { keyPath: 'seq' })
      database.createObjectStore(CONFLICTS, { keyPath: 'id' })
      database.createObjectStore(CACHE, { keyPath: 'key' })
    },
  })
  return new IdbOutboxStorage(db)
}
