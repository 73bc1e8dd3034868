import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const verifyOtp = vi.fn()
vi.mock('../backend/client', () => ({ supabase: { auth: { verifyOtp: (...args: unknown[]) => verifyOtp(...args) } } }))

import { webAppBaseUrl } from '../lib/settings'
import {
  base64UrlDecode,
  base64UrlEncode,
  beginBrowserSignIn,
  cancelBrowserSignIn,
  completeBrowserSignIn,
  INCOMPLETE_MESSAGE,
  OUT_OF_DATE_MESSAGE,
  pendingSignIn,
  randomToken,
  UNREADABLE_MESSAGE,
  watchSignInLinks,
} from './browserSignIn'

// What the web application does: AES-256-GCM under the request's key, the
// state text as additional data, iv ‖ ciphertext ‖ tag in base64url.
async function sealPayload(
  plaintext: string,
  key: string,
  additionalData: Uint8Array<ArrayBuffer>,
  { pad = false }: { pad?: boolean } = {},
): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(12))
  const cryptoKey = await crypto.subtle.importKey('raw', base64UrlDecode(key), 'AES-GCM', false, ['encrypt'])
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData }, cryptoKey, new TextEncoder().encode(plaintext)),
  )
  const bytes = new Uint8Array(12 + sealed.length)
  bytes.set(iv)
  bytes.set(sealed, 12)
  const text = base64UrlEncode(bytes)
  return pad ? text + '='.repeat((4 - (text.length % 4)) % 4) : text
}

const link = (state: string, payload: string) =>
  `tessary-companion://auth?state=${encodeURIComponent(state)}&payload=${encodeURIComponent(payload)}`

async function begin() {
  await beginBrowserSignIn()
  const request = pendingSignIn!
  return { ...request, aad: new TextEncoder().encode(request.state) }
}

let opened: string[]
beforeEach(() => {
  opened = []
  vi.spyOn(window, 'open').mockImplementation((url) => {
    opened.push(String(url))
    return null
  })
  verifyOtp.mockReset()
  verifyOtp.mockResolvedValue({ data: { session: {}, user: {} }, error: null })
  cancelBrowserSignIn()
})
afterEach(() => {
  delete window.__TESSARY_IPC__
})

describe('base64url', () => {
  it.each([
    [[], ''],
    [[0xfb], '-w'],
    [[0xff, 0xff], '__8'],
    [[0xfb, 0xef, 0xbe], '----'],
    [[1, 2, 3, 4], 'AQIDBA'],
  ])('%j ⇄ %s', (bytes, text) => {
    expect(base64UrlEncode(new Uint8Array(bytes))).toBe(text)
    expect([...base64UrlDecode(text)]).toEqual(bytes)
  })

  it.each([['AQIDBA=='], ['AQIDBA=']])('accepts padding: %s', (text) => {
    expect([...base64UrlDecode(text)]).toEqual([1, 2, 3, 4])
  })

  it.each([['AQ D'], ['AQ.D'], ['ü'], ['AQI*']])('rejects characters outside the alphabet: %j', (text) => {
    expect(() => base64UrlDecode(text)).toThrow()
  })

  it('randomToken is 32 fresh random bytes in 43 characters', () => {
    const a = randomToken()
    expect(a).toMatch(/^[A-Za-z0-9_-]{43}$/)
    expect(base64UrlDecode(a)).toHaveLength(32)
    expect(randomToken()).not.toBe(a)
  })
})

describe('beginBrowserSignIn', () => {
  it('outside the host opens the sign-in page with state and key in the fragment, detached', async () => {
    const { state, key } = await begin()
    expect(state).not.toBe(key)
    expect(opened).toEqual([`${webAppBaseUrl}/desktop-sign-in#state=${state}&key=${key}`])
    expect(window.open).toHaveBeenCalledWith(opened[0], '_blank', 'noopener,noreferrer')
  })

  it('inside the host asks the opener and fails with its error text', async () => {
    const invoke = vi.fn(async () => {
      throw 'no default browser'
    })
    window.__TESSARY_IPC__ = { hosted: true, invoke, dispatch: () => {}, listeners: {} }
    await expect(beginBrowserSignIn()).rejects.toThrow('no default browser')
    expect(invoke).toHaveBeenCalledWith('opener.open_url', {
      url: expect.stringMatching(new RegExp(`^${webAppBaseUrl}/desktop-sign-in#state=[\\w-]{43}&key=[\\w-]{43}$`)),
    })
  })
})

describe('completeBrowserSignIn', () => {
  it('verifies the token hash of a matching link and consumes the request', async () => {
    const { state, key, aad } = await begin()
    const payload = await sealPayload(JSON.stringify({ tokenHash: 'hash-1', extra: 1 }), key, aad, { pad: true })
    await expect(completeBrowserSignIn(link(state, payload))).resolves.toBe(true)
    expect(verifyOtp).toHaveBeenCalledWith({ token_hash: 'hash-1', type: 'magiclink' })
    expect(pendingSignIn).toBeNull()
  })

  it.each([
    ['another host part', 'tessary-companion://settings?state=x&payload=y'],
    ['another scheme', 'https://example.test/auth?state=x&payload=y'],
  ])('ignores %s without a message', async (_name, url) => {
    const request = await begin()
    await expect(completeBrowserSignIn(url)).resolves.toBe(false)
    expect(pendingSignIn).toEqual({ state: request.state, key: request.key })
  })

  it.each([
    ['a different state', (s: string, p: string) => link(s.replace(/^./, (c) => (c === 'A' ? 'B' : 'A')), p)],
    ['no state', (_s: string, p: string) => `tessary-companion://auth?payload=${p}`],
    ['an empty payload', (s: string) => `tessary-companion://auth?state=${s}&payload=`],
    ['no query at all', () => 'tessary-companion://auth'],
  ])('answers %s as out of date and keeps the request', async (_name, makeLink) => {
    const { state, key, aad } = await begin()
    const payload = await sealPayload('{"tokenHash":"h"}', key, aad)
    await expect(completeBrowserSignIn(makeLink(state, payload))).rejects.toThrow(OUT_OF_DATE_MESSAGE)
    expect(pendingSignIn).toEqual({ state, key })
  })

  it('answers a link with no request pending (a fresh start) as out of date', async () => {
    await expect(completeBrowserSignIn(link('a'.repeat(43), 'AAAA'))).rejects.toThrow(OUT_OF_DATE_MESSAGE)
  })

  it('a second press replaces the request: the first tab’s link is out of date', async () => {
    const first = await begin()
    const payload = await sealPayload('{"tokenHash":"h"}', first.key, first.aad)
    await begin()
    await expect(completeBrowserSignIn(link(first.state, payload))).rejects.toThrow(OUT_OF_DATE_MESSAGE)
    expect(verifyOtp).not.toHaveBeenCalled()
  })

  it('a payload under another key is unreadable, and the right one afterwards is out of date', async () => {
    const { state, key, aad } = await begin()
    const wrong = await sealPayload('{"tokenHash":"h"}', randomToken(), aad)
    await expect(completeBrowserSignIn(link(state, wrong))).rejects.toThrow(UNREADABLE_MESSAGE)
    const right = await sealPayload('{"tokenHash":"h"}', key, aad)
    await expect(completeBrowserSignIn(link(state, right))).rejects.toThrow(OUT_OF_DATE_MESSAGE)
    expect(verifyOtp).not.toHaveBeenCalled()
  })

  it.each([
    ['additional data = the decoded state bytes', async (r: { state: string; key: string; aad: Uint8Array<ArrayBuffer> }) =>
      sealPayload('{"tokenHash":"h"}', r.key, base64UrlDecode(r.state))],
    ['text that is not JSON', async (r: { key: string; aad: Uint8Array<ArrayBuffer> }) => sealPayload('tokenHash=h', r.key, r.aad)],
    ['a payload shorter than iv and tag', async () => base64UrlEncode(new Uint8Array(27))],
    ['a character outside base64url', async (r: { key: string; aad: Uint8Array<ArrayBuffer> }) =>
      (await sealPayload('{"tokenHash":"h"}', r.key, r.aad)).replace(/^./, '*')],
    ['a tampered byte', async (r: { key: string; aad: Uint8Array<ArrayBuffer> }) => {
      const bytes = base64UrlDecode(await sealPayload('{"tokenHash":"h"}', r.key, r.aad))
      bytes[14] ^= 1
      return base64UrlEncode(bytes)
    }],
  ])('%s cannot be read', async (_name, makePayload) => {
    const request = await begin()
    const payload = await makePayload(request)
    await expect(completeBrowserSignIn(link(request.state, payload))).rejects.toThrow(UNREADABLE_MESSAGE)
    expect(pendingSignIn).toBeNull()
  })

  it.each([['{}'], ['{"tokenHash":""}'], ['{"tokenHash":7}'], ['null'], ['"hash"']])(
    'a plaintext %s is incomplete',
    async (plaintext) => {
      const { state, key, aad } = await begin()
      const payload = await sealPayload(plaintext, key, aad)
      await expect(completeBrowserSignIn(link(state, payload))).rejects.toThrow(INCOMPLETE_MESSAGE)
    },
  )

  it('raises the backend’s message unchanged', async () => {
    verifyOtp.mockResolvedValue({ data: { session: null, user: null }, error: { message: 'Email link is invalid or has expired' } })
    const { state, key, aad } = await begin()
    const payload = await sealPayload('{"tokenHash":"used"}', key, aad)
    await expect(completeBrowserSignIn(link(state, payload))).rejects.toThrow(/^Email link is invalid or has expired$/)
  })

  it('a second copy of the link arriving during verification is out of date', async () => {
    const { state, key, aad } = await begin()
    const payload = await sealPayload('{"tokenHash":"h"}', key, aad)
    const first = completeBrowserSignIn(link(state, payload))
    const second = completeBrowserSignIn(link(state, payload))
    await expect(second).rejects.toThrow(OUT_OF_DATE_MESSAGE)
    await expect(first).resolves.toBe(true)
    expect(verifyOtp).toHaveBeenCalledTimes(1)
  })
})

describe('watchSignInLinks', () => {
  it('outside the host delivers nothing', async () => {
    const handler = vi.fn()
    const stop = await watchSignInLinks(handler)
    stop()
    expect(handler).not.toHaveBeenCalled()
  })

  it('inside the host delivers each new-link batch in order, then the current links', async () => {
    const listeners: Record<string, ((payload: unknown) => void)[]> = {}
    const invoke = vi.fn(async (cmd: string) => {
      if (cmd === 'event.listen') return 7
      if (cmd === 'deep_link.get_current') return ['tessary-companion://auth?state=c1', 'tessary-companion://auth?state=c2']
      return null
    })
    window.__TESSARY_IPC__ = {
      hosted: true,
      invoke,
      dispatch: (event, payload) => listeners[event]?.forEach((listener) => listener(payload)),
      listeners,
    }
    const seen: string[] = []
    const stop = await watchSignInLinks((url) => seen.push(url))
    window.__TESSARY_IPC__.dispatch('deep-link://new-url', ['a', 'b'])
    expect(seen).toEqual(['tessary-companion://auth?state=c1', 'tessary-companion://auth?state=c2', 'a', 'b'])
    expect(invoke).toHaveBeenCalledWith('event.listen', { event: 'deep-link://new-url', handler: expect.any(Number) })
    stop()
    window.__TESSARY_IPC__.dispatch('deep-link://new-url', ['c'])
    expect(seen).toHaveLength(4)
    expect(invoke).toHaveBeenCalledWith('event.unlisten', { event: 'deep-link://new-url', eventId: 7 })
  })
})
