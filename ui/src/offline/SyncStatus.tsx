// What the frame shows of the outbox: a quiet line while changes wait without
// network, and the list of changes that met a change made elsewhere.
import { useState } from 'react'
import type { TimeEntry } from '../backend/types'
import { Button } from '../components/Button'
import type { Conflict, Difference } from './outbox'
import { useOffline } from './OfflineProvider'

export function offlineLineText(waiting: number): string {
  return waiting === 1
    ? 'Offline — 1 change will sync when Tessary is reachable'
    : `Offline — ${waiting} changes will sync when Tessary is reachable`
}

/** The quiet line while writes wait for a backend that cannot be reached. */
export function OfflineLine() {
  const { snapshot } = useOffline()
  if (!snapshot.offline || snapshot.waiting.length === 0) return null
  return (
    <p role="status" className="shrink-0 border-b border-line bg-surface/60 px-4 py-1.5 text-xs text-muted">
      {offlineLineText(snapshot.waiting.length)}
    </p>
  )
}

const fieldNames: Record<string, string> = {
  project_id: 'Project',
  description: 'Notes',
  started_at: 'Start',
  ended_at: 'End',
  paused_at: 'Paused at',
  paused_seconds: 'Pause',
}

const clock = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' })

function shown(field: string, value: unknown, projectNames: Map<string, string>): string {
  if (value === null || value === undefined || value === '') {
    if (field === 'ended_at') return 'running'
    if (field === 'paused_at') return 'not paused'
    return 'none'
  }
  if (field === 'paused_seconds') return `${Math.round(Number(value) / 60)} min`
  if (field === 'project_id') return projectNames.get(String(value)) ?? 'another project'
  if (field.endsWith('_at')) return clock.format(new Date(String(value)))
  return String(value)
}

export function differenceText(difference: Difference, projectNames = new Map<string, string>()): string {
  const name = fieldNames[difference.field] ?? difference.field
  return `${name}: yours ${shown(difference.field, difference.mine, projectNames)}, theirs ${shown(difference.field, difference.theirs, projectNames)}`
}

function nameOf(entry: TimeEntry): string {
  return entry.project?.name || entry.description?.trim() || 'Unknown project'
}

/** What the list says happened elsewhere. */
export function conflictSummary(conflict: Conflict): string {
  if (conflict.kind === 'deleted') return 'Deleted elsewhere.'
  if (conflict.kind === 'running' && conflict.theirs) {
    return `Another timer ran elsewhere: ${nameOf(conflict.theirs)} since ${clock.format(new Date(conflict.theirs.started_at))}.`
  }
  if (conflict.writes.some((w) => w.kind === 'delete')) return 'You deleted it; it was changed elsewhere.'
  return 'Changed elsewhere.'
}

/** "Couldn't sync": each held change names its entry and what differs, for the user to settle. */
export function CouldntSyncList() {
  const { session, snapshot } = useOffline()
  const [settling, setSettling] = useState<string | null>(null)
  if (!session || snapshot.conflicts.length === 0) return null
  const settle = (id: string, choice: (conflictId: string) => Promise<void>) => {
    setSettling(id)
    choice(id).finally(() => setSettling(null))
  }
  const projectNames = new Map<string, string>()
  for (const c of snapshot.conflicts) {
    for (const row of [c.theirs, ...c.writes.map((w) => (w.kind === 'insert' ? w.row : w.row))]) {
      if (row?.project) projectNames.set(row.project.id, row.project.name)
    }
  }
  return (
    <section aria-label="Couldn't sync" className="max-h-48 shrink-0 overflow-y-auto border-b border-line bg-danger-soft/40 px-4 py-2">
      <h2 className="text-xs font-semibold text-text">Couldn't sync</h2>
      <ul className="divide-y divide-line">
        {snapshot.conflicts.map((conflict) => (
          <li key={conflict.id} className="flex flex-col gap-1 py-2 text-xs">
            <span className="font-medium text-text">{conflict.entryName}</span>
            <span className="text-muted">{conflictSummary(conflict)}</span>
            {conflict.differences.map((difference) => (
              <span key={difference.field} className="text-muted">
                {differenceText(difference, projectNames)}
              </span>
            ))}
            <span className="flex gap-2 pt-1">
              <Button
                size="sm"
                variant="secondary"
                disabled={settling !== null}
                onClick={() => settle(conflict.id, (id) => session.engine.applyMine(id))}
              >
                Apply mine
              </Button>
              <Button
                size="sm"
                variant="ghost"
                disabled={settling !== null}
                onClick={() => settle(conflict.id, (id) => session.engine.keepTheirs(id))}
              >
                Keep theirs
              </Button>
            </span>
          </li>
        ))}
      </ul>
    </section>
  )
}
