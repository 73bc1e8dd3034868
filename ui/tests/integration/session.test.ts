import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import { supabase } from '../../src/backend/client'
import { fetchOrganizations, fetchProfile, updateEntry } from '../../src/backend/records'
import { signOutOfBackend } from '../../src/backend/session'
import { backendPublishableKey } from '../../src/lib/settings'
import { faults, mark, network, requestsSince, setStoredExpiry, signIn, storageKey, storedSession } from './support'

const nowSeconds = () => Math.floor(Date.now() / 1000)
const events: { event: string; userId: string | null }[] = []

beforeAll(async () => {
  // Renewals in these tests come only from requests, not from the 30-second ticks.
  await supabase.auth.stopAutoRefresh()
  supabase.auth.onAuthStateChange((event, session) => {
    events.push({ event, userId: session?.user.id ?? null })
  })
})
beforeEach(() => {
  events.length = 0
})
afterEach(async () => {
  network.down = false
  await faults(null)
})

describe('stored session', () => {
  it('is kept whole under "sb-127-auth-token" after sign-in', async () => {
    const session = await signIn()
    const stored = storedSession()!
    expect(stored).toMatchObject({
      access_token: session.access_token,
      refresh_token: session.refresh_token,
      token_type: 'bearer',
      user: { id: session.user.id, email: 'demo@tessary.test' },
    })
    expect(stored.expires_at).toBe(session.expires_at)
    expect(Number(stored.expires_at)).toBeGreaterThan(nowSeconds() + 3000)
  })

  it.each([
    [89, true],
    [91, false],
  ])('a session expiring in %i s is renewed before the next REST request: %s', async (secondsLeft, renewed) => {
    const session = await signIn()
    setStoredExpiry(nowSeconds() + secondsLeft)
    const m = mark()
    await fetchProfile(session.user.id)
    const requests = requestsSince(m)
    const renewals = requests.filter((r) => r.url.pathname === '/auth/v1/token')
    const rest = requests.find((r) => r.url.pathname.startsWith('/rest/v1/'))!
    if (!renewed) {
      expect(renewals).toHaveLength(0)
      expect(rest.headers.get('authorization')).toBe(`Bearer ${session.access_token}`)
      return
    }
    expect(renewals).toHaveLength(1)
    const [renewal] = renewals
    expect(requests.indexOf(renewal)).toBeLessThan(requests.indexOf(rest))
    expect(renewal.method).toBe('POST')
    expect(renewal.url.search).toBe('?grant_type=refresh_token')
    expect(JSON.parse(renewal.body!)).toEqual({ refresh_token: session.refresh_token })
    expect(renewal.headers.get('apikey')).toBe(backendPublishableKey)
    expect(renewal.headers.get('authorization')).toBe(`Bearer ${backendPublishableKey}`)
    expect(renewal.headers.get('x-supabase-api-version')).toBe('2024-01-01')
    expect(renewal.headers.get('content-type')).toBe('application/json;charset=UTF-8')
    const renewedSession = storedSession()!
    expect(renewedSession.refresh_token).not.toBe(session.refresh_token)
    expect(rest.headers.get('authorization')).toBe(`Bearer ${renewedSession.access_token}`)
    expect(events.map((e) => e.event)).toContain('TOKEN_REFRESHED')
  })

  it.each([
    ['not JSON', () => 'not json {', true],
    ['JSON without refresh_token', () => {
      const { refresh_token: _dropped, ...rest } = storedSession()!
      return JSON.stringify(rest)
    }, false],
    ['JSON without expires_at', () => {
      const { expires_at: _dropped, ...rest } = storedSession()!
      return JSON.stringify(rest)
    }, false],
  ])('an entry that is %s counts as no session without an error', async (_name, entry, stays) => {
    await signIn()
    const text = entry()
    localStorage.setItem(storageKey, text)
    const { data, error } = await supabase.auth.getSession()
    expect(error).toBeNull()
    expect(data.session).toBeNull()
    expect(localStorage.getItem(storageKey)).toBe(stays ? text : null)
  })

  it('with no user signed in, REST requests carry the publishable key as apikey and bearer', async () => {
    localStorage.removeItem(storageKey)
    const m = mark()
    await expect(fetchOrganizations('00000000-0000-0000-0000-000000000000')).resolves.toEqual([])
    const [request] = requestsSince(m, '/rest/v1/')
    expect(request.headers.get('apikey')).toBe(backendPublishableKey)
    expect(request.headers.get('authorization')).toBe(`Bearer ${backendPublishableKey}`)
  })
})

describe('sign-out', () => {
  it('sends the global logout with the user’s token and removes the local session', async () => {
    const session = await signIn()
    const m = mark()
    await signOutOfBackend()
    const [logout] = requestsSince(m, '/auth/v1/')
    expect(logout.method).toBe('POST')
    expect(logout.url.pathname + logout.url.search).toBe('/auth/v1/logout?scope=global')
    expect(logout.headers.get('authorization')).toBe(`Bearer ${session.access_token}`)
    expect(localStorage.getItem(storageKey)).toBeNull()
    expect(events.at(-1)).toEqual({ event: 'SIGNED_OUT', userId: null })
  })

  it('with the network down still removes the local session and reports the network error', async () => {
    await signIn()
    network.down = true
    await expect(signOutOfBackend()).rejects.toThrow(/^Failed to fetch$/)
    expect(localStorage.getItem(storageKey)).toBeNull()
    expect(events.at(-1)).toEqual({ event: 'SIGNED_OUT', userId: null })
  })

  it('with the network down and an expired token reports the renewal error and stays signed in', async () => {
    const session = await signIn()
    setStoredExpiry(nowSeconds() - 10)
    network.down = true
    const m = mark()
    await expect(signOutOfBackend()).rejects.toThrow(/^Failed to fetch$/)
    expect(storedSession()?.refresh_token).toBe(session.refresh_token)
    expect(requestsSince(m, '/auth/v1/logout')).toHaveLength(0)
    // Retryable failures are tried again after 200, 400, 800 … ms within 30 s.
    const attempts = requestsSince(m, '/auth/v1/token')
    expect(attempts.length).toBeGreaterThanOrEqual(6)
    const gaps = attempts.slice(1).map((r, i) => r.at - attempts[i].at)
    gaps.forEach((gap, i) => expect(gap).toBeGreaterThanOrEqual(200 * 2 ** i - 20))
    expect(attempts.at(-1)!.at - attempts[0].at).toBeLessThan(30_000)
  }, 45_000)
})

describe('REST retries', () => {
  it('repeats a GET answered 503 twice and yields the rows', async () => {
    const session = await signIn()
    await faults({ rules: [{ method: 'GET', path: '/rest/v1/organizations', status: 503, count: 2 }] })
    const m = mark()
    const orgs = await fetchOrganizations(session.user.id)
    expect(orgs.length).toBeGreaterThan(0)
    const attempts = requestsSince(m, '/rest/v1/organizations')
    expect(attempts.map((r) => [r.status, r.headers.get('x-retry-count')])).toEqual([
      [503, null],
      [503, '1'],
      [200, '2'],
    ])
    // 1 s, then 2 s, without a Retry-After header.
    expect(attempts[1].at - attempts[0].at).toBeGreaterThanOrEqual(950)
    expect(attempts[2].at - attempts[1].at).toBeGreaterThanOrEqual(1950)
  })

  it('waits what Retry-After says', async () => {
    const session = await signIn()
    await faults({ rules: [{ method: 'GET', path: '/rest/v1/organizations', status: 503, retryAfter: 0, count: 1 }] })
    const m = mark()
    await fetchOrganizations(session.user.id)
    const attempts = requestsSince(m, '/rest/v1/organizations')
    expect(attempts).toHaveLength(2)
    expect(attempts[1].at - attempts[0].at).toBeLessThan(900)
  })

  it('with no network a GET is tried four times, then fails with the failure’s kind and text', async () => {
    const session = await signIn()
    network.down = true
    const m = mark()
    await expect(fetchOrganizations(session.user.id)).rejects.toThrow(/^TypeError: Failed to fetch$/)
    expect(requestsSince(m, '/rest/v1/').map((r) => r.headers.get('x-retry-count'))).toEqual([null, '1', '2', '3'])
  }, 20_000)

  it('fails a PATCH answered 503 at once with the backend’s message', async () => {
    await signIn()
    await faults({ rules: [{ method: 'PATCH', path: '/rest/v1/time_entries', status: 503, count: 1 }] })
    const m = mark()
    await expect(updateEntry('00000000-0000-0000-0000-000000000000', { description: 'x' })).rejects.toThrow(
      /^Could not query the database for the schema cache. Retrying.$/,
    )
    expect(requestsSince(m, '/rest/v1/')).toHaveLength(1)
  })
})
