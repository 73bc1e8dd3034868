// The menu of the host's menu-bar item: the page tells the host what its timer
// controller holds (set_tray_menu), and the host sends back the quick action
// the user chose there (tray://timer-action), which runs through the
// controller exactly as the popover's own buttons do.
import { useEffect, useRef, useState } from 'react'
import { useAuth } from '../account/AuthProvider'
import { fetchLastContinuableEntry, hasTimeTracking } from '../backend/records'
import type { TimeEntry } from '../backend/types'
import { invokeHost, listenHost } from '../shell/bridge'
import { useTimer } from './TimerProvider'

export const TIMER_ACTION_EVENT = 'tray://timer-action'

/** What set_tray_menu carries; null while signed out or without a usable business. */
export type TrayMenu =
  | { timer: 'running' | 'paused'; entry: string }
  | { timer: 'idle'; continueEntry: string | null }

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
): TrayMenu | null {
  if (!usable) return null
  if (timer) return { timer: paused ? 'paused' : 'running', entry: entryName(timer) }
  return { timer: 'idle', continueEntry: last ? entryName(last) : null }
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
  const { timer, paused, changeToken } = timerState
  const orgId = user && organization && hasTimeTracking(organization) ? organization.id : null
  const [last, setLast] = useState<TimeEntry | null>(null)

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

  const menu = trayMenuOf(orgId !== null, timer, paused, last)
  const menuText = JSON.stringify(menu)
  useEffect(() => {
    invokeHost('set_tray_menu', { menu: JSON.parse(menuText) as TrayMenu | null }).catch(() => {
      // The menu only mirrors the popover; the next change sends it again.
    })
  }, [menuText])

  // The latest state for the listener, which is registered once.
  const current = useRef({ timerState, last })
  current.current = { timerState, last }
  useEffect(() => {
    let remove: (() => void) | null = null
    let ended = false
    listenHost(TIMER_ACTION_EVENT, (payload) => {
      const action = timerActionOf(payload)
      const { timerState: state, last: lastEntry } = current.current
      // The popover's buttons are disabled while an operation runs.
      if (action === null || state.busy) return
      if (action === 'pause') void state.pause()
      else if (action === 'resume') void state.resume()
      else if (action === 'stop') void state.stop()
      else if (lastEntry && !state.timer) void state.continueEntry(lastEntry)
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
