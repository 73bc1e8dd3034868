import { useCallback, useEffect, useRef, useState } from 'react'
import { Navigate } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { isEmailConfirmed } from '../backend/records'
import { onBackendAnswersAgain, onUserTokenBack } from '../backend/session'
import { Button } from '../components/Button'
import { CenteredCard } from '../components/CenteredCard'
import { webAppBaseUrl } from '../lib/settings'
import { AppFrame } from './AppFrame'
import { UnreadNotificationsProvider } from './UnreadNotifications'
import { invokeHost, openExternal } from '../lib/bridge'
import { ErrorLine } from './ErrorLine'
import { failureMessage } from '../lib/errorText'

// Stands between the routes and the frame: loading, signed out, no business, or the frame itself.
export function SignedInGate() {
  const { loading, session, profile, organization, error } = useAuth()
  const signedOut = !loading && !session
  // Signed out, the menu-bar title must not keep showing the last timer.
  useEffect(() => {
    if (signedOut) invokeHost('set_tray_timer', { timer: null }).catch(() => {})
  }, [signedOut])
  if (loading) {
    return (
      <CenteredCard>
        <span className="sr-only">Loading</span>
      </CenteredCard>
    )
  }
  if (!session) return <Navigate to="/login" replace />
  // A profile that failed to load is not an unconfirmed one: say so, and try again.
  if (error && !profile) return <NoBusinessCard />
  if (!isEmailConfirmed(profile)) return <Navigate to="/login" replace />
  if (!organization) return <NoBusinessCard />
  return (
    <UnreadNotificationsProvider>
      <AppFrame />
    </UnreadNotificationsProvider>
  )
}

/** Waits between the card's own tries while the account cannot be loaded; the last repeats. */
export const accountRetryDelaysMs = [2_000, 4_000, 8_000, 16_000, 30_000]

/**
 * While the account cannot be loaded, loads it again by itself: after each
 * failed try a little later than the last, and at once when the backend
 * answers again or the network comes back. Answers "try now", which starts
 * the waits over.
 */
function useRetryWhileFailing(failing: boolean, retry: () => Promise<void>): () => void {
  const [tries, setTries] = useState(0)
  const latest = useRef(retry)
  latest.current = retry
  useEffect(() => {
    if (!failing) return
    let done = false
    const now = () => {
      if (done) return
      done = true
      void latest.current().finally(() => setTries((n) => n + 1))
    }
    const timer = setTimeout(now, accountRetryDelaysMs[Math.min(tries, accountRetryDelaysMs.length - 1)])
    window.addEventListener('online', now)
    const stopAnswers = onBackendAnswersAgain(now)
    const stopToken = onUserTokenBack(now)
    return () => {
      done = true
      clearTimeout(timer)
      window.removeEventListener('online', now)
      stopAnswers()
      stopToken()
    }
  }, [failing, tries])
  return useCallback(() => {
    void latest.current().finally(() => setTries(0))
  }, [])
}

function NoBusinessCard() {
  const { error, signOut, refreshAccount } = useAuth()
  const [cardError, setCardError] = useState<string | null>(null)
  const tryAgain = useRetryWhileFailing(error !== null, refreshAccount)
  const title = error ? "Couldn't load your business" : 'Set up your business first'
  const text = error ?? 'Time is tracked against a business. Finish setting one up on the web app, then come back.'
  const run = (action: () => Promise<unknown>) => {
    action().catch((failure: unknown) => setCardError(failureMessage(failure)))
  }
  return (
    <CenteredCard>
      <h1 className="text-base font-semibold text-text">{title}</h1>
      <p className="text-sm text-muted">{text}</p>
      <ErrorLine message={cardError} />
      <div className="flex gap-2">
        {error ? (
          <Button size="sm" onClick={tryAgain}>
            Try again
          </Button>
        ) : null}
        <Button size="sm" variant={error ? 'secondary' : 'primary'} onClick={() => run(() => openExternal(`${webAppBaseUrl}/`))}>
          Open Tessary
        </Button>
        <Button size="sm" variant="ghost" onClick={() => run(signOut)}>
          Sign out
        </Button>
      </div>
    </CenteredCard>
  )
}
