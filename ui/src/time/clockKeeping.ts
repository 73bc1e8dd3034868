// Keeps the page's clock honest. A lead of the wall clock over the monotonic
// one is a sleep or a jump, and the backend is asked which (as it is when it
// has not been heard from at all). Where it cannot be asked, a sleep is taken
// for granted (jumps of the wall clock come with a network, sleeps often
// without), but not while a timer runs, whose time it would add to: then the
// host's measure of the time away (AwayPrompt) or a later answer decides.
import { useEffect, useRef } from 'react'
import type { BackendClock } from '../lib/clock'
import type { TimerDataLayer } from './TimerProvider'

/** The backend is asked about its clock no more often than this. */
export const clockAskIntervalMs = 30_000

/** Answers a function to call whenever the clock may need looking after (after an operation, say). */
export function useClockKeeping(
  clock: BackendClock,
  data: { readonly current: TimerDataLayer },
  timerRuns: () => boolean,
): () => void {
  const keep = useRef(async () => {})
  const runs = useRef(timerRuns)
  runs.current = timerRuns
  useEffect(() => {
    let alive = true
    let asking = false
    let askedAt = -Infinity
    keep.current = async () => {
      if (asking || (clock.unexplainedMs() === 0 && clock.known())) return
      const hear = data.current.hearBackendClock
      let heard = false
      if (hear && clock.mono() - askedAt >= clockAskIntervalMs) {
        asking = true
        askedAt = clock.mono()
        heard = await hear().catch(() => false)
        asking = false
      }
      if (!heard && alive && !runs.current()) clock.countUnexplained()
    }
    const consider = () => void keep.current()
    const stop = clock.subscribe(consider)
    window.addEventListener('online', consider)
    window.addEventListener('focus', consider)
    // Not heard from yet (no answer carried its clock): ask once the start has settled.
    const first = setTimeout(consider, 3_000)
    return () => {
      alive = false
      stop()
      clearTimeout(first)
      window.removeEventListener('online', consider)
      window.removeEventListener('focus', consider)
      keep.current = async () => {}
    }
  }, [clock, data])
  return () => void keep.current()
}
