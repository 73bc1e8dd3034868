import { clockLine } from '../lib/clock'
import { useTimer } from '../time/TimerProvider'
import { useClockReading } from '../time/useClockReading'

// Says so when this machine's clock is off from Tessary's by a minute or more:
// the times the user sees and saves are Tessary's, not what the desktop's clock shows.
export function ClockLine() {
  const { clock } = useTimer()
  const text = useClockReading(clock, clockLine)
  if (!text) return null
  return (
    <p role="status" className="shrink-0 border-b border-line bg-surface/60 px-4 py-1.5 text-xs text-muted">
      {text}
    </p>
  )
}
