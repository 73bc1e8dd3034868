// Hands a test's own outbox to the screens below, redrawn as it changes.
import { useSyncExternalStore, type ReactNode } from 'react'
import type { OfflineSession } from '../offline/entries'
import { OfflineContext } from '../offline/OfflineProvider'

export function OutboxView({ session, children }: { session: OfflineSession; children: ReactNode }) {
  const snapshot = useSyncExternalStore(
    (listener) => session.engine.subscribe(listener),
    () => session.engine.snapshot(),
  )
  return <OfflineContext.Provider value={{ session, snapshot }}>{children}</OfflineContext.Provider>
}
