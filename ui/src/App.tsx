import { MemoryRouter } from 'react-router'
import { AuthProvider } from './account/AuthProvider'
import { AppRoutes } from './shell/AppRoutes'
import { ErrorBoundary } from './shell/ErrorBoundary'
import { TimerProvider } from './time/TimerProvider'
import { TrayMenuSync } from './time/useTrayMenu'

// The history lives in memory and starts at "/" on every load of the page.
export function App() {
  return (
    <ErrorBoundary>
      <MemoryRouter initialEntries={['/']}>
        <AuthProvider>
          <TimerProvider>
            <TrayMenuSync />
            <AppRoutes />
          </TimerProvider>
        </AuthProvider>
      </MemoryRouter>
    </ErrorBoundary>
  )
}
