// The timer controller on this machine's outbox, with a fake backend behind it:
// what the user presses offline shows at once, survives a restart and reaches
// the backend with the pressed times.
import { act, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthState } from '../account/AuthProvider'
import type { FeedStatus } from '../backend/liveFeed'
import type { TimeEntry } from '../backend/types'
import { FakeBackend, entryRow } from '../testing/fakeBackend'
import { organization } from '../testing/fixtures'
import { TimerProvider, useTimer, type TimerState } from '../time/TimerProvider'
import { useTrayTimerSync } from '../time/useTrayTimerSync'
import { endOfflineSession, startOfflineSession, type OfflineSession } from './entries'
import { openOutboxStorage } from './outbox'

const server = vi.hoisted(() => ({ backend: null as unknown as FakeBackend }))
vi.mock('../backend/records', async (original) => ({
  ...(await original<typeof import('../backend/records')>()),
  fetchRunningEntries: (orgId: string) => server.backend.fetchRunningEntries(orgId),
  fetchProjects: async () => [{ id: 'p1', name: 'Website', status: 'active', archived_at: null, client_id: null, client: null }],
}))
const feed = vi.hoisted(() => ({ onChange: null as null | (() => void), onStatus: null as null | ((s: FeedStatus) => void) }))
vi.mock('../backend/liveFeed', () => ({
  subscribeToEntries: (_org: string, onChange: () => void, onStatus: (s: FeedStatus) => void) => {
    feed.onChange = onChange
    feed.onStatus = onStatus
    return () => {}
  },
}))

const org = organization({ id: 'org-a' })
const auth = { organization: org, organizations: [org] } as AuthState
let userCount = 0
let userId = ''
let session: OfflineSession | null = null

async function openSession(backend: FakeBackend) {
  session = startOfflineSession(userId, await openOutboxStorage(userId), backend, { answerWaitMs: 5000, minRetryMs: 60_000 })
  await session.engine.ready
  return session
}

function mount() {
  const seen = {} as { state: TimerState }
  const titles: unknown[] = []
  window.__TESSARY_IPC__ = {
    hosted: true,
    invoke: async (cmd: string, args: unknown) => {
      if (cmd === 'set_tray_timer') titles.push((args as { timer: unknown }).timer)
      return null
    },
    dispatch: () => {},
    listeners: {},
  }
  function Probe() {
    seen.state = useTimer()
    useTrayTimerSync()
    return null
  }
  const view = render(
    <AuthContext.Provider value={auth}>
      <TimerProvider>
        <Probe />
      </TimerProvider>
    </AuthContext.Provider>,
  )
  return { seen, titles, unmount: view.unmount }
}

// Lets the outbox's storage and the page's effects finish.
const settle = () => act(async () => void (await new Promise((resolve) => setTimeout(resolve, 30))))

function drained() {
  return act(
    () =>
      new Promise<void>((resolve) => {
        const check = () => session!.engine.snapshot().waiting.length === 0 && (stop(), resolve())
        const stop = session!.engine.subscribe(check)
        check()
      }),
  )
}

// Time passes until `iso`: the wall clock and the monotonic clock move on together.
const at = (iso: string) => vi.advanceTimersByTime(Date.parse(iso) - Date.now())

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'performance'], now: new Date('2025-12-08T09:00:00.000Z') })
  userId = `controller-user-${++userCount}`
  server.backend = new FakeBackend()
})
afterEach(() => {
  if (session) endOfflineSession(session)
  session = null
  vi.useRealTimers()
  delete window.__TESSARY_IPC__
})

describe('the timer without network', () => {
  it('start, 40 s, stop, a restart and the backend back: one entry with the pressed start and end', async () => {
    const backend = server.backend
    await openSession(backend)
    const first = mount()
    await settle()
    backend.down = true

    at('2025-12-08T09:00:05.000Z')
    await act(async () => void (await first.seen.state.start('p1', 'train')))
    // Named by the project as read while the backend answered.
    expect(first.seen.state.timer).toMatchObject({ started_at: '2025-12-08T09:00:05.000Z', description: 'train', project: { name: 'Website' } })
    expect(first.titles.at(-1)).toMatchObject({ startedAtMs: Date.parse('2025-12-08T09:00:05.000Z') })
    at('2025-12-08T09:00:45.000Z')
    await act(async () => void (await first.seen.state.stop(first.seen.state.timer!)))
    expect(first.seen.state.timer).toBeNull()

    // Quit and start again, still without network.
    first.unmount()
    endOfflineSession(session!)
    at('2025-12-08T09:02:00.000Z')
    await openSession(backend)
    const second = mount()
    await settle()
    expect(second.seen.state.timer).toBeNull()
    expect(session!.engine.snapshot().waiting).toHaveLength(1)

    backend.down = false
    at('2025-12-08T09:05:00.000Z')
    session!.engine.kick()
    await drained()
    expect([...backend.rows.values()]).toEqual([
      expect.objectContaining({ started_at: '2025-12-08T09:00:05.000Z', ended_at: '2025-12-08T09:00:45.000Z', description: 'train' }),
    ])
  })

  it('a timer started offline is running again after a restart, title included', async () => {
    const backend = server.backend
    await openSession(backend)
    backend.down = true
    const first = mount()
    await settle()
    await act(async () => void (await first.seen.state.start('p1', '')))
    at('2025-12-08T09:01:00.000Z')
    await act(async () => first.seen.state.pause())
    first.unmount()
    endOfflineSession(session!)

    await openSession(backend)
    const second = mount()
    await settle()
    expect(second.seen.state.timer).toMatchObject({ started_at: '2025-12-08T09:00:00.000Z', paused_at: '2025-12-08T09:01:00.000Z' })
    expect(second.titles.at(-1)).toEqual({
      startedAtMs: Date.parse('2025-12-08T09:00:00.000Z'),
      pausedAtMs: Date.parse('2025-12-08T09:01:00.000Z'),
      pausedSeconds: 0,
    })
  })

  it('a stop after 30 s or less discards the entry on this machine: nothing reaches the backend', async () => {
    const backend = server.backend
    await openSession(backend)
    backend.down = true
    const { seen } = mount()
    await settle()
    await act(async () => void (await seen.state.start('p1', '')))
    at('2025-12-08T09:00:30.000Z')
    await act(async () => void (await seen.state.stop(seen.state.timer!)))
    expect(session!.engine.snapshot().waiting).toEqual([])
    backend.down = false
    backend.calls = []
    session!.engine.kick()
    await settle()
    expect(backend.calls.filter((c) => !c.startsWith('running'))).toEqual([])
    expect(backend.rows.size).toBe(0)
  })

  it('a live reload with the older row does not undo a stop that has not synced', async () => {
    const backend = server.backend
    const running = backend.put(entryRow({ id: 'e1' }))
    await openSession(backend)
    const { seen } = mount()
    await settle()
    expect(seen.state.timer?.id).toBe('e1')

    backend.writesDown = true
    at('2025-12-08T09:30:00.000Z')
    await act(async () => void (await seen.state.stop(seen.state.timer!)))
    expect(seen.state.timer).toBeNull()
    // The backend still holds the entry running; a reload from it must not bring it back.
    await act(async () => feed.onChange?.())
    await settle()
    expect(backend.running().map((r: TimeEntry) => r.id)).toEqual([running.id])
    expect(seen.state.timer).toBeNull()
    expect(session!.engine.snapshot().waiting).toHaveLength(1)
  })
})
