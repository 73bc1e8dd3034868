import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { App } from '../../src/App'
import { supabase } from '../../src/backend/client'
import { fetchOrganizations } from '../../src/backend/records'
import type { Organization } from '../../src/backend/types'
import { faults, mark, requestsSince, setStoredExpiry, signIn } from './support'

// The whole page against the stand-in, with its fault switch: what a user sees
// when a load fails, when Auth is out, and how many requests a start costs.
const signedInFrame = () => screen.findByRole('button', { name: 'Account' }, { timeout: 20_000 })
const focusWindow = () => act(() => window.dispatchEvent(new Event('focus')))

let userId: string
let bakery: Organization
beforeAll(async () => {
  // Renewals here come from the page's requests, not from the client's 30-second ticks.
  await supabase.auth.stopAutoRefresh()
  const session = await signIn()
  userId = session.user.id
  bakery = (await fetchOrganizations(userId)).find((o) => o.name === 'Harbor Bakery')!
})
beforeEach(async () => {
  localStorage.clear()
  await signIn()
})
afterEach(async () => {
  await faults(null)
})

describe('starting signed in', () => {
  it('reads the profile and the businesses once each', async () => {
    const m = mark()
    render(<App />)
    await signedInFrame()
    // Anything still coming from a second session event arrives within this.
    await new Promise((resolve) => setTimeout(resolve, 1_000))
    expect(requestsSince(m, '/rest/v1/profiles').map((r) => r.method)).toEqual(['GET'])
    expect(requestsSince(m, '/rest/v1/organizations').map((r) => r.method)).toEqual(['GET'])
  })

  it('"Couldn\'t load your business" offers Try again, and goes by itself once the backend answers, with no focus', async () => {
    // The first load and the Try again are refused; the page's own next try gets through.
    await faults({ rules: [{ method: 'GET', path: '/rest/v1/organizations', status: 500, count: 2 }] })
    render(<App />)
    expect(await screen.findByText("Couldn't load your business", {}, { timeout: 20_000 })).toBeInTheDocument()
    const m = mark()
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    await vi.waitFor(() => expect(requestsSince(m, '/rest/v1/organizations').map((r) => r.status)).toEqual([500]))
    expect(screen.getByText("Couldn't load your business")).toBeInTheDocument()
    await signedInFrame()
    expect(requestsSince(m, '/rest/v1/organizations').map((r) => r.status)).toEqual([500, 200])
  })

  it('a failed business load says so with the message, not sign-in, and the next show retries', async () => {
    await faults({ rules: [{ method: 'GET', path: '/rest/v1/organizations', status: 500, count: 20 }] })
    render(<App />)
    expect(await screen.findByText("Couldn't load your business", {}, { timeout: 20_000 })).toBeInTheDocument()
    expect(screen.queryByText('Welcome back')).toBeNull()
    await faults(null)
    focusWindow()
    await signedInFrame()
  })

  it('an Auth outage past the token’s expiry keeps the user signed in and the chosen business', async () => {
    localStorage.setItem(`tessary.activeOrg.${userId}`, bakery.id)
    setStoredExpiry(Math.floor(Date.now() / 1000) - 10)
    await faults({ rules: [{ method: 'POST', path: '/auth/v1/token', status: 503, count: 100 }] })
    render(<App />)
    // The client tries the renewal again for up to 30 s before giving up; the
    // page then opens on the account as the earlier tests' loads left it here.
    await screen.findByRole('button', { name: 'Account' }, { timeout: 45_000 })
    expect(screen.queryByText('Welcome back')).toBeNull()
    expect(localStorage.getItem(`tessary.activeOrg.${userId}`)).toBe(bakery.id)

    await faults(null)
    // The client asks again for a failed token only after a minute; each show of the popover retries.
    await vi.waitFor(
      () => {
        focusWindow()
        expect(screen.getByRole('button', { name: 'Account' })).toBeInTheDocument()
      },
      { timeout: 90_000, interval: 5_000 },
    )
    fireEvent.click(screen.getByRole('button', { name: 'Account' }))
    expect(await screen.findByRole('radio', { name: bakery.name }, { timeout: 10_000 })).toBeChecked()
    expect(localStorage.getItem(`tessary.activeOrg.${userId}`)).toBe(bakery.id)
  }, 180_000)
})

describe('a failed unread count', () => {
  it('shows a text of its own in the banner and is cleared by the next count that succeeds', async () => {
    await faults({ rules: [{ method: 'HEAD', path: '/rest/v1/notifications', status: 500, count: 20 }] })
    render(<App />)
    await signedInFrame()
    const banner = await screen.findByRole('alert', {}, { timeout: 10_000 })
    expect(banner).toHaveTextContent("Couldn't count the unread notifications (500).")
    await faults(null)
    focusWindow()
    await vi.waitFor(() => expect(screen.queryByText(/Couldn't count/)).toBeNull(), { timeout: 10_000 })
  })
})
