import { act, render } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AuthContext, type AuthState } from '../account/AuthProvider'
import type { FeedStatus } from '../backend/liveFeed'
import type { Organization, TimeEntry } from '../backend/types'
import { BackendClock } from '../lib/clock'
import { MachineTime } from '../testing/machineTime'
import { LOST_CONNECTION_MESSAGE, TimerProvider, useTimer, type TimerDataLayer, type TimerState } from './TimerProvider'
import { elapsedSeconds } from './arithmetic'
import { useTrayTimerSync, wallLookMs } from './useTrayTimerSync'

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
    deleteEntry: vi.fn(async (_id: string) => {}),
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

function authWith(organization: Organization | null, others: Organization[] = []): AuthState {
  return {
    loading: false,
    session: null,
    user: null,
    profile: null,
    organizations: [...(organization ? [organization] : []), ...others],
    organization,
    switchOrganization: () => {},
    refreshAccount: async () => {},
    error: null,
    signOut: async () => {},
  }
}

// The clock defaults to the machine's clocks (faked by the tests) as they read at mount, with no backend heard yet.
function mount(
  organization: Organization | null,
  layer: TimerDataLayer,
  extra?: ReactNode,
  clock = new BackendClock(),
  others: Organization[] = [],
) {
  const seen: { state: TimerState } = {} as { state: TimerState }
  function Probe() {
    seen.state = useTimer()
    return null
  }
  const tree = (o: Organization | null) => (
    <AuthContext.Provider value={authWith(o, others)}>
      <TimerProvider dataLayer={layer} clock={clock}>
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

// Time passes: the wall clock and the monotonic clock move on together.
const passTo = (time: string | number | Date) => void vi.advanceTimersByTime(new Date(time).getTime() - Date.now())

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'performance'] })
  vi.setSystemTime(new Date('2025-12-08T09:00:00.000Z'))
})
afterEach(() => {
  vi.useRealTimers()
  delete window.__TESSARY_IPC__
})

// ---- loading -------------------------------------------------------------------

// The desktop host as the page sees it, answering every call with nothing.
function hostInvoke() {
  const invoke = vi.fn(async (_cmd: string, _args: unknown) => null)
  window.__TESSARY_IPC__ = { hosted: true, invoke, dispatch: () => {}, listeners: {} }
  return invoke
}

function TrayTimerSync() {
  useTrayTimerSync()
  return null
}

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
    passTo(Date.parse('2025-12-08T09:00:00.000Z') + ms)
    let result: TimeEntry | null = null
    await act(async () => {
      result = await seen.state.stop(seen.state.timer!)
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
    passTo(new Date('2025-12-08T09:20:00.000Z'))
    await act(async () => void (await seen.state.stop(seen.state.timer!)))
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', {
      ended_at: '2025-12-08T09:20:00.000Z',
      paused_at: null,
      paused_seconds: 900,
    })
  })

  it('start closes the running entry, then inserts a new one with a trimmed note', async () => {
    const { layer, seen } = await mountRunning(timeEntry())
    passTo(new Date('2025-12-08T10:00:00.000Z'))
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
    passTo(new Date('2025-12-08T10:00:00.000Z'))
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
    passTo(Date.parse('2025-12-08T09:05:00.000Z') + 300_500)
    await act(async () => seen.state.resume())
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', { paused_at: null, paused_seconds: 401 })
    expect(seen.state.paused).toBe(false)
  })

  it('pausing writes paused_at = now', async () => {
    const { layer, seen } = await mountRunning(timeEntry())
    passTo(new Date('2025-12-08T09:30:00.000Z'))
    await act(async () => seen.state.pause())
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', { paused_at: '2025-12-08T09:30:00.000Z' })
    expect(seen.state.paused).toBe(true)
  })

  it.each([
    ['pause while paused', timeEntry({ paused_at: '2025-12-08T09:05:00.000Z' }), (s: TimerState) => s.pause()],
    ['resume while running', timeEntry(), (s: TimerState) => s.resume()],
    ['stop with no timer', null, (s: TimerState) => s.stop(timeEntry())],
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
    passTo(new Date('2025-12-08T10:30:00.600Z'))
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

    passTo(new Date('2025-12-08T08:11:40.000Z'))
    let stopped: TimeEntry | null = null
    await act(async () => {
      stopped = await seen.state.stop(seen.state.timer!)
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
      passTo(new Date('2025-12-08T09:01:00.000Z'))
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

// ---- one running timer, across machines and businesses -------------------------

describe('after a start or continue exactly one entry of the business runs', () => {
  // The read that follows the press answers what the backend holds by then.
  const settleRead = (loads: ReturnType<typeof fakeDataLayer>['loads']) => loads.at(-1)!.answer

  it('an entry another machine started before the press is closed at the press', async () => {
    const { layer, loads, rows, seen } = await mountRunning(null)
    const other = timeEntry({ id: 'other', started_at: '2025-12-08T08:50:00.000Z' })
    rows.set(other.id, other)
    await act(async () => void (await seen.state.start('p1', '')))
    passTo('2025-12-08T09:00:02.000Z')
    await act(async () => settleRead(loads).resolve([timeEntry({ id: 'created' }), other]))
    expect(layer.updateEntry).toHaveBeenCalledWith('other', { ended_at: '2025-12-08T09:00:00.000Z', paused_at: null, paused_seconds: 0 })
    expect(layer.deleteEntry).not.toHaveBeenCalled()
    expect(seen.state.running.map((e) => e.id)).toEqual(['created'])
  })

  it('a later press on another machine wins: the entry started here is closed at that press (and, under 30 s, discarded)', async () => {
    const { layer, loads, rows, seen } = await mountRunning(null)
    await act(async () => void (await seen.state.start('p1', '')))
    const later = timeEntry({ id: 'later', started_at: '2025-12-08T09:00:05.000Z' })
    rows.set(later.id, later)
    passTo('2025-12-08T09:00:07.000Z')
    await act(async () => settleRead(loads).resolve([later, timeEntry({ id: 'created' })]))
    expect(layer.deleteEntry).toHaveBeenCalledWith('created')
    expect(layer.updateEntry).not.toHaveBeenCalled()
    expect(seen.state.running.map((e) => e.id)).toEqual(['later'])
  })

  it('a continue counts from its press, not from the start of the entry it reopens', async () => {
    const { layer, loads, rows, seen } = await mountRunning(null)
    const other = timeEntry({ id: 'other', started_at: '2025-12-08T08:55:00.000Z' })
    rows.set(other.id, other)
    const stopped = timeEntry({ id: 'old', started_at: '2025-12-08T08:00:00.000Z', ended_at: '2025-12-08T08:30:00.000Z' })
    rows.set(stopped.id, stopped)
    await act(async () => void (await seen.state.continueEntry(stopped)))
    await act(async () => settleRead(loads).resolve([rows.get('old')!, other]))
    expect(layer.updateEntry).toHaveBeenLastCalledWith('other', expect.objectContaining({ ended_at: '2025-12-08T09:00:00.000Z' }))
    expect(seen.state.running.map((e) => e.id)).toEqual(['old'])
  })
})

describe('a timer running in another business of the user', () => {
  const bakery = { ...org('org-b'), name: 'Harbor Bakery' }
  const baking = timeEntry({ id: 'baking', org_id: 'org-b', started_at: '2025-12-08T08:18:00.000Z' })

  async function mountWithBakery(running: TimeEntry | null) {
    const fake = fakeDataLayer()
    fake.rows.set(baking.id, baking)
    const mounted = mount(org('org-a'), fake.layer, undefined, new BackendClock(), [bakery])
    const loadOf = (orgId: string) => fake.loads.find((l) => l.orgId === orgId)!.answer
    await act(async () => loadOf('org-b').resolve(baking))
    await act(async () => loadOf('org-a').resolve(running))
    return { ...fake, ...mounted }
  }

  it('is shown beside the business shown, and is the user’s timer while that business has none', async () => {
    const { seen, layer } = await mountWithBakery(null)
    expect(layer.subscribeToEntries.mock.calls.map(([orgId]) => orgId).sort()).toEqual(['org-a', 'org-b'])
    expect(seen.state.timer).toBeNull()
    expect(seen.state.elsewhere.map((e) => e.id)).toEqual(['baking'])
    expect(seen.state.userTimer?.id).toBe('baking')
  })

  it.each([
    ['stopped first when the user says so', true],
    ['left running, with nothing started, when the user keeps it', false],
  ])('a start asks "Stop the timer in Harbor Bakery and start this one?": %s', async (_name, stopIt) => {
    const { seen, layer } = await mountWithBakery(null)
    let started: Promise<TimeEntry | null> = Promise.resolve(null)
    await act(async () => void (started = seen.state.start('p1', '')))
    expect(seen.state.question?.text).toBe('Stop the timer in Harbor Bakery and start this one?')
    expect(layer.createEntry).not.toHaveBeenCalled()
    await act(async () => seen.state.question!.answer(stopIt))
    const result = await act(() => started)
    if (stopIt) {
      expect(layer.updateEntry).toHaveBeenCalledWith('baking', { ended_at: '2025-12-08T09:00:00.000Z', paused_at: null, paused_seconds: 0 })
      expect(layer.updateEntry.mock.invocationCallOrder[0]).toBeLessThan(layer.createEntry.mock.invocationCallOrder[0])
      expect(result?.id).toBe('created')
      expect(seen.state.elsewhere).toEqual([])
      expect(seen.state.userTimer?.id).toBe('created')
    } else {
      expect(result).toBeNull()
      expect(layer.updateEntry).not.toHaveBeenCalled()
      expect(layer.createEntry).not.toHaveBeenCalled()
      expect(seen.state.error).toBeNull()
      expect(seen.state.userTimer?.id).toBe('baking')
    }
    expect(seen.state.question).toBeNull()
  })

  it('is stopped by naming it, and the business shown is left alone', async () => {
    const here = timeEntry({ id: 'here', started_at: '2025-12-08T08:30:00.000Z' })
    const { seen, layer, rows } = await mountWithBakery(here)
    rows.set(here.id, here)
    await act(async () => void (await seen.state.stop(baking)))
    expect(layer.updateEntry).toHaveBeenCalledTimes(1)
    expect(layer.updateEntry).toHaveBeenCalledWith('baking', expect.objectContaining({ ended_at: '2025-12-08T09:00:00.000Z' }))
    expect(seen.state.elsewhere).toEqual([])
    expect(seen.state.timer?.id).toBe('here')
  })

  it('keeps the menu-bar title while the business shown has no timer', async () => {
    const invoke = hostInvoke()
    const fake = fakeDataLayer()
    mount(org('org-a'), fake.layer, <TrayTimerSync />, new BackendClock(), [bakery])
    await act(async () => fake.loads.find((l) => l.orgId === 'org-b')!.answer.resolve(baking))
    await act(async () => fake.loads.find((l) => l.orgId === 'org-a')!.answer.resolve(null))
    expect(invoke).toHaveBeenLastCalledWith('set_tray_timer', {
      timer: { startedAtMs: Date.parse(baking.started_at), pausedAtMs: null, pausedSeconds: 0 },
    })
  })
})

// ---- the wall clock stepped while a timer runs ----------------------------------

describe('a step of the wall clock while a timer runs', () => {
  const minute = 60_000
  const hour = 60 * minute
  type Step = ['pass' | 'jump' | 'sleep', number] | ['pause' | 'resume' | 'answer']
  const iso = (ms: number) => new Date(ms).toISOString()

  // The controller on a machine whose clocks the test moves; every write is
  // answered by the backend at true time, as `updated_at` tells the page.
  // The page's Date reads this machine's wall clock, as a wall-clock timer would.
  const follow = (machine: MachineTime) => vi.setSystemTime(machine.wall())

  async function timerOn(machine: MachineTime) {
    follow(machine)
    const clock = machine.clock()
    const fake = fakeDataLayer()
    const answered = <T,>(row: T) => {
      machine.answer(clock)
      return row
    }
    fake.layer.createEntry.mockImplementation(async (orgId: string, fields: Record<string, unknown>) => {
      const row = timeEntry({ id: 'created', org_id: orgId, ...fields, updated_at: iso(machine.real) })
      fake.rows.set(row.id, row)
      return answered(row)
    })
    fake.layer.updateEntry.mockImplementation(async (id: string, patch: Partial<TimeEntry>) => {
      const row = { ...fake.rows.get(id)!, ...patch, updated_at: iso(machine.real) }
      fake.rows.set(id, row)
      return answered(row)
    })
    fake.layer.deleteEntry.mockImplementation(async (id: string) => {
      fake.rows.delete(id)
      answered(null)
    })
    const mounted = mount(org('org-a'), fake.layer, undefined, clock)
    await act(async () => fake.loads[0].answer.resolve(null))
    return { ...fake, ...mounted, clock }
  }

  async function run(machine: MachineTime, steps: Step[]) {
    const timer = await timerOn(machine)
    await act(async () => void (await timer.seen.state.start('p1', '')))
    for (const [step, ms] of steps) {
      if (step === 'pass') machine.pass(ms!)
      else if (step === 'jump') machine.jump(ms!)
      else if (step === 'sleep') machine.sleep(ms!)
      else if (step === 'answer') machine.answer(timer.clock)
      else await act(async () => void (await timer.seen.state[step]()))
      follow(machine)
    }
    const shown = elapsedSeconds(timer.seen.state.timer!, timer.clock.now())
    await act(async () => void (await timer.seen.state.stop(timer.seen.state.timer!)))
    return { ...timer, shown, stored: timer.rows.get('created') ?? null }
  }

  // Stored times of a 40-minute timer started at 09:00:00 (true time) under each step.
  it.each<[string, number, Step[], { started_at: string; ended_at: string; paused_seconds: number }]>([
    ['set back 1 h after 10 min', 0, [['pass', 10 * minute], ['jump', -hour], ['pass', 30 * minute]],
      { started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T09:40:00.000Z', paused_seconds: 0 }],
    ['set ahead 3 h after 10 min', 0, [['pass', 10 * minute], ['jump', 3 * hour], ['pass', 30 * minute]],
      { started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T09:40:00.000Z', paused_seconds: 0 }],
    ['set back 1 h in the middle of a 10-minute pause', 0,
      [['pass', 10 * minute], ['pause'], ['pass', 5 * minute], ['jump', -hour], ['pass', 5 * minute], ['resume'], ['pass', 30 * minute]],
      { started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T09:50:00.000Z', paused_seconds: 600 }],
    ['set ahead 3 h in the middle of a 10-minute pause', 0,
      [['pass', 10 * minute], ['pause'], ['pass', 5 * minute], ['jump', 3 * hour], ['pass', 5 * minute], ['resume'], ['pass', 30 * minute]],
      { started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T09:50:00.000Z', paused_seconds: 600 }],
    ['1 h 02 min behind from the start, heard from the backend first', -(62 * minute), [['pass', 40 * minute]],
      { started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T09:40:00.000Z', paused_seconds: 0 }],
    ['asleep 20 of the 40 minutes, the backend answering after', 0, [['pass', 10 * minute], ['sleep', 20 * minute], ['pass', 10 * minute], ['answer']],
      { started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T09:40:00.000Z', paused_seconds: 0 }],
  ])('%s: shown 0:40 and stored 40 minutes', async (_name, wallError, steps, stored) => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z', wallError)
    const result = await (async () => {
      if (wallError === 0) return run(machine, steps)
      // Heard before the start: the first write already carries Tessary's time.
      const timer = await timerOn(machine)
      machine.answer(timer.clock)
      await act(async () => void (await timer.seen.state.start('p1', '')))
      machine.pass(40 * minute)
      follow(machine)
      const shown = elapsedSeconds(timer.seen.state.timer!, timer.clock.now())
      await act(async () => void (await timer.seen.state.stop(timer.seen.state.timer!)))
      return { ...timer, shown, stored: timer.rows.get('created') ?? null }
    })()
    expect(result.shown).toBe(40 * 60)
    expect(result.layer.deleteEntry).not.toHaveBeenCalled()
    expect(result.stored).toMatchObject(stored)
    expect(elapsedSeconds(result.stored!)).toBe(40 * 60)
  })

  it.each([
    ['a 40 s timer set back 15 s is kept (0:01)', 40_000, -15_000, 'kept'],
    ['a 25 s timer set ahead 10 s is discarded', 25_000, 10_000, 'discarded'],
  ])('across the 30-second line: %s', async (_name, ran, step, outcome) => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z')
    const { stored, layer } = await run(machine, [['pass', ran / 2], ['jump', step], ['pass', ran / 2]])
    if (outcome === 'kept') {
      expect(stored).toMatchObject({ started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T09:00:40.000Z' })
      expect(layer.deleteEntry).not.toHaveBeenCalled()
    } else {
      expect(stored).toBeNull()
      expect(layer.deleteEntry).toHaveBeenCalledWith('created')
    }
  })

  it('a start written before the offset was known is moved to what was measured when it stops', async () => {
    // 1 h ahead, not heard from: the start goes out on the wall clock; its answer tells the truth.
    const machine = new MachineTime('2025-12-08T09:00:00.000Z', hour)
    const { stored, shown } = await run(machine, [['pass', 40 * minute]])
    expect(shown).toBe(40 * 60)
    expect(elapsedSeconds(stored!)).toBe(40 * 60)
    // An answer's `updated_at` is read to the millisecond.
    expect(Math.abs(Date.parse(stored!.started_at) - Date.parse('2025-12-08T09:00:00.000Z'))).toBeLessThanOrEqual(1)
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
    vi.useFakeTimers({ toFake: ['Date', 'performance', 'setInterval', 'clearInterval'] })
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
    const invoke = hostInvoke()
    const { layer, loads, rows } = fakeDataLayer()
    rows.set('e1', timeEntry())
    const { seen } = mount(org('org-a'), layer, <TrayTimerSync />)
    await act(async () => loads[0].answer.resolve(timeEntry()))
    // Only the slow look at the wall clock for the host's title, no clock of the screens.
    expect(vi.getTimerCount()).toBe(1)
    act(() => void vi.advanceTimersByTime(5_000))
    expect(seen.state.nowMs).toBe(at('2025-12-08T09:00:00.000Z'))
    passTo(new Date('2025-12-08T09:10:00.000Z'))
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

  it('hidden, a step of the wall clock reaches the host within a look: the title is sent in the new clock’s terms', async () => {
    visibility = 'hidden'
    const invoke = hostInvoke()
    const { layer, loads } = fakeDataLayer()
    mount(org('org-a'), layer, <TrayTimerSync />)
    await act(async () => loads[0].answer.resolve(timeEntry()))
    // Set back an hour: the wall clock alone moves.
    vi.setSystemTime(Date.now() - 3_600_000)
    await act(async () => void vi.advanceTimersByTime(wallLookMs))
    expect(invoke).toHaveBeenLastCalledWith('set_tray_timer', {
      timer: { startedAtMs: at('2025-12-08T09:00:00.000Z') - 3_600_000, pausedAtMs: null, pausedSeconds: 0 },
    })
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
    passTo(new Date('2025-12-08T09:30:00.000Z'))
    await act(async () => seen.state.pause())
    passTo(new Date('2025-12-08T09:31:00.000Z'))
    await act(async () => seen.state.resume())
    await act(async () => void (await seen.state.stop(seen.state.timer!)))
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
