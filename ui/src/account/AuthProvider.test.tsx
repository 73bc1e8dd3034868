import { act, render, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Organization, Profile } from '../backend/types'

type Watcher = (event: string, session: unknown) => void
const { auth, records } = vi.hoisted(() => ({
  auth: {
    storageKey: 'sb-test-auth-token',
    getSession: vi.fn(),
    onAuthStateChange: vi.fn(),
    signOut: vi.fn(),
    _removeSession: vi.fn(),
  },
  records: { fetchProfile: vi.fn(), fetchOrganizations: vi.fn() },
}))
vi.mock('../backend/client', () => ({ supabase: { auth } }))
vi.mock('../backend/records', () => ({
  fetchProfile: (...args: unknown[]) => records.fetchProfile(...args),
  fetchOrganizations: (...args: unknown[]) => records.fetchOrganizations(...args),
}))

import {
  activeOrgStorageKey,
  AuthProvider,
  loadAccount,
  pickActiveOrg,
  readActiveOrg,
  useAuth,
  writeActiveOrg,
  type AuthState,
} from './AuthProvider'
import { cacheAccount } from '../offline/accountCache'

const org = (id: string): Organization => ({
  id, owner_id: 'u1', name: id, logo_url: null, archived_at: null, module_time_tracking: null,
})
const profile = (id: string): Profile => ({ id, full_name: id, avatar_url: null, is_email_confirmed: true })
const session = (userId: string) => ({ access_token: 't', user: { id: userId, email: `${userId}@x.test` } })

let watchers: Watcher[]
beforeEach(() => {
  localStorage.clear()
  watchers = []
  auth.getSession.mockReset()
  auth.onAuthStateChange.mockReset().mockImplementation((watcher: Watcher) => {
    watchers.push(watcher)
    return { data: { subscription: { unsubscribe: vi.fn() } } }
  })
  auth.signOut.mockReset()
  auth._removeSession.mockReset()
  records.fetchProfile.mockReset().mockImplementation(async (id: string) => profile(id))
  records.fetchOrganizations.mockReset().mockResolvedValue([org('o1'), org('o2')])
})
afterEach(() => vi.useRealTimers())

it.each([
  [[org('a'), org('b')], 'b', 'b'],
  [[org('a'), org('b')], 'gone', 'a'],
  [[org('a'), org('b')], null, 'a'],
  [[], 'a', null],
])('pickActiveOrg(%j, %j) = %j', (orgs, remembered, expected) => {
  expect(pickActiveOrg(orgs, remembered)).toBe(expected)
})

describe('remembered business', () => {
  it('is kept per user under "tessary.activeOrg." + id', () => {
    writeActiveOrg('u1', 'o2')
    expect(localStorage.getItem('tessary.activeOrg.u1')).toBe('o2')
    expect(activeOrgStorageKey('u9')).toBe('tessary.activeOrg.u9')
    expect(readActiveOrg('u1')).toBe('o2')
    expect(readActiveOrg('u2')).toBeNull()
    writeActiveOrg('u1', null)
    expect(localStorage.getItem('tessary.activeOrg.u1')).toBeNull()
  })

  it('storage failures are silent', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    expect(readActiveOrg('u1')).toBeNull()
    expect(() => writeActiveOrg('u1', 'o1')).not.toThrow()
  })
})

describe('loadAccount', () => {
  beforeEach(() => auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null }))

  it.each([
    ['a remembered business still listed stays', 'o2', [org('o1'), org('o2')], 'o2'],
    ['a remembered business that is gone is replaced by the oldest', 'gone', [org('o1'), org('o2')], 'o1'],
    ['no business removes the entry', 'o1', [], null],
  ])('%s', async (_name, remembered, orgs, active) => {
    localStorage.setItem('tessary.activeOrg.u1', remembered)
    records.fetchOrganizations.mockResolvedValue(orgs)
    const loaded = await loadAccount('u1')
    expect(loaded.activeOrgId).toBe(active)
    expect(localStorage.getItem('tessary.activeOrg.u1')).toBe(active)
  })

  it('raises the message of a failed read', async () => {
    records.fetchProfile.mockRejectedValue(new Error('permission denied for table profiles'))
    await expect(loadAccount('u1')).rejects.toThrow('permission denied for table profiles')
  })

  it.each([
    ['a renewal that fails', { data: { session: null }, error: { message: 'Service Unavailable' } }, 'Service Unavailable'],
    ['a session of another user', { data: { session: session('u2') }, error: null }, 'You are no longer signed in as this user.'],
  ])('without a valid token (%s) reads nothing and keeps the remembered business', async (_case, answer, message) => {
    localStorage.setItem('tessary.activeOrg.u1', 'o2')
    auth.getSession.mockResolvedValue(answer)
    await expect(loadAccount('u1')).rejects.toThrow(message)
    expect(records.fetchOrganizations).not.toHaveBeenCalled()
    expect(localStorage.getItem('tessary.activeOrg.u1')).toBe('o2')
  })
})

describe('AuthProvider', () => {
  function mount() {
    const seen = {} as { state: AuthState }
    function Probe() {
      seen.state = useAuth()
      return null
    }
    const view = render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
    )
    return { seen, ...view }
  }

  it('loads the stored session’s account and picks the active business', async () => {
    auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null })
    localStorage.setItem('tessary.activeOrg.u1', 'o2')
    const { seen } = mount()
    expect(seen.state.loading).toBe(true)
    await waitFor(() => expect(seen.state.loading).toBe(false))
    expect(seen.state.user?.id).toBe('u1')
    expect(seen.state.profile?.id).toBe('u1')
    expect(seen.state.organization?.id).toBe('o2')
    expect(seen.state.error).toBeNull()
  })

  it('shows a refused renewal’s message and counts as signed out (the client dropped the session)', async () => {
    auth.getSession.mockResolvedValue({ data: { session: null }, error: { message: 'Invalid Refresh Token: Already Used' } })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.loading).toBe(false))
    expect(seen.state.session).toBeNull()
    expect(seen.state.error).toBe('Invalid Refresh Token: Already Used')
    expect(records.fetchProfile).not.toHaveBeenCalled()
  })

  it('in an Auth outage at start stays signed in with the message, and loads once a renewal succeeds', async () => {
    localStorage.setItem('sb-test-auth-token', JSON.stringify(session('u1')))
    localStorage.setItem('tessary.activeOrg.u1', 'o2')
    auth.getSession.mockResolvedValue({ data: { session: null }, error: { message: 'Service Unavailable' } })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.loading).toBe(false))
    expect(seen.state.session?.user.id).toBe('u1')
    expect(seen.state.error).toBe('Service Unavailable')
    expect(records.fetchOrganizations).not.toHaveBeenCalled()
    expect(localStorage.getItem('tessary.activeOrg.u1')).toBe('o2')

    auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null })
    act(() => watchers[0]('TOKEN_REFRESHED', session('u1')))
    await waitFor(() => expect(seen.state.organization?.id).toBe('o2'))
    expect(seen.state.error).toBeNull()
    expect(records.fetchOrganizations).toHaveBeenCalledTimes(1)
  })

  it('while a renewal goes unanswered, opens after two seconds on the account kept here, then loads once it answers', async () => {
    await cacheAccount('u-kept', { profile: profile('u-kept'), organizations: [org('o1'), org('o2')] })
    localStorage.setItem('sb-test-auth-token', JSON.stringify(session('u-kept')))
    localStorage.setItem('tessary.activeOrg.u-kept', 'o2')
    let answer!: (value: unknown) => void
    auth.getSession.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { seen } = mount()
    await act(() => vi.advanceTimersByTimeAsync(1_900))
    expect(seen.state.loading).toBe(true)
    await act(() => vi.advanceTimersByTimeAsync(200))
    await vi.waitFor(() => expect(seen.state.loading).toBe(false))
    expect(seen.state).toMatchObject({ user: { id: 'u-kept' }, organization: { id: 'o2' }, error: null })
    expect(records.fetchOrganizations).not.toHaveBeenCalled()

    await act(async () => answer({ data: { session: session('u-kept') }, error: null }))
    await vi.waitFor(() => expect(records.fetchOrganizations).toHaveBeenCalledTimes(1))
    expect(seen.state.organization?.id).toBe('o2')
  })

  it('a failed load keeps the previous account and exposes the message; the next load clears it', async () => {
    auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.organization?.id).toBe('o1'))
    records.fetchOrganizations.mockRejectedValueOnce(new Error('TypeError: Failed to fetch'))
    await act(async () => seen.state.refreshAccount())
    expect(seen.state.error).toBe('TypeError: Failed to fetch')
    expect(seen.state.organizations.map((o) => o.id)).toEqual(['o1', 'o2'])
    await act(async () => seen.state.refreshAccount())
    expect(seen.state.error).toBeNull()
  })

  it('loads anew only when the session’s user changes', async () => {
    auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.loading).toBe(false))
    expect(records.fetchOrganizations).toHaveBeenCalledTimes(1)

    act(() => watchers[0]('TOKEN_REFRESHED', session('u1')))
    expect(seen.state.loading).toBe(false)
    await act(async () => {})
    expect(records.fetchOrganizations).toHaveBeenCalledTimes(1)

    act(() => watchers[0]('SIGNED_OUT', null))
    expect(seen.state.loading).toBe(true)
    await waitFor(() => expect(seen.state.loading).toBe(false))
    expect(seen.state.organizations).toEqual([])
    expect(seen.state.organization).toBeNull()
    expect(seen.state.profile).toBeNull()

    auth.getSession.mockResolvedValue({ data: { session: session('u2') }, error: null })
    act(() => watchers[0]('SIGNED_IN', session('u2')))
    await waitFor(() => expect(seen.state.profile?.id).toBe('u2'))
    expect(seen.state.loading).toBe(false)
  })

  it('switchOrganization takes a listed business and remembers it; an unknown one does nothing', async () => {
    auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.organization?.id).toBe('o1'))
    act(() => seen.state.switchOrganization('nope'))
    expect(seen.state.organization?.id).toBe('o1')
    expect(localStorage.getItem('tessary.activeOrg.u1')).toBe('o1')
    act(() => seen.state.switchOrganization('o2'))
    expect(seen.state.organization?.id).toBe('o2')
    expect(localStorage.getItem('tessary.activeOrg.u1')).toBe('o2')
  })

  it('re-reads the account on window focus; the later-finishing of two loads wins', async () => {
    auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.loading).toBe(false))
    let finishFirst!: (orgs: Organization[]) => void
    records.fetchOrganizations
      .mockImplementationOnce(() => new Promise((resolve) => (finishFirst = resolve)))
      .mockResolvedValueOnce([org('second')])
    act(() => window.dispatchEvent(new Event('focus')))
    act(() => window.dispatchEvent(new Event('focus')))
    await waitFor(() => expect(seen.state.organization?.id).toBe('second'))
    await act(async () => finishFirst([org('first')]))
    expect(seen.state.organization?.id).toBe('first')
    expect(seen.state.loading).toBe(false)
  })

  it('signOut raises the logout’s message after dropping the local session', async () => {
    auth.getSession.mockResolvedValue({ data: { session: session('u1') }, error: null })
    auth.signOut.mockResolvedValue({ error: { message: 'Failed to fetch' } })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.loading).toBe(false))
    await expect(seen.state.signOut()).rejects.toThrow('Failed to fetch')
    expect(auth._removeSession).toHaveBeenCalledTimes(1)
  })

  it('signOut stops with the session error and keeps the session when fetching it fails', async () => {
    auth.getSession.mockResolvedValueOnce({ data: { session: session('u1') }, error: null })
    const { seen } = mount()
    await waitFor(() => expect(seen.state.loading).toBe(false))
    auth.getSession.mockResolvedValue({ data: { session: null }, error: { message: 'Failed to fetch' } })
    await expect(seen.state.signOut()).rejects.toThrow('Failed to fetch')
    expect(auth.signOut).not.toHaveBeenCalled()
    expect(auth._removeSession).not.toHaveBeenCalled()
  })

  it('useAuth outside the provider is a programming error', () => {
    function Lonely() {
      useAuth()
      return null
    }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(() => render(<Lonely />)).toThrow('useAuth must be used within an AuthProvider')
  })
})
