// Opens the signed-in user's outbox and keeps it sending: at once when the
// browser says the network is back, when the popover is shown and after a
// session renewal, otherwise on its own backoff.
import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from 'react'
import { supabase } from '../backend/client'
import { requireUserToken } from '../backend/session'
import { backendForSync, endOfflineSession, setSessionCheck, startOfflineSession, type OfflineSession } from './entries'
import { openOutboxStorage } from './outbox'
import type { SyncSnapshot } from './sync'

export interface OfflineState {
  session: OfflineSession | null
  snapshot: SyncSnapshot
}

const idle: SyncSnapshot = { waiting: [], conflicts: [], offline: false, error: null, storageError: null }
// Exported so tests can hand an outbox of their own to the screens below it.
export const OfflineContext = createContext<OfflineState>({ session: null, snapshot: idle })

// Nothing is sent without the user's token while a session is stored: a
// renewal that cannot reach the backend makes the request wait like any other.
setSessionCheck(requireUserToken)

export function OfflineProvider({ userId, children }: { userId: string | null; children: ReactNode }) {
  const [session, setSession] = useState<OfflineSession | null>(null)
  // The user whose outbox has been opened (or could not be): screens wait for
  // it, so their first reads already see what waits and what was kept.
  const [opened, setOpened] = useState<string | null>(null)

  useEffect(() => {
    if (userId === null) return
    let mine: OfflineSession | null = null
    let alive = true
    openOutboxStorage(userId).then(
      (storage) => {
        if (!alive) return storage.close()
        const started = startOfflineSession(userId, storage, backendForSync)
        mine = started
        void started.engine.ready.then(() => {
          if (!alive) return
          setSession(started)
          setOpened(userId)
          started.engine.kick()
        })
      },
      () => {
        // Without IndexedDB the page works as before, straight against the backend.
        if (alive) setOpened(userId)
      },
    )
    return () => {
      alive = false
      if (mine) endOfflineSession(mine)
      setSession(null)
    }
  }, [userId])

  useEffect(() => {
    if (!session) return
    const kick = () => session.engine.kick()
    const onVisible = () => {
      if (document.visibilityState === 'visible') kick()
    }
    window.addEventListener('online', kick)
    window.addEventListener('focus', kick)
    document.addEventListener('visibilitychange', onVisible)
    const { data } = supabase.auth.onAuthStateChange((event) => {
      if (event === 'TOKEN_REFRESHED' || event === 'SIGNED_IN') setTimeout(kick, 0)
    })
    return () => {
      window.removeEventListener('online', kick)
      window.removeEventListener('focus', kick)
      document.removeEventListener('visibilitychange', onVisible)
      data.subscription.unsubscribe()
    }
  }, [session])

  const engine = session?.engine ?? null
  const snapshot = useSyncExternalStore(
    (listener) => (engine ? engine.subscribe(listener) : () => {}),
    () => (engine ? engine.snapshot() : idle),
  )

  if (userId !== null && opened !== userId) return null
  return <OfflineContext.Provider value={{ session, snapshot }}>{children}</OfflineContext.Provider>
}

export function useOffline(): OfflineState {
  return useContext(OfflineContext)
}
