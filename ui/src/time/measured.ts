// What the page measured itself of a running entry: the seconds it ran, on
// the monotonic clock (plus any sleep the backend or the host vouched for),
// since this page started, continued or resumed it.
import type { BackendClock } from '../lib/clock'

export interface MeasuredSpan {
  /** Seconds measured before `since` began (all of them while paused). */
  before: number
  /** The monotonic reading when it last began to run; null while paused. */
  since: number | null
}

/** Whole seconds the span has run at the backend instant `at` (halves up, as elapsedSeconds). */
export function measuredSeconds(span: MeasuredSpan, clock: BackendClock, at: number = clock.now()): number {
  if (span.since === null) return span.before
  const ms = clock.elapsedSince(span.since) - (clock.now() - at)
  return Math.max(0, Math.floor(span.before + ms / 1000 + 0.5))
}
