import { useMemo } from 'react'
import { formatHoursMinutes } from './arithmetic'

// Hours and minutes of a running time; while it ticks the colon blinks once a
// second, each cycle starting on a whole second of the wall clock.
export function ElapsedClock({
  seconds,
  ticking,
  className = '',
}: {
  seconds: number
  ticking: boolean
  className?: string
}) {
  const text = formatHoursMinutes(seconds)
  const colon = text.indexOf(':')
  // Fixed when ticking begins: the cycle runs as if it had started at the last whole second.
  const phaseMs = useMemo(() => (ticking ? Date.now() % 1000 : 0), [ticking])
  return (
    <span className={`tabular-nums ${className}`}>
      {text.slice(0, colon)}
      <span
        data-blinking={ticking ? 'true' : 'false'}
        className={ticking ? 'animate-colon-blink motion-reduce:animate-none' : undefined}
        style={ticking ? { animationDelay: `-${phaseMs}ms` } : undefined}
      >
        :
      </span>
      {text.slice(colon + 1)}
    </span>
  )
}
