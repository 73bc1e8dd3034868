import type { TimeEntry } from '../backend/types'
import { elapsedSeconds, isPaused } from './arithmetic'
import { ElapsedClock } from './ElapsedClock'

// Keeps a timer begun on another day in sight; a click shows its day.
export function RunningBanner({ timer, nowMs, onOpen }: { timer: TimeEntry; nowMs: number; onOpen: () => void }) {
  const paused = isPaused(timer)
  return (
    <button
      type="button"
      className="flex w-full shrink-0 items-center gap-2 bg-accent-soft px-4 py-2 text-left text-xs font-medium text-accent"
      onClick={onOpen}
    >
      <span aria-hidden="true" className="size-1.5 shrink-0 rounded-full bg-accent" />
      <span className="min-w-0 flex-1 truncate">
        {paused ? 'Paused' : 'Running'} · {timer.project?.name ?? ''}
      </span>
      <ElapsedClock seconds={elapsedSeconds(timer, nowMs)} ticking={!paused} />
    </button>
  )
}
