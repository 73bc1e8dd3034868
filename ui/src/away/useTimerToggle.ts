// The timer toggle of the global shortcut and `tessary-vodivuved --toggle-timer`:
// pause or resume the running timer, or continue today's last entry when none runs.
import { useEffect, useRef } from 'react'
import { useAuth } from '../account/AuthProvider'
import { hasTimeTracking } from '../backend/records'
import { fetchEntriesInRange } from '../offline/entries'
import type { TimeEntry } from '../backend/types'
import { addDays, startOfDay } from '../time/arithmetic'
import { useTimer } from '../time/TimerProvider'
import { listenHost } from '../lib/bridge'

export const toggleTimerEvent = 'timer://toggle'

/** Today's most recent entry that can be continued, or null. */
export async function lastEntryOfToday(orgId: string, now: Date = new Date()): Promise<TimeEntry | null> {
  const day = startOfDay(now)
  const entries = await fetchEntriesInRange(orgId, day, addDays(day, 1))
  return entries.find((entry) => entry.ended_at && !entry.invoice_id) ?? null
}

export function useTimerToggle() {
  const timer = useTimer()
  const { organization } = useAuth()
  const latest = useRef({ timer, organization })
  latest.current = { timer, organization }

  useEffect(() => {
    let alive = true
    let stop: (() => void) | undefined
    listenHost(toggleTimerEvent, () => {
      const { timer: controller, organization: org } = latest.current
      if (controller.busy) return
      // The user's timer, in whatever business it runs.
      const running = controller.userTimer
      if (running) {
        void (running.paused_at ? controller.resume(running) : controller.pause(running))
        return
      }
      if (!org || !hasTimeTracking(org)) return
      void lastEntryOfToday(org.id).then((entry) => {
        if (alive && entry && !latest.current.timer.userTimer) void latest.current.timer.continueEntry(entry)
      })
    })
      .then((undo) => (alive ? (stop = undo) : undo()))
      .catch(() => {})
    return () => {
      alive = false
      stop?.()
    }
  }, [])
}
