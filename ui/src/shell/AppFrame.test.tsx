import { configure, act, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter, Route, Routes, useLocation } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { BackendClock } from '../lib/clock'
import { MachineTime } from '../testing/machineTime'
import { organization } from '../testing/fixtures'
import { AppFrame } from './AppFrame'
import { UnreadNotificationsProvider } from './UnreadNotifications'

// Screens settle over several renders; a busy machine needs more than the default second.
configure({ asyncUtilTimeout: 5000 })

const state = vi.hoisted(() => ({
  timerError: null as string | null,
  syncError: null as string | null,
  accountError: null as string | null,
  clearError: (() => {}) as () => void,
  count: (async () => 0) as (org: string) => Promise<number>,
  invoke: (async () => undefined) as (cmd: string) => Promise<unknown>,
  hosted: false,
  clock: null as unknown as BackendClock,
}))

vi.mock('../account/AuthProvider', () => ({
  useAuth: () => ({
    user: { email: 'demo@tessary.test' },
    profile: { full_name: 'Dana Demo', avatar_url: null },
    organization: organization(),
    organizations: [organization()],
    error: state.accountError,
  }),
}))
vi.mock('../time/TimerProvider', () => ({
  useTimer: () => ({ error: state.timerError, clearError: state.clearError, clock: state.clock }),
}))
// The away prompt has tests of its own.
vi.mock('../away/AwayPrompt', () => ({ AwayPrompt: () => null }))
vi.mock('../time/useTrayTimerSync', () => ({ useTrayTimerSync: () => state.syncError }))
vi.mock('../backend/records', () => ({
  countUnreadNotifications: (org: string) => state.count(org),
  notificationLimit: 30,
}))
vi.mock('../backend/liveFeed', () => ({ subscribeToNotifications: () => () => {} }))
vi.mock('../lib/bridge', () => ({
  invokeHost: (cmd: string) => state.invoke(cmd),
  openExternal: async () => {},
  insideDesktopShell: () => state.hosted,
  hostLog: async () => {},
}))

function Where() {
  return <p data-testid="where">{useLocation().pathname}</p>
}

// The frame as the signed-in gate draws it, with the unread count it shares.
function FramedApp() {
  return (
    <UnreadNotificationsProvider>
      <AppFrame />
    </UnreadNotificationsProvider>
  )
}

function renderFrame(path = '/', history: string[] = [path]) {
  return render(
    <MemoryRouter initialEntries={history} initialIndex={history.length - 1}>
      <Routes>
        <Route element={<FramedApp />}>
          <Route path="*" element={<Where />} />
        </Route>
      </Routes>
    </MemoryRouter>,
  )
}

beforeEach(() => {
  state.timerError = null
  state.syncError = null
  state.accountError = null
  state.clearError = vi.fn()
  state.count = async () => 0
  state.invoke = vi.fn(async () => undefined)
  state.hosted = false
  state.clock = new BackendClock()
})

describe('error banner', () => {
  it.each([
    // failed count, timer error, sync error, account error, shown text
    [null, null, null, null, null],
    [null, null, 'Couldn’t sync', null, 'Couldn’t sync'],
    [null, 'Timer broke', 'Couldn’t sync', null, 'Timer broke'],
    // A failed count never covers the timer's error (a failed start must show).
    ['Count failed', 'Timer broke', 'Couldn’t sync', null, 'Timer broke'],
    ['Count failed', null, 'Couldn’t sync', null, 'Count failed'],
    // The account's failure (say a renewal in an Auth outage) shows in the frame, below the timer's.
    [null, null, 'Couldn’t sync', 'Service Unavailable', 'Service Unavailable'],
    ['Count failed', null, null, 'Service Unavailable', 'Service Unavailable'],
    [null, 'Timer broke', null, 'Service Unavailable', 'Timer broke'],
  ])('count %j, timer %j, sync %j, account %j → %j', async (own, timerError, syncError, accountError, shown) => {
    state.timerError = timerError
    state.syncError = syncError
    state.accountError = accountError
    if (own) state.count = async () => Promise.reject(new Error(own))
    renderFrame()
    // The banner may first show a lower-ranked text until the count's failure arrives.
    if (shown) await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent(shown))
    else {
      await act(async () => {})
      expect(screen.queryByRole('alert')).toBeNull()
    }
  })

  it('dismiss clears the own error and the timer error, while the sync text stays', async () => {
    state.count = async () => Promise.reject(new Error('Count failed'))
    state.syncError = 'Menu bar failed'
    renderFrame()
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Count failed'))
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect(state.clearError).toHaveBeenCalledTimes(1)
    expect(screen.getByRole('alert')).toHaveTextContent('Menu bar failed')
  })

  it('dismiss hides the account’s error until another one comes', async () => {
    state.accountError = 'Service Unavailable'
    const { rerender } = renderFrame()
    expect(screen.getByRole('alert')).toHaveTextContent('Service Unavailable')
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect(screen.queryByRole('alert')).toBeNull()
    state.accountError = 'Failed to fetch'
    rerender(
      <MemoryRouter>
        <Routes>
          <Route element={<FramedApp />}>
            <Route path="*" element={<Where />} />
          </Route>
        </Routes>
      </MemoryRouter>,
    )
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to fetch')
  })
})

describe('keys', () => {
  it('Escape on "/" hides the popover and stays', async () => {
    renderFrame('/')
    await userEvent.keyboard('{Escape}')
    expect(state.invoke).toHaveBeenCalledWith('hide_popover')
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/)
  })

  it('Escape elsewhere goes back one step without calling the host', async () => {
    renderFrame('/notifications', ['/', '/notifications'])
    await userEvent.keyboard('{Escape}')
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/)
    expect(state.invoke).not.toHaveBeenCalled()
  })

  it.each(['q', 'Q'])('Meta+%s quits with the default action prevented', async (key) => {
    renderFrame('/account')
    const event = new KeyboardEvent('keydown', { key, metaKey: true, cancelable: true })
    act(() => {
      window.dispatchEvent(event)
    })
    expect(event.defaultPrevented).toBe(true)
    expect(state.invoke).toHaveBeenCalledWith('quit_app')
  })

  it('a failing host command shows in the banner in its text form', async () => {
    state.invoke = async () => Promise.reject(new Error('Command hide_popover not allowed by ACL'))
    renderFrame('/')
    await userEvent.keyboard('{Escape}')
    expect(await screen.findByRole('alert')).toHaveTextContent('Error: Command hide_popover not allowed by ACL')
  })
})

describe('header', () => {
  it('the account button toggles the account screen and is pressed there', async () => {
    renderFrame('/')
    const account = screen.getByRole('button', { name: 'Account' })
    expect(account).toHaveAttribute('aria-pressed', 'false')
    await userEvent.click(account)
    expect(screen.getByTestId('where')).toHaveTextContent('/account')
    expect(account).toHaveAttribute('aria-pressed', 'true')
    await userEvent.click(account)
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/))
  })
})

describe('update banner', () => {
  it('sits between the header and the error banner; a failed restart shows in the error banner', async () => {
    state.hosted = true
    state.invoke = async (cmd) => {
      if (cmd === 'updater.check') return { rid: 3, currentVersion: '1.1.0', version: '2.0.1', rawJson: {} }
      if (cmd === 'process.restart') throw new Error('failed to restart app: No such file or directory')
      return null
    }
    state.syncError = 'Couldn’t sync'
    renderFrame()
    const banner = await screen.findByRole('status')
    expect(banner).toHaveTextContent('Version 2.0.1 is ready.')
    const header = screen.getByRole('banner')
    const alert = screen.getByRole('alert')
    expect(header.compareDocumentPosition(banner) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    expect(banner.compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()

    await userEvent.click(screen.getByRole('button', { name: 'Restart to update' }))
    await waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent('Error: failed to restart app: No such file or directory'),
    )
    expect(screen.getByRole('status')).toHaveTextContent('Version 2.0.1 is ready.')
  })
})

it("tells of this machine's clock once the backend says it is a minute or more off, and follows a step of it", async () => {
  const machine = new MachineTime('2025-12-08T09:00:00.000Z', -(62 * 60_000))
  state.clock = machine.clock()
  render(
    <MemoryRouter>
      <FramedApp />
    </MemoryRouter>,
  )
  expect(screen.queryByText(/This computer's clock/)).toBeNull()
  await act(async () => machine.answer(state.clock))
  expect(screen.getByRole('status')).toHaveTextContent("This computer's clock is 1 h 02 min behind; times are saved by Tessary's clock.")
  // Set right by hand: the line goes with the next look at the clock.
  machine.jump(62 * 60_000)
  await act(async () => void state.clock.now())
  expect(screen.queryByText(/This computer's clock/)).toBeNull()
})
