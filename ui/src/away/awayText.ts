// The words of the away prompt, shared by the popover and the desktop notification.
import { roundedMinutes } from '../time/arithmetic'

export interface AwaySpan {
  id: number
  startMs: number
  endMs: number
}

/** Local wall-clock time as hours and two-digit minutes: "10:05". */
export function clockTime(ms: number): string {
  const date = new Date(ms)
  return `${date.getHours()}:${String(date.getMinutes()).padStart(2, '0')}`
}

/** The span's whole seconds. */
export function spanSeconds(span: AwaySpan): number {
  return Math.max(0, Math.round((span.endMs - span.startMs) / 1000))
}

export function awayMessage(span: AwaySpan): string {
  return `You were away from ${clockTime(span.startMs)} to ${clockTime(span.endMs)} (${roundedMinutes(spanSeconds(span))} min).`
}

export type AwayAnswer = 'keep' | 'discard' | 'stop'

export function awayChoices(span: AwaySpan): { id: AwayAnswer; label: string }[] {
  return [
    { id: 'keep', label: 'Keep' },
    { id: 'discard', label: 'Discard idle time' },
    { id: 'stop', label: `Stop at ${clockTime(span.startMs)}` },
  ]
}

export function isAwaySpan(value: unknown): value is AwaySpan {
  if (typeof value !== 'object' || value === null) return false
  const span = value as Record<string, unknown>
  return (
    Number.isSafeInteger(span.id) &&
    Number.isSafeInteger(span.startMs) &&
    Number.isSafeInteger(span.endMs) &&
    (span.endMs as number) > (span.startMs as number)
  )
}
