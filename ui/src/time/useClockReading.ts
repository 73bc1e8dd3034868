import { useEffect, useState } from 'react'
import type { BackendClock } from '../lib/clock'

/**
 * A value read from the clock, read again whenever the clock has news (an
 * answer of the backend, a step of the wall clock noticed). `read` must be
 * the same function on every render.
 */
export function useClockReading<T>(clock: BackendClock, read: (clock: BackendClock) => T): T {
  const [value, setValue] = useState(() => read(clock))
  useEffect(() => {
    setValue(read(clock))
    return clock.subscribe(() => setValue(read(clock)))
  }, [clock, read])
  return value
}

/** Backend time minus this machine's wall clock, to the second. */
// (+ 0 turns -0 into 0, so that no change is seen where there is none.)
export const wallOffsetMs = (clock: BackendClock): number => Math.round(clock.offsetMs() / 1000) * 1000 + 0
