// The data layer: every request the page makes on the backend's tables. These
// functions are the only code that names tables and columns.
import { backendClock } from '../lib/clock'
import { supabase } from './client'
import { UnreachableError, isUnreachableStatus, requestDeadline } from './reachability'
import type { Notification, Organization, Profile, Project, TimeEntry } from './types'

export const entrySelect = '*, project:projects(id, name, client:clients(name))'
export const notificationLimit = 30

const profileSelect = 'id, full_name, avatar_url, is_email_confirmed'
const organizationSelect = 'id, owner_id, name, logo_url, archived_at, module_time_tracking'
const projectSelect = 'id, name, status, archived_at, client_id, client:clients(id, name)'
const notificationSelect = 'id, org_id, title, body, read_at, created_at'

/** Raises an error carrying exactly the given message. */
export function failWith(message: string): never {
  throw new Error(message)
}

/** An instant as the page writes it: UTC, three fractional digits, trailing "Z". */
export function toTimestamp(value: Date | number): string {
  return new Date(value).toISOString()
}

export function isEmailConfirmed(profile: Profile | null | undefined): boolean {
  return profile?.is_email_confirmed === true
}

export function hasTimeTracking(organization: Pick<Organization, 'module_time_tracking'>): boolean {
  return organization.module_time_tracking !== false
}

interface Answer<T> {
  data: T | null
  error: { message: string; code?: string } | null
  status?: number
}

// A failure without a usable answer raises UnreachableError, so callers can
// keep the change and send it again; every other failure its own message.
function resultOf<T>(answer: Answer<T>): T | null {
  if (answer.error) {
    if (isUnreachableStatus(answer.status)) throw new UnreachableError(answer.error.message)
    failWith(answer.error.message)
  }
  return answer.data
}

function listOf<T>(answer: Answer<T[]>): T[] {
  const rows = resultOf(answer)
  if (rows === null || rows === undefined) return []
  if (!Array.isArray(rows)) failWith('The backend answered with something other than a list.')
  return rows
}

function rowOf<T>(answer: Answer<T>): T {
  const row = resultOf(answer)
  if (row === null || typeof row !== 'object' || Array.isArray(row)) {
    failWith('The backend answered with something other than one row.')
  }
  return row
}

// A written row's `updated_at` was set by the backend's clock while the
// request was under way: the page's clock hears it.
async function written<A extends { data: unknown }>(request: PromiseLike<A>): Promise<A> {
  const sent = backendClock.mono()
  const answer = await request
  const at = Date.parse(String((answer.data as { updated_at?: unknown } | null)?.updated_at))
  if (Number.isFinite(at)) backendClock.observeWritten(at, sent, backendClock.mono())
  return answer
}

function stamp(value: Date | string): string {
  return typeof value === 'string' ? value : toTimestamp(value)
}

// ---- time entries ----------------------------------------------------------

export async function fetchEntriesInRange(
  orgId: string,
  from: Date | string,
  to: Date | string,
): Promise<TimeEntry[]> {
  const answer = await supabase
    .from('time_entries')
    .select(entrySelect)
    .eq('org_id', orgId)
    .gte('started_at', stamp(from))
    .lt('started_at', stamp(to))
    .order('started_at', { ascending: false })
    .abortSignal(requestDeadline())
  return listOf(answer as Answer<TimeEntry[]>)
}

export async function fetchEntry(id: string): Promise<TimeEntry | null> {
  const answer = await supabase
    .from('time_entries')
    .select(entrySelect)
    .eq('id', id)
    .abortSignal(requestDeadline())
    .maybeSingle()
  return resultOf(answer as Answer<TimeEntry>)
}

export async function fetchRunningEntry(orgId: string): Promise<TimeEntry | null> {
  const answer = await supabase
    .from('time_entries')
    .select(entrySelect)
    .eq('org_id', orgId)
    .is('ended_at', null)
    .maybeSingle()
  return resultOf(answer as Answer<TimeEntry>)
}

/**
 * Every running entry of a business, newest first: normally none or one.
 * `retry` false skips the client's own repeats of a failed read, for callers
 * that try again on their own schedule.
 */
export async function fetchRunningEntries(orgId: string, retry = true): Promise<TimeEntry[]> {
  const answer = await supabase
    .from('time_entries')
    .select(entrySelect)
    .eq('org_id', orgId)
    .is('ended_at', null)
    .order('started_at', { ascending: false })
    .retry(retry)
    .abortSignal(requestDeadline())
  return listOf(answer as Answer<TimeEntry[]>)
}

/** The business's most recently ended entry that can still be continued (not invoiced), or null. */
export async function fetchLastContinuableEntry(orgId: string): Promise<TimeEntry | null> {
  const answer = await supabase
    .from('time_entries')
    .select(entrySelect)
    .eq('org_id', orgId)
    .not('ended_at', 'is', null)
    .is('invoice_id', null)
    .order('ended_at', { ascending: false })
    .limit(1)
    .abortSignal(requestDeadline())
  return listOf(answer as Answer<TimeEntry[]>)[0] ?? null
}

export type NewEntryFields = Partial<
  Pick<TimeEntry, 'project_id' | 'description' | 'started_at' | 'ended_at' | 'paused_at' | 'paused_seconds'>
> &
  Record<string, unknown>

export async function createEntry(orgId: string, fields: NewEntryFields): Promise<TimeEntry> {
  // The business and billable flag come last so a same-named field cannot override them.
  const body = { ...fields, org_id: orgId, billable: true }
  const answer = await written(supabase.from('time_entries').insert(body).select(entrySelect).abortSignal(requestDeadline()).single())
  return rowOf(answer as Answer<TimeEntry>)
}

/**
 * Inserts an entry under the id this machine made for it. Sent again after a
 * lost answer, it finds its own row (the id is taken) and answers that row
 * instead of inserting a second one.
 */
export async function insertEntryOnce(orgId: string, fields: NewEntryFields & { id: string }): Promise<TimeEntry> {
  const body = { ...fields, org_id: orgId, billable: true }
  const answer = await written(supabase.from('time_entries').insert(body).select(entrySelect).abortSignal(requestDeadline()).single())
  if (answer.error?.code === '23505') {
    const existing = await fetchEntry(fields.id)
    if (existing) return existing
  }
  return rowOf(answer as Answer<TimeEntry>)
}

export type EntryPatch = Partial<
  Pick<TimeEntry, 'project_id' | 'description' | 'started_at' | 'ended_at' | 'paused_at' | 'paused_seconds'>
>

export async function updateEntry(id: string, patch: EntryPatch): Promise<TimeEntry> {
  const answer = await written(
    supabase.from('time_entries').update(patch).eq('id', id).select(entrySelect).abortSignal(requestDeadline()).single(),
  )
  return rowOf(answer as Answer<TimeEntry>)
}

/**
 * Writes the patch only if the entry is still as it was loaded (same
 * `updated_at`); answers null, changing nothing, when it was changed or
 * deleted elsewhere since.
 */
export async function updateEntryIfUnchanged(loaded: TimeEntry, patch: EntryPatch): Promise<TimeEntry | null> {
  if (typeof loaded.updated_at !== 'string') failWith('The entry was loaded without its change time.')
  const answer = await written(
    supabase
      .from('time_entries')
      .update(patch)
      .eq('id', loaded.id)
      .eq('updated_at', loaded.updated_at)
      .select(entrySelect)
      .abortSignal(requestDeadline())
      .maybeSingle(),
  )
  return resultOf(answer as Answer<TimeEntry>)
}

export async function deleteEntry(id: string): Promise<void> {
  const answer = await supabase.from('time_entries').delete().eq('id', id).abortSignal(requestDeadline())
  resultOf(answer)
}

/**
 * Deletes the entry only if it is still as it was last seen (same
 * `updated_at`); answers whether a row was deleted.
 */
export async function deleteEntryIfUnchanged(id: string, updatedAt: string): Promise<boolean> {
  const answer = await supabase
    .from('time_entries')
    .delete()
    .eq('id', id)
    .eq('updated_at', updatedAt)
    .select('id')
    .abortSignal(requestDeadline())
  return listOf(answer as Answer<{ id: string }[]>).length > 0
}

// ---- account -----------------------------------------------------------------

export async function fetchProfile(userId: string): Promise<Profile | null> {
  const answer = await supabase
    .from('profiles')
    .select(profileSelect)
    .eq('id', userId)
    .abortSignal(requestDeadline())
    .maybeSingle()
  return resultOf(answer as Answer<Profile>)
}

export async function fetchOrganizations(userId: string): Promise<Organization[]> {
  const answer = await supabase
    .from('organizations')
    .select(organizationSelect)
    .eq('owner_id', userId)
    .order('created_at', { ascending: true })
    .abortSignal(requestDeadline())
  return listOf(answer as Answer<Organization[]>)
}

export async function enableTimeTracking(orgId: string): Promise<void> {
  const answer = await supabase.from('organizations').update({ module_time_tracking: true }).eq('id', orgId)
  resultOf(answer)
}

// ---- projects ----------------------------------------------------------------

export async function fetchProjects(orgId: string): Promise<Project[]> {
  const answer = await supabase
    .from('projects')
    .select(projectSelect)
    .eq('org_id', orgId)
    .order('name', { ascending: true })
    .abortSignal(requestDeadline())
  return listOf(answer as unknown as Answer<Project[]>)
}

// ---- notifications -------------------------------------------------------------

export async function fetchNotifications(orgId: string): Promise<Notification[]> {
  const answer = await supabase
    .from('notifications')
    .select(notificationSelect)
    .eq('org_id', orgId)
    .order('created_at', { ascending: false })
    .limit(notificationLimit)
  return listOf(answer as Answer<Notification[]>)
}

export async function countUnreadNotifications(orgId: string): Promise<number> {
  const answer = await supabase
    .from('notifications')
    .select('id', { count: 'exact', head: true })
    .eq('org_id', orgId)
    .is('read_at', null)
  // A count is asked with HEAD, whose failures carry no body and so no message.
  if (answer.error) failWith(answer.error.message || `Couldn't count the unread notifications (${answer.status}).`)
  // No Content-Range count (or "*") reads as 0.
  return typeof answer.count === 'number' && Number.isFinite(answer.count) ? answer.count : 0
}

export async function markNotificationRead(id: string): Promise<void> {
  const answer = await supabase
    .from('notifications')
    .update({ read_at: toTimestamp(backendClock.now()) })
    .eq('id', id)
    .is('read_at', null)
  resultOf(answer)
}

export async function markAllNotificationsRead(orgId: string): Promise<void> {
  const answer = await supabase
    .from('notifications')
    .update({ read_at: toTimestamp(backendClock.now()) })
    .eq('org_id', orgId)
    .is('read_at', null)
  resultOf(answer)
}
