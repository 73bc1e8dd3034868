// Keeps the host's menu-bar title in step with the running timer. Only the three
// timing values matter; the host runs its own title clock.
import { useEffect, useState } from 'react'
import { invokeHost } from '../shell/bridge'
import type { TrayTimer } from '../backend/types'
import { useTimer } from './TimerProvider'

export function trayTimerOf(
  startedAt: string | null,
  pausedAt: string | null,
  pausedSeconds: number,
): TrayTimer | null {
  if (startedAt === null) return null
  return {
    startedAtMs: Date.parse(startedAt),
    pausedAtMs: pausedAt === null ? null : Date.parse(pausedAt),
    pausedSeconds,
  }
}

/** Returns the text of the last failed hand-over to the host, or null. */
export function useTrayTimerSync(): string | null {
  const { timer } = useTimer()
  const startedAt = timer?.started_at ?? null
  const pausedAt = timer?.paused_at ?? null
  const pausedSeconds = timer?.paused_seconds ?? 0
  const [failure, setFailure] = useState<string | null>(null)

  useEffect(() => {
    let alive = true
    invokeHost('set_tray_timer', { timer: trayTimerOf(startedAt, pausedAt, pausedSeconds) }).then(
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
  }, [startedAt, pausedAt, pausedSeconds])

  return failure
}
