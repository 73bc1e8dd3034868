import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useLocation } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { countUnreadNotifications, notificationLimit } from '../backend/records'
import { subscribeToNotifications } from '../backend/liveFeed'
import { onUserTokenBack } from '../backend/session'
import type { Notification } from '../backend/types'
import { failureMessage } from '../lib/errorText'

// The one unread count of the frame: the bell shows it, the list updates it.
// The page's own changes move it at once; the backend's count (on a business
// change, a navigation, a focus of the window, every change the live feed
// reports and the user's token back after an outage) then settles it. A count
// asked before a later change of the page's own is dropped, so an old answer
// never undoes what the user just did.
type Unread = {
  count: number
  /** A failed count's message, null once a count succeeds again. */
  error: string | null
  /** The list as read: when it holds every notification, its unread ones are the count. */
  listed: (items: Notification[]) => void
  /** The user marked `read` notifications read (all when null). */
  markedRead: (read: number | null) => void
}

const UnreadContext = createContext<Unread | null>(null)

export function UnreadNotificationsProvider({ children }: { children: ReactNode }) {
  const { organization } = useAuth()
  const orgId = organization?.id ?? null
  const location = useLocation()
  const [count, setCount] = useState(0)
  const [error, setError] = useState<string | null>(null)
  // Bumped by every change of the page's own; an answer to an older ask is stale.
  const generation = useRef(0)
  const alive = useRef(true)

  const recount = useCallback(() => {
    if (!orgId) return
    const asked = generation.current
    countUnreadNotifications(orgId).then(
      (n) => {
        if (!alive.current || asked !== generation.current) return
        setCount(n)
        setError(null)
      },
      (failure: unknown) => {
        if (alive.current && asked === generation.current) setError(failureMessage(failure))
      },
    )
  }, [orgId])

  useEffect(() => {
    alive.current = true
    generation.current += 1
    setCount(0)
    if (!orgId) return
    window.addEventListener('focus', recount)
    const stopFeed = subscribeToNotifications(orgId, recount)
    const stopTokenBack = onUserTokenBack(recount)
    return () => {
      alive.current = false
      window.removeEventListener('focus', recount)
      stopFeed()
      stopTokenBack()
    }
  }, [orgId, recount])

  // `location` on purpose: each navigation asks again.
  useEffect(recount, [recount, location])

  const listed = useCallback((items: Notification[]) => {
    if (items.length >= notificationLimit) return
    generation.current += 1
    setCount(items.filter((n) => !n.read_at).length)
    setError(null)
  }, [])

  const markedRead = useCallback(
    (read: number | null) => {
      generation.current += 1
      setCount((now) => (read === null ? 0 : Math.max(0, now - read)))
      recount()
    },
    [recount],
  )

  const value = useMemo(() => ({ count, error, listed, markedRead }), [count, error, listed, markedRead])
  return <UnreadContext.Provider value={value}>{children}</UnreadContext.Provider>
}

export function useUnreadNotifications(): Unread {
  const unread = useContext(UnreadContext)
  if (!unread) throw new Error('useUnreadNotifications outside UnreadNotificationsProvider')
  return unread
}
