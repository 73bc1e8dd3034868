import { afterEach, describe, expect, it, vi } from 'vitest'
import { MachineTime } from '../testing/machineTime'
import { backendFetch, issuedAt, tokenRetryDelaysMs, type TokenSource } from './requests'

const key = 'sb_publishable_test'
const rest = 'http://127.0.0.1:9/rest/v1/time_entries?select=*'

function setup(signedIn: boolean, tokens: (string | null)[]) {
  const machine = new MachineTime('2025-12-08T09:00:00.000Z')
  const clock = machine.clock()
  const sent: { url: string; authorization: string | null }[] = []
  const send = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    sent.push({ url: String(input), authorization: new Headers(init?.headers).get('Authorization') })
    return new Response('[]', { status: 200 })
  })
  const source: TokenSource & { asked: number } = {
    asked: 0,
    publishableKey: key,
    signedIn: () => signedIn,
    userToken: async () => tokens[Math.min(source.asked++, tokens.length - 1)],
  }
  const requests = backendFetch(source, clock, send as unknown as typeof fetch)
  const back = vi.fn()
  requests.onTokenBack(back)
  return { machine, clock, sent, source, requests, back }
}

afterEach(() => vi.useRealTimers())

describe('a data request while a session is stored', () => {
  it('sent with the publishable key waits for the renewed token and goes with it; the wait is news once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const { sent, requests, back, source } = setup(true, [null, null, 'user-token'])
    const answer = requests.fetch(rest, { headers: { Authorization: `Bearer ${key}` } })
    await vi.advanceTimersByTimeAsync(tokenRetryDelaysMs[0])
    expect(sent).toEqual([])
    await vi.advanceTimersByTimeAsync(tokenRetryDelaysMs[1])
    await answer
    expect(sent).toEqual([{ url: rest, authorization: 'Bearer user-token' }])
    expect(source.asked).toBe(3)
    await vi.advanceTimersByTimeAsync(1)
    expect(back).toHaveBeenCalledTimes(1)

    // A renewal with nothing waiting is no news.
    requests.tokenRenewed()
    await vi.advanceTimersByTimeAsync(1)
    expect(back).toHaveBeenCalledTimes(1)
  })

  it('gives up at its deadline without being sent', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const { sent, requests } = setup(true, [null])
    const deadline = new AbortController()
    const answer = requests.fetch(rest, { headers: { Authorization: `Bearer ${key}` }, signal: deadline.signal })
    answer.catch(() => {})
    await vi.advanceTimersByTimeAsync(3_000)
    deadline.abort(new DOMException('signal timed out', 'TimeoutError'))
    await expect(answer).rejects.toThrow('signal timed out')
    expect(sent).toEqual([])
  })

  it('a renewal that comes by itself (a session event) is news after a request went without', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    const { requests, back } = setup(true, [null])
    const deadline = new AbortController()
    requests.fetch(rest, { signal: deadline.signal }).catch(() => {})
    await vi.advanceTimersByTimeAsync(100)
    deadline.abort()
    requests.tokenRenewed()
    await vi.advanceTimersByTimeAsync(1)
    expect(back).toHaveBeenCalledTimes(1)
  })
})

it.each([
  ['signed out, a data request goes as it is', false, rest, `Bearer ${key}`],
  ['an Auth request keeps its key', true, 'http://127.0.0.1:9/auth/v1/token?grant_type=refresh_token', `Bearer ${key}`],
  ['a request that carries a token keeps it', true, rest, 'Bearer user-token-1'],
])('%s', async (_name, signedIn, url, authorization) => {
  const { sent, requests, source } = setup(signedIn, ['other'])
  await requests.fetch(url, { headers: { Authorization: authorization } })
  expect(sent).toEqual([{ url, authorization }])
  expect(source.asked).toBe(0)
})

describe("the backend's clock is heard", () => {
  it("from a Date header and from a new token's issue time", async () => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z', -3_600_000)
    const clock = machine.clock()
    const token = `x.${btoa(JSON.stringify({ iat: machine.real / 1000 })).replace(/=+$/, '')}.y`
    const send = (async (input: RequestInfo | URL) =>
      String(input).includes('/auth/')
        ? new Response(JSON.stringify({ access_token: token }), { status: 200 })
        : new Response('[]', { status: 200, headers: { Date: new Date(machine.real).toUTCString() } })) as typeof fetch
    const requests = backendFetch({ publishableKey: key, signedIn: () => false, userToken: async () => null }, clock, send)
    await requests.fetch('http://127.0.0.1:9/auth/v1/token?grant_type=password', { method: 'POST' })
    await vi.waitFor(() => expect(clock.known()).toBe(true))
    expect(Math.abs(clock.offsetMs() - 3_600_000)).toBeLessThan(1_000)

    machine.pass(400)
    await requests.fetch(rest)
    expect(Math.abs(clock.now() - machine.real)).toBeLessThan(1_000)
  })

  it.each([
    ['not a token', 'abc', null],
    ['no issue time', `x.${btoa('{"sub":"u"}')}.y`, null],
    ['an issue time', `x.${btoa('{"iat":1765184400}')}.y`, 1765184400],
  ])('issuedAt of %s', (_name, token, iat) => {
    expect(issuedAt(token)).toBe(iat)
  })
})

it.each([
  ['no answer at all', () => Promise.reject(new TypeError('Failed to fetch'))],
  ['a gateway failure', async () => new Response('', { status: 503 })],
])('an answer after %s is news once', async (_name, failing) => {
  const machine = new MachineTime('2025-12-08T09:00:00.000Z')
  let answer: () => Promise<Response> = failing
  const requests = backendFetch({ publishableKey: key, signedIn: () => false, userToken: async () => null }, machine.clock(), (() =>
    answer()) as unknown as typeof fetch)
  const again = vi.fn()
  requests.onAnswersAgain(again)
  await requests.fetch(rest).catch(() => {})
  answer = async () => new Response('{"message":"refused"}', { status: 500 })
  await requests.fetch(rest)
  await requests.fetch(rest)
  await vi.waitFor(() => expect(again).toHaveBeenCalledTimes(1))
  await new Promise((resolve) => setTimeout(resolve, 10))
  expect(again).toHaveBeenCalledTimes(1)
})
