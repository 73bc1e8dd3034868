// The whole page against the stand-in while the user's token expires with Auth
// out: nothing is read as nobody (which the backend answers with no rows, and
// the page would show as an empty day and no timer), and once a renewal goes
// through, what the page shows is read again without waiting for a focus.
import { act, render, screen } from '@testing-library/react'
import { afterAll, afterEach, beforeAll, expect, it, vi } from 'vitest'
import { App } from '../../src/App'
import { supabase } from '../../src/backend/client'
import { fetchOrganizations } from '../../src/backend/records'
import { backendPublishableKey } from '../../src/lib/settings'
import { faults, mark, requestsSince, service, serviceJson, setStoredExpiry, signIn, storedSession } from './support'

const note = 'renewal integration'
const focusWindow = () => act(() => window.dispatchEvent(new Event('focus')))
const bellLabel = () => screen.getByRole('button', { name: /^Notifications/ }).getAttribute('aria-label')

let orgId: string
beforeAll(async () => {
  // Renewals here come from the page's requests, not from the client's 30-second ticks.
  await supabase.auth.stopAutoRefresh()
  const session = await signIn()
  orgId = (await fetchOrganizations(session.user.id)).find((o) => o.name === 'Northwind Studio')!.id
  const [project] = await serviceJson<{ id: string }[]>(`/rest/v1/projects?select=id&org_id=eq.${orgId}&limit=1`)
  await serviceJson('/rest/v1/time_entries', {
    method: 'POST',
    body: JSON.stringify({ org_id: orgId, project_id: project.id, description: note, started_at: new Date().toISOString() }),
  })
  await serviceJson('/rest/v1/notifications', { method: 'POST', body: JSON.stringify({ org_id: orgId, title: note }) })
})
afterEach(async () => {
  await faults(null)
})
afterAll(async () => {
  await service(`/rest/v1/time_entries?description=eq.${encodeURIComponent(note)}`, { method: 'DELETE' })
  await service(`/rest/v1/notifications?title=eq.${encodeURIComponent(note)}`, { method: 'DELETE' })
})

it('no data request goes out without the user’s token while it cannot be renewed, and the renewal brings a fresh read at once', async () => {
  localStorage.clear()
  await signIn()
  render(<App />)
  await screen.findByRole('button', { name: 'Stop timer' }, { timeout: 20_000 })
  await vi.waitFor(() => expect(bellLabel()).toMatch(/unread/), { timeout: 10_000 })
  const bell = bellLabel()

  // Auth goes out and the token expires: every holder reads again on the focus.
  await faults({ rules: [{ method: 'POST', path: '/auth/v1/token', status: 503, count: 10_000 }] })
  setStoredExpiry(Math.floor(Date.now() / 1000) - 10)
  const out = mark()
  focusWindow()
  // The client tries a renewal for up to 30 s before it gives up and sends
  // what it has; the page's own reads give up on theirs within 8 s.
  await act(() => new Promise((resolve) => setTimeout(resolve, 31_000)))
  expect(requestsSince(out, '/auth/v1/token').length).toBeGreaterThan(3)
  const asNobody = requestsSince(out, '/rest/v1/').filter((r) => r.headers.get('Authorization') === `Bearer ${backendPublishableKey}`)
  expect(asNobody.map((r) => `${r.method} ${r.url.pathname}`)).toEqual([])
  expect(bellLabel()).toBe(bell)
  expect(screen.getByRole('button', { name: 'Stop timer' })).toBeInTheDocument()
  expect(screen.queryByText('No time tracked on this day.')).toBeNull()

  // Auth answers again. The client renews once its minute of rest after a
  // failed renewal is over (the page's waiting requests keep asking), and with
  // no focus the renewal itself has the page read again, with the new token.
  const expired = storedSession()?.access_token
  const lifted = mark()
  await faults(null)
  await vi.waitFor(() => expect(storedSession()?.access_token).not.toBe(expired), { timeout: 75_000, interval: 1_000 })
  await vi.waitFor(
    () => {
      const since = requestsSince(lifted)
      const renewal = since.findIndex((r) => r.url.pathname === '/auth/v1/token' && r.status === 200)
      const token = `Bearer ${storedSession()?.access_token as string}`
      const reads = since.slice(renewal + 1).filter((r) => r.method === 'GET' && r.url.pathname === '/rest/v1/time_entries')
      expect(reads.map((r) => r.headers.get('Authorization'))).toContain(token)
    },
    { timeout: 5_000, interval: 200 },
  )
  expect(bellLabel()).toBe(bell)
  expect(screen.getByRole('button', { name: 'Stop timer' })).toBeInTheDocument()
}, 150_000)
