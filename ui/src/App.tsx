import type { ReactNode } from 'react'
import { MemoryRouter } from 'react-router'
import { AuthProvider, useAuth } from './account/AuthProvider'
import { OfflineProvider } from './offline/OfflineProvider'
import { AppRoutes } from './shell/AppRoutes'
import { ErrorBoundary } from './shell/ErrorBoundary'
import { TimerProvider } from './time/TimerProvider'
import { TrayMenuSync } from './time/useTrayMenu'

// The signed-in user's outbox, under the account and above everything that reads or writes entries.
function UserOutbox({ children }: { children: ReactNode }) {
  const { user } = useAuth()
  return <OfflineProvider userId={user?.id ?? null}>{children}</OfflineProvider>
}

// The history lives in memory and starts at "/" on every load of the page.
export function App() {
  return (
    <ErrorBoundary>
      <MemoryRouter initialEntries={['/']}>
        <AuthProvider>
          <UserOutbox>
            <TimerProvider>
              <TrayMenuSync />
              <AppRoutes />
            </TimerProvider>
          </UserOutbox>
        </AuthProvider>
      </MemoryRouter>
    </ErrorBoundary>
  )
}
