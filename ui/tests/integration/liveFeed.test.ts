import { afterAll, beforeAll, beforeEach, expect, it, vi } from 'vitest'
import { supabase } from '../../src/backend/client'
import { subscribeToEntries, type FeedStatus } from '../../src/backend/liveFeed'
import { fetchOrganizations, fetchProjects } from '../../src/backend/records'
import type { Organization } from '../../src/backend/types'
import { backendPublishableKey } from '../../src/lib/settings'
import { faults, service, serviceJson, signIn } from './support'

// Outgoing Realtime frames, as the backend receives them.
type Frame = [string | null, string | null, string, string, Record<string, unknown>]
const sent: { url: string; frame: Frame }[] = []
const realSend = WebSocket.prototype.send
beforeAll(() => {
  WebSocket.prototype.send = function (this: WebSocket, data: string) {
    sent.push({ url: this.url, frame: JSON.parse(data) as Frame })
    return realSend.call(this, data)
  } as typeof WebSocket.prototype.send
})
afterAll(async () => {
  WebSocket.prototype.send = realSend
  await faults(null)
  await supabase.removeAllChannels()
})

let studio: Organization
let bakery: Organization
let projectId: string
let accessToken: string
beforeAll(async () => {
  const session = await signIn()
  accessToken = session.access_token
  const orgs = await fetchOrganizations(session.user.id)
  studio = orgs.find((o) => o.name === 'Northwind Studio')!
  bakery = orgs.find((o) => o.name === 'Harbor Bakery')!
  projectId = (await fetchProjects(studio.id))[0].id
})

const statuses: FeedStatus[] = []
const changes: unknown[] = []
let stop: () => void
beforeEach(() => {
  statuses.length = 0
  changes.length = 0
})

async function insertEntry(orgId: string, project: string) {
  const [row] = await serviceJson<{ id: string }[]>('/rest/v1/time_entries', {
    method: 'POST',
    body: JSON.stringify({ org_id: orgId, project_id: project, started_at: '2020-02-01T09:00:00.000Z', ended_at: '2020-02-01T10:00:00.000Z' }),
  })
  return row.id
}

it('joins "time_entries:" + business with both subscriptions and the user’s token, and reports live', async () => {
  stop = subscribeToEntries(studio.id, (payload) => changes.push(payload), (status) => statuses.push(status))
  await vi.waitFor(() => expect(statuses).toEqual(['live']), { timeout: 10_000 })
  const join = sent.find(({ frame }) => frame[3] === 'phx_join')!
  const url = new URL(join.url)
  expect(url.pathname).toBe('/realtime/v1/websocket')
  expect(url.searchParams.get('apikey')).toBe(backendPublishableKey)
  expect(url.searchParams.get('vsn')).toBe('2.0.0')
  expect(join.frame[2]).toBe(`realtime:time_entries:${studio.id}`)
  expect(join.frame[4]).toMatchObject({
    access_token: accessToken,
    config: {
      broadcast: { ack: false, self: false },
      presence: { key: '', enabled: false },
      private: false,
      postgres_changes: [
        { event: '*', schema: 'public', table: 'time_entries', filter: `org_id=eq.${studio.id}` },
        { event: 'DELETE', schema: 'public', table: 'time_entries' },
      ],
    },
  })
  expect((join.frame[4].config as { postgres_changes: object[] }).postgres_changes[1]).not.toHaveProperty('filter')
})

it('calls on-change for the business’s changes and for deletions in another visible business', async () => {
  const id = await insertEntry(studio.id, projectId)
  await vi.waitFor(() => expect(changes.length).toBeGreaterThanOrEqual(1), { timeout: 10_000 })
  const bakeryProject = (await serviceJson<{ id: string }[]>(`/rest/v1/projects?select=id&org_id=eq.${bakery.id}&limit=1`))[0]
  const otherId = await insertEntry(bakery.id, bakeryProject?.id ?? projectId)
  await new Promise((resolve) => setTimeout(resolve, 500))
  changes.length = 0
  await service(`/rest/v1/time_entries?id=eq.${otherId}`, { method: 'DELETE' })
  await vi.waitFor(() => expect(changes).toHaveLength(1), { timeout: 10_000 })
  await service(`/rest/v1/time_entries?id=eq.${id}`, { method: 'DELETE' })
  // A deletion in this business matches both subscriptions.
  await vi.waitFor(() => expect(changes).toHaveLength(3), { timeout: 10_000 })
})

it('hands a renewed token to the joined channel without a rejoin', async () => {
  // Tokens carry whole-second times: one renewed within the second of the last
  // would be the same text, and an unchanged token is rightly not sent again.
  await new Promise((resolve) => setTimeout(resolve, 1_100))
  const before = sent.length
  const { data, error } = await supabase.auth.refreshSession()
  expect(error).toBeNull()
  await vi.waitFor(
    () => expect(sent.slice(before).map(({ frame }) => frame[3])).toContain('access_token'),
    { timeout: 5_000 },
  )
  const message = sent.slice(before).find(({ frame }) => frame[3] === 'access_token')!
  expect(message.frame[2]).toBe(`realtime:time_entries:${studio.id}`)
  expect(message.frame[4]).toEqual({ access_token: data.session!.access_token })
  expect(sent.slice(before).some(({ frame }) => frame[3] === 'phx_join')).toBe(false)
  expect(statuses).toEqual([])
})

it('reports lost when the backend drops the socket and live again once it is back', async () => {
  await faults({ webSocket: 'drop' })
  await vi.waitFor(() => expect(statuses[0]).toBe('lost'), { timeout: 5_000 })
  await vi.waitFor(() => expect(statuses.at(-1)).toBe('live'), { timeout: 20_000 })
  // The rejoined channel still delivers changes.
  changes.length = 0
  const id = await insertEntry(studio.id, projectId)
  await vi.waitFor(() => expect(changes.length).toBeGreaterThanOrEqual(1), { timeout: 10_000 })
  await service(`/rest/v1/time_entries?id=eq.${id}`, { method: 'DELETE' })
}, 40_000)

it('stop leaves the channel and nothing more is delivered', async () => {
  const before = sent.length
  stop()
  await vi.waitFor(() => expect(sent.slice(before).map(({ frame }) => frame[3])).toContain('phx_leave'), { timeout: 5_000 })
  changes.length = 0
  const id = await insertEntry(studio.id, projectId)
  await service(`/rest/v1/time_entries?id=eq.${id}`, { method: 'DELETE' })
  await new Promise((resolve) => setTimeout(resolve, 1000))
  expect(changes).toEqual([])
  expect(statuses).toEqual([])
})

it('a feed reopened for the same business right after stopping joins afresh and reports live', async () => {
  const first = subscribeToEntries(studio.id, () => {}, (status) => statuses.push(status))
  await vi.waitFor(() => expect(statuses).toEqual(['live']), { timeout: 10_000 })
  first()
  const again = subscribeToEntries(studio.id, (payload) => changes.push(payload), (status) => statuses.push(status))
  await vi.waitFor(() => expect(statuses).toEqual(['live', 'live']), { timeout: 10_000 })
  const id = await insertEntry(studio.id, projectId)
  await vi.waitFor(() => expect(changes.length).toBeGreaterThanOrEqual(1), { timeout: 10_000 })
  await service(`/rest/v1/time_entries?id=eq.${id}`, { method: 'DELETE' })
  again()
})

it('notices a silent drop through the heartbeat within about 50 s, and is live again after it', async () => {
  const stopFeed = subscribeToEntries(studio.id, () => {}, (status) => statuses.push(status))
  await vi.waitFor(() => expect(statuses).toEqual(['live']), { timeout: 10_000 })
  const before = sent.length
  await faults({ webSocket: 'stall' })
  const stalledAt = Date.now()
  await vi.waitFor(() => expect(statuses).toContain('lost'), { timeout: 60_000, interval: 250 })
  expect(Date.now() - stalledAt).toBeLessThanOrEqual(55_000)
  const heartbeats = sent.slice(before).filter(({ frame }) => frame[3] === 'heartbeat')
  expect(heartbeats.length).toBeGreaterThanOrEqual(1)
  expect(heartbeats[0].frame).toEqual([null, expect.any(String), 'phoenix', 'heartbeat', {}])
  await faults({ webSocket: 'resume' })
  await vi.waitFor(() => expect(statuses.at(-1)).toBe('live'), { timeout: 20_000 })
  stopFeed()
}, 90_000)

it('reports lost when the backend closes the channel at token expiry, and rejoins after the next renewal', async () => {
  await faults({ accessTokenLifetimeSeconds: 3 })
  await signIn()
  // Renewals fail for a while, as in an Auth outage.
  await faults({ rules: [{ method: 'POST', path: '/auth/v1/token', status: 503, count: 1000 }] })
  const stopFeed = subscribeToEntries(studio.id, (payload) => changes.push(payload), (status) => statuses.push(status))
  try {
    await vi.waitFor(() => expect(statuses).toEqual(['live']), { timeout: 10_000 })
    await vi.waitFor(() => expect(statuses).toEqual(['live', 'lost']), { timeout: 15_000, interval: 200 })

    await faults(null)
    const { error } = await supabase.auth.refreshSession()
    expect(error).toBeNull()
    await vi.waitFor(() => expect(statuses).toEqual(['live', 'lost', 'live']), { timeout: 15_000 })
    // The rejoined channel delivers what the web app changes.
    changes.length = 0
    const id = await insertEntry(studio.id, projectId)
    await vi.waitFor(() => expect(changes.length).toBeGreaterThanOrEqual(1), { timeout: 10_000 })
    await service(`/rest/v1/time_entries?id=eq.${id}`, { method: 'DELETE' })
  } finally {
    stopFeed()
    await faults(null)
  }
}, 60_000)
