import { useState, type MouseEvent } from 'react'
import type { TimeEntry } from '../backend/types'
import { Button } from '../components/Button'
import { LockIcon, PauseIcon, PlayIcon, StopIcon } from '../components/icons'
import { showContextMenu, type ContextMenuItem } from '../lib/bridge'
import { elapsedSeconds, formatHoursMinutes, isPaused, isRunning, isSameDay } from './arithmetic'
import { ElapsedClock } from './ElapsedClock'

export interface EntryRowProps {
  entry: TimeEntry
  nowMs: number
  busy: boolean
  onPause: () => void
  onResume: () => void
  onStop: () => void
  onContinueOrRestart: (entry: TimeEntry) => void
  onEdit: (entry: TimeEntry) => void
  /** Deletes the entry; resolves true when the delete went through. */
  onDelete: (entry: TimeEntry) => Promise<boolean>
  onMenuFailure: (failure: unknown) => void
}

export function entrySubtitle(entry: TimeEntry): string {
  return [entry.project?.client?.name, entry.description].filter((part): part is string => !!part).join(' · ')
}

type RowState = 'normal' | 'confirming' | 'deleting'

export function EntryRow(props: EntryRowProps) {
  const { entry, nowMs, busy } = props
  const [state, setState] = useState<RowState>('normal')
  const running = isRunning(entry)
  const paused = isPaused(entry)
  const invoiced = entry.invoice_id != null
  const editable = !running && !invoiced
  const elapsed = elapsedSeconds(entry, nowMs)
  const startedToday = isSameDay(new Date(entry.started_at), new Date(nowMs))
  const subtitle = entrySubtitle(entry)

  const confirmDelete = async () => {
    setState('deleting')
    // On success the row keeps reading "Deleting…" until the reloaded list drops it.
    if (!(await props.onDelete(entry))) setState('normal')
  }

  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault()
    const items: ContextMenuItem[] = running
      ? [
          paused
            ? { text: 'Resume timer', enabled: !busy, action: props.onResume }
            : { text: 'Pause timer', enabled: !busy, action: props.onPause },
          { text: 'Stop timer', enabled: !busy, action: props.onStop },
        ]
      : [
          {
            text: startedToday ? 'Continue timer' : 'Start timer again',
            enabled: !busy && !invoiced,
            action: () => props.onContinueOrRestart(entry),
          },
          { text: invoiced ? 'Edit (invoiced)' : 'Edit…', enabled: editable, action: () => props.onEdit(entry) },
          { separator: true },
          { text: 'Delete…', enabled: editable, action: () => setState('confirming') },
        ]
    showContextMenu(items).catch(props.onMenuFailure)
  }

  if (state !== 'normal') {
    const deleting = state === 'deleting'
    return (
      <li className="flex items-center gap-2 bg-danger-soft px-4 py-3">
        <span className="min-w-0 flex-1 truncate text-sm font-medium text-danger">Delete this entry?</span>
        <Button variant="ghost" size="sm" disabled={deleting} onClick={() => setState('normal')}>
          Cancel
        </Button>
        <Button variant="danger" size="sm" disabled={deleting} onClick={confirmDelete}>
          {deleting ? 'Deleting…' : 'Delete'}
        </Button>
      </li>
    )
  }

  const main = (
    <>
      <span className="block truncate text-sm font-semibold text-text">{entry.project?.name ?? 'Unknown project'}</span>
      {subtitle ? <span className="block truncate text-xs text-muted">{subtitle}</span> : null}
      {invoiced || entry.billable === false ? (
        <span className="mt-1 block text-tag font-medium tracking-wide text-muted uppercase">
          {invoiced ? 'Invoiced' : 'Non-billable'}
        </span>
      ) : null}
    </>
  )

  return (
    <li
      data-running={running ? 'true' : undefined}
      className={`flex items-center gap-3 px-4 py-3 transition ${running ? 'bg-accent-soft' : 'hover:bg-surface/60'}`}
      onContextMenu={onContextMenu}
    >
      {editable ? (
        <button
          type="button"
          data-opener={entry.id}
          className="focus-ring min-w-0 flex-1 rounded-md text-left"
          onClick={() => props.onEdit(entry)}
        >
          {main}
        </button>
      ) : (
        <div className="min-w-0 flex-1">{main}</div>
      )}
      <span className="shrink-0 text-sm font-semibold tabular-nums">
        {running ? (
          <ElapsedClock seconds={elapsed} ticking={!paused} className={paused ? 'text-text' : 'text-accent'} />
        ) : (
          <span className="text-text">{formatHoursMinutes(elapsed)}</span>
        )}
      </span>
      {running ? (
        <span className="flex shrink-0 gap-1.5">
          {paused ? (
            <Button
              variant="secondary"
              size="icon-sm"
              aria-label="Resume timer"
              disabled={busy}
              onClick={props.onResume}
            >
              <PlayIcon size={14} />
            </Button>
          ) : (
            <Button variant="secondary" size="icon-sm" aria-label="Pause timer" disabled={busy} onClick={props.onPause}>
              <PauseIcon size={14} />
            </Button>
          )}
          <Button variant="primary" size="icon-sm" aria-label="Stop timer" disabled={busy} onClick={props.onStop}>
            <StopIcon size={14} />
          </Button>
        </span>
      ) : invoiced ? (
        <span
          role="img"
          aria-label="Locked: invoiced"
          title="Invoiced entries are locked"
          className="flex size-7 shrink-0 items-center justify-center text-muted"
        >
          <LockIcon size={14} />
        </span>
      ) : (
        <Button
          variant="secondary"
          size="icon-sm"
          aria-label={startedToday ? 'Continue this entry' : 'Start a new timer for today'}
          title={startedToday ? 'Continue' : 'Start again today'}
          disabled={busy}
          onClick={() => props.onContinueOrRestart(entry)}
        >
          <PlayIcon size={14} />
        </Button>
      )}
    </li>
  )
}
