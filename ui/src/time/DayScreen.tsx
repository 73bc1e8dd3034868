import { useCallback, useEffect, useState } from 'react'
import { useLocation, useNavigate, useSearchParams } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { deleteEntry, fetchEntriesInRange } from '../offline/entries'
import type { TimeEntry } from '../backend/types'
import { Button } from '../components/Button'
import { ClockIcon, PlusIcon } from '../components/icons'
import { failureMessage, failureText } from '../lib/errorText'
import {
  addDays,
  dateKey,
  elapsedSeconds,
  formatHoursMinutes,
  isSameDay,
  parseDateKey,
  roundedMinutes,
  startOfDay,
} from './arithmetic'
import { DayNavigator } from './DayNavigator'
import { EntryRow } from './EntryRow'
import { RunningBanner } from './RunningBanner'
import { RunningElsewhereBanner } from './RunningElsewhereBanner'
import { openerAttribute, useReturnedFocus, type OpenerState } from './editorFocus'
import { useTimer } from './TimerProvider'

// Minutes are rounded per entry before they are summed, so the total always equals the rows shown.
export function dayTotalSeconds(rows: TimeEntry[], nowMs: number): number {
  return rows.reduce((sum, row) => sum + roundedMinutes(elapsedSeconds(row, nowMs)), 0) * 60
}

// The path that shows a day: plain "/" for today.
export function dayPath(day: Date, now: Date = new Date()): string {
  return isSameDay(day, now) ? '/' : `/?day=${dateKey(day)}`
}

export function DayScreen() {
  const { organization, organizations, switchOrganization } = useAuth()
  const orgId = organization?.id ?? null
  const { timer, running, elsewhere, nowMs, busy, changeToken, start, continueEntry, pause, resume, stop } = useTimer()
  const [params] = useSearchParams()
  const day = parseDateKey(params.get('day'))
  const key = dateKey(day)
  const navigate = useNavigate()
  const location = useLocation()

  const [entries, setEntries] = useState<TimeEntry[]>([])
  const [firstLoad, setFirstLoad] = useState(true)
  const [error, setError] = useState<string | null>(null)
  const [reloads, setReloads] = useState(0)

  useEffect(() => {
    if (!orgId) return
    let current = true
    const from = startOfDay(parseDateKey(key))
    fetchEntriesInRange(orgId, from, addDays(from, 1)).then(
      (list) => {
        if (!current) return
        setEntries(list)
        setError(null)
        setFirstLoad(false)
      },
      (failure: unknown) => {
        if (!current) return
        setError(failureText(failure))
        setFirstLoad(false)
      },
    )
    return () => {
      current = false
    }
  }, [orgId, key, changeToken, reloads])

  const goTo = (target: Date) => navigate(dayPath(target))
  // Back from the editor, focus returns to the control that opened it.
  useReturnedFocus(!firstLoad)
  // The day's own history entry names the opener too, so that going back by
  // history (Escape) lands on it as Save, Cancel and Back do.
  const openEditor = (path: string, opener: string) => {
    navigate(location.pathname + location.search, { replace: true, state: { opener } satisfies OpenerState })
    navigate(path, { state: { opener } satisfies OpenerState })
  }

  const rows = entries.map((entry) => running.find((r) => r.id === entry.id) ?? entry)
  const total = dayTotalSeconds(rows, nowMs)
  const showBanner = timer !== null && !isSameDay(new Date(timer.started_at), day)

  const continueOrRestart = async (entry: TimeEntry) => {
    const startedToday = isSameDay(new Date(entry.started_at), new Date(nowMs))
    const result = startedToday ? await continueEntry(entry) : await start(entry.project_id, entry.description ?? '')
    if (result && !(location.pathname === '/' && location.search === '')) navigate('/')
  }

  const onDelete = useCallback(async (entry: TimeEntry) => {
    try {
      await deleteEntry(entry.id)
      setReloads((n) => n + 1)
      return true
    } catch (failure) {
      setError(failureMessage(failure))
      return false
    }
  }, [])

  const showToday = !isSameDay(day, new Date())

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="grid shrink-0 grid-cols-[1fr_auto_1fr] items-center border-b border-line bg-surface/60 px-2 py-1.5">
        <div>
          {showToday ? (
            <Button variant="ghost" size="sm" onClick={() => goTo(new Date())}>
              Today
            </Button>
          ) : null}
        </div>
        <DayNavigator day={day} onGo={goTo} />
        <div />
      </div>
      {showBanner && timer ? (
        <RunningBanner timer={timer} nowMs={nowMs} onOpen={() => goTo(new Date(timer.started_at))} />
      ) : null}
      {elsewhere.map((entry) => (
        <RunningElsewhereBanner
          key={entry.id}
          entry={entry}
          businessName={organizations.find((o) => o.id === entry.org_id)?.name ?? 'another business'}
          nowMs={nowMs}
          busy={busy}
          onStop={() => void stop(entry)}
          onSwitch={() => switchOrganization(entry.org_id)}
        />
      ))}
      {error ? <p className="shrink-0 px-4 py-3 text-xs text-danger">{error}</p> : null}
      <div className="relative min-h-0 flex-1">
        {!firstLoad && rows.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-2 text-muted">
            <ClockIcon size={28} strokeWidth={1.5} />
            <p className="text-sm">No time tracked on this day.</p>
          </div>
        ) : (
          <ul className="h-full divide-y divide-line overflow-y-auto pb-20">
            {rows.map((entry) => (
              <EntryRow
                key={entry.id}
                entry={entry}
                nowMs={nowMs}
                busy={busy}
                onPause={() => void pause(entry)}
                onResume={() => void resume(entry)}
                onStop={() => void stop(entry)}
                onContinueOrRestart={(e) => void continueOrRestart(e)}
                onEdit={(e) => openEditor(`/entries/${e.id}`, e.id)}
                onDelete={onDelete}
                onMenuFailure={(failure) => setError(failureMessage(failure))}
              />
            ))}
          </ul>
        )}
        <div className="pointer-events-none absolute inset-x-0 bottom-4 flex justify-center">
          <Button
            size="fab"
            className="pointer-events-auto"
            aria-label="New time entry"
            title="New time entry"
            {...{ [openerAttribute]: 'new' }}
            onClick={() => openEditor(`/entries/new?day=${key}`, 'new')}
          >
            <PlusIcon size={22} />
          </Button>
        </div>
      </div>
      <footer className="flex shrink-0 items-center justify-between border-t border-line bg-surface/60 px-4 py-2 text-xs">
        <span className="text-muted">Total</span>
        <span className="font-semibold text-text tabular-nums">{formatHoursMinutes(total)}</span>
      </footer>
    </div>
  )
}
