// The away prompt: when the host reports that the user was away while a timer
// ran, the popover asks what to do with that time, and the same question goes
// out as a desktop notification. The first answer, from either, is carried
// out through the timer controller; the other one disappears.
import { useCallback, useEffect, useRef, useState } from 'react'
import type { TimeEntry } from '../backend/types'
import { Button } from '../components/Button'
import { PromptSheet } from '../components/PromptSheet'
import { invokeHost, listenHost } from '../lib/bridge'
import { useTimer } from '../time/TimerProvider'
import { type AwayAnswer, type AwaySpan, awayChoices, awayMessage, isAwaySpan, spanSeconds } from './awayText'
import { listenNotificationActions, showDesktopNotification, withdrawDesktopNotification } from './notifications'
import { useReminder } from './useReminder'
import { useTimerToggle } from './useTimerToggle'

export const awaySpanEvent = 'away://span'

export function awayNotificationId(span: AwaySpan): string {
  return `away-${span.id}`
}

const answers: readonly string[] = ['keep', 'discard', 'stop']

export function AwayPrompt() {
  const timer = useTimer()
  const [span, setSpan] = useState<AwaySpan | null>(null)
  // Read synchronously by both answer routes, so a second answer finds nothing to act on.
  const pending = useRef<AwaySpan | null>(null)
  // The timer that ran through the span: the answer acts on it, whatever runs by then.
  const spanTimer = useRef<TimeEntry | null>(null)
  const timerRef = useRef(timer)
  timerRef.current = timer
  useTimerToggle()
  useReminder()

  const settle = useCallback((answered: AwaySpan) => {
    if (pending.current?.id !== answered.id) return false
    pending.current = null
    setSpan(null)
    withdrawDesktopNotification(awayNotificationId(answered)).catch(() => {})
    return true
  }, [])

  const answer = useCallback(
    (answered: AwaySpan, choice: AwayAnswer) => {
      if (!settle(answered)) return
      const controller = timerRef.current
      const entry = spanTimer.current ?? controller.userTimer
      if (!entry) return
      if (choice === 'discard') void controller.discardIdle(entry, spanSeconds(answered))
      // The span is on the host's wall clock; the stop is written in Tessary's time.
      else if (choice === 'stop') void controller.stopAt(entry, controller.clock.fromWall(answered.startMs))
    },
    [settle],
  )

  useEffect(() => {
    let alive = true
    const undo: (() => void)[] = []
    const keep = (stop: () => void) => (alive ? undo.push(stop) : stop())
    listenHost(awaySpanEvent, (payload) => {
      if (!isAwaySpan(payload)) return
      // The host measured the span on a clock that counts through sleep: the
      // lead the wall clock took meanwhile is time that passed, not a jump.
      const length = payload.endMs - payload.startMs
      timerRef.current.clock.countUnexplained(length, length)
      const earlier = pending.current
      if (earlier) withdrawDesktopNotification(awayNotificationId(earlier)).catch(() => {})
      pending.current = payload
      spanTimer.current = timerRef.current.userTimer
      setSpan(payload)
      invokeHost('show_popover').catch(() => {})
      showDesktopNotification({
        id: awayNotificationId(payload),
        title: 'Tessary Vodivuved',
        body: awayMessage(payload),
        actions: awayChoices(payload),
      }).catch(() => {})
    })
      .then(keep)
      .catch(() => {})
    listenNotificationActions(({ id, action }) => {
      const current = pending.current
      if (!current || id !== awayNotificationId(current)) return
      if (answers.includes(action)) answer(current, action as AwayAnswer)
      else invokeHost('show_popover').catch(() => {})
    })
      .then(keep)
      .catch(() => {})
    return () => {
      alive = false
      undo.forEach((stop) => stop())
    }
  }, [answer])

  if (!span) return null
  return (
    <PromptSheet label="Away from the desk" text={awayMessage(span)}>
      {awayChoices(span).map((choice) => (
        <Button
          key={choice.id}
          variant={choice.id === 'keep' ? 'primary' : 'secondary'}
          className="w-full"
          onClick={() => answer(span, choice.id)}
        >
          {choice.label}
        </Button>
      ))}
    </PromptSheet>
  )
}
