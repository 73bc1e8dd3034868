// Sends the waiting writes to the backend, oldest first, once each: an insert
// carries the id made here, an update or delete is conditional on the entry's
// `updated_at` as this machine last saw it. A write that meets a change made
// elsewhere is held in the conflict list for the user; a network failure
// leaves everything waiting and tries again later, sooner on a hint that the
// backend may be back.
import type { EntryPatch, NewEntryFields } from '../backend/records'
import { isUnreachable } from '../backend/reachability'
import { backendClock } from '../lib/clock'
import type { TimeEntry } from '../backend/types'
import { differencesFrom, patchOf, writtenEntryId } from './overlay'
import type { Conflict, ConflictKind, EntryWrite, OutboxStorage, QueuedWrite } from './outbox'

/** The backend calls a replay makes. */
export interface SyncBackend {
  insertEntryOnce(orgId: string, fields: NewEntryFields & { id: string }): Promise<TimeEntry>
  updateEntry(id: string, patch: EntryPatch): Promise<TimeEntry>
  updateEntryIfUnchanged(loaded: TimeEntry, patch: EntryPatch): Promise<TimeEntry | null>
  deleteEntry(id: string): Promise<void>
  deleteEntryIfUnchanged(id: string, updatedAt: string): Promise<boolean>
  fetchEntry(id: string): Promise<TimeEntry | null>
  fetchRunningEntries(orgId: string): Promise<TimeEntry[]>
}

export type SubmitResult =
  | { status: 'synced'; row: TimeEntry | null }
  | { status: 'waiting' }
  | { status: 'conflict'; conflict: Conflict }

export interface SyncSnapshot {
  waiting: QueuedWrite[]
  conflicts: Conflict[]
  /** The last attempt to reach the backend failed for want of an answer. */
  offline: boolean
  /** A write the backend refused (not for want of network): it was dropped with this message. */
  error: string | null
  /** Storage refused to keep a write: it waits in memory only. */
  storageError: string | null
}

export interface SyncOptions {
  /** How long a caller waits for its write's answer before it goes on with the write waiting. */
  answerWaitMs?: number
  minRetryMs?: number
  maxRetryMs?: number
  maxWaiting?: number
  newId?: () => string
  now?: () => number
}

export const tooManyWaitingText = (max: number) =>
  `${max.toLocaleString('en-US')} changes are already waiting to sync. Connect to Tessary before making more.`

export const storageRefusedText = (reason: string) =>
  `Couldn't keep the change on this machine (${reason}). It will be sent while Tessary Vodivuved stays open.`

// The fields an insert sends: the business and billable flag come from the data layer.
function insertFields(row: TimeEntry): NewEntryFields & { id: string } {
  const { id, project_id, description, started_at, ended_at, paused_at, paused_seconds } = row
  return { id, project_id, description, started_at, ended_at, paused_at, paused_seconds }
}

function entryNameOf(row: TimeEntry | null | undefined): string {
  return row?.project?.name || row?.description?.trim() || 'Unknown project'
}

// Closing fields for another machine's running entry, when the user keeps their own start.
function closedAt(entry: TimeEntry, t: number): EntryPatch {
  const end = Math.max(t, Date.parse(entry.started_at))
  const open = entry.paused_at ? Math.max(0, Math.round((end - Date.parse(entry.paused_at)) / 1000)) : 0
  return { ended_at: new Date(end).toISOString(), paused_at: null, paused_seconds: (entry.paused_seconds ?? 0) + open }
}

type Outcome = { done: TimeEntry | null } | { conflict: { kind: ConflictKind; theirs: TimeEntry | null } }

interface Waiter {
  resolve: (result: SubmitResult) => void
  reject: (failure: unknown) => void
}

export class SyncEngine {
  private writes: QueuedWrite[] = []
  private conflicts: Conflict[] = []
  private unsaved = new Set<number>()
  private inFlight: number | null = null
  private offline = false
  private error: string | null = null
  private storageError: string | null = null
  private retryMs: number
  private retryTimer: ReturnType<typeof setTimeout> | undefined
  private replaying = false
  private replayAgain = false
  private closed = false
  private waiters = new Map<number, Waiter>()
  private listeners = new Set<() => void>()
  private snapshotValue: SyncSnapshot
  private readonly options: Required<SyncOptions>
  readonly ready: Promise<void>

  constructor(
    private readonly storage: OutboxStorage,
    private readonly backend: SyncBackend,
    options: SyncOptions = {},
  ) {
    this.options = {
      answerWaitMs: 1500,
      minRetryMs: 1000,
      maxRetryMs: 60_000,
      maxWaiting: 10_000,
      newId: () => crypto.randomUUID(),
      // The press's time by Tessary's clock: a write replayed later still carries it.
      now: () => backendClock.now(),
      ...options,
    }
    this.retryMs = this.options.minRetryMs
    this.snapshotValue = this.makeSnapshot()
    this.ready = (async () => {
      const [writes, conflicts] = await Promise.all([storage.loadWrites(), storage.loadConflicts()])
      this.writes = [...writes, ...this.writes].sort((a, b) => a.seq - b.seq)
      this.conflicts = [...conflicts, ...this.conflicts]
      this.changed()
    })()
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  /** The same object until something changes (for React's external-store hook). */
  snapshot(): SyncSnapshot {
    return this.snapshotValue
  }

  waitingWrites(): EntryWrite[] {
    return this.writes.map((q) => q.write)
  }

  /** Notes the outcome of a read: an answer means the backend is reachable again. */
  noteReachable(reachable: boolean): void {
    if (this.offline === !reachable) return
    this.offline = !reachable
    this.changed()
    if (reachable && this.writes.length) this.kick()
  }

  /**
   * Keeps the write on this machine, then sends it. Answers as soon as the
   * backend has answered, or, when it does not answer in time or cannot be
   * reached, with the write waiting. A write the backend refuses rejects with
   * its message and is dropped.
   */
  async submit(write: EntryWrite, at: number = this.options.now()): Promise<SubmitResult> {
    const queued = await this.enqueue(write, at)
    if (typeof queued !== 'number') return queued
    const answered = new Promise<SubmitResult>((resolve, reject) => this.waiters.set(queued, { resolve, reject }))
    const waited = new Promise<SubmitResult>((resolve) => {
      setTimeout(() => resolve({ status: 'waiting' }), this.options.answerWaitMs)
    })
    if (this.knownUnreachable()) this.settle(queued, { status: 'waiting' })
    else void this.replay()
    return Promise.race([answered, waited])
  }

  // Known to be out of reach, with a retry planned: a new write joins the queue
  // without a request of its own now.
  private knownUnreachable(): boolean {
    return this.offline && this.retryTimer !== undefined
  }

  /** Keeps the write (or folds it into a waiting insert); answers its place in the queue. */
  private async enqueue(write: EntryWrite, at: number): Promise<number | SubmitResult> {
    await this.ready
    const folded = await this.foldIntoWaitingInsert(write)
    if (folded) return folded
    if (this.writes.length >= this.options.maxWaiting) throw new Error(tooManyWaitingText(this.options.maxWaiting))
    const seq = Math.max(0, ...this.writes.map((q) => q.seq)) + 1
    const queued: QueuedWrite = { seq, at, write }
    this.writes.push(queued)
    await this.persist(queued)
    this.changed()
    return seq
  }

  /** Sends what waits at once, with the shortest delay again. */
  kick(): void {
    if (this.closed) return
    clearTimeout(this.retryTimer)
    this.retryTimer = undefined
    this.retryMs = this.options.minRetryMs
    void this.replay()
  }

  /** Sends this machine's version of the conflicting entry, conditional on the version seen now. */
  async applyMine(conflictId: string): Promise<void> {
    const conflict = this.conflicts.find((c) => c.id === conflictId)
    if (!conflict) return
    await this.dropConflict(conflictId)
    const at = this.options.now()
    const theirs = conflict.theirs
    const writes: EntryWrite[] = []
    if (conflict.kind === 'running' && theirs) {
      const patch = closedAt(theirs, at)
      writes.push({ kind: 'update', orgId: theirs.org_id, id: theirs.id, patch, base: theirs.updated_at ?? null, row: { ...theirs, ...patch } })
      writes.push(...conflict.writes)
    } else if (conflict.kind === 'deleted') {
      const mine = conflict.writes.reduce<TimeEntry | null>((row, w) => {
        if (w.kind === 'insert') return w.row
        if (w.kind === 'delete') return null
        return row ?? w.row ? { ...(row ?? w.row)!, ...w.patch } : null
      }, null)
      if (mine) writes.push({ kind: 'insert', orgId: mine.org_id, row: mine })
    } else {
      let base = theirs?.updated_at ?? null
      for (const w of conflict.writes) {
        if (w.kind === 'insert') {
          const { id, ...patch } = insertFields(w.row)
          writes.push({ kind: 'update', orgId: w.orgId, id, patch, base, row: w.row })
        }
        else writes.push({ ...w, base })
        base = null
      }
    }
    for (const w of writes) await this.enqueue(w, at)
    this.kick()
  }

  /** Leaves the entry as the backend holds it; this machine's writes on it are dropped. */
  async keepTheirs(conflictId: string): Promise<void> {
    await this.dropConflict(conflictId)
  }

  /** Forgets what waits (after it was kept elsewhere on sign-out). */
  async clearWaiting(): Promise<void> {
    this.writes = this.writes.filter((q) => q.seq === this.inFlight)
    this.conflicts = []
    this.unsaved.clear()
    await this.storage.clearWaiting()
    this.changed()
  }

  clearError(): void {
    if (this.error === null) return
    this.error = null
    this.changed()
  }

  close(): void {
    this.closed = true
    clearTimeout(this.retryTimer)
    this.listeners.clear()
    for (const [seq] of this.waiters) this.settle(seq, { status: 'waiting' })
  }

  // ---- inside --------------------------------------------------------------

  private makeSnapshot(): SyncSnapshot {
    return {
      waiting: [...this.writes],
      conflicts: [...this.conflicts],
      offline: this.offline,
      error: this.error,
      storageError: this.storageError,
    }
  }

  private changed(): void {
    this.snapshotValue = this.makeSnapshot()
    for (const listener of [...this.listeners]) listener()
  }

  private settle(seq: number, result: SubmitResult | { failure: unknown }): void {
    const waiter = this.waiters.get(seq)
    if (!waiter) return
    this.waiters.delete(seq)
    if ('failure' in result) waiter.reject(result.failure)
    else waiter.resolve(result)
  }

  private async persist(queued: QueuedWrite): Promise<void> {
    try {
      await this.storage.putWrite(queued)
      this.unsaved.delete(queued.seq)
      if (this.unsaved.size === 0) this.storageError = null
    } catch (failure) {
      this.unsaved.add(queued.seq)
      this.storageError = storageRefusedText(failure instanceof Error ? failure.message : String(failure))
    }
  }

  // A change to an entry whose insert has not been sent yet changes that insert
  // instead, and deleting it drops it: nothing of it needs to reach the backend.
  private async foldIntoWaitingInsert(write: EntryWrite): Promise<SubmitResult | null> {
    if (write.kind === 'insert') return null
    const insert = this.writes.find((q) => q.write.kind === 'insert' && q.write.row.id === write.id)
    if (!insert || insert.seq === this.inFlight || insert.write.kind !== 'insert') return null
    if (write.kind === 'update') {
      const row = { ...insert.write.row, ...write.patch }
      const updated = { ...insert, write: { ...insert.write, row } }
      this.writes = this.writes.map((q) => (q.seq === insert.seq ? updated : q))
      await this.persist(updated)
      this.changed()
      if (!this.knownUnreachable()) void this.replay()
      return { status: 'waiting' }
    }
    const dropped = this.writes.filter((q) => q.seq >= insert.seq && q.seq !== this.inFlight && writtenEntryId(q.write) === write.id)
    this.writes = this.writes.filter((q) => !dropped.includes(q))
    await this.storage.removeWrites(dropped.map((q) => q.seq)).catch(() => {})
    this.changed()
    return { status: 'synced', row: null }
  }

  private async dropConflict(id: string): Promise<void> {
    this.conflicts = this.conflicts.filter((c) => c.id !== id)
    await this.storage.removeConflict(id).catch(() => {})
    this.changed()
  }

  private scheduleRetry(): void {
    if (this.closed) return
    clearTimeout(this.retryTimer)
    const delay = this.retryMs
    this.retryMs = Math.min(this.retryMs * 2, this.options.maxRetryMs)
    this.retryTimer = setTimeout(() => {
      this.retryTimer = undefined
      void this.replay()
    }, delay)
  }

  private async replay(): Promise<void> {
    if (this.replaying) {
      this.replayAgain = true
      return
    }
    this.replaying = true
    try {
      await this.ready
      for (const seq of [...this.unsaved]) {
        const queued = this.writes.find((q) => q.seq === seq)
        if (queued) await this.persist(queued)
        else this.unsaved.delete(seq)
      }
      while (!this.closed && this.writes.length > 0) {
        const queued = this.writes[0]
        this.inFlight = queued.seq
        let outcome: Outcome
        try {
          outcome = await this.send(queued.write)
        } catch (failure) {
          this.inFlight = null
          if (isUnreachable(failure)) {
            this.offline = true
            for (const q of this.writes) this.settle(q.seq, { status: 'waiting' })
            this.changed()
            this.scheduleRetry()
            return
          }
          // Refused for a reason of its own: it ends with its message, the rest goes on.
          await this.removeQueued([queued.seq])
          this.error = failure instanceof Error ? failure.message : String(failure)
          this.settle(queued.seq, { failure })
          this.changed()
          continue
        }
        this.inFlight = null
        this.offline = false
        this.retryMs = this.options.minRetryMs
        if ('done' in outcome) {
          await this.removeQueued([queued.seq])
          if (outcome.done?.updated_at) await this.chainBase(writtenEntryId(queued.write), outcome.done.updated_at)
          this.settle(queued.seq, { status: 'synced', row: outcome.done })
        } else {
          const conflict = await this.holdBack(queued, outcome.conflict.kind, outcome.conflict.theirs)
          this.settle(queued.seq, { status: 'conflict', conflict })
        }
        this.changed()
      }
    } finally {
      this.replaying = false
      if (this.replayAgain) {
        this.replayAgain = false
        void this.replay()
      }
    }
  }

  private async removeQueued(seqs: number[]): Promise<void> {
    this.writes = this.writes.filter((q) => !seqs.includes(q.seq))
    for (const seq of seqs) this.unsaved.delete(seq)
    await this.storage.removeWrites(seqs).catch(() => {})
  }

  // Later writes on the entry were made on top of this one: they expect the version it produced.
  private async chainBase(entryId: string, updatedAt: string): Promise<void> {
    for (const q of this.writes) {
      if (q.write.kind === 'insert' || q.write.id !== entryId) continue
      q.write = { ...q.write, base: updatedAt }
      await this.persist(q)
    }
  }

  // The write and every later one on the same entry wait together for the user's choice.
  private async holdBack(queued: QueuedWrite, kind: ConflictKind, theirs: TimeEntry | null): Promise<Conflict> {
    const entryId = writtenEntryId(queued.write)
    const held = this.writes.filter((q) => q.seq === queued.seq || writtenEntryId(q.write) === entryId)
    const writes = held.map((q) => q.write)
    const mine = writes.reduce<Partial<TimeEntry>>((fields, w) => ({ ...fields, ...patchOf(w) }), {})
    const local = writes.find((w) => w.kind === 'insert' || w.row)
    const localRow = local?.kind === 'insert' ? local.row : (local?.row ?? null)
    const conflict: Conflict = {
      id: this.options.newId(),
      at: queued.at,
      kind,
      entryId,
      entryName: entryNameOf(localRow ?? theirs),
      writes,
      theirs,
      differences: kind === 'changed' && theirs ? differencesFrom(mine, theirs) : [],
    }
    this.conflicts.push(conflict)
    await this.storage.putConflict(conflict).catch(() => {})
    await this.removeQueued(held.map((q) => q.seq))
    return conflict
  }

  // Another entry of the business runs that this write did not close: two would run.
  private async otherRunning(orgId: string, entryId: string): Promise<TimeEntry | null> {
    const running = await this.backend.fetchRunningEntries(orgId)
    return running.find((row) => row.id !== entryId) ?? null
  }

  private async send(write: EntryWrite): Promise<Outcome> {
    if (write.kind === 'insert') {
      if (write.row.ended_at === null) {
        const other = await this.otherRunning(write.orgId, write.row.id)
        if (other) return { conflict: { kind: 'running', theirs: other } }
      }
      return { done: await this.backend.insertEntryOnce(write.orgId, insertFields(write.row)) }
    }
    if (write.kind === 'update') {
      if (write.patch.ended_at === null) {
        const other = await this.otherRunning(write.orgId, write.id)
        if (other) return { conflict: { kind: 'running', theirs: other } }
      }
      if (write.base === null) return { done: await this.backend.updateEntry(write.id, write.patch) }
      const written = await this.backend.updateEntryIfUnchanged({ id: write.id, updated_at: write.base } as TimeEntry, write.patch)
      if (written) return { done: written }
      const current = await this.backend.fetchEntry(write.id)
      if (!current) return { conflict: { kind: 'deleted', theirs: null } }
      // Its answer was lost: the backend already holds exactly this write.
      if (differencesFrom(write.patch, current).length === 0) return { done: current }
      return { conflict: { kind: 'changed', theirs: current } }
    }
    if (write.base === null) {
      await this.backend.deleteEntry(write.id)
      return { done: null }
    }
    if (await this.backend.deleteEntryIfUnchanged(write.id, write.base)) return { done: null }
    const current = await this.backend.fetchEntry(write.id)
    // Gone either way: deleted by this write whose answer was lost, or elsewhere.
    if (!current) return { done: null }
    return { conflict: { kind: 'changed', theirs: current } }
  }
}
