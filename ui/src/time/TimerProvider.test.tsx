import { act, render } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthState } from '../account/AuthProvider'
import type { FeedStatus } from '../backend/liveFeed'
import type { Organization, TimeEntry } from '../backend/types'
import { LOST_CONNECTION_MESSAGE, TimerProvider, useTimer, type TimerDataLayer, type TimerState } from './TimerProvider'
import { elapsedSeconds } from './arithmetic'
import { useTrayTimerSync } from './useTrayTimerSync'

// ---- fixtures ------------------------------------------------------------------

interface Deferred<T> {
  promise: Promise<T>
  resolve: (value: T) => void
  reject: (reason: unknown) => void
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (reason: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

function org(id: string, moduleTimeTracking: boolean | null = true): Organization {
  return { id, owner_id: 'u1', name: id, logo_url: null, archived_at: null, module_time_tracking: moduleTimeTracking }
}

function timeEntry(fields: Partial<TimeEntry> = {}): TimeEntry {
  return {
    id: 'e1',
    org_id: 'org-a',
    project_id: 'p1',
    description: null,
    started_at: '2025-12-08T09:00:00.000Z',
    ended_at: null,
    paused_at: null,
    paused_seconds: 0,
    billable: true,
    invoice_id: null,
    project: { id: 'p1', name: 'Site', client: null },
    ...fields,
  }
}

interface Feed {
  orgId: string
  onChange: (payload: unknown) => void
  onStatus: (status: FeedStatus) => void
  stopped: boolean
}

// A data layer whose running-entry loads stay open until the test answers them.
function fakeDataLayer() {
  // A load answers with one entry, none, or (made elsewhere) several running entries.
  const loads: { orgId: string; answer: Deferred<TimeEntry | TimeEntry[] | null> }[] = []
  const feeds: Feed[] = []
  // What the backend holds: writes answer with the stored row updated.
  const rows = new Map<string, TimeEntry>()
  const layer = {
    fetchRunningEntries: vi.fn((orgId: string) => {
      const answer = deferred<TimeEntry | TimeEntry[] | null>()
      loads.push({ orgId, answer })
      return answer.promise.then((found) => (found === null ? [] : Array.isArray(found) ? found : [found]))
    }),
    createEntry: vi.fn(async (orgId: string, fields: Record<string, unknown>) =>
      timeEntry({ id: 'created', org_id: orgId, ...fields }),
    ),
    updateEntry: vi.fn(async (id: string, patch: Partial<TimeEntry>) => {
      const row = { ...(rows.get(id) ?? timeEntry({ id })), ...patch }
      rows.set(id, row)
      return row
    }),
    deleteEntry: vi.fn(async () => {}),
    subscribeToEntries: vi.fn((orgId: string, onChange: Feed['onChange'], onStatus: Feed['onStatus']) => {
      const feed: Feed = { orgId, onChange, onStatus, stopped: false }
      feeds.push(feed)
      return () => {
        feed.stopped = true
      }
    }),
  }
  return { layer: layer as unknown as TimerDataLayer & typeof layer, loads, feeds, rows }
}

function authWith(organization: Organization | null): AuthState {
  return {
    loading: false,
    session: null,
    user: null,
    profile: null,
    organizations: organization ? [organization] : [],
    organization,
    switchOrganization: () => {},
    refreshAccount: async () => {},
    error: null,
    signOut: async () => {},
  }
}

function mount(organization: Organization | null, layer: TimerDataLayer, extra?: ReactNode) {
  const seen: { state: TimerState } = {} as { state: TimerState }
  function Probe() {
    seen.state = useTimer()
    return null
  }
  const tree = (o: Organization | null) => (
    <AuthContext.Provider value={authWith(o)}>
      <TimerProvider dataLayer={layer}>
        <Probe />
        {extra}
      </TimerProvider>
    </AuthContext.Provider>
  )
  const view = render(tree(organization))
  return { seen, switchTo: (o: Organization | null) => view.rerender(tree(o)), unmount: view.unmount }
}

// Mounts with a running entry already loaded.
async function mountRunning(entry: TimeEntry | TimeEntry[] | null) {
  const fake = fakeDataLayer()
  for (const row of entry === null ? [] : Array.isArray(entry) ? entry : [entry]) fake.rows.set(row.id, row)
  const mounted = mount(org('org-a'), fake.layer)
  await act(async () => fake.loads[0].answer.resolve(entry))
  return { ...fake, ...mounted }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(new Date('2025-12-08T09:00:00.000Z'))
})
afterEach(() => {
  vi.useRealTimers()
  delete window.__TESSARY_IPC__
})

// ---- loading -------------------------------------------------------------------

describe('loading the running entry', () => {
  it('applies only the later-issued of two loads answered out of order', async () => {
    const { layer, loads, feeds } = fakeDataLayer()
    const { seen } = mount(org('org-a'), layer)
    act(() => feeds[0].onChange({}))
    expect(loads).toHaveLength(2)
    await act(async () => loads[1].answer.resolve(timeEntry({ id: 'newer' })))
    await act(async () => loads[0].answer.resolve(timeEntry({ id: 'older' })))
    expect(seen.state.timer?.id).toBe('newer')
    expect(seen.state.changeToken).toBe(1)
  })

  it('drops an answer that arrives after a switch to another business and closes the old feed', async () => {
    const { layer, loads, feeds } = fakeDataLayer()
    const { seen, switchTo } = mount(org('org-a'), layer)
    await act(async () => loads[0].answer.resolve(timeEntry({ id: 'a-running' })))
    act(() => feeds[0].onChange({}))
    switchTo(org('org-b'))
    expect(feeds[0].stopped).toBe(true)
    expect(feeds[1].orgId).toBe('org-b')
    await act(async () => loads[1].answer.resolve(timeEntry({ id: 'a-late' })))
    // the old business's value stays until the new business's first load is applied
    expect(seen.state.timer?.id).toBe('a-running')
    await act(async () => loads[2].answer.resolve(null))
    expect(seen.state.timer).toBeNull()
  })

  it.each([
    ['no business', null],
    ['time tracking switched off', org('org-a', false)],
  ])('with %s there is no timer, no load and no feed', (_name, organization) => {
    const { layer } = fakeDataLayer()
    const { seen } = mount(organization, layer)
    expect(seen.state.timer).toBeNull()
    expect(layer.fetchRunningEntries).not.toHaveBeenCalled()
    expect(layer.subscribeToEntries).not.toHaveBeenCalled()
  })

  it('keeps the timer and shows the message when a load fails', async () => {
    const { layer, loads, seen } = await mountRunning(timeEntry())
    act(() => window.dispatchEvent(new Event('focus')))
    await act(async () => loads[1].answer.reject(new Error('JSON object requested, multiple (or no) rows returned')))
    expect(seen.state.error).toBe('JSON object requested, multiple (or no) rows returned')
    expect(seen.state.timer?.id).toBe('e1')
    expect(layer.fetchRunningEntries).toHaveBeenCalledTimes(2)
  })

  it('shows the lost-connection text, and on "live" clears only that text and reloads', async () => {
    const { feeds, loads, seen } = await mountRunning(null)
    act(() => feeds[0].onStatus('lost'))
    expect(seen.state.error).toBe(LOST_CONNECTION_MESSAGE)
    act(() => feeds[0].onStatus('live'))
    expect(seen.state.error).toBeNull()
    expect(loads).toHaveLength(2)

    act(() => feeds[0].onStatus('lost'))
    await act(async () => loads[1].answer.reject(new Error('permission denied')))
    act(() => feeds[0].onStatus('live'))
    expect(seen.state.error).toBe('permission denied')
  })
})

// ---- operations ----------------------------------------------------------------

describe('operations', () => {
  it.each([
    ['30.4 s is discarded', 30_400, 'deleted'],
    ['30.5 s (31 s) is saved', 30_500, 'saved'],
  ])('stopping after %s', async (_name, ms, outcome) => {
    const { layer, seen } = await mountRunning(timeEntry())
    vi.setSystemTime(Date.parse('2025-12-08T09:00:00.000Z') + ms)
    let result: TimeEntry | null = null
    await act(async () => {
      result = await seen.state.stop()
    })
    expect(seen.state.timer).toBeNull()
    if (outcome === 'deleted') {
      expect(layer.deleteEntry).toHaveBeenCalledWith('e1')
      expect(layer.updateEntry).not.toHaveBeenCalled()
      expect(result).toBeNull()
    } else {
      expect(layer.updateEntry).toHaveBeenCalledWith('e1', {
        ended_at: new Date(Date.parse('2025-12-08T09:00:00.000Z') + ms).toISOString(),
        paused_at: null,
        paused_seconds: 0,
      })
      expect(layer.deleteEntry).not.toHaveBeenCalled()
      expect(result).toMatchObject({ id: 'e1' })
    }
  })

  it('stopping a paused entry folds the open pause into paused_seconds', async () => {
    const { layer, seen } = await mountRunning(timeEntry({ paused_at: '2025-12-08T09:05:00.000Z' }))
    vi.setSystemTime(new Date('2025-12-08T09:20:00.000Z'))
    await act(async () => void (await seen.state.stop()))
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', {
      ended_at: '2025-12-08T09:20:00.000Z',
      paused_at: null,
      paused_seconds: 900,
    })
  })

  it('start closes the running entry, then inserts a new one with a trimmed note', async () => {
    const { layer, seen } = await mountRunning(timeEntry())
    vi.setSystemTime(new Date('2025-12-08T10:00:00.000Z'))
    await act(async () => void (await seen.state.start('p2', '  fix the roof  ')))
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', expect.objectContaining({ ended_at: '2025-12-08T10:00:00.000Z' }))
    expect(layer.createEntry).toHaveBeenCalledWith('org-a', {
      project_id: 'p2',
      description: 'fix the roof',
      started_at: '2025-12-08T10:00:00.000Z',
    })
    expect(layer.updateEntry.mock.invocationCallOrder[0]).toBeLessThan(layer.createEntry.mock.invocationCallOrder[0])
    expect(seen.state.timer?.id).toBe('created')
    expect(seen.state.changeToken).toBe(2)
  })

  it('start with a note of only spaces stores no note', async () => {
    const { layer, seen } = await mountRunning(null)
    await act(async () => void (await seen.state.start('p1', '   ')))
    expect(layer.createEntry).toHaveBeenCalledWith('org-a', expect.objectContaining({ description: null }))
  })

  it('a failed stop of the running entry stops start: nothing is inserted', async () => {
    const { layer, seen } = await mountRunning(timeEntry())
    vi.setSystemTime(new Date('2025-12-08T10:00:00.000Z'))
    layer.updateEntry.mockRejectedValueOnce(new Error('JSON object requested, multiple (or no) rows returned'))
    let result: TimeEntry | null = timeEntry({ id: 'sentinel' })
    await act(async () => {
      result = await seen.state.start('p2', '')
    })
    expect(result).toBeNull()
    expect(layer.createEntry).not.toHaveBeenCalled()
    expect(seen.state.error).toBe('JSON object requested, multiple (or no) rows returned')
    expect(seen.state.timer?.id).toBe('e1')
    expect(seen.state.busy).toBe(false)
  })

  it('resuming after a pause of 300.5 s adds 301 s', async () => {
    const { layer, seen } = await mountRunning(timeEntry({ paused_at: '2025-12-08T09:05:00.000Z', paused_seconds: 100 }))
    vi.setSystemTime(Date.parse('2025-12-08T09:05:00.000Z') + 300_500)
    await act(async () => seen.state.resume())
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', { paused_at: null, paused_seconds: 401 })
    expect(seen.state.paused).toBe(false)
  })

  it('pausing writes paused_at = now', async () => {
    const { layer, seen } = await mountRunning(timeEntry())
    vi.setSystemTime(new Date('2025-12-08T09:30:00.000Z'))
    await act(async () => seen.state.pause())
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', { paused_at: '2025-12-08T09:30:00.000Z' })
    expect(seen.state.paused).toBe(true)
  })

  it.each([
    ['pause while paused', timeEntry({ paused_at: '2025-12-08T09:05:00.000Z' }), (s: TimerState) => s.pause()],
    ['resume while running', timeEntry(), (s: TimerState) => s.resume()],
    ['stop with no timer', null, (s: TimerState) => s.stop()],
    ['pause with no timer', null, (s: TimerState) => s.pause()],
  ])('%s does nothing and keeps the error', async (_name, running, operation) => {
    const { layer, feeds, seen } = await mountRunning(running)
    act(() => feeds[0].onStatus('lost'))
    await act(async () => void (await operation(seen.state)))
    expect(layer.updateEntry).not.toHaveBeenCalled()
    expect(layer.deleteEntry).not.toHaveBeenCalled()
    expect(seen.state.error).toBe(LOST_CONNECTION_MESSAGE)
    expect(seen.state.changeToken).toBe(1)
  })

  it.each([
    ['an invoiced entry', timeEntry({ id: 'old', ended_at: '2025-12-08T08:00:00.000Z', invoice_id: 'inv1' }), "This entry is invoiced, so it can't be changed."],
    ['a running entry', timeEntry({ id: 'old' }), 'This entry is already running.'],
  ])('continuing %s fails and leaves the running timer alone', async (_name, target, message) => {
    const { layer, seen } = await mountRunning(timeEntry())
    let result: TimeEntry | null = target
    await act(async () => {
      result = await seen.state.continueEntry(target)
    })
    expect(result).toBeNull()
    expect(seen.state.error).toBe(message)
    expect(seen.state.timer?.id).toBe('e1')
    expect(layer.updateEntry).not.toHaveBeenCalled()
  })

  it('continuing counts the gap since the end as pause (10:30:00.6 → 1801 s)', async () => {
    const { layer, seen } = await mountRunning(null)
    vi.setSystemTime(new Date('2025-12-08T10:30:00.600Z'))
    const stopped = timeEntry({ id: 'old', started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T10:00:00.000Z' })
    await act(async () => void (await seen.state.continueEntry(stopped)))
    expect(layer.updateEntry).toHaveBeenCalledWith('old', { ended_at: null, paused_at: null, paused_seconds: 1801 })
    expect(seen.state.timer?.id).toBe('old')
  })

  it.each([
    // A manual entry saved at 08:11 for today is stored at midday, so it ends after now.
    ['ends later today', '2025-12-08T12:00:00.000Z', '2025-12-08T12:30:00.000Z', 0],
    ['starts and ends before now', '2025-12-08T06:00:00.000Z', '2025-12-08T06:30:00.000Z', 0],
    ['has a pause and ends later today', '2025-12-08T12:00:00.000Z', '2025-12-08T12:40:00.000Z', 600],
  ])('continuing an entry that %s keeps its 30 minutes, and stopping 40 s later saves 0:31', async (_case, startedAt, endedAt, pausedSeconds) => {
    vi.setSystemTime(new Date('2025-12-08T08:11:00.000Z'))
    const { layer, seen, rows } = await mountRunning(null)
    const stored = timeEntry({ id: 'half', started_at: startedAt, ended_at: endedAt, paused_seconds: pausedSeconds })
    rows.set(stored.id, stored)
    await act(async () => void (await seen.state.continueEntry(stored)))
    expect(elapsedSeconds(seen.state.timer!, Date.now())).toBe(1800)

    vi.setSystemTime(new Date('2025-12-08T08:11:40.000Z'))
    let stopped: TimeEntry | null = null
    await act(async () => {
      stopped = await seen.state.stop()
    })
    expect(layer.deleteEntry).not.toHaveBeenCalled()
    expect(stopped).not.toBeNull()
    expect(elapsedSeconds(stopped!)).toBe(1840)
  })

  describe('with two running entries made elsewhere', () => {
    const newer = timeEntry({ id: 'newer', started_at: '2025-12-08T08:30:00.000Z' })
    const older = timeEntry({ id: 'older', started_at: '2025-12-08T08:00:00.000Z' })

    it('shows both and applies each action to the entry pressed', async () => {
      const { layer, seen } = await mountRunning([newer, older])
      expect(seen.state.error).toBeNull()
      expect(seen.state.running.map((e) => e.id)).toEqual(['newer', 'older'])

      await act(async () => seen.state.pause(older))
      expect(layer.updateEntry).toHaveBeenLastCalledWith('older', { paused_at: '2025-12-08T09:00:00.000Z' })
      vi.setSystemTime(new Date('2025-12-08T09:01:00.000Z'))
      await act(async () => seen.state.resume(older))
      expect(layer.updateEntry).toHaveBeenLastCalledWith('older', { paused_at: null, paused_seconds: 60 })

      await act(async () => void (await seen.state.stop(older)))
      expect(layer.updateEntry).toHaveBeenLastCalledWith('older', expect.objectContaining({ ended_at: '2025-12-08T09:01:00.000Z' }))
      expect(seen.state.running.map((e) => e.id)).toEqual(['newer'])
      expect(seen.state.timer?.id).toBe('newer')

      await act(async () => void (await seen.state.stop(newer)))
      expect(layer.updateEntry).toHaveBeenLastCalledWith('newer', expect.objectContaining({ ended_at: '2025-12-08T09:01:00.000Z' }))
      expect(seen.state.timer).toBeNull()
    })

    it('an action for an entry that no longer runs touches no other entry', async () => {
      const { layer, seen } = await mountRunning([newer])
      await act(async () => void (await seen.state.stop(older)))
      await act(async () => seen.state.pause(older))
      expect(layer.updateEntry).not.toHaveBeenCalled()
      expect(layer.deleteEntry).not.toHaveBeenCalled()
      expect(seen.state.timer?.id).toBe('newer')
    })

    it('start closes both before inserting the new entry', async () => {
      const { layer, seen } = await mountRunning([newer, older])
      await act(async () => void (await seen.state.start('p1', '')))
      expect(layer.updateEntry.mock.calls.map(([id]) => id).sort()).toEqual(['newer', 'older'])
      expect(layer.createEntry).toHaveBeenCalledTimes(1)
      expect(seen.state.running.map((e) => e.id)).toEqual(['created'])
    })
  })

  it('start without a usable business fails with "Choose a business first."', async () => {
    const { layer } = fakeDataLayer()
    const { seen } = mount(null, layer)
    await act(async () => void (await seen.state.start('p1', 'x')))
    expect(seen.state.error).toBe('Choose a business first.')
    expect(layer.createEntry).not.toHaveBeenCalled()
  })
})

// ---- menu-bar sync -------------------------------------------------------------------

describe('the clock', () => {
  let visibility: DocumentVisibilityState = 'visible'
  const setVisibility = (state: DocumentVisibilityState) => {
    visibility = state
    act(() => void document.dispatchEvent(new Event('visibilitychange')))
  }
  beforeEach(() => {
    visibility = 'visible'
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility)
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] })
    vi.setSystemTime(new Date('2025-12-08T09:00:00.000Z'))
  })
  afterEach(() => {
    vi.restoreAllMocks()
  })
  const at = (iso: string) => Date.parse(iso)

  it('ticks each second while shown, not at all while hidden, and catches up when shown again', async () => {
    const { seen } = await mountRunning(timeEntry())
    act(() => void vi.advanceTimersByTime(2000))
    expect(seen.state.nowMs).toBe(at('2025-12-08T09:00:02.000Z'))

    setVisibility('hidden')
    expect(vi.getTimerCount()).toBe(0)
    act(() => void vi.advanceTimersByTime(60_000))
    expect(seen.state.nowMs).toBe(at('2025-12-08T09:00:02.000Z'))

    setVisibility('visible')
    expect(seen.state.nowMs).toBe(at('2025-12-08T09:01:02.000Z'))
    act(() => void vi.advanceTimersByTime(1000))
    expect(seen.state.nowMs).toBe(at('2025-12-08T09:01:03.000Z'))
    expect(vi.getTimerCount()).toBe(1)
  })

  it('a page loaded hidden starts no clock, yet the host hears of the timer and its pause', async () => {
    visibility = 'hidden'
    const invoke = vi.fn(async (_cmd: string, _args: unknown) => null)
    window.__TESSARY_IPC__ = { hosted: true, invoke, dispatch: () => {}, listeners: {} }
    function Sync() {
      useTrayTimerSync()
      return null
    }
    const { layer, loads, rows } = fakeDataLayer()
    rows.set('e1', timeEntry())
    const { seen } = mount(org('org-a'), layer, <Sync />)
    await act(async () => loads[0].answer.resolve(timeEntry()))
    expect(vi.getTimerCount()).toBe(0)
    vi.setSystemTime(new Date('2025-12-08T09:10:00.000Z'))
    await act(async () => seen.state.pause())
    expect(invoke.mock.calls.filter(([cmd]) => cmd === 'set_tray_timer').map(([, args]) => args)).toEqual([
      { timer: null },
      { timer: { startedAtMs: at('2025-12-08T09:00:00.000Z'), pausedAtMs: null, pausedSeconds: 0 } },
      {
        timer: {
          startedAtMs: at('2025-12-08T09:00:00.000Z'),
          pausedAtMs: at('2025-12-08T09:10:00.000Z'),
          pausedSeconds: 0,
        },
      },
    ])
  })

  it('idle or paused, nothing ticks even on screen', async () => {
    for (const entry of [null, timeEntry({ paused_at: '2025-12-08T08:59:00.000Z' })]) {
      const { unmount } = await mountRunning(entry)
      expect(vi.getTimerCount()).toBe(0)
      setVisibility('visible')
      expect(vi.getTimerCount()).toBe(0)
      unmount()
    }
  })
})

describe('menu-bar sync', () => {
  function hostWith(invoke: (cmd: string, args: unknown) => Promise<unknown>) {
    const ipc = { hosted: true, invoke: vi.fn(invoke), dispatch: () => {}, listeners: {} }
    window.__TESSARY_IPC__ = ipc
    return ipc
  }
  function SyncProbe({ onText }: { onText: (text: string | null) => void }) {
    onText(useTrayTimerSync())
    return null
  }

  it('sends none first, then the snapshot, and a snapshot on pause, resume and stop', async () => {
    const ipc = hostWith(async () => null)
    const { layer, loads, rows } = fakeDataLayer()
    rows.set('e1', timeEntry({ paused_seconds: 5 }))
    const { seen } = mount(org('org-a'), layer, <SyncProbe onText={() => {}} />)
    const sent = () => ipc.invoke.mock.calls.filter(([cmd]) => cmd === 'set_tray_timer').map(([, args]) => args)
    expect(sent()).toEqual([{ timer: null }])

    const started = Date.parse('2025-12-08T09:00:00.000Z')
    await act(async () => loads[0].answer.resolve(timeEntry({ paused_seconds: 5 })))
    vi.setSystemTime(new Date('2025-12-08T09:30:00.000Z'))
    await act(async () => seen.state.pause())
    vi.setSystemTime(new Date('2025-12-08T09:31:00.000Z'))
    await act(async () => seen.state.resume())
    await act(async () => void (await seen.state.stop()))
    expect(sent()).toEqual([
      { timer: null },
      { timer: { startedAtMs: started, pausedAtMs: null, pausedSeconds: 5 } },
      { timer: { startedAtMs: started, pausedAtMs: Date.parse('2025-12-08T09:30:00.000Z'), pausedSeconds: 5 } },
      { timer: { startedAtMs: started, pausedAtMs: null, pausedSeconds: 65 } },
      { timer: null },
    ])
  })

  it('a reload returning an equal copy sends nothing; a switch to a business without time tracking sends none', async () => {
    const ipc = hostWith(async () => null)
    const { layer, loads, feeds } = fakeDataLayer()
    const { switchTo } = mount(org('org-a'), layer, <SyncProbe onText={() => {}} />)
    await act(async () => loads[0].answer.resolve(timeEntry()))
    act(() => feeds[0].onChange({}))
    await act(async () => loads[1].answer.resolve(timeEntry()))
    expect(ipc.invoke).toHaveBeenCalledTimes(2)
    switchTo(org('org-a', false))
    expect(ipc.invoke).toHaveBeenCalledTimes(3)
    expect(ipc.invoke).toHaveBeenLastCalledWith('set_tray_timer', { timer: null })
  })

  it('keeps the failure text until the next successful call', async () => {
    let fail = true
    hostWith(async () => {
      if (fail) throw 'the menu bar item is gone'
      return null
    })
    const texts: (string | null)[] = []
    const { layer, loads } = fakeDataLayer()
    mount(org('org-a'), layer, <SyncProbe onText={(text) => texts.push(text)} />)
    await act(async () => {})
    expect(texts.at(-1)).toBe("Couldn't update the menu bar timer: the menu bar item is gone")
    fail = false
    await act(async () => loads[0].answer.resolve(timeEntry()))
    expect(texts.at(-1)).toBeNull()
  })

  it('outside the host the call is skipped and counts as success', async () => {
    const texts: (string | null)[] = []
    const { layer, loads } = fakeDataLayer()
    mount(org('org-a'), layer, <SyncProbe onText={(text) => texts.push(text)} />)
    await act(async () => loads[0].answer.resolve(timeEntry()))
    expect(texts.every((text) => text === null)).toBe(true)
    expect(texts.length).toBeGreaterThan(0)
  })
})

it('useTimer outside the provider is a programming error', () => {
  function Lonely() {
    useTimer()
    return null
  }
  vi.spyOn(console, 'error').mockImplementation(() => {})
  expect(() => render(<Lonely />)).toThrow('useTimer must be used within a TimerProvider')
})
