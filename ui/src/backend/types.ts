// Rows of the backend's tables as the page reads them. Identifiers are opaque
// text; timestamps are ISO 8601 text.

export interface Client {
  id: string
  name: string
}

export interface Project {
  id: string
  name: string
  status: string
  archived_at: string | null
  client_id: string | null
  client: Client | null
}

export interface TimeEntry {
  id: string
  org_id: string
  project_id: string
  description: string | null
  started_at: string
  ended_at: string | null
  paused_at: string | null
  paused_seconds: number
  billable: boolean
  invoice_id: string | null
  /** Set by the backend on every write; tells whether a row changed since it was read. */
  updated_at?: string
  project: { id: string; name: string; client: { name: string } | null } | null
  [column: string]: unknown
}

export interface Organization {
  id: string
  owner_id: string
  name: string
  logo_url: string | null
  archived_at: string | null
  module_time_tracking: boolean | null
}

export interface Profile {
  id: string
  full_name: string | null
  avatar_url: string | null
  is_email_confirmed: boolean | null
}

export interface Notification {
  id: string
  org_id: string
  title: string
  body: string | null
  read_at: string | null
  created_at: string
}

/** The running-timer snapshot handed to the host's menu-bar title. */
export interface TrayTimer {
  startedAtMs: number
  pausedAtMs: number | null
  pausedSeconds: number
}
