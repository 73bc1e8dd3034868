// The running-timer controller: the one place that knows which entry of the
// active business runs, and the only code that starts, pauses, resumes, stops
// and continues timers.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useAuth } from '../account/AuthProvider'
import { subscribeToEntries } from '../backend/liveFeed'
import { hearBackendClock, onUserTokenBack } from '../backend/session'
import { failWith, hasTimeTracking, toTimestamp, type EntryPatch } from '../backend/records'
import type { TimeEntry } from '../backend/types'
import { backendClock, type BackendClock } from '../lib/clock'
import {
  createEntry,
  deleteEntry,
  fetchRunningEntries,
  subscribeToSettledWrites,
  updateEntry,
} from '../offline/entries'
import { elapsedSeconds, pausedSecondsAt, roundedMinutes } from './arithmetic'
import { useClockKeeping } from './clockKeeping'
import { measuredSeconds, type MeasuredSpan } from './measured'
import { useRunningElsewhere } from './runningElsewhere'

export const LOST_CONNECTION_MESSAGE =
  'Lost the live connection to Tessary. Changes made on the web may not show until it reconnects.'

/** The backend calls the controller makes; tests hand in a fake. */
export interface TimerDataLayer {
  fetchRunningEntries: typeof fetchRunningEntries
  createEntry: typeof createEntry
  updateEntry: typeof updateEntry
  deleteEntry: typeof deleteEntry
  subscribeToEntries: typeof subscribeToEntries
  /** Calls back when writes waiting on this machine reach the backend (or are refused). */
  subscribeToSettledWrites?: typeof subscribeToSettledWrites
  /** Asks the backend what its clock reads; false when it could not be asked. */
  hearBackendClock?: typeof hearBackendClock
  /** Calls back when the user's token is back after reads went without it. */
  subscribeToTokenBack?: typeof onUserTokenBack
}

// Writes go through this machine's outbox, so they are kept while the backend cannot be reached.
const backendDataLayer: TimerDataLayer = {
  fetchRunningEntries,
  createEntry,
  updateEntry,
  deleteEntry,
  subscribeToEntries,
  subscribeToSettledWrites,
  hearBackendClock,
  subscribeToTokenBack: onUserTokenBack,
}

export interface TimerState {
  /** Tessary's clock, as the controller reads it. */
  clock: BackendClock
  timer: TimeEntry | null
  /** Every running entry of the business, newest first; more than one only when made elsewhere. */
  running: TimeEntry[]
  /** The user's running entries in their other businesses, newest first. */
  elsewhere: TimeEntry[]
  /** The user's running timer, whatever business is shown: `timer`, else the newest elsewhere. */
  userTimer: TimeEntry | null
  /** Asked before a start or continue while a timer runs in another business; null otherwise. */
  question: TimerQuestion | null
  paused: boolean
  nowMs: number
  busy: boolean
  error: string | null
  changeToken: number
  /** Starts a timer; null when it failed or the user kept the one running elsewhere. */
  start: (projectId: string, description: string) => Promise<TimeEntry | null>
  continueEntry: (entry: TimeEntry) => Promise<TimeEntry | null>
  /**
   * pause, resume and stop act on the running entry named (of any of the
   * user's businesses, as currently loaded), and on nothing when it no longer
   * runs; pause and resume take `timer` when none is named.
   */
  pause: (entry?: TimeEntry) => Promise<void>
  resume: (entry?: TimeEntry) => Promise<void>
  stop: (entry: TimeEntry) => Promise<TimeEntry | null>
  /** Counts `seconds` of the entry as pause (time away that is not work); it keeps running. */
  discardIdle: (entry: TimeEntry, seconds: number) => Promise<void>
  /** Ends the entry at an earlier instant; the 30-second discard applies. */
  stopAt: (entry: TimeEntry, endMs: number) => Promise<TimeEntry | null>
  clearError: () => void
}

export interface TimerQuestion {
  text: string
  /** The business whose timer would stop. */
  businessName: string
  answer: (stopIt: boolean) => void
}

/** The question before a second timer, naming the business whose timer runs. */
export function secondTimerQuestion(businessName: string): string {
  return `Stop the timer in ${businessName} and start this one?`
}

const TimerContext = createContext<TimerState | null>(null)

const messageOf = (failure: unknown): string => (failure instanceof Error ? failure.message : String(failure))

/**
 * The fields that reopen a stopped entry so that it goes on from the elapsed
 * time it had. Normally the time since its end counts as pause; an entry that
 * ends (or starts) later than now is moved to end now instead, since no pause
 * could make up for time that has not passed yet.
 */
export function reopenedFields(entry: TimeEntry, now: number): EntryPatch {
  const had = elapsedSeconds(entry)
  const sinceStart = Math.floor((now - Date.parse(entry.started_at)) / 1000 + 0.5)
  const pausedSeconds = sinceStart - had
  if (pausedSeconds >= (entry.paused_seconds ?? 0)) {
    return { ended_at: null, paused_at: null, paused_seconds: pausedSeconds }
  }
  return { started_at: toTimestamp(now - had * 1000), ended_at: null, paused_at: null, paused_seconds: 0 }
}

// The running entry an action is for: the one named (as currently loaded), else the newest.
function actionTarget(running: TimeEntry[], pressed?: TimeEntry): TimeEntry | null {
  return pressed ? (running.find((e) => e.id === pressed.id) ?? null) : (running[0] ?? null)
}

// Of the running entries after a press, the one that stays: the latest press
// (another machine's entry counts from its start), ties going to the lower id.
function latestPress(entries: TimeEntry[], pressOf: (entry: TimeEntry) => number): TimeEntry[] {
  return [...entries].sort((a, b) => pressOf(b) - pressOf(a) || (a.id < b.id ? -1 : 1))
}

const replaced = (entry: TimeEntry) => (entries: TimeEntry[]) => entries.map((e) => (e.id === entry.id ? entry : e))

export function TimerProvider({
  children,
  dataLayer = backendDataLayer,
  clock = backendClock,
}: {
  children: ReactNode
  dataLayer?: TimerDataLayer
  /** Tessary's clock: every instant written and the clock screens show come from it. */
  clock?: BackendClock
}) {
  const { organization, organizations } = useAuth()
  const orgId = organization && hasTimeTracking(organization) ? organization.id : null
  const otherOrgIds = organizations.filter((o) => o.id !== organization?.id && hasTimeTracking(o)).map((o) => o.id)
  const businessNames = useRef(new Map<string, string>())
  businessNames.current = new Map(organizations.map((o) => [o.id, o.name]))

  const [running, setRunningState] = useState<TimeEntry[]>([])
  const timer = running[0] ?? null
  const [nowMs, setNowMs] = useState(() => clock.now())
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [changeToken, setChangeToken] = useState(0)
  const [question, setQuestion] = useState<TimerQuestion | null>(null)

  // Operations read the latest values through refs, not through stale closures.
  const runningRef = useRef<TimeEntry[]>([])
  const orgRef = useRef<string | null>(orgId)
  const mounted = useRef(true)
  const data = useRef(dataLayer)
  data.current = dataLayer
  const clockRef = useRef(clock)
  clockRef.current = clock
  // What this page measured of the entries it started, continued or resumed,
  // on the monotonic clock: a step of the wall clock cannot shorten or lengthen it.
  const spans = useRef(new Map<string, MeasuredSpan>())
  const elsewhere = useRunningElsewhere(otherOrgIds, data)

  const setRunning = useCallback((entries: TimeEntry[]) => {
    runningRef.current = entries
    setRunningState(entries)
  }, [])
  const bumpChangeToken = useCallback(() => setChangeToken((token) => token + 1), [])

  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  // Loading the running entry, for as long as this business stays usable.
  useEffect(() => {
    orgRef.current = orgId
    if (orgId === null) {
      setRunning([])
      return
    }
    let alive = true
    let loadCounter = 0
    const load = async () => {
      const mine = ++loadCounter
      try {
        const entries = await data.current.fetchRunningEntries(orgId)
        if (!alive || mine !== loadCounter) return
        setRunning(entries)
        bumpChangeToken()
      } catch (failure) {
        if (!alive || mine !== loadCounter) return
        setError(messageOf(failure))
      }
    }
    void load()
    const stopFeed = data.current.subscribeToEntries(
      orgId,
      () => {
        if (alive) void load()
      },
      (status) => {
        if (!alive) return
        if (status === 'lost') {
          setError(LOST_CONNECTION_MESSAGE)
        } else {
          setError((current) => (current === LOST_CONNECTION_MESSAGE ? null : current))
          void load()
        }
      },
    )
    const stopSettled = data.current.subscribeToSettledWrites?.(() => {
      if (alive) void load()
    })
    // Read without the token meanwhile (what was kept): read again with it at once.
    const stopTokenBack = data.current.subscribeToTokenBack?.(() => {
      if (alive) void load()
    })
    const onFocus = () => void load()
    window.addEventListener('focus', onFocus)
    return () => {
      alive = false
      stopFeed()
      stopSettled?.()
      stopTokenBack?.()
      window.removeEventListener('focus', onFocus)
    }
  }, [orgId, setRunning, bumpChangeToken])

  const paused = Boolean(timer?.paused_at)
  const userTimer = timer ?? elsewhere.entries[0] ?? null

  // The clock: ticks once a second only while a timer of the user runs
  // unpaused and the page is on screen. Hidden, nothing needs it (the host
  // keeps the menu-bar title on its own clock) and every tick would re-render
  // each timer consumer; shown again, it catches up at once.
  const ticking = userTimer !== null && !userTimer.paused_at
  useEffect(() => {
    setNowMs(clock.now())
    if (!ticking) return
    let interval: ReturnType<typeof setInterval> | undefined
    const tick = () => setNowMs(clock.now())
    const follow = () => {
      if (document.visibilityState === 'hidden') {
        clearInterval(interval)
        interval = undefined
      } else if (interval === undefined) {
        interval = setInterval(tick, 1000)
      }
    }
    const onVisibility = () => {
      tick()
      follow()
    }
    follow()
    window.addEventListener('focus', tick)
    document.addEventListener('visibilitychange', onVisibility)
    return () => {
      clearInterval(interval)
      window.removeEventListener('focus', tick)
      document.removeEventListener('visibilitychange', onVisibility)
    }
  }, [userTimer, ticking, clock])

  // Operations under way; the starts are aligned with the clock only between them.
  const operating = useRef(0)
  const alignStarts = useRef(async () => {})
  const keepClock = useClockKeeping(clock, data, () =>
    [...runningRef.current, ...elsewhere.ref.current].some((entry) => !entry.paused_at),
  )

  const runAction = useCallback(
    async <T,>(operation: () => Promise<T>): Promise<T | null> => {
      setBusy(true)
      setError(null)
      operating.current += 1
      try {
        const result = await operation()
        if (mounted.current) bumpChangeToken()
        return result
      } catch (failure) {
        if (mounted.current) setError(messageOf(failure))
        return null
      } finally {
        operating.current -= 1
        if (mounted.current) setBusy(false)
        void alignStarts.current()
        keepClock()
      }
    },
    [bumpChangeToken],
  )

  // Adopts an operation's result only while the business it was made for is still active.
  const adopt = useCallback(
    (forOrg: string | null, change: (entries: TimeEntry[]) => TimeEntry[]) => {
      if (mounted.current && orgRef.current === forOrg) setRunning(change(runningRef.current))
    },
    [setRunning],
  )

  // The running entry named, in the shown business or another of the user's.
  const targetOf = useCallback(
    (pressed?: TimeEntry) => actionTarget(runningRef.current, pressed) ?? (pressed ? actionTarget(elsewhere.ref.current, pressed) : null),
    [elsewhere.ref],
  )

  // Adopts a change of an entry into the list it belongs to.
  const adoptFor = useCallback(
    (entry: TimeEntry, forOrg: string | null, change: (entries: TimeEntry[]) => TimeEntry[]) => {
      if (elsewhere.ref.current.some((e) => e.id === entry.id)) {
        if (mounted.current) elsewhere.change(change)
      } else adopt(forOrg, change)
    },
    [adopt, elsewhere],
  )


  // Ends an entry at `t`; one that ran 30 seconds or less is discarded
  // instead. What this page measured of it counts over what its instants say:
  // they may have been written before the backend's clock was known.
  const closeEntry = useCallback(async (entry: TimeEntry, t: number = clockRef.current.now()): Promise<TimeEntry | null> => {
    const pausedSeconds = pausedSecondsAt(entry, t)
    const endedAt = toTimestamp(t)
    const closed = { ...entry, ended_at: endedAt, paused_at: null, paused_seconds: pausedSeconds }
    const byInstants = elapsedSeconds(closed, t)
    const span = spans.current.get(entry.id)
    const measured = span ? measuredSeconds(span, clockRef.current, t) : byInstants
    spans.current.delete(entry.id)
    if (roundedMinutes(measured) === 0) {
      await data.current.deleteEntry(entry.id)
      return null
    }
    const patch: EntryPatch = { ended_at: endedAt, paused_at: null, paused_seconds: pausedSeconds }
    if (Math.abs(measured - byInstants) >= 2) patch.started_at = toTimestamp(t - (measured + pausedSeconds) * 1000)
    return data.current.updateEntry(entry.id, patch)
  }, [])

  // A running entry whose instants disagree with what this page measured of
  // it was started before the backend's clock was known: its start moves, so
  // that the row shows (and the stop stores) the time measured.
  alignStarts.current = async () => {
    if (operating.current > 0 || !mounted.current) return
    const now = clockRef.current.now()
    const forOrg = orgRef.current
    for (const entry of runningRef.current) {
      const span = spans.current.get(entry.id)
      if (!span) continue
      const end = entry.paused_at ? Date.parse(entry.paused_at) : now
      const byInstants = (end - Date.parse(entry.started_at)) / 1000 - (entry.paused_seconds ?? 0)
      const measured = measuredSeconds(span, clockRef.current, now)
      if (Math.abs(measured - byInstants) < 2) continue
      const startedAt = toTimestamp(end - ((entry.paused_seconds ?? 0) + measured) * 1000)
      try {
        adopt(forOrg, replaced(await data.current.updateEntry(entry.id, { started_at: startedAt })))
        if (mounted.current) bumpChangeToken()
      } catch {
        // Tried again on the next news of the clock or the next operation.
      }
    }
  }
  useEffect(() => clock.subscribe(() => void alignStarts.current()), [clock])

  // Before a second timer: the user says whether the one running in another
  // business stops. False when it keeps running (nothing is started then).
  const stopElsewhereFirst = useCallback(async (): Promise<boolean> => {
    const away = elsewhere.ref.current
    if (away.length === 0) return true
    const businessName = businessNames.current.get(away[0].org_id) ?? 'another business'
    const stopIt = await new Promise<boolean>((resolve) =>
      setQuestion({
        text: secondTimerQuestion(businessName),
        businessName,
        answer: (yes) => {
          setQuestion(null)
          resolve(yes)
        },
      }),
    )
    if (!stopIt) return false
    for (const entry of away) {
      await closeEntry(entry)
      if (mounted.current) elsewhere.change((entries) => entries.filter((e) => e.id !== entry.id))
    }
    return true
  }, [closeEntry, elsewhere])

  // After a start or continue, exactly one entry of the business runs: two
  // machines pressing together each read what runs, and every entry but the
  // latest press is closed at that press, by the same rule as a start.
  const settleAfterPress = useCallback(
    async (forOrg: string, mine: TimeEntry, pressedAt: number) => {
      let found: TimeEntry[]
      try {
        found = await data.current.fetchRunningEntries(forOrg)
      } catch {
        return // What runs is read again on the next change, focus or reconnect.
      }
      if (found.length < 2) return
      const pressOf = (entry: TimeEntry) => (entry.id === mine.id ? pressedAt : Date.parse(entry.started_at))
      const [kept, ...others] = latestPress(found, pressOf)
      try {
        for (const other of others) await closeEntry(other, Math.max(pressOf(kept), Date.parse(other.started_at)))
      } catch (failure) {
        if (mounted.current) setError(messageOf(failure))
      }
      adopt(forOrg, () => [kept])
      if (mounted.current) bumpChangeToken()
    },
    [closeEntry, adopt, bumpChangeToken],
  )

  const start = useCallback(
    (projectId: string, description: string) =>
      runAction(async () => {
        const forOrg = orgRef.current
        if (forOrg === null) failWith('Choose a business first.')
        if (!(await stopElsewhereFirst())) return null
        for (const entry of runningRef.current) await closeEntry(entry)
        const note = description.trim()
        const pressed = clockRef.current.mono()
        const pressedAt = clockRef.current.now()
        const created = await data.current.createEntry(forOrg, {
          project_id: projectId,
          description: note === '' ? null : note,
          started_at: toTimestamp(pressedAt),
        })
        spans.current.set(created.id, { before: 0, since: pressed })
        adopt(forOrg, () => [created])
        void settleAfterPress(forOrg, created, pressedAt)
        return created
      }),
    [runAction, stopElsewhereFirst, closeEntry, adopt, settleAfterPress],
  )

  const continueEntry = useCallback(
    (entry: TimeEntry) =>
      runAction(async () => {
        if (!entry.ended_at) failWith('This entry is already running.')
        if (entry.invoice_id !== null && entry.invoice_id !== undefined) {
          failWith("This entry is invoiced, so it can't be changed.")
        }
        const forOrg = orgRef.current
        if (!(await stopElsewhereFirst())) return null
        for (const other of runningRef.current) await closeEntry(other)
        const pressed = clockRef.current.mono()
        const pressedAt = clockRef.current.now()
        const reopened = await data.current.updateEntry(entry.id, reopenedFields(entry, pressedAt))
        spans.current.set(reopened.id, { before: elapsedSeconds(entry), since: pressed })
        adopt(forOrg, () => [reopened])
        if (forOrg !== null) void settleAfterPress(forOrg, reopened, pressedAt)
        return reopened
      }),
    [runAction, stopElsewhereFirst, closeEntry, adopt, settleAfterPress],
  )

  const pause = useCallback(
    async (pressed?: TimeEntry) => {
      const entry = targetOf(pressed)
      if (!entry || entry.paused_at) return
      const forOrg = orgRef.current
      const at = clockRef.current.now()
      const span = spans.current.get(entry.id)
      await runAction(async () => {
        adoptFor(entry, forOrg, replaced(await data.current.updateEntry(entry.id, { paused_at: toTimestamp(at) })))
        if (span) spans.current.set(entry.id, { before: measuredSeconds(span, clockRef.current, at), since: null })
      })
    },
    [runAction, targetOf, adoptFor],
  )

  const resume = useCallback(
    async (pressed?: TimeEntry) => {
      const entry = targetOf(pressed)
      if (!entry || !entry.paused_at) return
      const forOrg = orgRef.current
      const at = clockRef.current.now()
      const resumedMono = clockRef.current.mono()
      const before = spans.current.get(entry.id)?.before ?? elapsedSeconds(entry, at)
      await runAction(async () => {
        const pausedSeconds = pausedSecondsAt(entry, at)
        adoptFor(entry, forOrg, replaced(await data.current.updateEntry(entry.id, { paused_at: null, paused_seconds: pausedSeconds })))
        spans.current.set(entry.id, { before, since: resumedMono })
      })
    },
    [runAction, targetOf, adoptFor],
  )

  // Ends the entry named at `at` (now when not given).
  const end = useCallback(
    async (pressed: TimeEntry, at?: number) => {
      const entry = targetOf(pressed)
      if (!entry) return null
      const forOrg = orgRef.current
      return runAction(async () => {
        const closed = await closeEntry(entry, at === undefined ? undefined : Math.min(at, clockRef.current.now()))
        adoptFor(entry, forOrg, (entries) => entries.filter((e) => e.id !== entry.id))
        return closed
      })
    },
    [runAction, targetOf, closeEntry, adoptFor],
  )
  const stop = useCallback((pressed: TimeEntry) => end(pressed), [end])
  const stopAt = useCallback((pressed: TimeEntry, endMs: number) => end(pressed, endMs), [end])

  const discardIdle = useCallback(
    async (pressed: TimeEntry, seconds: number) => {
      const entry = targetOf(pressed)
      if (!entry || seconds <= 0) return
      const forOrg = orgRef.current
      await runAction(async () => {
        const pausedSeconds = (entry.paused_seconds ?? 0) + Math.round(seconds)
        adoptFor(entry, forOrg, replaced(await data.current.updateEntry(entry.id, { paused_seconds: pausedSeconds })))
        const span = spans.current.get(entry.id)
        if (span) spans.current.set(entry.id, { ...span, before: span.before - Math.round(seconds) })
      })
    },
    [runAction, targetOf, adoptFor],
  )

  const clearError = useCallback(() => setError(null), [])

  const value = useMemo<TimerState>(
    () => ({
      clock,
      timer,
      running,
      elsewhere: elsewhere.entries,
      userTimer,
      question,
      paused,
      nowMs,
      busy,
      error,
      changeToken,
      start,
      continueEntry,
      pause,
      resume,
      stop,
      discardIdle,
      stopAt,
      clearError,
    }),
    [clock, timer, running, elsewhere.entries, userTimer, question, paused, nowMs, busy, error, changeToken, start, continueEntry, pause, resume, stop, discardIdle, stopAt, clearError],
  )

  return <TimerContext.Provider value={value}>{children}</TimerContext.Provider>
}

export function useTimer(): TimerState {
  const state = useContext(TimerContext)
  if (!state) throw new Error('useTimer must be used within a TimerProvider')
  return state
}
