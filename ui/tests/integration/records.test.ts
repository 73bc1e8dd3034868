import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { supabase } from '../../src/backend/client'
import {
  countUnreadNotifications,
  createEntry,
  deleteEntry,
  enableTimeTracking,
  fetchEntriesInRange,
  fetchEntry,
  fetchNotifications,
  fetchOrganizations,
  fetchProfile,
  fetchProjects,
  fetchRunningEntry,
  hasTimeTracking,
  isEmailConfirmed,
  markAllNotificationsRead,
  markNotificationRead,
  updateEntry,
  updateEntryIfUnchanged,
} from '../../src/backend/records'
import type { Organization } from '../../src/backend/types'
import { backendPublishableKey } from '../../src/lib/settings'
import { addDays, manualEntrySpan, startOfDay } from '../../src/time/arithmetic'
import { mark, rawAnswer, requestsSince, serviceJson, service, signIn } from './support'

let userId: string
let accessToken: string
let studio: Organization
let bakery: Organization
const created: string[] = []

beforeAll(async () => {
  const session = await signIn()
  userId = session.user.id
  accessToken = session.access_token
  const orgs = await fetchOrganizations(userId)
  studio = orgs.find((o) => o.name === 'Northwind Studio')!
  bakery = orgs.find((o) => o.name === 'Harbor Bakery')!
})

afterAll(async () => {
  for (const id of created) await service(`/rest/v1/time_entries?id=eq.${id}`, { method: 'DELETE' })
  await supabase.auth.signOut()
})

async function newEntry(fields: Record<string, unknown>) {
  const entry = await createEntry(studio.id, fields)
  created.push(entry.id)
  return entry
}

describe('account records', () => {
  it('fetchOrganizations reads the user’s businesses oldest first with the exact request', async () => {
    const m = mark()
    const orgs = await fetchOrganizations(userId)
    expect(orgs.map((o) => o.name)).toEqual(['Northwind Studio', 'Old Mill Consulting', 'Harbor Bakery'])
    expect(orgs.map(hasTimeTracking)).toEqual([true, true, false])
    expect(orgs[1].archived_at).not.toBeNull()
    const [request] = requestsSince(m, '/rest/v1/')
    expect(request.method).toBe('GET')
    expect(request.url.pathname).toBe('/rest/v1/organizations')
    expect([...request.url.searchParams]).toEqual([
      ['select', 'id,owner_id,name,logo_url,archived_at,module_time_tracking'],
      ['owner_id', `eq.${userId}`],
      ['order', 'created_at.asc'],
    ])
    expect(request.headers.get('apikey')).toBe(backendPublishableKey)
    expect(request.headers.get('authorization')).toBe(`Bearer ${accessToken}`)
    expect(request.headers.get('accept-profile')).toBe('public')
    expect(request.headers.get('x-client-info')).toMatch(/^supabase-js\/[\d.]+; runtime=web$/)
  })

  it('fetchProfile reads one profile, or none for a user whose row is not visible', async () => {
    const profile = await fetchProfile(userId)
    expect(profile).toMatchObject({ id: userId, full_name: 'Demo User', is_email_confirmed: true })
    expect(isEmailConfirmed(profile)).toBe(true)
    const otherOwner = (await serviceJson<{ owner_id: string }[]>('/rest/v1/organizations?select=owner_id&name=eq.Other%20Company'))[0]
    await expect(fetchProfile(otherOwner.owner_id)).resolves.toBeNull()
  })

  it('enableTimeTracking switches the module on with a PATCH of the one business', async () => {
    const m = mark()
    await enableTimeTracking(bakery.id)
    const [request] = requestsSince(m, '/rest/v1/')
    expect(request.method).toBe('PATCH')
    expect(JSON.parse(request.body!)).toEqual({ module_time_tracking: true })
    expect(request.url.searchParams.get('id')).toBe(`eq.${bakery.id}`)
    expect(request.headers.get('content-profile')).toBe('public')
    expect((await fetchOrganizations(userId)).find((o) => o.id === bakery.id)?.module_time_tracking).toBe(true)
    await service(`/rest/v1/organizations?id=eq.${bakery.id}`, { method: 'PATCH', body: JSON.stringify({ module_time_tracking: false }) })
  })
})

describe('time entries', () => {
  it('fetchEntriesInRange lists a half-open day newest first with project and client', async () => {
    const today = startOfDay(new Date())
    const tomorrow = addDays(today, 1)
    const [project] = await fetchProjects(studio.id)
    const atMidnight = await newEntry({
      project_id: project.id,
      started_at: tomorrow.toISOString(),
      ended_at: new Date(tomorrow.getTime() + 60_000).toISOString(),
    })
    const atNoon = await newEntry({ project_id: project.id, ...manualEntrySpan(today, 600) })
    const m = mark()
    const todays = await fetchEntriesInRange(studio.id, today, tomorrow)
    const [request] = requestsSince(m, '/rest/v1/')
    expect([...request.url.searchParams]).toEqual([
      ['select', '*,project:projects(id,name,client:clients(name))'],
      ['org_id', `eq.${studio.id}`],
      ['started_at', `gte.${today.toISOString()}`],
      ['started_at', `lt.${tomorrow.toISOString()}`],
      ['order', 'started_at.desc'],
    ])
    expect(todays.map((e) => e.id)).toContain(atNoon.id)
    expect(todays.map((e) => e.id)).not.toContain(atMidnight.id)
    const starts = todays.map((e) => Date.parse(e.started_at))
    expect([...starts].sort((a, b) => b - a)).toEqual(starts)
    for (const entry of todays) expect(entry.org_id).toBe(studio.id)
    expect((await fetchEntriesInRange(studio.id, tomorrow, addDays(tomorrow, 1))).map((e) => e.id)).toContain(atMidnight.id)
  })

  it('embeds the project, and the client as none when the project has none', async () => {
    const projects = await fetchProjects(studio.id)
    const withoutClient = projects.find((p) => p.client === null)!
    const withClient = projects.find((p) => p.client !== null)!
    const a = await newEntry({ project_id: withoutClient.id, started_at: '2020-01-01T09:00:00.000Z', ended_at: '2020-01-01T10:00:00.000Z' })
    const b = await newEntry({ project_id: withClient.id, started_at: '2020-01-01T11:00:00.000Z', ended_at: '2020-01-01T12:00:00.000Z' })
    expect((await fetchEntry(a.id))?.project).toEqual({ id: withoutClient.id, name: withoutClient.name, client: null })
    expect((await fetchEntry(b.id))?.project).toEqual({ id: withClient.id, name: withClient.name, client: { name: withClient.client!.name } })
    await expect(fetchEntry('00000000-0000-0000-0000-000000000000')).resolves.toBeNull()
  })

  it('createEntry always sends the business and billable = true as one object', async () => {
    const [project] = await fetchProjects(studio.id)
    const m = mark()
    const entry = await newEntry({
      project_id: project.id,
      description: 'contract test',
      started_at: '2020-01-02T09:00:00.000Z',
      ended_at: '2020-01-02T09:30:00.000Z',
      billable: false,
      org_id: 'somewhere-else',
    })
    const [request] = requestsSince(m, '/rest/v1/')
    expect(request.method).toBe('POST')
    expect(JSON.parse(request.body!)).toEqual({
      project_id: project.id,
      description: 'contract test',
      started_at: '2020-01-02T09:00:00.000Z',
      ended_at: '2020-01-02T09:30:00.000Z',
      billable: true,
      org_id: studio.id,
    })
    expect(request.headers.get('prefer')).toBe('return=representation')
    expect(request.headers.get('accept')).toBe('application/vnd.pgrst.object+json')
    expect(request.headers.get('content-type')).toBe('application/json')
    expect(request.headers.get('content-profile')).toBe('public')
    expect(request.url.searchParams.get('select')).toBe('*,project:projects(id,name,client:clients(name))')
    expect(entry).toMatchObject({ org_id: studio.id, billable: true, description: 'contract test', project: { id: project.id } })
  })

  it('fetchRunningEntry finds none, one, or fails on two running entries', async () => {
    const [project] = await fetchProjects(studio.id)
    await expect(fetchRunningEntry(studio.id)).resolves.toBeNull()
    const first = await newEntry({ project_id: project.id, started_at: new Date().toISOString() })
    expect((await fetchRunningEntry(studio.id))?.id).toBe(first.id)
    const second = await newEntry({ project_id: project.id, started_at: new Date().toISOString() })
    await expect(fetchRunningEntry(studio.id)).rejects.toThrow(/^JSON object requested, multiple \(or no\) rows returned$/)
    await deleteEntry(first.id)
    await deleteEntry(second.id)
    await expect(fetchRunningEntry(studio.id)).resolves.toBeNull()
  })

  it('updateEntry returns the updated row; on a vanished row it raises the backend’s message and changes nothing', async () => {
    const [project] = await fetchProjects(studio.id)
    const entry = await newEntry({ project_id: project.id, started_at: '2020-01-03T09:00:00.000Z', ended_at: '2020-01-03T10:00:00.000Z' })
    const m = mark()
    const updated = await updateEntry(entry.id, { paused_seconds: 120, description: 'edited' })
    const [request] = requestsSince(m, '/rest/v1/')
    expect(request.method).toBe('PATCH')
    expect(JSON.parse(request.body!)).toEqual({ paused_seconds: 120, description: 'edited' })
    expect(request.headers.get('accept')).toBe('application/vnd.pgrst.object+json')
    expect(updated).toMatchObject({ id: entry.id, paused_seconds: 120, description: 'edited', project: { id: project.id } })

    const m2 = mark()
    await deleteEntry(entry.id)
    const [del] = requestsSince(m2, '/rest/v1/')
    expect(del.method).toBe('DELETE')
    expect(del.url.search).toBe(`?id=eq.${entry.id}`)
    await expect(deleteEntry(entry.id)).resolves.toBeUndefined()

    const raw = await rawAnswer(`/rest/v1/time_entries?id=eq.${entry.id}&select=id`, accessToken, {
      method: 'PATCH',
      body: JSON.stringify({ description: 'x' }),
      headers: { 'Content-Type': 'application/json', Accept: 'application/vnd.pgrst.object+json', Prefer: 'return=representation' },
    })
    expect(raw.status).toBeGreaterThanOrEqual(400)
    const message = JSON.parse(raw.body).message as string
    await expect(updateEntry(entry.id, { description: 'y' })).rejects.toThrow(new Error(message))
    await expect(fetchEntry(entry.id)).resolves.toBeNull()
  })

  it('updateEntryIfUnchanged writes over the entry as loaded, and over nothing once it changed elsewhere', async () => {
    const [project] = await fetchProjects(studio.id)
    const loaded = await newEntry({ project_id: project.id, description: 'as loaded', started_at: '2020-01-04T09:00:00.000Z', ended_at: '2020-01-04T10:00:00.000Z' })
    const saved = await updateEntryIfUnchanged(loaded, { paused_seconds: 60 })
    expect(saved).toMatchObject({ id: loaded.id, paused_seconds: 60, description: 'as loaded' })

    // The web app changes the note after the popover read the entry.
    await service(`/rest/v1/time_entries?id=eq.${loaded.id}`, { method: 'PATCH', body: JSON.stringify({ description: 'from the web' }) })
    await expect(updateEntryIfUnchanged(saved!, { paused_seconds: 0, description: 'from the popover' })).resolves.toBeNull()
    expect(await fetchEntry(loaded.id)).toMatchObject({ description: 'from the web', paused_seconds: 60 })

    // Deleted elsewhere: nothing to write over either.
    const fresh = (await fetchEntry(loaded.id))!
    await deleteEntry(loaded.id)
    await expect(updateEntryIfUnchanged(fresh, { description: 'late' })).resolves.toBeNull()
  })

  it('another user’s entries are invisible and cannot be changed', async () => {
    const others = await serviceJson<{ id: string; org_id: string; description: string | null }[]>(
      '/rest/v1/time_entries?select=id,org_id,description&limit=1&org_id=in.(' +
        (await serviceJson<{ id: string }[]>('/rest/v1/organizations?select=id&name=eq.Other%20Company'))[0].id +
        ')',
    )
    const target = others[0]
    await expect(fetchEntry(target.id)).resolves.toBeNull()
    await expect(updateEntry(target.id, { description: 'hijacked' })).rejects.toThrow()
    await deleteEntry(target.id)
    const after = await serviceJson<{ id: string; description: string | null }[]>(`/rest/v1/time_entries?select=id,description&id=eq.${target.id}`)
    expect(after).toEqual([{ id: target.id, description: target.description }])
  })
})

describe('projects and notifications', () => {
  it('fetchProjects lists the business’s projects by name with their clients', async () => {
    const m = mark()
    const projects = await fetchProjects(studio.id)
    const [request] = requestsSince(m, '/rest/v1/')
    expect([...request.url.searchParams]).toEqual([
      ['select', 'id,name,status,archived_at,client_id,client:clients(id,name)'],
      ['org_id', `eq.${studio.id}`],
      ['order', 'name.asc'],
    ])
    expect(projects.length).toBeGreaterThanOrEqual(4)
    const names = projects.map((p) => p.name)
    expect(names).toEqual([...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)))
    for (const p of projects) expect(p.client === null || p.client.id === p.client_id).toBe(true)
  })

  it('lists the newest 30 of 32 notifications, counts every unread one, and marks read once', async () => {
    const extra = Array.from({ length: 20 }, (_, i) => ({
      org_id: studio.id,
      title: `Extra ${i}`,
      body: '',
      created_at: new Date(Date.UTC(2019, 0, 1, 0, i)).toISOString(),
    }))
    const inserted = await serviceJson<{ id: string }[]>('/rest/v1/notifications', { method: 'POST', body: JSON.stringify(extra) })
    try {
      const m = mark()
      const list = await fetchNotifications(studio.id)
      const [listRequest] = requestsSince(m, '/rest/v1/')
      expect([...listRequest.url.searchParams]).toEqual([
        ['select', 'id,org_id,title,body,read_at,created_at'],
        ['org_id', `eq.${studio.id}`],
        ['order', 'created_at.desc'],
        ['limit', '30'],
      ])
      const all = await serviceJson<{ id: string; read_at: string | null; created_at: string }[]>(
        `/rest/v1/notifications?select=id,read_at,created_at&org_id=eq.${studio.id}&order=created_at.desc`,
      )
      expect(all.length).toBeGreaterThan(30)
      expect(list.map((n) => n.id)).toEqual(all.slice(0, 30).map((n) => n.id))

      const m2 = mark()
      const unread = await countUnreadNotifications(studio.id)
      const [countRequest] = requestsSince(m2, '/rest/v1/')
      expect(countRequest.method).toBe('HEAD')
      expect(countRequest.headers.get('prefer')).toBe('count=exact')
      expect([...countRequest.url.searchParams]).toEqual([['select', 'id'], ['org_id', `eq.${studio.id}`], ['read_at', 'is.null']])
      expect(unread).toBe(all.filter((n) => n.read_at === null).length)

      const target = inserted[0].id
      await markNotificationRead(target)
      const [first] = await serviceJson<{ read_at: string }[]>(`/rest/v1/notifications?select=read_at&id=eq.${target}`)
      expect(first.read_at).not.toBeNull()
      const m3 = mark()
      await markNotificationRead(target)
      expect(requestsSince(m3, '/rest/v1/')).toHaveLength(1)
      const [again] = await serviceJson<{ read_at: string }[]>(`/rest/v1/notifications?select=read_at&id=eq.${target}`)
      expect(again.read_at).toBe(first.read_at)
      expect(await countUnreadNotifications(studio.id)).toBe(unread - 1)

      await markAllNotificationsRead(studio.id)
      expect(await countUnreadNotifications(studio.id)).toBe(0)
      const [still] = await serviceJson<{ read_at: string }[]>(`/rest/v1/notifications?select=read_at&id=eq.${target}`)
      expect(still.read_at).toBe(first.read_at)
    } finally {
      await service(`/rest/v1/notifications?id=in.(${inserted.map((n) => n.id).join(',')})`, { method: 'DELETE' })
    }
  })
})
