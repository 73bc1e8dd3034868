/// <reference types="node" />
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core'
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { TimeEntry } from '../src/backend/types'
import {
  faults,
  hostCalls,
  launchBrowser,
  openPopover,
  resetBackend,
  rest,
  screenshot,
  servePage,
  signInDemo,
  webAppUrl,
  type Session,
} from './harness'

// Rows as read with select=*: the entry's own columns that these tests read.
type Row = Pick<TimeEntry, 'id' | 'org_id' | 'project_id' | 'description' | 'started_at' | 'ended_at' | 'paused_at'>

let browser: Browser
let page: Page
let context: BrowserContext
let pageUrl: string
let closeServer: () => Promise<void>
let session: Session
let studioId: string
let websiteProjectId: string

beforeAll(async () => {
  const served = await servePage()
  pageUrl = served.url
  closeServer = served.close
  browser = await launchBrowser()
})

afterAll(async () => {
  await browser?.close()
  await closeServer?.()
})

beforeEach(async () => {
  resetBackend()
  session = await signInDemo()
  const orgs = await rest<{ id: string; name: string }[]>(session, 'GET', 'organizations?select=id,name')
  studioId = orgs.find((o) => o.name === 'Northwind Studio')!.id
  const projects = await rest<{ id: string; name: string }[]>(session, 'GET', 'projects?select=id,name')
  websiteProjectId = projects.find((p) => p.name === 'Website redesign')!.id
})

afterEach(async () => {
  await context?.close()
})

async function open(options: { colorScheme?: 'light' | 'dark'; fakeHost?: boolean; signedIn?: boolean } = {}) {
  ;({ context, page } = await openPopover(browser, pageUrl, options.signedIn === false ? null : session, options))
  if (options.signedIn !== false) await page.getByText('Total').waitFor()
}

const row = (text: string): Locator => page.locator('li', { hasText: text })

async function entries(filter = ''): Promise<Row[]> {
  return rest<Row[]>(session, 'GET', `time_entries?select=*&org_id=eq.${studioId}${filter}`)
}

// The screen moves at once and the write reaches the backend just after (it
// goes through the outbox first): a read of the backend waits until `holds`.
async function entriesOnce(filter: string, what: string, holds: (rows: Row[]) => boolean): Promise<Row[]> {
  let rows: Row[] = []
  await expect
    .poll(async () => holds((rows = await entries(filter))), { timeout: 10_000, message: `the backend: ${what}` })
    .toBe(true)
  return rows
}

function localMidnight(offsetDays = 0): Date {
  const d = new Date()
  d.setHours(0, 0, 0, 0)
  d.setDate(d.getDate() + offsetDays)
  return d
}

// Minutes as the popover counts them, written out here independently: a remainder above 30 s rounds up.
function minutesOf(row: Row, nowMs: number): number {
  const end = row.ended_at ? Date.parse(row.ended_at) : nowMs
  const seconds = Math.max(0, Math.floor((end - Date.parse(row.started_at)) / 1000))
  return Math.floor(seconds / 60) + (seconds % 60 > 30 ? 1 : 0)
}
const hm = (minutes: number) => `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}`

describe('day screen', () => {
  it('lists the seeded entries of today and yesterday with their totals', async () => {
    await open()
    const today = await entries(`&started_at=gte.${localMidnight().toISOString()}`)
    expect(today.length).toBe(2)
    const total = today.reduce((sum, r) => sum + minutesOf(r, Date.now()), 0)
    await expect.poll(() => page.locator('footer').innerText()).toBe(`Total\n${hm(total)}`)

    expect(await row('Homepage wireframes').innerText()).toContain('Website redesign')
    expect(await row('Homepage wireframes').innerText()).toContain('Acme Corporation · Homepage wireframes')
    expect(await row('Weekly planning').innerText()).toMatch(/non-billable/i)

    await page.getByRole('button', { name: 'Previous day' }).click()
    await page.getByText('Yesterday').waitFor()
    const invoiced = row('Final colour palette')
    await invoiced.waitFor()
    expect(await invoiced.innerText()).toMatch(/invoiced/i)
    expect(await invoiced.getByRole('img', { name: 'Locked: invoiced' }).getAttribute('title')).toBe(
      'Invoiced entries are locked',
    )
    const yesterday = await entries(
      `&started_at=gte.${localMidnight(-1).toISOString()}&started_at=lt.${localMidnight().toISOString()}`,
    )
    expect(yesterday.length).toBe(2)
    const yesterdayTotal = yesterday.reduce((sum, r) => sum + minutesOf(r, Date.now()), 0)
    await expect.poll(() => page.locator('footer').innerText()).toBe(`Total\n${hm(yesterdayTotal)}`)
    await page.getByRole('button', { name: 'Today', exact: true }).click()
    await page.getByRole('button', { name: 'Next day' }).and(page.locator(':disabled')).waitFor()
  })

  it('starts, pauses, resumes, and discards a timer stopped within 30 seconds', async () => {
    await open()
    await page.getByRole('button', { name: 'New time entry' }).click()
    await page.getByRole('textbox', { name: 'Notes' }).fill('E2E quick timer')
    await page.getByRole('button', { name: 'Start timer' }).click()
    const running = row('E2E quick timer')
    await running.locator('xpath=self::*[@data-running="true"]').waitFor()

    await running.getByRole('button', { name: 'Pause timer' }).click()
    await running.getByRole('button', { name: 'Resume timer' }).waitFor()
    await entriesOnce('&ended_at=is.null', 'the timer is paused', (r) => r[0]?.paused_at != null)

    await running.getByRole('button', { name: 'Resume timer' }).click()
    await running.getByRole('button', { name: 'Pause timer' }).waitFor()
    await entriesOnce('&ended_at=is.null', 'the timer runs again', (r) => r.length === 1 && r[0].paused_at === null)

    await running.getByRole('button', { name: 'Stop timer' }).click()
    await running.waitFor({ state: 'detached' })
    await entriesOnce('&description=eq.E2E%20quick%20timer', 'the short timer is discarded', (r) => r.length === 0)
  })

  it("continues today's entry and starts yesterday's again today", async () => {
    await open()
    const wireframes = row('Homepage wireframes')
    await wireframes.getByRole('button', { name: 'Continue this entry' }).click()
    await wireframes.getByRole('button', { name: 'Stop timer' }).waitFor()
    const [reopened] = await entriesOnce('&ended_at=is.null', 'an entry runs', (r) => r.length > 0)
    expect(reopened.description).toBe('Homepage wireframes')

    await wireframes.getByRole('button', { name: 'Stop timer' }).click()
    await wireframes.getByRole('button', { name: 'Continue this entry' }).waitFor()
    await entriesOnce('&ended_at=is.null', 'nothing runs', (r) => r.length === 0)
    await entriesOnce('&description=eq.Homepage%20wireframes', 'the entry is stopped', (r) => r[0]?.ended_at != null)

    await page.getByRole('button', { name: 'Previous day' }).click()
    const yesterdays = page.locator('li', { hasText: 'Website redesign' }).filter({ hasNotText: 'Homepage' })
    await yesterdays.getByRole('button', { name: 'Start a new timer for today' }).click()
    await page.getByRole('button', { name: 'Next day' }).and(page.locator(':disabled')).waitFor()
    const [restarted] = await entriesOnce('&ended_at=is.null', 'an entry runs', (r) => r.length > 0)
    expect(restarted.project_id).toBe(websiteProjectId)
    expect(Date.parse(restarted.started_at)).toBeGreaterThanOrEqual(localMidnight().getTime())
    await page.locator('li[data-running="true"]', { hasText: 'Website redesign' }).waitFor()
  })

  it('keeps a timer begun yesterday in sight through the running banner', async () => {
    const started = new Date(localMidnight().getTime() - 10 * 60_000) // 23:50 yesterday
    await rest(session, 'POST', 'time_entries', {
      org_id: studioId,
      project_id: websiteProjectId,
      description: 'Night shift',
      started_at: started.toISOString(),
    })
    await open()
    const banner = page.getByRole('button', { name: /^Running · Website redesign/ })
    await banner.waitFor()
    expect(await row('Night shift').count()).toBe(0)
    await screenshot(page, 'day-running-banner-light')
    await banner.click()
    await page.getByText('Yesterday').waitFor()
    await page.locator('li[data-running="true"]', { hasText: 'Night shift' }).waitFor()
    expect(await banner.count()).toBe(0)
  })
})

describe('entry editor', () => {
  it('adds, edits and deletes an entry by hand', async () => {
    await open()
    await page.getByRole('button', { name: 'New time entry' }).click()
    const project = page.getByRole('combobox', { name: 'Project' })
    await expect.poll(() => project.inputValue()).not.toBe('')
    await project.selectOption({ label: 'Website redesign' })
    await page.getByRole('textbox', { name: 'Notes' }).fill('E2E manual')
    const duration = page.getByRole('textbox', { name: /Duration/ })
    await duration.fill('1:30')
    await page.getByRole('button', { name: 'Save entry' }).click()
    await row('E2E manual').getByText('1:30').waitFor()
    const [saved] = await entriesOnce('&description=eq.E2E%20manual', 'the entry is saved', (r) => r.length > 0)
    const noon = localMidnight()
    noon.setHours(12)
    expect(Date.parse(saved.started_at)).toBe(noon.getTime())
    expect(Date.parse(saved.ended_at!)).toBe(noon.getTime() + 90 * 60_000)

    await row('E2E manual')
      .getByRole('button', { name: /E2E manual/ })
      .click()
    await page.getByRole('heading', { name: 'Edit entry' }).waitFor()
    await expect.poll(() => duration.inputValue()).toBe('1:30')
    await duration.fill('0:45')
    await page.getByRole('button', { name: 'Save entry' }).click()
    await row('E2E manual').getByText('0:45').waitFor()

    await row('E2E manual')
      .getByRole('button', { name: /E2E manual/ })
      .click()
    await page.getByRole('button', { name: 'Delete' }).click()
    await page.getByRole('button', { name: 'New time entry' }).waitFor()
    await row('E2E manual').waitFor({ state: 'detached' })
    await entriesOnce('&description=eq.E2E%20manual', 'the entry is deleted', (r) => r.length === 0)
  })

  // The row must still be on screen when it is clicked, a race with the live
  // feed's news of the deletion that a loaded machine now and then loses: once more then.
  it('says "This entry no longer exists." for an entry deleted elsewhere', { retry: 1 }, async () => {
    await open()
    const [gone] = await entries('&description=eq.Homepage%20wireframes')
    // Reads of entries answer late for a while, so the list still shows the row
    // when it is opened right after its deletion elsewhere.
    // Long enough that a loaded machine still clicks before the live feed's reload lands.
    await faults({ rules: [{ method: 'GET', path: '/rest/v1/time_entries', delayMs: 6000, count: 20 }] })
    try {
      await rest(session, 'DELETE', `time_entries?id=eq.${gone.id}`)
      await row('Homepage wireframes')
        .getByRole('button', { name: /Homepage wireframes/ })
        .click()
      await page.getByText('This entry no longer exists.').waitFor()
    } finally {
      await faults({ clear: true })
    }
    await screenshot(page, 'editor-missing-light')
    await page.getByRole('button', { name: 'Back', exact: true }).last().click()
    await page.getByText('Total').waitFor()
    expect(await row('Homepage wireframes').count()).toBe(0)
  })
})

describe('inside a host', () => {
  it('deletes from the row menu after confirmation and answers the frame keys', async () => {
    await open({ fakeHost: true })
    expect(await hostCalls(page)).toContainEqual({ cmd: 'set_tray_timer', args: { timer: null } })

    await page.evaluate(() => ((window as unknown as { __chooseMenuItem: string }).__chooseMenuItem = 'Delete…'))
    await row('Weekly planning').click({ button: 'right' })
    await page.getByText('Delete this entry?').waitFor()
    const menu = (await hostCalls(page)).filter((c) => c.cmd === 'menu.new').at(-1)!.args as {
      items: { text?: string; enabled?: boolean; separator?: boolean }[]
    }
    expect(menu.items.map((i) => i.text ?? '—')).toEqual(['Continue timer', 'Edit…', '—', 'Delete…'])
    await page.getByRole('button', { name: 'Cancel' }).click()
    await row('Weekly planning').getByText('Weekly planning').waitFor()

    await row('Weekly planning').click({ button: 'right' })
    await page.getByRole('button', { name: 'Delete', exact: true }).click()
    await page.getByText('Delete this entry?').waitFor({ state: 'detached' })
    expect(await row('Weekly planning').count()).toBe(0)
    await entriesOnce('&description=eq.Weekly%20planning', 'the entry is deleted', (r) => r.length === 0)

    await page.keyboard.press('Escape')
    await page.keyboard.press('Meta+q')
    const commands = (await hostCalls(page)).map((c) => c.cmd)
    expect(commands).toContain('hide_popover')
    expect(commands).toContain('quit_app')
  })
})

describe('sign-in', () => {
  it('signs in through the browser handshake and brings the popover forward', async () => {
    await open({ signedIn: false, fakeHost: true })
    await page.getByRole('button', { name: 'Sign in with browser' }).click()
    await page.getByText('Finish signing in in your browser').waitFor()
    const opened = (await hostCalls(page)).find((c) => c.cmd === 'opener.open_url')!.args as { url: string }
    expect(opened.url.startsWith(`${webAppUrl}/desktop-sign-in#state=`)).toBe(true)

    const web = await context.newPage()
    await web.goto(opened.url)
    await web.locator('#password').fill('tessary-demo')
    await web.locator('#confirm').click()
    await web.locator('#done').waitFor()
    const link = await web.locator('#returning-link').getAttribute('href')
    expect(link?.startsWith('tessary-companion://auth?')).toBe(true)

    // The host hands the returning link to the page as its new-link event.
    await page.evaluate((url) => window.__TESSARY_IPC__!.dispatch('deep-link://new-url', [url]), link!)
    await page.getByText('Total').waitFor()
    expect((await hostCalls(page)).map((c) => c.cmd)).toContain('show_popover')
  })
})

describe('businesses', () => {
  it('switches business on the account screen through the gates and turns tracking on', async () => {
    await open()
    await page.getByRole('button', { name: 'Account', exact: true }).click()
    await page.getByRole('radiogroup', { name: 'Active business' }).waitFor()
    await page.getByRole('radio', { name: /Harbor Bakery/ }).check({ force: true })
    await page.keyboard.press('Escape')
    await page.getByRole('heading', { name: 'Time tracking is off' }).waitFor()
    expect(await page.getByText('Or switch to another business from your avatar.').count()).toBe(1)
    await page.getByRole('button', { name: 'Turn on time tracking' }).click()
    await page.getByText('No time tracked on this day.').waitFor()

    await page.getByRole('button', { name: 'Account', exact: true }).click()
    await page.getByRole('radio', { name: /Old Mill Consulting/ }).check({ force: true })
    await page.getByRole('button', { name: 'Account', exact: true }).click()
    await page.getByRole('heading', { name: 'Business is closed' }).waitFor()
    await page.getByRole('button', { name: /^Notifications/ }).click()
    await page.getByText("You're all caught up.").waitFor()
  })
})

describe('notifications', () => {
  it('counts, marks one and marks all read', async () => {
    await open()
    const bell = page.getByRole('button', { name: /^Notifications/ })
    await page.getByRole('button', { name: 'Notifications (8 unread)' }).waitFor()
    expect(await bell.innerText()).toBe('8')
    await bell.click()
    const dots = page.getByRole('img', { name: 'Unread' })
    await expect.poll(() => dots.count()).toBe(8)
    expect(await page.locator('main li').count()).toBe(12)

    await page.getByRole('button', { name: /Invoice INV-0042 was paid/ }).click()
    await expect.poll(() => dots.count()).toBe(7)
    await page.getByRole('button', { name: 'Mark all read' }).click()
    await expect.poll(() => dots.count()).toBe(0)
    expect(await page.getByRole('button', { name: 'Mark all read' }).count()).toBe(0)

    await page.keyboard.press('Escape')
    await page.getByText('Total').waitFor()
    await page.getByRole('button', { name: 'Notifications', exact: true }).waitFor()
  })
})

describe('live changes', () => {
  it("shows a timer started on the web application's time page without a reload", async () => {
    await open()
    // The context's stored session signs the web page in as the same demo user.
    const web = await context.newPage()
    await web.goto(`${webAppUrl}/time`)
    await web.locator('#tracker').waitFor()
    await web.locator('#business').selectOption({ label: 'Northwind Studio' })
    await web.locator('#project').selectOption({ label: 'Website redesign (Acme Corporation)' })
    await web.locator('#description').fill('Started on the web')
    await web.locator('#start').click()
    await page.locator('li[data-running="true"]', { hasText: 'Started on the web' }).waitFor({ timeout: 15_000 })
  })
})

describe('screens', () => {
  it.each(['light', 'dark'] as const)('are captured in %s appearance', async (colorScheme) => {
    const shot = (name: string) => screenshot(page, `${name}-${colorScheme}`)
    await open({ colorScheme, signedIn: false })
    await page.getByRole('heading', { name: 'Welcome back' }).waitFor()
    await shot('sign-in')
    await context.close()

    await open({ colorScheme })
    await row('Homepage wireframes').waitFor()
    await shot('day')
    // The appearance follows the system setting live, without a reload.
    const panelColours = () =>
      page
        .locator('.panel')
        .evaluate((panel) => [getComputedStyle(panel).backgroundColor, getComputedStyle(panel).color])
    const light = ['rgb(250, 248, 242)', 'rgb(23, 21, 15)']
    const dark = ['rgb(23, 21, 15)', 'rgb(246, 243, 236)']
    expect(await panelColours()).toEqual(colorScheme === 'light' ? light : dark)
    await page.emulateMedia({ colorScheme: colorScheme === 'light' ? 'dark' : 'light' })
    expect(await panelColours()).toEqual(colorScheme === 'light' ? dark : light)
    await page.emulateMedia({ colorScheme })
    await page.getByRole('button', { name: 'Previous day' }).click()
    await row('Final colour palette').waitFor()
    await shot('day-yesterday')
    await page.getByRole('button', { name: 'New time entry' }).click()
    await expect.poll(() => page.getByRole('combobox', { name: 'Project' }).inputValue()).not.toBe('')
    await shot('editor-new')
    await page.getByRole('button', { name: 'Cancel' }).click()
    await page.getByRole('button', { name: /^Notifications/ }).click()
    await page.getByRole('img', { name: 'Unread' }).first().waitFor()
    await shot('notifications')
    await page.getByRole('button', { name: 'Account', exact: true }).click()
    await page.getByRole('radiogroup', { name: 'Active business' }).waitFor()
    await shot('account')
    await page.getByRole('radio', { name: /Harbor Bakery/ }).check({ force: true })
    // Back to the notifications, then back to the day, now behind the gate.
    await page.getByRole('button', { name: 'Account', exact: true }).click()
    await page.keyboard.press('Escape')
    await page.getByRole('heading', { name: 'Time tracking is off' }).waitFor()
    await shot('gate-tracking-off')
    await page.getByRole('button', { name: 'Account', exact: true }).click()
    await page.getByRole('radio', { name: /Old Mill Consulting/ }).check({ force: true })
    await page.getByRole('button', { name: 'Account', exact: true }).click()
    await page.getByRole('heading', { name: 'Business is closed' }).waitFor()
    await shot('gate-closed')
  })
})
