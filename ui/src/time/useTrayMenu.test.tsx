import { act, render } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { User } from '@supabase/supabase-js'
import { AuthContext, type AuthState } from '../account/AuthProvider'
import type { Organization, TimeEntry } from '../backend/types'
import { BackendClock } from '../lib/clock'
import { TimerProvider, useTimer, type TimerDataLayer, type TimerState } from './TimerProvider'
import { TIMER_ACTION_EVENT, timerActionOf, trayMenuOf, useTrayMenu } from './useTrayMenu'

function org(moduleTimeTracking: boolean | null = true): Organization {
  return { id: 'org-a', owner_id: 'u1', name: 'A', logo_url: null, archived_at: null, module_time_tracking: moduleTimeTracking }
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
    project: { id: 'p1', name: 'Website redesign', client: null },
    ...fields,
  }
}

function authWith(signedIn: boolean, organization: Organization | null): AuthState {
  return {
    loading: false,
    session: null,
    user: signedIn ? ({ id: 'u1' } as User) : null,
    profile: null,
    organizations: organization ? [organization] : [],
    organization,
    switchOrganization: () => {},
    refreshAccount: async () => {},
    error: null,
    signOut: async () => {},
  }
}

// The host as the page sees it: records every call, answers event.listen, and
// lets the test send events.
function fakeHost() {
  const calls: { cmd: string; args: unknown }[] = []
  const ipc = {
    hosted: true,
    listeners: {} as Record<string, ((payload: unknown) => void)[] | undefined>,
    invoke: vi.fn(async (cmd: string, args: unknown) => {
      calls.push({ cmd, args })
      return cmd === 'event.listen' ? 7 : null
    }),
    dispatch(event: string, payload: unknown) {
      for (const listener of ipc.listeners[event] ?? []) listener(payload)
    },
  }
  window.__TESSARY_IPC__ = ipc
  const menus = () => calls.filter((call) => call.cmd === 'set_tray_menu').map((call) => (call.args as { menu: unknown }).menu)
  return { ipc, calls, menus }
}

function dataLayer(running: TimeEntry | null) {
  const rows = new Map<string, TimeEntry>()
  if (running) rows.set(running.id, running)
  return {
    fetchRunningEntries: vi.fn(async () => (running ? [running] : [])),
    createEntry: vi.fn(),
    updateEntry: vi.fn(async (id: string, patch: Partial<TimeEntry>) => {
      const row = { ...(rows.get(id) ?? timeEntry({ id })), ...patch }
      rows.set(id, row)
      return row
    }),
    deleteEntry: vi.fn(async () => {}),
    subscribeToEntries: vi.fn(() => () => {}),
  }
}

async function mount(options: {
  signedIn?: boolean
  organization?: Organization | null
  running?: TimeEntry | null
  last?: TimeEntry | null
}) {
  const layer = dataLayer(options.running ?? null)
  const fetchLast = vi.fn(async () => options.last ?? null)
  const seen = {} as { state: TimerState }
  function Probe() {
    useTrayMenu(fetchLast)
    seen.state = useTimer()
    return null
  }
  const auth = authWith(options.signedIn ?? true, options.organization === undefined ? org() : options.organization)
  const view = render(
    <AuthContext.Provider value={auth}>
      <TimerProvider dataLayer={layer as unknown as TimerDataLayer} clock={new BackendClock()}>
        <Probe />
      </TimerProvider>
    </AuthContext.Provider>,
  )
  await act(async () => {})
  return { layer, fetchLast, seen, view }
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date', 'performance'], now: new Date('2025-12-08T10:05:00.000Z') })
})
afterEach(() => {
  vi.useRealTimers()
  delete window.__TESSARY_IPC__
})

describe('the menu state', () => {
  const stopped = timeEntry({ id: 'last', ended_at: '2025-12-08T09:30:00.000Z', description: 'Call' })
  it.each([
    ['signed out or no usable business', false, null, false, null, null],
    ['running', true, timeEntry(), false, stopped, { timer: 'running', entry: 'Website redesign' }],
    ['paused', true, timeEntry({ paused_at: '2025-12-08T10:00:00.000Z' }), true, null, { timer: 'paused', entry: 'Website redesign' }],
    ['idle with a last entry', true, null, false, stopped, { timer: 'idle', continueEntry: 'Website redesign' }],
    ['idle with nothing to continue', true, null, false, null, { timer: 'idle', continueEntry: null }],
    [
      'an entry without a project goes by its description',
      true,
      timeEntry({ project: null, description: '  Standup ' }),
      false,
      null,
      { timer: 'running', entry: 'Standup' },
    ],
  ])('%s', (_name, usable, timer, paused, last, expected) => {
    expect(trayMenuOf(usable, timer, paused, last)).toEqual(expected)
  })

  it('says "offline" while changes wait for the backend, whatever the timer does', () => {
    expect(trayMenuOf(true, timeEntry(), false, null, true)).toEqual({ timer: 'running', entry: 'Website redesign', offline: true })
    expect(trayMenuOf(true, null, false, null, true)).toEqual({ timer: 'idle', continueEntry: null, offline: true })
    expect(trayMenuOf(false, null, false, null, true)).toBeNull()
  })

  it('reads only known actions from an event', () => {
    expect(timerActionOf({ action: 'stop' })).toBe('stop')
    for (const payload of [null, 'stop', { action: 'quit' }, { action: 1 }, {}]) expect(timerActionOf(payload)).toBeNull()
  })

  it('tells the host the running timer, and once more only when it changes', async () => {
    const host = fakeHost()
    const { seen } = await mount({ running: timeEntry() })
    expect(host.menus().at(-1)).toEqual({ timer: 'running', entry: 'Website redesign' })
    const sent = host.menus().length
    await act(async () => {
      await seen.state.pause()
    })
    expect(host.menus().at(-1)).toEqual({ timer: 'paused', entry: 'Website redesign' })
    expect(host.menus().length).toBe(sent + 1)
  })

  it('offers to continue the last entry while idle', async () => {
    const host = fakeHost()
    const last = timeEntry({ id: 'last', ended_at: '2025-12-08T09:30:00.000Z' })
    const { fetchLast } = await mount({ last })
    expect(fetchLast).toHaveBeenCalledWith('org-a')
    expect(host.menus().at(-1)).toEqual({ timer: 'idle', continueEntry: 'Website redesign' })
  })

  it.each([
    ['signed out', false, org()],
    ['without a business', true, null],
    ['with time tracking off', true, org(false)],
  ])('sends no quick actions %s', async (_name, signedIn, organization) => {
    const host = fakeHost()
    const { fetchLast } = await mount({ signedIn, organization })
    expect(host.menus()).toEqual([null])
    expect(fetchLast).not.toHaveBeenCalled()
  })
})

describe('choices from the menu', () => {
  it('Stop runs the controller: the entry ends and the host hears of it', async () => {
    const host = fakeHost()
    const running = timeEntry({ started_at: '2025-12-08T09:00:00.000Z' })
    const { layer, seen } = await mount({ running })
    expect(host.calls).toContainEqual({ cmd: 'event.listen', args: { event: TIMER_ACTION_EVENT, handler: expect.any(Number) } })
    await act(async () => host.ipc.dispatch(TIMER_ACTION_EVENT, { action: 'stop' }))
    expect(layer.updateEntry).toHaveBeenCalledWith('e1', {
      ended_at: '2025-12-08T10:05:00.000Z',
      paused_at: null,
      paused_seconds: 0,
    })
    expect(seen.state.timer).toBeNull()
    expect(host.menus().at(-1)).toEqual({ timer: 'idle', continueEntry: null })
  })

  it('Stop after 30 seconds or less discards the entry, as the button does', async () => {
    fakeHost()
    const { layer, seen } = await mount({ running: timeEntry({ started_at: '2025-12-08T10:04:30.000Z' }) })
    await act(async () => window.__TESSARY_IPC__!.dispatch(TIMER_ACTION_EVENT, { action: 'stop' }))
    expect(layer.deleteEntry).toHaveBeenCalledWith('e1')
    expect(layer.updateEntry).not.toHaveBeenCalled()
    expect(seen.state.timer).toBeNull()
  })

  it('Pause, Resume and Continue go through the controller; a failure reaches its error', async () => {
    const host = fakeHost()
    const last = timeEntry({ id: 'last', ended_at: '2025-12-08T10:00:00.000Z' })
    const { layer, seen } = await mount({ last })
    await act(async () => host.ipc.dispatch(TIMER_ACTION_EVENT, { action: 'continue' }))
    expect(layer.updateEntry).toHaveBeenLastCalledWith('last', { ended_at: null, paused_at: null, paused_seconds: 300 })
    expect(seen.state.timer?.id).toBe('last')

    await act(async () => host.ipc.dispatch(TIMER_ACTION_EVENT, { action: 'pause' }))
    expect(seen.state.paused).toBe(true)
    layer.updateEntry.mockRejectedValueOnce(new Error('permission denied'))
    await act(async () => host.ipc.dispatch(TIMER_ACTION_EVENT, { action: 'resume' }))
    expect(seen.state.error).toBe('permission denied')
    expect(seen.state.paused).toBe(true)
  })

  it('ignores unknown actions and Continue with nothing to continue', async () => {
    const host = fakeHost()
    const { layer } = await mount({})
    await act(async () => {
      host.ipc.dispatch(TIMER_ACTION_EVENT, { action: 'continue' })
      host.ipc.dispatch(TIMER_ACTION_EVENT, { action: 'explode' })
    })
    expect(layer.updateEntry).not.toHaveBeenCalled()
  })

  it('stops listening when unmounted', async () => {
    const host = fakeHost()
    const { view } = await mount({})
    view.unmount()
    await act(async () => {})
    expect(host.calls).toContainEqual({ cmd: 'event.unlisten', args: { event: TIMER_ACTION_EVENT, eventId: 7 } })
    expect(host.ipc.listeners[TIMER_ACTION_EVENT]).toEqual([])
  })
})
