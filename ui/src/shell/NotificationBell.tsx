import { useEffect } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { BellIcon } from '../components/icons'
import { useUnreadNotifications } from './UnreadNotifications'

export function bellLabel(count: number): string {
  return count > 0 ? `Notifications (${count} unread)` : 'Notifications'
}

export function badgeText(count: number): string {
  return count > 9 ? '9+' : String(count)
}

/** `onError` gets the failure of a count, and null once a count succeeds again. */
export function NotificationBell({ onError }: { onError: (message: string | null) => void }) {
  const { count, error } = useUnreadNotifications()
  const location = useLocation()
  const navigate = useNavigate()
  useEffect(() => onError(error), [error, onError])

  const onScreen = location.pathname === '/notifications'
  return (
    <button
      type="button"
      aria-label={bellLabel(count)}
      aria-pressed={onScreen}
      className={`relative flex size-7 items-center justify-center rounded-xl text-muted transition hover:bg-surface hover:text-text focus-ring ${
        onScreen ? 'bg-surface text-text' : ''
      }`}
      onClick={() => (onScreen ? navigate(-1) : navigate('/notifications'))}
    >
      <BellIcon size={16} />
      {count > 0 ? (
        <span
          aria-hidden="true"
          className="absolute -top-1 -right-1 flex h-3.5 min-w-3.5 items-center justify-center rounded-full bg-accent px-0.5 text-badge font-bold text-accent-fg tabular-nums"
        >
          {badgeText(count)}
        </span>
      ) : null}
    </button>
  )
}
