import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Organization, Profile } from '../backend/types'
import { organization } from '../testing/fixtures'
import { AppRoutes } from './AppRoutes'
import { accountRetryDelaysMs } from './SignedInGate'

// Screens settle over several renders; a busy machine needs more than the default second.
configure({ asyncUtilTimeout: 5000 })

const state = vi.hoisted(() => ({
  auth: {} as Record<string, unknown>,
  enable: vi.fn<(org: string) => Promise<void>>(),
  refresh: vi.fn<() => Promise<void>>(),
}))

vi.mock('../account/AuthProvider', () => ({ useAuth: () => state.auth }))
vi.mock('../time/TimerProvider', async () => {
  const clock = new (await import('../lib/clock')).BackendClock()
  return {
    useTimer: () => ({
      clock,
      timer: null,
      running: [],
      elsewhere: [],
      paused: false,
      nowMs: Date.now(),
      busy: false,
      error: null,
      changeToken: 0,
      clearError: () => {},
    }),
  }
})
vi.mock('../time/useTrayTimerSync', () => ({ useTrayTimerSync: () => null }))
vi.mock('../account/browserSignIn', () => ({
  beginBrowserSignIn: async () => {},
  cancelBrowserSignIn: () => {},
  completeBrowserSignIn: async () => false,
  watchSignInLinks: async () => () => {},
}))
vi.mock('../backend/records', async (original) => ({
  ...(await original<typeof import('../backend/records')>()),
  countUnreadNotifications: async () => 0,
  fetchNotifications: async () => [],
  fetchEntriesInRange: async () => [],
  enableTimeTracking: state.enable,
}))

const confirmed: Profile = { id: 'u1', full_name: 'Dana', avatar_url: null, is_email_confirmed: true }

function signedIn(org: Organization | null, extra: Record<string, unknown> = {}) {
  return {
    loading: false,
    session: { user: { id: 'u1' } },
    user: { id: 'u1', email: 'dana@tessary.test' },
    profile: confirmed,
    organizations: org ? [org] : [],
    organization: org,
    error: null,
    refreshAccount: state.refresh,
    signOut: async () => {},
    switchOrganization: () => {},
    ...extra,
  }
}

function renderAt(path: string) {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoutes />
    </MemoryRouter>,
  )
}

beforeEach(() => {
  state.enable.mockReset().mockResolvedValue(undefined)
  state.refresh.mockReset().mockResolvedValue(undefined)
})

const closed = organization({ archived_at: '2025-06-01T00:00:00.000Z', module_time_tracking: false })
const trackingOff = organization({ module_time_tracking: false })

describe('what the popover shows, in gate order', () => {
  it.each([
    {
      title: 'loading',
      path: '/',
      auth: { ...signedIn(organization()), loading: true },
      shows: 'Loading',
      frame: false,
    },
    {
      title: 'no session',
      path: '/',
      auth: { ...signedIn(organization()), session: null },
      shows: 'Welcome back',
      frame: false,
    },
    {
      title: 'unconfirmed profile',
      path: '/account',
      auth: signedIn(organization(), { profile: { ...confirmed, is_email_confirmed: null } }),
      shows: 'Welcome back',
      frame: false,
    },
    { title: 'no business', path: '/', auth: signedIn(null), shows: 'Set up your business first', frame: false },
    {
      title: 'nothing loaded after a failed first load (not "unconfirmed")',
      path: '/',
      auth: signedIn(null, { profile: null, error: 'Internal Server Error' }),
      shows: "Couldn't load your business",
      frame: false,
    },
    {
      title: 'no business after a failed load',
      path: '/',
      auth: signedIn(null, { error: 'JWT expired' }),
      shows: "Couldn't load your business",
      frame: false,
    },
    {
      title: 'closed before tracking off',
      path: '/',
      auth: signedIn(closed),
      shows: 'Business is closed',
      frame: true,
    },
    {
      title: 'closed business on the editor',
      path: '/entries/new',
      auth: signedIn(closed),
      shows: 'Business is closed',
      frame: true,
    },
    { title: 'tracking off', path: '/', auth: signedIn(trackingOff), shows: 'Time tracking is off', frame: true },
    {
      title: 'notifications skip the business gates',
      path: '/notifications',
      auth: signedIn(closed),
      shows: "You're all caught up.",
      frame: true,
    },
    {
      title: 'account skips the business gates',
      path: '/account',
      auth: signedIn(trackingOff),
      shows: 'Sign out',
      frame: true,
    },
    {
      title: 'unknown path lands on the day',
      path: '/nowhere',
      auth: signedIn(organization()),
      shows: 'Total',
      frame: true,
    },
    { title: 'ready', path: '/', auth: signedIn(organization()), shows: 'No time tracked on this day.', frame: true },
  ])('$title', async ({ path, auth, shows, frame }) => {
    state.auth = auth
    renderAt(path)
    expect(await screen.findByText(shows)).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Account' }) !== null).toBe(frame)
  })

  it('offers the switch hint only with two or more businesses', async () => {
    state.auth = signedIn(closed, { organizations: [closed, organization({ id: 'org2', name: 'Other' })] })
    renderAt('/')
    expect(await screen.findByText('Or switch to another business from your avatar.')).toBeInTheDocument()
    expect(
      screen.getByText(/^Studio North is closed and read-only, so time can't be tracked for it\./),
    ).toBeInTheDocument()
  })
})

describe('turning time tracking on', () => {
  it('shows the backend message and re-enables the button on failure', async () => {
    state.auth = signedIn(trackingOff)
    let fail!: (reason: Error) => void
    state.enable.mockReturnValueOnce(new Promise((_, reject) => (fail = reject)))
    renderAt('/')
    await userEvent.click(await screen.findByRole('button', { name: 'Turn on time tracking' }))
    expect(screen.getByRole('button', { name: 'Turning on…' })).toBeDisabled()
    fail(new Error('permission denied for table organizations'))
    expect(await screen.findByRole('alert')).toHaveTextContent('permission denied for table organizations')
    expect(screen.getByRole('button', { name: 'Turn on time tracking' })).toBeEnabled()
    expect(state.refresh).not.toHaveBeenCalled()
  })

  it('enables the module for the business and reloads the account', async () => {
    state.auth = signedIn(trackingOff)
    renderAt('/')
    await userEvent.click(await screen.findByRole('button', { name: 'Turn on time tracking' }))
    await waitFor(() => expect(state.refresh).toHaveBeenCalledTimes(1))
    expect(state.enable).toHaveBeenCalledWith('org1')
  })
})

describe('signing out', () => {
  it('clears the menu-bar title at once', async () => {
    const invoke = vi.fn(async () => null)
    window.__TESSARY_IPC__ = { hosted: true, invoke, dispatch: () => {}, listeners: {} }
    try {
      state.auth = { ...signedIn(organization()), session: null }
      renderAt('/account')
      await waitFor(() => expect(invoke).toHaveBeenCalledWith('set_tray_timer', { timer: null }))
    } finally {
      delete window.__TESSARY_IPC__
    }
  })
})

describe("Couldn't load your business", () => {
  it('offers Try again, tries by itself a little later each time, and at once when the network is back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      state.auth = signedIn(null, { profile: null, error: 'Internal Server Error' })
      renderAt('/')
      expect(screen.getByRole('heading', { name: "Couldn't load your business" })).toBeInTheDocument()
      const tries = () => state.refresh.mock.calls.length
      await act(() => vi.advanceTimersByTimeAsync(accountRetryDelaysMs[0] - 1))
      expect(tries()).toBe(0)
      await act(() => vi.advanceTimersByTimeAsync(1))
      expect(tries()).toBe(1)
      await act(() => vi.advanceTimersByTimeAsync(accountRetryDelaysMs[1] - 1))
      expect(tries()).toBe(1)
      await act(() => vi.advanceTimersByTimeAsync(1))
      expect(tries()).toBe(2)
      await act(async () => void window.dispatchEvent(new Event('online')))
      expect(tries()).toBe(3)
      await act(async () => void fireEvent.click(screen.getByRole('button', { name: 'Try again' })))
      expect(tries()).toBe(4)
    } finally {
      vi.useRealTimers()
    }
  })

  it('a business not set up yet is not tried again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    try {
      state.auth = signedIn(null)
      renderAt('/')
      await act(() => vi.advanceTimersByTimeAsync(120_000))
      expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull()
      expect(state.refresh).not.toHaveBeenCalled()
    } finally {
      vi.useRealTimers()
    }
  })
})
