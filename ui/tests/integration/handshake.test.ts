import { chromium, type Browser } from 'playwright-core'
import { afterAll, afterEach, beforeAll, expect, it, vi } from 'vitest'
import {
  beginBrowserSignIn,
  completeBrowserSignIn,
  decryptSignInPayload,
  OUT_OF_DATE_MESSAGE,
  pendingSignIn,
} from '../../src/account/browserSignIn'
import { supabase } from '../../src/backend/client'
import { backendProjectUrl, backendPublishableKey, webAppBaseUrl } from '../../src/lib/settings'
import { demoUsers, faults, realFetch, storedSession } from './support'

// The whole browser sign-in: the popover opens the web application's page, the
// user confirms there in a real browser, and the returning link signs the
// popover in through the backend's token verification.
let browser: Browser
beforeAll(async () => {
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  })
})
afterAll(async () => {
  await browser?.close()
})
afterEach(async () => {
  await faults(null)
})

/** Starts a sign-in, confirms it on the web page and returns the link the page opens. */
async function returningLinkFromBrowser(user = demoUsers[0]): Promise<string> {
  const open = vi.spyOn(window, 'open').mockReturnValue(null)
  await beginBrowserSignIn()
  const address = String(open.mock.calls[0][0])
  expect(address.startsWith(`${webAppBaseUrl}/desktop-sign-in#state=`)).toBe(true)
  const page = await browser.newPage()
  try {
    await page.goto(address)
    await page.fill('#email', user.email)
    await page.fill('#password', user.password)
    await page.click('#confirm')
    await page.waitForSelector('#done:not([hidden])', { timeout: 15_000 })
    return (await page.getAttribute('#returning-link', 'href'))!
  } finally {
    await page.close()
  }
}

it('signs the popover in with the link the web application returns', async () => {
  const events: string[] = []
  const { data } = supabase.auth.onAuthStateChange((event) => events.push(event))
  const link = await returningLinkFromBrowser()
  expect(link).toMatch(/^tessary-companion:\/\/auth\?state=[\w-]{43}&payload=/)
  await expect(completeBrowserSignIn(link)).resolves.toBe(true)
  expect(pendingSignIn).toBeNull()
  expect((storedSession()?.user as { email: string }).email).toBe(demoUsers[0].email)
  expect(events).toContain('SIGNED_IN')
  // The same link again finds no request pending.
  await expect(completeBrowserSignIn(link)).rejects.toThrow(OUT_OF_DATE_MESSAGE)
  data.subscription.unsubscribe()
  await supabase.auth.signOut()
})

it('raises the backend’s own message when it refuses the token', async () => {
  const link = await returningLinkFromBrowser(demoUsers[1])
  const params = new URLSearchParams(link.split('?')[1])
  const { tokenHash } = (await decryptSignInPayload(params.get('payload')!, pendingSignIn!.key, params.get('state')!)) as {
    tokenHash: string
  }
  await faults({ magicLinkLifetimeSeconds: 0 })
  const failure = await completeBrowserSignIn(link).then(
    () => null,
    (error: Error) => error.message,
  )
  const raw = await realFetch(`${backendProjectUrl}/auth/v1/verify`, {
    method: 'POST',
    headers: { apikey: backendPublishableKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ token_hash: tokenHash, type: 'magiclink' }),
  })
  expect(raw.status).toBeGreaterThanOrEqual(400)
  const answer = (await raw.json()) as Record<string, string>
  expect(failure).toBe(answer.msg ?? answer.message ?? answer.error_description ?? answer.error)
  expect(storedSession()).toBeNull()
})
