// Shared by the integration tests: a recorder around the page's fetch (so tests
// see the exact requests supabase-js sends), a switch that takes the network
// away, the stand-in's fault switch, and service-key access for fixtures.
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { supabase } from '../../src/backend/client'
import { backendProjectUrl, backendPublishableKey } from '../../src/lib/settings'

const profile = JSON.parse(
  readFileSync(process.env.TESSARY_CONFIG ?? resolve(process.cwd(), '../config/local.json'), 'utf8'),
) as { localBackend: { serviceKey: string; demoUsers: { email: string; password: string }[] } }

export const serviceKey = profile.localBackend.serviceKey
export const demoUsers = profile.localBackend.demoUsers

export interface RecordedRequest {
  method: string
  url: URL
  headers: Headers
  body: string | null
  status: number | null
  at: number
}

export const recorded: RecordedRequest[] = []
export const network = { down: false }
const realFetch = globalThis.fetch.bind(globalThis)

globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
  const url = new URL(input instanceof Request ? input.url : String(input))
  const entry: RecordedRequest = {
    method: (init?.method ?? (input instanceof Request ? input.method : 'GET')).toUpperCase(),
    url,
    headers: new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined)),
    body: typeof init?.body === 'string' ? init.body : null,
    status: null,
    at: Date.now(),
  }
  recorded.push(entry)
  // What a browser reports when there is no network at all.
  if (network.down) throw new TypeError('Failed to fetch')
  const response = await realFetch(input, init)
  entry.status = response.status
  return response
}

/** Requests recorded since the mark, optionally only those to one path prefix. */
export function requestsSince(mark: number, pathPrefix = ''): RecordedRequest[] {
  return recorded.slice(mark).filter((r) => r.url.pathname.startsWith(pathPrefix))
}
export const mark = () => recorded.length

export async function service(path: string, init: RequestInit = {}): Promise<Response> {
  const headers = new Headers(init.headers)
  headers.set('apikey', serviceKey)
  headers.set('Authorization', `Bearer ${serviceKey}`)
  if (init.body) headers.set('Content-Type', 'application/json')
  const response = await realFetch(`${backendProjectUrl}${path}`, { ...init, headers })
  if (!response.ok) throw new Error(`${init.method ?? 'GET'} ${path}: ${response.status} ${await response.text()}`)
  return response
}

export async function serviceJson<T>(path: string, init: RequestInit = {}): Promise<T> {
  const response = await service(path, { ...init, headers: { Prefer: 'return=representation', ...init.headers } })
  const text = await response.text()
  return (text ? JSON.parse(text) : null) as T
}

/** Sets the stand-in's fault switch (rules, token lifetimes, WebSocket faults). */
export async function faults(body: object | null): Promise<void> {
  await service('/__faults', body === null ? { method: 'DELETE' } : { method: 'POST', body: JSON.stringify(body) })
}

/** The raw answer of a request made with a user's token, bypassing the client. */
export async function rawAnswer(path: string, accessToken: string, init: RequestInit = {}) {
  const headers = new Headers(init.headers)
  headers.set('apikey', backendPublishableKey)
  headers.set('Authorization', `Bearer ${accessToken}`)
  const response = await realFetch(`${backendProjectUrl}${path}`, { ...init, headers })
  return { status: response.status, body: await response.text() }
}

export async function signIn(index = 0) {
  const { email, password } = demoUsers[index]
  const { data, error } = await supabase.auth.signInWithPassword({ email, password })
  if (error) throw new Error(`sign-in of ${email} failed: ${error.message}`)
  return data.session!
}

export const storageKey = 'sb-127-auth-token'

export function storedSession(): Record<string, unknown> | null {
  const text = localStorage.getItem(storageKey)
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>)
}

/** Rewrites the stored session's expiry, as if it had been issued earlier. */
export function setStoredExpiry(expiresAtSeconds: number) {
  localStorage.setItem(storageKey, JSON.stringify({ ...storedSession(), expires_at: expiresAtSeconds }))
}
export { realFetch }
