// The browser sign-in handshake: the popover opens the web application's
// desktop sign-in page with a fresh state and key in the fragment; the web
// application answers through our URL scheme with a one-time token hash
// encrypted under that key (AES-256-GCM, the state text as additional data).
import { supabase } from '../backend/client'
import { webAppBaseUrl } from '../lib/settings'
import { insideDesktopShell, invokeHost, listenHost, openExternal } from '../lib/bridge'

export interface PendingSignIn {
  state: string
  key: string
}

/** The one outstanding request; memory only, so a reload forgets it. */
export let pendingSignIn: PendingSignIn | null = null

const signInLinkPrefix = 'tessary-companion://auth'
const newLinkEvent = 'deep-link://new-url'

export const OUT_OF_DATE_MESSAGE = 'That sign-in link is out of date. Choose \u201cSign in with browser\u201d again.'
export const UNREADABLE_MESSAGE = "The sign-in link couldn't be read. Try again."
export const INCOMPLETE_MESSAGE = 'The sign-in link was incomplete. Try again.'

export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = ''
  for (const byte of bytes) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

export function base64UrlDecode(text: string): Uint8Array<ArrayBuffer> {
  let standard = text.replace(/-/g, '+').replace(/_/g, '/')
  while (standard.length % 4 !== 0) standard += '='
  // atob tolerates white space and some malformed padding; the alphabet is checked here.
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(standard)) throw new Error('not base64url')
  const binary = atob(standard)
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

export function randomToken(): string {
  return base64UrlEncode(crypto.getRandomValues(new Uint8Array(32)))
}

export function signInPageUrl(request: PendingSignIn): string {
  return `${webAppBaseUrl}/desktop-sign-in#state=${request.state}&key=${request.key}`
}

export async function beginBrowserSignIn(): Promise<void> {
  const request = { state: randomToken(), key: randomToken() }
  pendingSignIn = request
  await openExternal(signInPageUrl(request))
}

export function cancelBrowserSignIn(): void {
  pendingSignIn = null
}

const ivLength = 12
const tagLength = 16

/** Opens the returning payload; any failure becomes the "couldn't be read" message. */
export async function decryptSignInPayload(payload: string, key: string, state: string): Promise<unknown> {
  try {
    const bytes = base64UrlDecode(payload)
    const rawKey = base64UrlDecode(key)
    if (bytes.length < ivLength + tagLength) throw new Error('payload too short')
    const cryptoKey = await crypto.subtle.importKey('raw', rawKey, { name: 'AES-GCM' }, false, ['decrypt'])
    const plain = await crypto.subtle.decrypt(
      {
        name: 'AES-GCM',
        iv: bytes.slice(0, ivLength),
        additionalData: new TextEncoder().encode(state),
        tagLength: tagLength * 8,
      },
      cryptoKey,
      bytes.slice(ivLength),
    )
    return JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain))
  } catch {
    throw new Error(UNREADABLE_MESSAGE)
  }
}

/**
 * Handles one incoming URL: false for URLs that are not sign-in links, true once
 * the backend has verified the token and stored the new session.
 */
export async function completeBrowserSignIn(url: string): Promise<boolean> {
  if (!url.startsWith(signInLinkPrefix)) return false
  const queryStart = url.indexOf('?')
  const query = queryStart < 0 ? '' : url.slice(queryStart + 1).split('#')[0]
  const params = new URLSearchParams(query)
  const state = params.get('state')
  const payload = params.get('payload')
  const request = pendingSignIn
  if (!request || !state || !payload || state !== request.state) throw new Error(OUT_OF_DATE_MESSAGE)
  // One request admits one attempt; consumed before anything is awaited.
  pendingSignIn = null

  const opened = await decryptSignInPayload(payload, request.key, state)
  const tokenHash =
    opened !== null && typeof opened === 'object' ? (opened as { tokenHash?: unknown }).tokenHash : undefined
  if (typeof tokenHash !== 'string' || tokenHash === '') throw new Error(INCOMPLETE_MESSAGE)

  const { error } = await supabase.auth.verifyOtp({ token_hash: tokenHash, type: 'magiclink' })
  if (error) throw new Error(error.message)
  return true
}

/**
 * Delivers incoming URLs to the handler: those of every new-link event from the
 * host, then those the program was last opened with. Nothing arrives outside
 * the host. Resolves to the stop function.
 */
export async function watchSignInLinks(handler: (url: string) => void): Promise<() => void> {
  if (!insideDesktopShell()) return () => {}
  const deliver = (urls: unknown) => {
    if (!Array.isArray(urls)) return
    for (const url of urls) if (typeof url === 'string') handler(url)
  }
  const unlisten = await listenHost<unknown>(newLinkEvent, deliver)
  try {
    deliver(await invokeHost('deep_link.get_current'))
  } catch (failure) {
    unlisten()
    throw failure
  }
  return unlisten
}
