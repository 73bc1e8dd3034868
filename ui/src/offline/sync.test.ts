import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { TimeEntry } from '../backend/types'
import { FakeBackend, entryRow } from '../testing/fakeBackend'
import { openOutboxStorage, type EntryWrite, type OutboxStorage } from './outbox'
import { SyncEngine, tooManyWaitingText, type SyncOptions } from './sync'

let storages: OutboxStorage[] = []
let userCount = 0
async function storage(userId = `u${++userCount}`) {
  const opened = await openOutboxStorage(userId)
  storages.push(opened)
  return opened
}
afterEach(() => {
  storages.forEach((s) => s.close())
  storages = []
  vi.useRealTimers()
})

// An answer of the in-memory backend is always in time, however loaded the
// machine; the one test of a slow answer holds it back on purpose.
const fast: SyncOptions = { answerWaitMs: 5000, minRetryMs: 60_000 }

async function engineOn(backend: FakeBackend, options: SyncOptions = {}, store?: OutboxStorage) {
  const engine = new SyncEngine(store ?? (await storage()), backend, { ...fast, ...options })
  await engine.ready
  return engine
}

// Resolves once nothing waits any more.
function drained(engine: SyncEngine): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (engine.snapshot().waiting.length === 0) {
        stop()
        resolve()
      }
    }
    const stop = engine.subscribe(check)
    check()
  })
}

const update = (row: TimeEntry, patch: Partial<TimeEntry>): EntryWrite => ({
  kind: 'update',
  orgId: row.org_id,
  id: row.id,
  patch,
  base: row.updated_at ?? null,
  row: { ...row, ...patch },
})
const insert = (row: TimeEntry): EntryWrite => ({ kind: 'insert', orgId: row.org_id, row })
const remove = (row: TimeEntry): EntryWrite => ({ kind: 'delete', orgId: row.org_id, id: row.id, base: row.updated_at ?? null, row })

describe('replay', () => {
  it('keeps writes made without network and sends them oldest first, each conditional on the version before it', async () => {
    const backend = new FakeBackend()
    const seen = backend.put(entryRow())
    const engine = await engineOn(backend)
    backend.down = true
    const pause = { paused_at: '2025-12-08T09:10:00.000Z' }
    const resume = { paused_at: null, paused_seconds: 300 }
    const stop = { ended_at: '2025-12-08T09:40:00.000Z', paused_at: null, paused_seconds: 300 }
    for (const patch of [pause, resume, stop]) expect(await engine.submit(update(seen, patch))).toEqual({ status: 'waiting' })
    expect(engine.snapshot()).toMatchObject({ offline: true, waiting: [{ seq: 1 }, { seq: 2 }, { seq: 3 }] })

    backend.down = false
    backend.calls = []
    engine.kick()
    await drained(engine)
    expect(backend.calls.map((c) => c.split(' if ')[0])).toEqual(['update e1', 'update e1', 'update e1'])
    expect(backend.rows.get('e1')).toMatchObject({ ...stop, started_at: '2025-12-08T09:00:00.000Z' })
    expect(engine.snapshot()).toMatchObject({ offline: false, conflicts: [], error: null })
  })

  it('an update whose answer was lost is not taken for a change made elsewhere', async () => {
    const backend = new FakeBackend()
    const seen = backend.put(entryRow())
    const engine = await engineOn(backend)
    backend.loseNextAnswer = true
    const stop = { ended_at: '2025-12-08T10:00:00.000Z', paused_seconds: 0 }
    expect(await engine.submit(update(seen, stop))).toEqual({ status: 'waiting' })
    engine.kick()
    await drained(engine)
    expect(engine.snapshot().conflicts).toEqual([])
    expect(backend.rows.get('e1')).toMatchObject(stop)
  })

  it('an insert sent again after a lost answer leaves one row', async () => {
    const backend = new FakeBackend()
    const engine = await engineOn(backend)
    backend.loseNextAnswer = true
    await engine.submit(insert(entryRow({ id: 'made-here' })))
    engine.kick()
    await drained(engine)
    expect(backend.calls.filter((c) => c.startsWith('insert'))).toHaveLength(2)
    expect([...backend.rows.keys()]).toEqual(['made-here'])
  })

  it('a change and a deletion of an entry not sent yet fold into its insert, or drop it', async () => {
    const backend = new FakeBackend()
    const engine = await engineOn(backend)
    backend.down = true
    const fresh = entryRow({ id: 'fresh' })
    await engine.submit(insert(fresh))
    await engine.submit(update(fresh, { paused_at: '2025-12-08T09:00:10.000Z' }))
    expect(engine.snapshot().waiting).toHaveLength(1)
    expect(engine.snapshot().waiting[0].write).toMatchObject({ kind: 'insert', row: { paused_at: '2025-12-08T09:00:10.000Z' } })
    expect(await engine.submit(remove(fresh))).toEqual({ status: 'synced', row: null })
    expect(engine.snapshot().waiting).toEqual([])
    backend.down = false
    backend.calls = []
    engine.kick()
    await drained(engine)
    expect(backend.calls).toEqual([])
    expect(backend.rows.size).toBe(0)
  })

  it('a backend slower than the wait leaves the write waiting, and its late answer still lands it once', async () => {
    const backend = new FakeBackend()
    const seen = backend.put(entryRow())
    const engine = await engineOn(backend, { answerWaitMs: 20 })
    let answerNow = () => {}
    const heldBack = new Promise<void>((resolve) => (answerNow = resolve))
    const send = backend.updateEntryIfUnchanged.bind(backend)
    backend.updateEntryIfUnchanged = async (...args) => {
      await heldBack
      return send(...args)
    }
    const stop = { ended_at: '2025-12-08T09:40:00.000Z', paused_seconds: 0 }
    expect(await engine.submit(update(seen, stop))).toEqual({ status: 'waiting' })
    expect(engine.snapshot().waiting).toHaveLength(1)
    answerNow()
    await drained(engine)
    expect(backend.calls.filter((c) => c.startsWith('update'))).toHaveLength(1)
    expect(backend.rows.get('e1')).toMatchObject(stop)
  })

  it('a refusal ends only that write, with its message', async () => {
    const backend = new FakeBackend()
    const engine = await engineOn(backend)
    const ghost = entryRow({ id: 'ghost' })
    await expect(engine.submit({ kind: 'update', orgId: 'org-a', id: 'ghost', patch: { description: 'x' }, base: null, row: ghost })).rejects.toThrow(
      'JSON object requested, multiple (or no) rows returned',
    )
    expect(engine.snapshot()).toMatchObject({ waiting: [], error: 'JSON object requested, multiple (or no) rows returned' })
    expect(await engine.submit(insert(entryRow({ id: 'next' })))).toMatchObject({ status: 'synced', row: { id: 'next' } })
  })

  it('retries after 1 s, doubling to 60 s, and at once when kicked', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const backend = new FakeBackend()
    const engine = await engineOn(backend, { minRetryMs: 1000, maxRetryMs: 60_000 })
    backend.down = true
    const waiting = engine.submit(insert(entryRow({ id: 'n' })))
    await vi.advanceTimersByTimeAsync(25)
    await waiting
    const attempts = () => backend.calls.filter((c) => c.startsWith('running')).length
    const gaps: number[] = []
    let last = attempts()
    let elapsed = 0
    while (gaps.length < 8) {
      await vi.advanceTimersByTimeAsync(500)
      elapsed += 500
      if (attempts() > last) {
        gaps.push(elapsed)
        elapsed = 0
        last = attempts()
      }
    }
    expect(gaps).toEqual([1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000])
    backend.down = false
    engine.kick()
    await drained(engine)
    expect(backend.rows.has('n')).toBe(true)
    expect(engine.snapshot().offline).toBe(false)
  })
})

describe('conflicts', () => {
  const pressedStop = { ended_at: '2025-12-08T10:00:00.000Z', paused_at: null, paused_seconds: 0 }

  // Each case: what the other machine does, the kind of conflict, and what the list names as differing.
  it.each([
    ['edited elsewhere', (b: FakeBackend, row: TimeEntry) => b.put({ ...row, description: 'theirs' }), 'changed', { description: 'theirs', ended_at: null }],
    ['stopped elsewhere', (b: FakeBackend, row: TimeEntry) => b.put({ ...row, ended_at: '2025-12-08T09:30:00.000Z' }), 'changed', { description: null, ended_at: '2025-12-08T09:30:00.000Z' }],
    ['deleted elsewhere', (b: FakeBackend, row: TimeEntry) => void b.rows.delete(row.id), 'deleted', {}],
  ])('a write on an entry %s is held for the user with what differs', async (_case, elsewhere, kind, theirValues) => {
    const backend = new FakeBackend()
    const seen = backend.put(entryRow())
    const engine = await engineOn(backend)
    backend.down = true
    const mine = { ...pressedStop, description: 'mine' }
    await engine.submit(update(seen, mine))
    elsewhere(backend, seen)
    const theirs = backend.rows.get('e1') ?? null
    backend.down = false
    engine.kick()
    await drained(engine)
    const [conflict] = engine.snapshot().conflicts
    expect(conflict).toMatchObject({ kind, entryId: 'e1', entryName: 'Website', theirs })
    expect(conflict.differences).toEqual(
      Object.entries(theirValues).map(([field, value]) => ({ field, mine: mine[field as keyof typeof mine], theirs: value })),
    )
    // Nothing was applied blindly.
    expect(backend.rows.get('e1') ?? null).toEqual(theirs)

    await engine.applyMine(conflict.id)
    await drained(engine)
    expect(engine.snapshot().conflicts).toEqual([])
    expect(backend.rows.get('e1')).toMatchObject({ ...pressedStop, description: 'mine' })
  })

  it('"Keep theirs" drops the held write and leaves the entry as it is', async () => {
    const backend = new FakeBackend()
    const seen = backend.put(entryRow())
    const engine = await engineOn(backend)
    backend.down = true
    await engine.submit(update(seen, pressedStop))
    await engine.submit(update({ ...seen, ...pressedStop }, { description: 'later note' }))
    const theirs = backend.put({ ...seen, description: 'web' })
    backend.down = false
    engine.kick()
    await drained(engine)
    const [conflict] = engine.snapshot().conflicts
    // The later write on the same entry waits with the first, not on its own.
    expect(conflict.writes).toHaveLength(2)
    await engine.keepTheirs(conflict.id)
    expect(engine.snapshot()).toMatchObject({ conflicts: [], waiting: [] })
    expect(backend.rows.get('e1')).toEqual(theirs)
  })
})

describe('two machines', () => {
  it('a start replayed after the known running entry was closed by this machine closes it at the press and runs alone', async () => {
    const backend = new FakeBackend()
    const known = backend.put(entryRow({ id: 'known' }))
    const engine = await engineOn(backend)
    backend.down = true
    const pressedAt = '2025-12-08T10:00:00.000Z'
    await engine.submit(update(known, { ended_at: pressedAt, paused_at: null, paused_seconds: 0 }))
    await engine.submit(insert(entryRow({ id: 'mine', started_at: pressedAt })))
    backend.down = false
    engine.kick()
    await drained(engine)
    expect(backend.running().map((r) => r.id)).toEqual(['mine'])
    expect(backend.rows.get('known')?.ended_at).toBe(pressedAt)
    expect(backend.rows.get('mine')?.started_at).toBe(pressedAt)
  })

  it('racing starts never leave two running entries: the later replay waits for the user', async () => {
    const backend = new FakeBackend()
    const known = backend.put(entryRow({ id: 'known' }))
    const a = await engineOn(backend)
    const b = await engineOn(backend)
    // Machine A is offline; it closes the entry it knows and starts its own.
    backend.down = true
    await a.submit(update(known, { ended_at: '2025-12-08T10:00:00.000Z', paused_at: null, paused_seconds: 0 }))
    await a.submit(insert(entryRow({ id: 'from-a', started_at: '2025-12-08T10:00:00.000Z' })))
    // Machine B, online, does the same a minute later.
    backend.down = false
    await b.submit(update(known, { ended_at: '2025-12-08T10:01:00.000Z', paused_at: null, paused_seconds: 0 }))
    await b.submit(insert(entryRow({ id: 'from-b', started_at: '2025-12-08T10:01:00.000Z' })))
    await drained(b)

    a.kick()
    await drained(a)
    expect(backend.running().map((r) => r.id)).toEqual(['from-b'])
    expect(a.snapshot().conflicts.map((c) => [c.kind, c.entryId, c.theirs?.id])).toEqual([
      ['changed', 'known', 'known'],
      ['running', 'from-a', 'from-b'],
    ])

    // The user keeps their own start: B's entry is closed, A's runs, still one at a time.
    await a.applyMine(a.snapshot().conflicts[1].id)
    await drained(a)
    expect(backend.running().map((r) => r.id)).toEqual(['from-a'])
    expect(backend.rows.get('from-a')?.started_at).toBe('2025-12-08T10:00:00.000Z')
  })
})

describe('storage', () => {
  it('what waits survives a restart and is sent by the next page', async () => {
    const backend = new FakeBackend()
    backend.down = true
    const store = await storage('restart-user')
    const first = await engineOn(backend, {}, store)
    await first.submit(insert(entryRow({ id: 'kept', started_at: '2025-12-08T09:00:00.000Z' })))
    first.close()
    store.close()

    backend.down = false
    const second = await engineOn(backend, {}, await storage('restart-user'))
    expect(second.snapshot().waiting.map((q) => q.write.kind)).toEqual(['insert'])
    second.kick()
    await drained(second)
    expect(backend.rows.get('kept')?.started_at).toBe('2025-12-08T09:00:00.000Z')
  })

  it('each user has an outbox of their own', async () => {
    const backend = new FakeBackend()
    backend.down = true
    const one = await engineOn(backend, {}, await storage('first-user'))
    await one.submit(insert(entryRow({ id: 'private' })))
    const other = await engineOn(backend, {}, await storage('second-user'))
    expect(other.snapshot().waiting).toEqual([])
  })

  it('a write storage refuses stays in memory, is reported, and is still sent', async () => {
    const backend = new FakeBackend()
    const store = await storage()
    const full = Object.assign(new Error('The quota has been exceeded.'), { name: 'QuotaExceededError' })
    vi.spyOn(store, 'putWrite').mockRejectedValue(full)
    const engine = await engineOn(backend, {}, store)
    backend.down = true
    await engine.submit(insert(entryRow({ id: 'in-memory' })))
    expect(engine.snapshot().storageError).toBe(
      "Couldn't keep the change on this machine (The quota has been exceeded.). It will be sent while Tessary Vodivuved stays open.",
    )
    backend.down = false
    engine.kick()
    await drained(engine)
    expect(backend.rows.has('in-memory')).toBe(true)
  })

  it('refuses a write past the bound of waiting writes', async () => {
    const backend = new FakeBackend()
    backend.down = true
    const engine = await engineOn(backend, { maxWaiting: 2 })
    await engine.submit(insert(entryRow({ id: 'one' })))
    await engine.submit(insert(entryRow({ id: 'two' })))
    await expect(engine.submit(insert(entryRow({ id: 'three' })))).rejects.toThrow(tooManyWaitingText(2))
    expect(engine.snapshot().waiting).toHaveLength(2)
  })
})

beforeEach(() => {
  vi.restoreAllMocks()
})
