// The data layer every screen and the timer controller use for time entries
// and projects: reads fall back to what this machine last read when the
// backend cannot be reached, writes go through the outbox of the signed-in
// user. Signed out (or before the outbox is opened), calls go straight to the
// backend as before.
import * as records from '../backend/records'
import { toTimestamp, type EntryPatch, type NewEntryFields } from '../backend/records'
import { isUnreachable } from '../backend/reachability'
import type { Project, TimeEntry } from '../backend/types'
import { backendClock } from '../lib/clock'
import { entryWithWaitingWrites, withWaitingWrites } from './overlay'
import type { EntryWrite, OutboxStorage } from './outbox'
import { SyncEngine, type SubmitResult, type SyncBackend, type SyncOptions } from './sync'

/** Cached day lists kept per business; past this the oldest days go (never a waiting write). */
export const cachedRangesPerBusiness = 30

export interface OfflineSession {
  userId: string
  storage: OutboxStorage
  engine: SyncEngine
  /** Every entry row seen, by id: the version a later write is conditional on. */
  seen: Map<string, TimeEntry>
}

let active: OfflineSession | null = null

/** The session the data layer uses, or null while no user's outbox is open. */
export function activeOfflineSession(): OfflineSession | null {
  return active
}

/**
 * Checks the user's token before a read or write: while a session is stored
 * but cannot be renewed (no network), nothing is sent without it, so a read
 * cannot come back empty for want of a token and overwrite the cache.
 */
export type SessionCheck = () => Promise<void>

export function startOfflineSession(
  userId: string,
  storage: OutboxStorage,
  backend: SyncBackend,
  options: SyncOptions = {},
): OfflineSession {
  active?.engine.close()
  active = { userId, storage, engine: new SyncEngine(storage, backend, options), seen: new Map() }
  return active
}

export function endOfflineSession(session: OfflineSession): void {
  if (active !== session) return
  active = null
  session.engine.close()
  session.storage.close()
}

let sessionCheck: SessionCheck = async () => {}
export function setSessionCheck(check: SessionCheck): void {
  sessionCheck = check
}

function remember(session: OfflineSession, rows: (TimeEntry | null)[]): void {
  for (const row of rows) if (row) session.seen.set(row.id, row)
}

/** How long a read may keep the screen waiting when something was kept for it. */
export const keptAfterMs = 2_000

/**
 * The read's answer; but when it fails for want of network, or has not
 * answered within `keptAfterMs` while something was kept, what was kept.
 * A read that answers late still refreshes the cache.
 */
export async function freshOrKept<T>(read: Promise<T>, kept: () => Promise<T | undefined>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const late = new Promise<'late'>((resolve) => {
    timer = setTimeout(() => resolve('late'), keptAfterMs)
  })
  try {
    const first = await Promise.race([read, late])
    if (first !== 'late') return first
    const value = await kept()
    return value === undefined ? await read : value
  } catch (failure) {
    if (!isUnreachable(failure)) throw failure
    const value = await kept()
    if (value === undefined) throw failure
    return value
  } finally {
    clearTimeout(timer)
  }
}

// A read through the cache: an answer is kept for later, a network failure
// answers what was kept (or fails when nothing was).
async function readThrough<T>(session: OfflineSession, key: string, read: () => Promise<T>): Promise<T> {
  const fresh = (async () => {
    try {
      await sessionCheck()
      const value = await read()
      session.engine.noteReachable(true)
      await session.storage.writeCache(key, value).catch(() => {})
      return value
    } catch (failure) {
      if (isUnreachable(failure)) session.engine.noteReachable(false)
      throw failure
    }
  })()
  fresh.catch(() => {})
  return freshOrKept(fresh, () => session.storage.readCache<T>(key).catch(() => undefined))
}

const waitingOf = (session: OfflineSession) => session.engine.waitingWrites()

// ---- reads -----------------------------------------------------------------

export async function fetchEntriesInRange(orgId: string, from: Date | string, to: Date | string): Promise<TimeEntry[]> {
  const session = active
  if (!session) return records.fetchEntriesInRange(orgId, from, to)
  const [start, end] = [new Date(from).toISOString(), new Date(to).toISOString()]
  const prefix = `range:${orgId}:`
  let rows: TimeEntry[]
  try {
    rows = await readThrough(session, `${prefix}${start}:${end}`, () => records.fetchEntriesInRange(orgId, start, end))
    trimCachedRanges(session.storage, prefix).catch(() => {})
  } catch (failure) {
    // Nothing kept for this day: what waits to sync is still shown, so nothing done here is hidden.
    if (!isUnreachable(failure) || waitingOf(session).length === 0) throw failure
    rows = []
  }
  remember(session, rows)
  const [a, b] = [Date.parse(start), Date.parse(end)]
  return withWaitingWrites(rows, waitingOf(session), orgId, (row) => {
    const t = Date.parse(row.started_at)
    return t >= a && t < b
  })
}

async function trimCachedRanges(storage: OutboxStorage, prefix: string): Promise<void> {
  const keys = (await storage.cacheKeys(prefix)).sort()
  if (keys.length > cachedRangesPerBusiness) await storage.removeCache(keys.slice(0, keys.length - cachedRangesPerBusiness))
}

export async function fetchRunningEntries(orgId: string): Promise<TimeEntry[]> {
  const session = active
  if (!session) return records.fetchRunningEntries(orgId)
  let rows: TimeEntry[]
  try {
    rows = await readThrough(session, `running:${orgId}`, () => records.fetchRunningEntries(orgId))
  } catch (failure) {
    if (!isUnreachable(failure)) throw failure
    rows = []
  }
  remember(session, rows)
  warmProjects(session, orgId)
  return withWaitingWrites(rows, waitingOf(session), orgId, (row) => row.ended_at === null)
}

// The editor needs the projects to start a timer: read them once per business
// while the backend answers, so they are there when it does not.
const warmed = new WeakMap<OfflineSession, Set<string>>()
function warmProjects(session: OfflineSession, orgId: string): void {
  const done = warmed.get(session) ?? new Set<string>()
  warmed.set(session, done)
  if (done.has(orgId) || session.engine.snapshot().offline) return
  done.add(orgId)
  fetchProjects(orgId).catch(() => done.delete(orgId))
}

export async function fetchEntry(id: string): Promise<TimeEntry | null> {
  const session = active
  if (!session) return records.fetchEntry(id)
  let row: TimeEntry | null
  try {
    await sessionCheck()
    row = await records.fetchEntry(id)
    session.engine.noteReachable(true)
  } catch (failure) {
    if (!isUnreachable(failure)) throw failure
    session.engine.noteReachable(false)
    row = session.seen.get(id) ?? null
    if (!row && !waitingOf(session).some((w) => w.kind === 'insert' && w.row.id === id)) throw failure
  }
  remember(session, [row])
  return entryWithWaitingWrites(row, waitingOf(session), id)
}

export async function fetchLastContinuableEntry(orgId: string): Promise<TimeEntry | null> {
  const session = active
  if (!session) return records.fetchLastContinuableEntry(orgId)
  const row = await readThrough(session, `last:${orgId}`, () => records.fetchLastContinuableEntry(orgId))
  remember(session, [row])
  return row
}

export async function fetchProjects(orgId: string): Promise<Project[]> {
  const session = active
  if (!session) return records.fetchProjects(orgId)
  const projects = await readThrough(session, `projects:${orgId}`, () => records.fetchProjects(orgId))
  rememberProjects(orgId, projects)
  return projects
}

// ---- writes ----------------------------------------------------------------

async function submitted(session: OfflineSession, write: EntryWrite, local: TimeEntry | null): Promise<SubmitResult & { local: TimeEntry | null }> {
  const result = await session.engine.submit(write)
  if (result.status === 'synced') remember(session, [result.row])
  return { ...result, local }
}

export async function createEntry(orgId: string, fields: NewEntryFields): Promise<TimeEntry> {
  const session = active
  if (!session) return records.createEntry(orgId, fields)
  const row = {
    id: crypto.randomUUID(),
    org_id: orgId,
    project_id: '',
    description: null,
    ended_at: null,
    paused_at: null,
    paused_seconds: 0,
    billable: true,
    invoice_id: null,
    project: null,
    ...fields,
    started_at: fields.started_at ?? toTimestamp(backendClock.now()),
  } as TimeEntry
  row.project = projectOf(session, orgId, row.project_id)
  const result = await submitted(session, { kind: 'insert', orgId, row }, row)
  return outcomeRow(result, row)
}

// The project and client names a new entry shows before the backend has it, from the cached projects.
function projectOf(session: OfflineSession, orgId: string, projectId: string): TimeEntry['project'] {
  const known = [...session.seen.values()].find((row) => row.org_id === orgId && row.project?.id === projectId)
  return known?.project ?? cachedProjects.get(`${orgId}:${projectId}`) ?? null
}

// Names of projects read this run, for entries made offline.
const cachedProjects = new Map<string, TimeEntry['project']>()
export function rememberProjects(orgId: string, projects: Project[]): void {
  for (const p of projects) cachedProjects.set(`${orgId}:${p.id}`, { id: p.id, name: p.name, client: p.client ? { name: p.client.name } : null })
}

function outcomeRow(result: SubmitResult & { local: TimeEntry | null }, local: TimeEntry): TimeEntry {
  if (result.status === 'synced' && result.row) return result.row
  if (result.status === 'conflict') throw new Error(conflictText(result.conflict.kind))
  return local
}

export function conflictText(kind: 'changed' | 'deleted' | 'running'): string {
  if (kind === 'running') return 'Another timer of this business runs elsewhere. See "Couldn\'t sync".'
  if (kind === 'deleted') return 'This entry was deleted elsewhere. See "Couldn\'t sync".'
  return 'This entry was changed elsewhere. See "Couldn\'t sync".'
}

function localRowFor(session: OfflineSession, id: string): TimeEntry | null {
  return entryWithWaitingWrites(session.seen.get(id) ?? null, waitingOf(session), id)
}

export async function updateEntry(id: string, patch: EntryPatch): Promise<TimeEntry> {
  const session = active
  if (!session) return records.updateEntry(id, patch)
  const before = localRowFor(session, id)
  // An entry never read here cannot be shown changed before the backend answers: ask it directly.
  if (!before) return records.updateEntry(id, patch)
  const row = { ...before, ...patch }
  const base = session.seen.get(id)?.updated_at ?? null
  const result = await submitted(session, { kind: 'update', orgId: row.org_id, id, patch, base, row }, row)
  if (result.status === 'synced' && result.row) return result.row
  if (result.status === 'conflict') throw new Error(conflictText(result.conflict.kind))
  return row
}

/** As records.updateEntryIfUnchanged: null when the entry changed elsewhere since `loaded`. */
export async function updateEntryIfUnchanged(loaded: TimeEntry, patch: EntryPatch): Promise<TimeEntry | null> {
  const session = active
  if (!session) return records.updateEntryIfUnchanged(loaded, patch)
  const row = { ...loaded, ...patch }
  const write: EntryWrite = { kind: 'update', orgId: loaded.org_id, id: loaded.id, patch, base: loaded.updated_at ?? null, row }
  const result = await submitted(session, write, row)
  if (result.status === 'synced') return result.row ?? row
  if (result.status === 'conflict') {
    // The editor says so at once and keeps the input: no second report in the list.
    await session.engine.keepTheirs(result.conflict.id)
    return null
  }
  return row
}

export async function deleteEntry(id: string): Promise<void> {
  const session = active
  if (!session) return records.deleteEntry(id)
  const row = localRowFor(session, id)
  if (!row) return records.deleteEntry(id)
  const base = session.seen.get(id)?.updated_at ?? null
  const result = await submitted(session, { kind: 'delete', orgId: row.org_id, id, base, row }, row)
  if (result.status === 'conflict') throw new Error(conflictText(result.conflict.kind))
}

/** The backend calls the outbox replays with, behind the same token check as every read. */
export const backendForSync: SyncBackend = {
  insertEntryOnce: async (orgId, fields) => (await sessionCheck(), records.insertEntryOnce(orgId, fields)),
  updateEntry: async (id, patch) => (await sessionCheck(), records.updateEntry(id, patch)),
  updateEntryIfUnchanged: async (loaded, patch) => (await sessionCheck(), records.updateEntryIfUnchanged(loaded, patch)),
  deleteEntry: async (id) => (await sessionCheck(), records.deleteEntry(id)),
  deleteEntryIfUnchanged: async (id, updatedAt) => (await sessionCheck(), records.deleteEntryIfUnchanged(id, updatedAt)),
  fetchEntry: async (id) => (await sessionCheck(), records.fetchEntry(id)),
  fetchRunningEntries: async (orgId) => (await sessionCheck(), records.fetchRunningEntries(orgId, false)),
}

/**
 * Calls back whenever writes stop waiting (sent, refused or held as a
 * conflict) or a conflict is settled: the backend's rows may have changed.
 */
export function subscribeToSettledWrites(listener: () => void): () => void {
  const session = active
  if (!session) return () => {}
  let { waiting, conflicts } = session.engine.snapshot()
  return session.engine.subscribe(() => {
    const now = session.engine.snapshot()
    const settled = now.waiting.length < waiting.length || now.conflicts.length !== conflicts.length
    waiting = now.waiting
    conflicts = now.conflicts
    if (settled) listener()
  })
}
