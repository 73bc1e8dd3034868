// The user's timers that run in their other businesses: read for each of those
// businesses and read again whenever one of them may have changed (its live
// feed, a focus of the window, writes that reached the backend, the user's
// token back), so that a business switch never hides a running timer.
import { useCallback, useEffect, useRef, useState } from 'react'
import type { TimeEntry } from '../backend/types'
import type { TimerDataLayer } from './TimerProvider'

export interface RunningElsewhere {
  /** The running entries of the other businesses, newest first. */
  entries: TimeEntry[]
  /** The same list, current inside callbacks. */
  ref: { readonly current: TimeEntry[] }
  /** Changes the list after an operation of the page's own. */
  change: (change: (entries: TimeEntry[]) => TimeEntry[]) => void
}

export function useRunningElsewhere(orgIds: string[], data: { readonly current: TimerDataLayer }): RunningElsewhere {
  const [entries, setEntries] = useState<TimeEntry[]>([])
  const ref = useRef<TimeEntry[]>([])
  const set = useCallback((next: TimeEntry[]) => {
    ref.current = next
    setEntries(next)
  }, [])
  const key = orgIds.join(',')

  useEffect(() => {
    const ids = key === '' ? [] : key.split(',')
    set([])
    if (ids.length === 0) return
    let alive = true
    let counter = 0
    const load = async () => {
      const mine = ++counter
      try {
        const lists = await Promise.all(ids.map((id) => data.current.fetchRunningEntries(id)))
        if (alive && mine === counter) {
          set(lists.flat().sort((a, b) => Date.parse(b.started_at) - Date.parse(a.started_at)))
        }
      } catch {
        // What was shown stays; the next change or focus reads again.
      }
    }
    const reload = () => {
      if (alive) void load()
    }
    void load()
    const stops = ids.map((id) => data.current.subscribeToEntries(id, reload, (status) => status === 'live' && reload()))
    const stopSettled = data.current.subscribeToSettledWrites?.(reload)
    const stopTokenBack = data.current.subscribeToTokenBack?.(reload)
    window.addEventListener('focus', reload)
    return () => {
      alive = false
      stops.forEach((stop) => stop())
      stopSettled?.()
      stopTokenBack?.()
      window.removeEventListener('focus', reload)
    }
  }, [key, data, set])

  const change = useCallback((update: (entries: TimeEntry[]) => TimeEntry[]) => set(update(ref.current)), [set])
  return { entries, ref, change }
}
