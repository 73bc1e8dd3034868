import { act, render } from '@testing-library/react'
import { chromium, type Browser, type Page } from 'playwright-core'
import { afterAll, beforeAll, expect, it, vi } from 'vitest'
import { supabase } from '../../src/backend/client'
import { AuthProvider, useAuth, type AuthState } from '../../src/account/AuthProvider'
import { backendProjectUrl, backendPublishableKey, webAppBaseUrl } from '../../src/lib/settings'
import { TimerProvider, useTimer, type TimerState } from '../../src/time/TimerProvider'
import { demoUsers, realFetch, service, signIn, storageKey } from './support'

// The page's controller, signed in as the demo user, follows timers that the
// web application's own timer page starts and stops in a real browser.
let browser: Browser
let page: Page
const seen = {} as { timer: TimerState; auth: AuthState }

// Mounted per test (Testing Library unmounts after each), with its feed joined.
async function mountController() {
  function Probe() {
    seen.auth = useAuth()
    seen.timer = useTimer()
    return null
  }
  render(
    <AuthProvider>
      <TimerProvider>
        <Probe />
      </TimerProvider>
    </AuthProvider>,
  )
  await vi.waitFor(() => expect(seen.auth.organization?.name).toBe('Northwind Studio'), { timeout: 10_000 })
  await vi.waitFor(() => expect(seen.timer.changeToken).toBeGreaterThanOrEqual(1), { timeout: 15_000 })
  // One feed per business of the user: the one shown and the other (Harbor Bakery).
  await vi.waitFor(() => expect(supabase.getChannels().map((c) => c.state)).toEqual(['joined', 'joined']), { timeout: 15_000 })
  expect(seen.timer.timer).toBeNull()
}

beforeAll(async () => {
  await signIn()

  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  })
  // The user is already signed in on the web: a session of their own there.
  const answer = await realFetch(`${backendProjectUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: backendPublishableKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: demoUsers[0].email, password: demoUsers[0].password }),
  })
  const webSession = (await answer.json()) as { expires_in: number; expires_at?: number }
  webSession.expires_at ??= Math.floor(Date.now() / 1000) + webSession.expires_in
  page = await browser.newPage()
  await page.addInitScript(([key, value]) => localStorage.setItem(key, value), [storageKey, JSON.stringify(webSession)] as const)
  await page.goto(`${webAppBaseUrl}/time`)
  await page.waitForSelector('#live:text("Live updates on.")', { timeout: 15_000 })
}, 60_000)

afterAll(async () => {
  await browser?.close()
  const orgId = seen.auth?.organization?.id
  if (orgId) {
    await service(`/rest/v1/time_entries?org_id=eq.${orgId}&description=eq.from%20the%20web`, { method: 'DELETE' })
  }
})

it('a timer started and stopped on the web page reaches the controller as reloads', async () => {
  await mountController()
  const tokenBefore = seen.timer.changeToken
  await page.fill('#description', 'from the web')
  await page.click('#start')
  await vi.waitFor(() => expect(seen.timer.timer?.description).toBe('from the web'), { timeout: 10_000 })
  expect(seen.timer.changeToken).toBeGreaterThan(tokenBefore)
  expect(seen.timer.timer).toMatchObject({ ended_at: null, org_id: seen.auth.organization!.id, project: { name: expect.any(String) } })

  await page.waitForSelector('#stop:not([disabled])')
  await page.click('#stop')
  await vi.waitFor(() => expect(seen.timer.timer).toBeNull(), { timeout: 10_000 })
  expect(seen.timer.error).toBeNull()
})

it('a timer started in the popover is stopped through the controller', async () => {
  await mountController()
  const projectId = await page.locator('#project').inputValue()
  let started: Awaited<ReturnType<TimerState['start']>> = null
  await act(async () => {
    started = await seen.timer.start(projectId, '  from the web  ')
  })
  expect(started).toMatchObject({ description: 'from the web', billable: true, ended_at: null })
  await page.waitForSelector('#running:text("from the web")', { timeout: 10_000 })
  // A load issued before the insert may land after it; the feed's notice of the
  // insert brings a newer load that settles on the new entry.
  await vi.waitFor(() => expect(seen.timer.timer?.id).toBe((started as unknown as { id: string }).id), { timeout: 10_000 })
  let stopped: Awaited<ReturnType<TimerState['stop']>> = null
  await act(async () => {
    stopped = await seen.timer.stop(seen.timer.timer!)
  })
  // It ran for a few seconds only, so it is discarded rather than saved.
  expect(seen.timer.error).toBeNull()
  expect(stopped).toBeNull()
  expect(seen.timer.timer).toBeNull()
  const left = await (await service(`/rest/v1/time_entries?select=id&id=eq.${(started as unknown as { id: string }).id}`)).json()
  expect(left).toEqual([])
})
