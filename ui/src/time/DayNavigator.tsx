import { Button } from '../components/Button'
import { ChevronLeftIcon, ChevronRightIcon } from '../components/icons'
import { addDays, dayLabel, isSameDay } from './arithmetic'

export function DayNavigator({ day, onGo }: { day: Date; onGo: (day: Date) => void }) {
  const today = isSameDay(day, new Date())
  return (
    <div className="flex items-center justify-center gap-1">
      <Button variant="ghost" size="icon-sm" aria-label="Previous day" onClick={() => onGo(addDays(day, -1))}>
        <ChevronLeftIcon size={16} />
      </Button>
      <span className="w-24 truncate text-center text-sm font-semibold text-text">{dayLabel(day)}</span>
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label="Next day"
        disabled={today}
        onClick={() => onGo(addDays(day, 1))}
      >
        <ChevronRightIcon size={16} />
      </Button>
    </div>
  )
}
