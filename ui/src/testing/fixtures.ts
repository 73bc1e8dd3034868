// Small record builders for component tests.
import type { Notification, Organization, Project, TimeEntry } from '../backend/types'

export function entry(fields: Partial<TimeEntry> = {}): TimeEntry {
  return {
    id: 'e1',
    org_id: 'org1',
    project_id: 'p1',
    description: null,
    started_at: '2025-12-08T09:00:00.000Z',
    ended_at: '2025-12-08T10:00:00.000Z',
    paused_at: null,
    paused_seconds: 0,
    billable: true,
    invoice_id: null,
    project: { id: 'p1', name: 'Website', client: { name: 'Acme' } },
    ...fields,
  }
}

export function organization(fields: Partial<Organization> = {}): Organization {
  return {
    id: 'org1',
    owner_id: 'u1',
    name: 'Studio North',
    logo_url: null,
    archived_at: null,
    module_time_tracking: true,
    ...fields,
  }
}

export function project(fields: Partial<Project> & Pick<Project, 'id' | 'name'>): Project {
  return { status: 'active', archived_at: null, client_id: null, client: null, ...fields }
}

export function notification(fields: Partial<Notification> & Pick<Notification, 'id'>): Notification {
  return {
    org_id: 'org1',
    title: 'Invoice paid',
    body: null,
    read_at: null,
    created_at: new Date().toISOString(),
    ...fields,
  }
}
