// Every request the backend client sends passes here. Two things are done on
// the way: a data request never goes out without the user's token while a
// session is stored (it would run as nobody and read nothing, which the page
// would show as an empty day), and the answers tell the page's clock what the
// backend's clock read (the Date header where the browser shows it, the issue
// time of a new token).
import type { Session } from '@supabase/supabase-js'
import { backendClock, type BackendClock } from '../lib/clock'
import { isUnreachableStatus } from './reachability'

/** The session a client keeps under its storage key, when it is one. */
export function sessionInStorage(storageKey: string): Session | null {
  try {
    const text = window.localStorage.getItem(storageKey)
    const stored = text === null ? null : (JSON.parse(text) as Partial<Session> | null)
    return stored && typeof stored.user?.id === 'string' && typeof stored.access_token === 'string'
      ? (stored as Session)
      : null
  } catch {
    return null
  }
}

export interface TokenSource {
  /** The key sent in place of a token by a client without a session. */
  publishableKey: string
  /** A session is stored (the user is signed in), whether or not its token can be renewed now. */
  signedIn(): boolean
  /** The user's token, renewed when due; null while the renewal fails. */
  userToken(): Promise<string | null>
}

/** Waits between asks for a renewed token; the last repeats. */
export const tokenRetryDelaysMs = [500, 1_000, 2_000, 4_000, 8_000]

// Requests on the tables (and files) carry the user's token; Auth's own do not.
function needsUserToken(url: URL): boolean {
  return url.pathname.startsWith('/rest/') || url.pathname.startsWith('/storage/')
}

function requestUrl(input: RequestInfo | URL): URL {
  return new URL(input instanceof Request ? input.url : String(input))
}

function abortable<T>(promise: Promise<T>, signal: AbortSignal | null | undefined): Promise<T> {
  if (!signal) return promise
  if (signal.aborted) return Promise.reject(signal.reason)
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason)
    signal.addEventListener('abort', onAbort, { once: true })
    promise.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort))
  })
}

const pause = (ms: number, signal: AbortSignal | null | undefined) =>
  abortable(new Promise<void>((resolve) => setTimeout(resolve, ms)), signal)

/** The issue time (s) of a token, or null when it is not one the page can read. */
export function issuedAt(token: unknown): number | null {
  if (typeof token !== 'string') return null
  try {
    const part = token.split('.')[1].replace(/-/g, '+').replace(/_/g, '/')
    const claims = JSON.parse(atob(part.padEnd(Math.ceil(part.length / 4) * 4, '='))) as { iat?: unknown }
    return typeof claims.iat === 'number' && Number.isFinite(claims.iat) ? claims.iat : null
  } catch {
    return null
  }
}

export interface BackendFetch {
  fetch: typeof fetch
  /** Calls back when the user's token is back after a request had to wait for it. */
  onTokenBack(listener: () => void): () => void
  /** A renewal succeeded (a session event): what waited for it may read again. */
  tokenRenewed(): void
  /** Something was not asked of the backend for want of the user's token. */
  wentWithout(): void
  /** Calls back when the backend answers again after a request of the page got no answer. */
  onAnswersAgain(listener: () => void): () => void
}

export function backendFetch(
  tokens: TokenSource,
  clock: BackendClock = backendClock,
  send: typeof fetch = (...args) => fetch(...args),
): BackendFetch {
  const listeners = new Set<() => void>()
  const answerListeners = new Set<() => void>()
  // The last request got no usable answer (no network, a deadline, a gateway failure).
  let unanswered = false
  // A request found no token since the last renewal: the next one is news.
  let wentWithout = false
  const tokenBack = () => {
    if (!wentWithout) return
    wentWithout = false
    setTimeout(() => listeners.forEach((listener) => listener()), 0)
  }

  async function withUserToken(init: RequestInit): Promise<RequestInit> {
    const headers = new Headers(init.headers)
    const authorization = headers.get('Authorization')
    if (authorization !== null && authorization !== `Bearer ${tokens.publishableKey}`) return init
    // The client found no token to send: its renewal failed just now.
    wentWithout = true
    for (let attempt = 0; tokens.signedIn(); attempt += 1) {
      const token = await abortable(tokens.userToken(), init.signal)
      if (token) {
        headers.set('Authorization', `Bearer ${token}`)
        tokenBack()
        return { ...init, headers }
      }
      await pause(tokenRetryDelaysMs[Math.min(attempt, tokenRetryDelaysMs.length - 1)], init.signal)
    }
    // Signed out meanwhile: the request goes as a client without a session sends it.
    return init
  }

  function hearClock(url: URL, response: Response, sent: number, answered: number): void {
    const date = Date.parse(response.headers.get('Date') ?? '')
    if (Number.isFinite(date)) clock.observe(date, date + 1_000, sent, answered)
    if (!url.pathname.startsWith('/auth/') || !response.ok) return
    response
      .clone()
      .json()
      .then((body: { access_token?: unknown }) => {
        const iat = issuedAt(body?.access_token)
        if (iat !== null) clock.observe(iat * 1_000, iat * 1_000 + 1_000, sent, answered)
      })
      .catch(() => {})
  }

  return {
    fetch: async (input, init = {}) => {
      const url = requestUrl(input)
      const request = needsUserToken(url) && tokens.signedIn() ? await withUserToken(init) : init
      const sent = clock.mono()
      let response: Response
      try {
        response = await send(input, request)
      } catch (failure) {
        unanswered = true
        throw failure
      }
      hearClock(url, response, sent, clock.mono())
      if (isUnreachableStatus(response.status)) unanswered = true
      else if (unanswered) {
        unanswered = false
        setTimeout(() => answerListeners.forEach((listener) => listener()), 0)
      }
      return response
    },
    onTokenBack(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    tokenRenewed: tokenBack,
    wentWithout: () => {
      wentWithout = true
    },
    onAnswersAgain(listener) {
      answerListeners.add(listener)
      return () => answerListeners.delete(listener)
    },
  }
}
