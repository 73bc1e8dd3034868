/// <reference types="node" />
// What the end-to-end tests share: the built page on a loopback port, Debian's
// Chromium driven by playwright-core, the local stand-in (started by the test
// layer's script) and a few direct calls to it for setting the scene.
import { execFileSync } from 'node:child_process'
import { readFile, mkdir } from 'node:fs/promises'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { extname, join, normalize, resolve } from 'node:path'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'

function required(name: string): string {
  const value = process.env[name]
  if (!value) throw new Error(`${name} is not set; run the tests through scripts/test.d/50-ui-e2e`)
  return value
}

export const profilePath = required('E2E_PROFILE')
export const distDir = required('E2E_DIST')
export const repoRoot = resolve(import.meta.dirname, '../..')
export const artifactsDir = join(repoRoot, 'test-artifacts', 'ui')

interface Profile {
  backendProjectUrl: string
  backendPublishableKey: string
  webAppBaseUrl: string
  localBackend: { demoUsers: { email: string; password: string }[] }
}
const profile = JSON.parse(await readFile(profilePath, 'utf8')) as Profile
export const backendUrl = profile.backendProjectUrl
export const webAppUrl = profile.webAppBaseUrl
const publishableKey = profile.backendPublishableKey
const demo = profile.localBackend.demoUsers[0]

// supabase-js keeps the session under "sb-" + the first label of the backend's host name + "-auth-token".
export const sessionStorageKey = `sb-${new URL(backendUrl).hostname.split('.')[0]}-auth-token`

const contentTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
}

/** Serves the built page from memory-free file reads; every unknown path is a 404. */
export async function servePage(): Promise<{ url: string; close: () => Promise<void> }> {
  const root = resolve(distDir)
  const server: Server = createServer(async (req, res) => {
    const path = new URL(req.url ?? '/', 'http://page').pathname
    const file = normalize(join(root, path === '/' ? 'index.html' : path))
    if (!file.startsWith(root)) {
      res.writeHead(403).end()
      return
    }
    try {
      const body = await readFile(file)
      res.writeHead(200, { 'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream' }).end(body)
    } catch {
      res.writeHead(404).end()
    }
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done))
  const { port } = server.address() as AddressInfo
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  }
}

export async function launchBrowser(): Promise<Browser> {
  // playwright-core gives every launch a fresh, temporary profile folder.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
}

/** Puts the demo data back. */
export function resetBackend() {
  execFileSync(join(repoRoot, 'local-backend/scripts/reset'), {
    env: { ...process.env, TESSARY_CONFIG: profilePath },
    stdio: 'pipe',
  })
}

export interface Session {
  access_token: string
  refresh_token: string
  user: { id: string; email: string }
  [field: string]: unknown
}

// The stand-in may close an idle kept-alive connection just as the next request
// reuses it; one retry on a network-level failure covers that race.
async function call(url: string, init: RequestInit): Promise<Response> {
  try {
    return await fetch(url, init)
  } catch (failure) {
    if (!(failure instanceof TypeError)) throw failure
    return fetch(url, init)
  }
}

export async function signInDemo(): Promise<Session> {
  const answer = await call(`${backendUrl}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: publishableKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: demo.email, password: demo.password }),
  })
  if (!answer.ok) throw new Error(`password grant failed: ${answer.status} ${await answer.text()}`)
  return (await answer.json()) as Session
}

/** A REST call as the demo user, for arranging and checking rows. */
export async function rest<T = unknown>(session: Session, method: string, path: string, body?: unknown): Promise<T> {
  const answer = await call(`${backendUrl}/rest/v1/${path}`, {
    method,
    headers: {
      apikey: publishableKey,
      Authorization: `Bearer ${session.access_token}`,
      'Content-Type': 'application/json',
      Prefer: 'return=representation',
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await answer.text()
  if (!answer.ok) throw new Error(`${method} ${path}: ${answer.status} ${text}`)
  return (text ? JSON.parse(text) : null) as T
}

/** The stand-in's fault switch; `{ clear: true }` removes every fault. */
export async function faults(body: { clear?: boolean; [field: string]: unknown }) {
  const key = JSON.parse(await readFile(profilePath, 'utf8')).localBackend.serviceKey as string
  const answer = await call(`${backendUrl}/__faults`, {
    method: body.clear ? 'DELETE' : 'POST',
    headers: { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  })
  if (!answer.ok) throw new Error(`fault switch: ${answer.status} ${await answer.text()}`)
}

export interface HostCall {
  cmd: string
  args: unknown
}

/**
 * A stand-in for the desktop host's injected bridge (its documented protocol),
 * for the few tests that need host behaviour a plain browser lacks: native
 * menus (choosing the item whose text is in window.__chooseMenuItem) and the
 * recorded host commands.
 */
const fakeHostScript = `
  window.__hostCalls = [];
  window.__chooseMenuItem = null;
  const menus = new Map();
  let nextRid = 1;
  window.__TESSARY_IPC__ = {
    hosted: true,
    listeners: {},
    dispatch(event, payload) { (this.listeners[event] || []).forEach((cb) => cb(payload)); },
    async invoke(cmd, args) {
      window.__hostCalls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? null)) });
      if (cmd === 'menu.new') { const rid = nextRid++; menus.set(rid, args.items); return rid; }
      if (cmd === 'menu.popup') {
        const item = (menus.get(args.rid) || []).find((i) => i.text === window.__chooseMenuItem && i.enabled);
        return item ? item.id : null;
      }
      if (cmd === 'event.listen') return 1;
      return null;
    },
  };
`

export async function openPopover(
  browser: Browser,
  pageUrl: string,
  session: Session | null,
  options: { colorScheme?: 'light' | 'dark'; fakeHost?: boolean } = {},
): Promise<{ context: BrowserContext; page: Page }> {
  const context = await browser.newContext({
    viewport: { width: 360, height: 540 },
    colorScheme: options.colorScheme ?? 'light',
    locale: 'en-US',
  })
  if (session) {
    // Only when missing, so a reload keeps whatever the page itself stored.
    await context.addInitScript(
      ([key, value]) => {
        if (!window.localStorage.getItem(key)) window.localStorage.setItem(key, value)
      },
      [sessionStorageKey, JSON.stringify(session)] as const,
    )
  }
  if (options.fakeHost) await context.addInitScript(fakeHostScript)
  const page = await context.newPage()
  await page.goto(pageUrl)
  return { context, page }
}

export async function hostCalls(page: Page): Promise<HostCall[]> {
  return page.evaluate(() => (window as unknown as { __hostCalls: HostCall[] }).__hostCalls)
}

export async function screenshot(page: Page, name: string) {
  await mkdir(artifactsDir, { recursive: true })
  await page.screenshot({ path: join(artifactsDir, `${name}.png`) })
}
