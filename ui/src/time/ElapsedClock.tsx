import { useMemo, useSyncExternalStore } from 'react'
import { formatHoursMinutes } from './arithmetic'

function subscribeVisibility(onChange: () => void) {
  document.addEventListener('visibilitychange', onChange)
  return () => document.removeEventListener('visibilitychange', onChange)
}

const pageShown = () => document.visibilityState !== 'hidden'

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
  // The page keeps its animations running while hidden, so an unseen blink
  // would repaint the hidden popover twice a second; it starts again when shown.
  const shown = useSyncExternalStore(subscribeVisibility, pageShown)
  const animating = ticking && shown
  // Fixed when the blink begins: the cycle runs as if it had started at the last whole second.
  const phaseMs = useMemo(() => (animating ? Date.now() % 1000 : 0), [animating])
  return (
    <span className={`tabular-nums ${className}`}>
      {text.slice(0, colon)}
      <span
        data-blinking={ticking ? 'true' : 'false'}
        className={animating ? 'animate-colon-blink motion-reduce:animate-none' : undefined}
        style={animating ? { animationDelay: `-${phaseMs}ms` } : undefined}
      >
        :
      </span>
      {text.slice(colon + 1)}
    </span>
  )
}
