// The running-timer controller: the one place that knows which entry of the
// active business runs, and the only code that starts, pauses, resumes, stops
// and continues timers.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useAuth } from '../account/AuthProvider'
import { subscribeToEntries } from '../backend/liveFeed'
import {
  createEntry,
  deleteEntry,
  failWith,
  fetchRunningEntries,
  hasTimeTracking,
  toTimestamp,
  updateEntry,
  type EntryPatch,
} from '../backend/records'
import type { TimeEntry } from '../backend/types'
import { elapsedSeconds, pausedSecondsAt, roundedMinutes } from './arithmetic'

export const LOST_CONNECTION_MESSAGE =
  'Lost the live connection to Tessary. Changes made on the web may not show until it reconnects.'

/** The backend calls the controller makes; tests hand in a fake. */
export interface TimerDataLayer {
  fetchRunningEntries: typeof fetchRunningEntries
  createEntry: typeof createEntry
  updateEntry: typeof updateEntry
  deleteEntry: typeof deleteEntry
  subscribeToEntries: typeof subscribeToEntries
}

const backendDataLayer: TimerDataLayer = {
  fetchRunningEntries,
  createEntry,
  updateEntry,
  deleteEntry,
  subscribeToEntries,
}

export interface TimerState {
  timer: TimeEntry | null
  /** Every running entry of the business, newest first; more than one only when made elsewhere. */
  running: TimeEntry[]
  paused: boolean
  nowMs: number
  busy: boolean
  error: string | null
  changeToken: number
  start: (projectId: string, description: string) => Promise<TimeEntry | null>
  continueEntry: (entry: TimeEntry) => Promise<TimeEntry | null>
  /** pause, resume and stop act on the given running entry, or on `timer` when none is given. */
  pause: (entry?: TimeEntry) => Promise<void>
  resume: (entry?: TimeEntry) => Promise<void>
  stop: (entry?: TimeEntry) => Promise<TimeEntry | null>
  /** Counts `seconds` of `timer` as pause (time away that is not work); it keeps running. */
  discardIdle: (seconds: number) => Promise<void>
  /** Ends `timer` at an earlier instant; the 30-second discard applies. */
  stopAt: (endMs: number) => Promise<TimeEntry | null>
  clearError: () => void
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

// The running entry an action is for: the one pressed (as currently loaded), else the newest.
function actionTarget(running: TimeEntry[], pressed?: TimeEntry): TimeEntry | null {
  return pressed ? (running.find((e) => e.id === pressed.id) ?? null) : (running[0] ?? null)
}

const replaced = (entry: TimeEntry) => (entries: TimeEntry[]) => entries.map((e) => (e.id === entry.id ? entry : e))

export function TimerProvider({
  children,
  dataLayer = backendDataLayer,
}: {
  children: ReactNode
  dataLayer?: TimerDataLayer
}) {
  const { organization } = useAuth()
  const orgId = organization && hasTimeTracking(organization) ? organization.id : null

  const [running, setRunningState] = useState<TimeEntry[]>([])
  const timer = running[0] ?? null
  const [nowMs, setNowMs] = useState(() => Date.now())
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [changeToken, setChangeToken] = useState(0)

  // Operations read the latest values through refs, not through stale closures.
  const runningRef = useRef<TimeEntry[]>([])
  const orgRef = useRef<string | null>(orgId)
  const mounted = useRef(true)
  const data = useRef(dataLayer)
  data.current = dataLayer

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
    const onFocus = () => void load()
    window.addEventListener('focus', onFocus)
    return () => {
      alive = false
      stopFeed()
      window.removeEventListener('focus', onFocus)
    }
  }, [orgId, setRunning, bumpChangeToken])

  const paused = Boolean(timer?.paused_at)

  // The clock: ticks once a second only while a timer runs unpaused and the
  // page is on screen. Hidden, nothing needs it (the host keeps the menu-bar
  // title on its own clock) and every tick would re-render each timer
  // consumer; shown again, it catches up at once.
  useEffect(() => {
    setNowMs(Date.now())
    if (!timer || paused) return
    let interval: ReturnType<typeof setInterval> | undefined
    const tick = () => setNowMs(Date.now())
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
  }, [timer, paused])

  const runAction = useCallback(
    async <T,>(operation: () => Promise<T>): Promise<T | null> => {
      setBusy(true)
      setError(null)
      try {
        const result = await operation()
        if (mounted.current) bumpChangeToken()
        return result
      } catch (failure) {
        if (mounted.current) setError(messageOf(failure))
        return null
      } finally {
        if (mounted.current) setBusy(false)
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


  // Ends an entry; one that ran 30 seconds or less is discarded instead.
  const closeEntry = useCallback(async (entry: TimeEntry, t: number = Date.now()): Promise<TimeEntry | null> => {
    const pausedSeconds = pausedSecondsAt(entry, t)
    const endedAt = toTimestamp(t)
    const closed = { ...entry, ended_at: endedAt, paused_at: null, paused_seconds: pausedSeconds }
    if (roundedMinutes(elapsedSeconds(closed, t)) === 0) {
      await data.current.deleteEntry(entry.id)
      return null
    }
    return data.current.updateEntry(entry.id, { ended_at: endedAt, paused_at: null, paused_seconds: pausedSeconds })
  }, [])

  const start = useCallback(
    (projectId: string, description: string) =>
      runAction(async () => {
        const forOrg = orgRef.current
        for (const entry of runningRef.current) await closeEntry(entry)
        if (forOrg === null) failWith('Choose a business first.')
        const note = description.trim()
        const created = await data.current.createEntry(forOrg, {
          project_id: projectId,
          description: note === '' ? null : note,
          started_at: toTimestamp(Date.now()),
        })
        adopt(forOrg, () => [created])
        return created
      }),
    [runAction, closeEntry, adopt],
  )

  const continueEntry = useCallback(
    (entry: TimeEntry) =>
      runAction(async () => {
        if (!entry.ended_at) failWith('This entry is already running.')
        if (entry.invoice_id !== null && entry.invoice_id !== undefined) {
          failWith("This entry is invoiced, so it can't be changed.")
        }
        const forOrg = orgRef.current
        for (const other of runningRef.current) await closeEntry(other)
        const reopened = await data.current.updateEntry(entry.id, reopenedFields(entry, Date.now()))
        adopt(forOrg, () => [reopened])
        return reopened
      }),
    [runAction, closeEntry, adopt],
  )

  const pause = useCallback(
    async (pressed?: TimeEntry) => {
      const entry = actionTarget(runningRef.current, pressed)
      if (!entry || entry.paused_at) return
      const forOrg = orgRef.current
      await runAction(async () => {
        adopt(forOrg, replaced(await data.current.updateEntry(entry.id, { paused_at: toTimestamp(Date.now()) })))
      })
    },
    [runAction, adopt],
  )

  const resume = useCallback(
    async (pressed?: TimeEntry) => {
      const entry = actionTarget(runningRef.current, pressed)
      if (!entry || !entry.paused_at) return
      const forOrg = orgRef.current
      await runAction(async () => {
        const pausedSeconds = pausedSecondsAt(entry, Date.now())
        adopt(forOrg, replaced(await data.current.updateEntry(entry.id, { paused_at: null, paused_seconds: pausedSeconds })))
      })
    },
    [runAction, adopt],
  )

  const stop = useCallback(
    async (pressed?: TimeEntry) => {
      const entry = actionTarget(runningRef.current, pressed)
      if (!entry) return null
      const forOrg = orgRef.current
      return runAction(async () => {
        const closed = await closeEntry(entry)
        adopt(forOrg, (entries) => entries.filter((e) => e.id !== entry.id))
        return closed
      })
    },
    [runAction, closeEntry, adopt],
  )

  const discardIdle = useCallback(
    async (seconds: number) => {
      const entry = actionTarget(runningRef.current)
      if (!entry || seconds <= 0) return
      const forOrg = orgRef.current
      await runAction(async () => {
        const pausedSeconds = (entry.paused_seconds ?? 0) + Math.round(seconds)
        adopt(forOrg, replaced(await data.current.updateEntry(entry.id, { paused_seconds: pausedSeconds })))
      })
    },
    [runAction, adopt],
  )

  const stopAt = useCallback(
    async (endMs: number) => {
      const entry = actionTarget(runningRef.current)
      if (!entry) return null
      const forOrg = orgRef.current
      return runAction(async () => {
        const closed = await closeEntry(entry, Math.min(endMs, Date.now()))
        adopt(forOrg, (entries) => entries.filter((e) => e.id !== entry.id))
        return closed
      })
    },
    [runAction, closeEntry, adopt],
  )

  const clearError = useCallback(() => setError(null), [])

  const value = useMemo<TimerState>(
    () => ({
      timer,
      running,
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
    [timer, running, paused, nowMs, busy, error, changeToken, start, continueEntry, pause, resume, stop, discardIdle, stopAt, clearError],
  )

  return <TimerContext.Provider value={value}>{children}</TimerContext.Provider>
}

export function useTimer(): TimerState {
  const state = useContext(TimerContext)
  if (!state) throw new Error('useTimer must be used within a TimerProvider')
  return state
}
