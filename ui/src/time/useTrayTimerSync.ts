// Keeps the host's menu-bar title in step with the running timer. Only the three
// timing values matter; the host runs its own title clock, on this machine's
// wall clock, so the instants go in that clock's terms (and again whenever the
// page learns that it is off or was stepped).
import { useEffect, useState } from 'react'
import { invokeHost } from '../lib/bridge'
import type { TrayTimer } from '../backend/types'
import { useTimer } from './TimerProvider'
import { useClockReading, wallOffsetMs } from './useClockReading'

/** How often the wall clock is looked at for steps while a timer runs. */
export const wallLookMs = 15_000

export function trayTimerOf(
  startedAt: string | null,
  pausedAt: string | null,
  pausedSeconds: number,
  /** Backend time minus the host's wall clock. */
  offsetMs = 0,
): TrayTimer | null {
  if (startedAt === null) return null
  return {
    startedAtMs: Date.parse(startedAt) - offsetMs,
    pausedAtMs: pausedAt === null ? null : Date.parse(pausedAt) - offsetMs,
    pausedSeconds,
  }
}

/** Returns the text of the last failed hand-over to the host, or null. */
export function useTrayTimerSync(): string | null {
  // The user's running timer, in whatever business it runs.
  const { userTimer: timer, clock } = useTimer()
  const offsetMs = useClockReading(clock, wallOffsetMs)
  // The host counts on this machine's wall clock, even while the popover is
  // hidden and nothing else looks at the time: while a timer runs, a look now
  // and then notices a step of that clock, and the title is sent again.
  const runs = timer !== null && !timer.paused_at
  useEffect(() => {
    if (!runs) return
    const look = setInterval(() => void clock.now(), wallLookMs)
    return () => clearInterval(look)
  }, [runs, clock])
  const startedAt = timer?.started_at ?? null
  const pausedAt = timer?.paused_at ?? null
  const pausedSeconds = timer?.paused_seconds ?? 0
  const [failure, setFailure] = useState<string | null>(null)

  useEffect(() => {
    let alive = true
    invokeHost('set_tray_timer', { timer: trayTimerOf(startedAt, pausedAt, pausedSeconds, offsetMs) }).then(
      () => {
        if (alive) setFailure(null)
      },
      (reason: unknown) => {
        if (alive) {
          const text = reason instanceof Error ? reason.message : String(reason)
          setFailure(`Couldn't update the menu bar timer: ${text}`)
        }
      },
    )
    return () => {
      alive = false
    }
  }, [startedAt, pausedAt, pausedSeconds, offsetMs])

  return failure
}
