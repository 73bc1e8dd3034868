// The menu of the host's menu-bar item: the page tells the host what its timer
// controller holds (set_tray_menu), and the host sends back the quick action
// the user chose there (tray://timer-action), which runs through the
// controller exactly as the popover's own buttons do.
import { useEffect, useRef, useState } from 'react'
import { useAuth } from '../account/AuthProvider'
import { hasTimeTracking } from '../backend/records'
import { fetchLastContinuableEntry } from '../offline/entries'
import type { TimeEntry } from '../backend/types'
import { invokeHost, listenHost } from '../lib/bridge'
import { useOffline } from '../offline/OfflineProvider'
import { useTimer } from './TimerProvider'

export const TIMER_ACTION_EVENT = 'tray://timer-action'

/**
 * What set_tray_menu carries; null while signed out or without a usable
 * business. `offline` is set while changes wait for a backend that cannot be
 * reached: the state line and tooltip say so.
 */
export type TrayMenu = (
  | { timer: 'running' | 'paused'; entry: string }
  | { timer: 'idle'; continueEntry: string | null }
) & { offline?: true }

export type TimerAction = 'pause' | 'resume' | 'stop' | 'continue'

const ACTIONS: readonly string[] = ['pause', 'resume', 'stop', 'continue']

/** The name an entry goes by in the menu: its project, else its description. */
export function entryName(entry: TimeEntry): string {
  return entry.project?.name || entry.description?.trim() || 'Unknown project'
}

export function trayMenuOf(
  usable: boolean,
  timer: TimeEntry | null,
  paused: boolean,
  last: TimeEntry | null,
  offline = false,
): TrayMenu | null {
  if (!usable) return null
  const state: TrayMenu = timer
    ? { timer: paused ? 'paused' : 'running', entry: entryName(timer) }
    : { timer: 'idle', continueEntry: last ? entryName(last) : null }
  return offline ? { ...state, offline: true } : state
}

/** The action named by an event's payload, or null for anything else. */
export function timerActionOf(payload: unknown): TimerAction | null {
  if (typeof payload !== 'object' || payload === null) return null
  const action = (payload as { action?: unknown }).action
  return typeof action === 'string' && ACTIONS.includes(action) ? (action as TimerAction) : null
}

export function useTrayMenu(fetchLast: typeof fetchLastContinuableEntry = fetchLastContinuableEntry): void {
  const { user, organization } = useAuth()
  const timerState = useTimer()
  // The menu follows the user's timer, in whatever business it runs.
  const { userTimer: timer, changeToken } = timerState
  const paused = Boolean(timer?.paused_at)
  const orgId = user && organization && hasTimeTracking(organization) ? organization.id : null
  const [last, setLast] = useState<TimeEntry | null>(null)
  const { snapshot: outbox } = useOffline()
  const waitingOffline = outbox.offline && outbox.waiting.length > 0

  // The entry "Continue" offers: looked up again after every load and operation.
  const idle = timer === null
  useEffect(() => {
    setLast(null)
    if (orgId === null || !idle) return
    let alive = true
    fetchLast(orgId).then(
      (entry) => {
        if (alive) setLast(entry)
      },
      () => {
        // No "Continue" then; the next change looks again.
      },
    )
    return () => {
      alive = false
    }
  }, [orgId, idle, changeToken, fetchLast])

  const menu = trayMenuOf(orgId !== null || timer !== null, timer, paused, last, waitingOffline)
  const menuText = JSON.stringify(menu)
  useEffect(() => {
    invokeHost('set_tray_menu', { menu: JSON.parse(menuText) as TrayMenu | null }).catch(() => {
      // The menu only mirrors the popover; the next change sends it again.
    })
  }, [menuText])

  // The latest state for the listener, which is registered once. A choice acts
  // on the entry the menu named, never on one that started since.
  const current = useRef({ timerState, last, named: timer })
  current.current = { timerState, last, named: timer }
  useEffect(() => {
    let remove: (() => void) | null = null
    let ended = false
    listenHost(TIMER_ACTION_EVENT, (payload) => {
      const action = timerActionOf(payload)
      const { timerState: state, last: lastEntry, named } = current.current
      // The popover's buttons are disabled while an operation runs.
      if (action === null || state.busy) return
      if (action === 'continue') {
        if (lastEntry && !named) void state.continueEntry(lastEntry)
      } else if (named) {
        if (action === 'pause') void state.pause(named)
        else if (action === 'resume') void state.resume(named)
        else void state.stop(named)
      }
    }).then(
      (unlisten) => {
        if (ended) unlisten()
        else remove = unlisten
      },
      () => {},
    )
    return () => {
      ended = true
      remove?.()
    }
  }, [])
}

/** Mounted once inside the timer controller, signed in or not. */
export function TrayMenuSync(): null {
  useTrayMenu()
  return null
}
