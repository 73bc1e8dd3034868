// The away prompt: when the host reports that the user was away while a timer
// ran, the popover asks what to do with that time, and the same question goes
// out as a desktop notification. The first answer, from either, is carried
// out through the timer controller; the other one disappears.
import { useCallback, useEffect, useRef, useState } from 'react'
import { Button } from '../components/Button'
import { invokeHost, listenHost } from '../shell/bridge'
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
      if (choice === 'discard') void controller.discardIdle(spanSeconds(answered))
      else if (choice === 'stop') void controller.stopAt(answered.startMs)
    },
    [settle],
  )

  useEffect(() => {
    let alive = true
    const undo: (() => void)[] = []
    const keep = (stop: () => void) => (alive ? undo.push(stop) : stop())
    listenHost(awaySpanEvent, (payload) => {
      if (!isAwaySpan(payload)) return
      const earlier = pending.current
      if (earlier) withdrawDesktopNotification(awayNotificationId(earlier)).catch(() => {})
      pending.current = payload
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
    <div className="absolute inset-0 z-20 flex items-end bg-text/20 p-3" role="presentation">
      <section
        role="alertdialog"
        aria-label="Away from the desk"
        className="w-full rounded-2xl border border-line bg-bg p-4 shadow-pop"
      >
        <p className="text-sm text-text">{awayMessage(span)}</p>
        <div className="mt-3 flex flex-col gap-2">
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
        </div>
      </section>
    </div>
  )
}
