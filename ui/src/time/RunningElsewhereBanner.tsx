import type { TimeEntry } from '../backend/types'
import { Button } from '../components/Button'
import { elapsedSeconds, isPaused } from './arithmetic'
import { ElapsedClock } from './ElapsedClock'

// A timer of the user that runs in another business: in sight on this
// business's day, with a way to stop it and one to go to its business.
export function RunningElsewhereBanner({
  entry,
  businessName,
  nowMs,
  busy,
  onStop,
  onSwitch,
}: {
  entry: TimeEntry
  businessName: string
  nowMs: number
  busy: boolean
  onStop: () => void
  onSwitch: () => void
}) {
  const paused = isPaused(entry)
  return (
    <div role="status" className="flex shrink-0 items-center gap-2 bg-accent-soft px-4 py-1.5 text-xs font-medium text-accent">
      <span aria-hidden="true" className="size-1.5 shrink-0 rounded-full bg-accent" />
      <span className="min-w-0 flex-1 truncate">
        {paused ? 'Paused' : 'Running'} in {businessName} · <ElapsedClock seconds={elapsedSeconds(entry, nowMs)} ticking={!paused} />
      </span>
      <Button variant="secondary" size="sm" disabled={busy} onClick={onStop}>
        Stop
      </Button>
      <Button variant="ghost" size="sm" onClick={onSwitch}>
        Switch
      </Button>
    </div>
  )
}
