import { useEffect, useState } from 'react'
import { Navigate } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { isEmailConfirmed } from '../backend/records'
import { Button } from '../components/Button'
import { CenteredCard } from '../components/CenteredCard'
import { webAppBaseUrl } from '../settings'
import { AppFrame } from './AppFrame'
import { invokeHost, openExternal } from './bridge'
import { ErrorLine } from './ErrorLine'
import { failureMessage } from './errorText'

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
  // A profile that failed to load is not an unconfirmed one: say so, and the next show retries.
  if (error && !profile) return <NoBusinessCard />
  if (!isEmailConfirmed(profile)) return <Navigate to="/login" replace />
  if (!organization) return <NoBusinessCard />
  return <AppFrame />
}

function NoBusinessCard() {
  const { error, signOut } = useAuth()
  const [cardError, setCardError] = useState<string | null>(null)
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
        <Button size="sm" onClick={() => run(() => openExternal(`${webAppBaseUrl}/`))}>
          Open Tessary
        </Button>
        <Button size="sm" variant="ghost" onClick={() => run(signOut)}>
          Sign out
        </Button>
      </div>
    </CenteredCard>
  )
}
