import { useCallback, useEffect, useRef, useState } from 'react'
import { useAuth } from '../account/AuthProvider'
import { fetchNotifications, markAllNotificationsRead, markNotificationRead } from '../backend/records'
import type { Notification } from '../backend/types'
import { relativeTime } from '../time/arithmetic'
import { ErrorLine } from './ErrorLine'
import { failureMessage, failureText } from '../lib/errorText'
import { ScreenHeader } from './ScreenHeader'
import { useUnreadNotifications } from './UnreadNotifications'

export function NotificationsScreen() {
  const { organization } = useAuth()
  const orgId = organization?.id ?? null
  const [items, setItems] = useState<Notification[]>([])
  const [loading, setLoading] = useState(true)
  const [error, setError] = useState<string | null>(null)
  const alive = useRef(true)
  const { listed, markedRead } = useUnreadNotifications()

  useEffect(() => {
    alive.current = true
    return () => {
      alive.current = false
    }
  }, [])

  // Loads are not sequenced: the last answer to arrive wins.
  const load = useCallback(async () => {
    if (!orgId) {
      setItems([])
      setLoading(false)
      return
    }
    try {
      const list = await fetchNotifications(orgId)
      if (!alive.current) return
      setItems(list)
      listed(list)
      setError(null)
    } catch (failure) {
      if (alive.current) setError(failureMessage(failure))
    } finally {
      if (alive.current) setLoading(false)
    }
  }, [orgId, listed])

  // Shown again (the host focuses the window), the list is read again, so it agrees with the bell.
  useEffect(() => {
    void load()
    const onFocus = () => void load()
    window.addEventListener('focus', onFocus)
    return () => window.removeEventListener('focus', onFocus)
  }, [load])

  // Relative times in an open list move on.
  const [nowMs, setNowMs] = useState(() => Date.now())
  useEffect(() => {
    const interval = setInterval(() => setNowMs(Date.now()), 30_000)
    return () => clearInterval(interval)
  }, [])

  // `read`: how many notifications the action marks read (all when null).
  const mark = async (action: () => Promise<unknown>, read: number | null) => {
    try {
      await action()
    } catch (failure) {
      if (alive.current) setError(failureText(failure))
      return
    }
    markedRead(read)
    await load()
  }

  const unread = items.filter((n) => !n.read_at).length

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <ScreenHeader
        title="Notifications"
        end={
          unread > 0 && orgId ? (
            <button
              type="button"
              className="text-xs font-medium text-accent hover:text-accent-dark hover:underline"
              onClick={() => mark(() => markAllNotificationsRead(orgId), null)}
            >
              Mark all read
            </button>
          ) : null
        }
      />
      <ErrorLine message={error} className="px-4 py-3" />
      {!loading && items.length === 0 ? (
        <p className="flex flex-1 items-center justify-center p-6 text-sm text-muted">You're all caught up.</p>
      ) : (
        <ul className="min-h-0 flex-1 divide-y divide-line overflow-y-auto">
          {items.map((n) => (
            <li key={n.id}>
              <button
                type="button"
                className="flex w-full items-start gap-3 px-4 py-3 text-left transition hover:bg-surface/60"
                onClick={() => mark(() => markNotificationRead(n.id), n.read_at ? 0 : 1)}
              >
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-sm font-medium text-text">{n.title}</span>
                  {n.body ? <span className="mt-0.5 block text-xs text-muted">{n.body}</span> : null}
                  <span className="mt-0.5 block text-age text-muted">{relativeTime(n.created_at, nowMs)}</span>
                </span>
                {!n.read_at ? (
                  <span aria-label="Unread" role="img" className="mt-1.5 size-2 shrink-0 rounded-full bg-accent" />
                ) : null}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  )
}
