import { useEffect, useRef, useState } from 'react'
import { Navigate } from 'react-router'
import { isEmailConfirmed } from '../backend/records'
import { Button } from '../components/Button'
import { ExternalLinkIcon } from '../components/icons'
import { Wordmark } from '../components/Wordmark'
import { invokeHost, openExternal } from '../lib/bridge'
import { failureMessage } from '../lib/errorText'
import { webAppBaseUrl } from '../lib/settings'
import { useAuth } from './AuthProvider'
import { beginBrowserSignIn, cancelBrowserSignIn, completeBrowserSignIn, watchSignInLinks } from './browserSignIn'

export function SignInScreen() {
  const { loading, session, profile } = useAuth()
  const [error, setError] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  const [waiting, setWaiting] = useState(false)
  const shown = useRef(true)

  // Returning sign-in links are taken only while this screen is shown.
  useEffect(() => {
    shown.current = true
    let stop: (() => void) | null = null
    let left = false

    const handle = async (url: string) => {
      setBusy(true)
      try {
        let outcome: 'signed-in' | 'failed' | 'ignored'
        try {
          outcome = (await completeBrowserSignIn(url)) ? 'signed-in' : 'ignored'
        } catch (failure) {
          outcome = 'failed'
          if (shown.current) setError(failureMessage(failure))
        }
        if (outcome === 'ignored') return
        if (shown.current) setWaiting(false)
        try {
          await invokeHost('show_popover')
        } catch (failure) {
          if (shown.current) setError(failureMessage(failure))
        }
      } finally {
        if (shown.current) setBusy(false)
      }
    }

    Promise.resolve(watchSignInLinks((url: string) => void handle(url))).then(
      (stopIntake) => {
        if (left) stopIntake()
        else stop = stopIntake
      },
      (failure: unknown) => {
        if (!left) setError(failureMessage(failure))
      },
    )
    return () => {
      left = true
      shown.current = false
      stop?.()
    }
  }, [])

  if (!loading && session && isEmailConfirmed(profile)) return <Navigate to="/" replace />

  const openBrowser = () => {
    setError(null)
    setWaiting(true)
    beginBrowserSignIn().catch((failure: unknown) => {
      setWaiting(false)
      setError(failureMessage(failure))
    })
  }

  return (
    <div className="panel">
      <div className="flex flex-1 flex-col gap-5 overflow-y-auto p-6">
        <div className="flex flex-1 flex-col justify-center gap-5">
          <Wordmark size="large" />
          <div className="flex flex-col gap-1">
            <h1 className="font-display text-2xl font-black text-text">Welcome back</h1>
            <p className="text-sm text-muted">Sign in to track your time.</p>
          </div>
          {error ? (
            <p
              role="alert"
              className="rounded-xl border border-danger-line bg-danger-soft px-3 py-2 text-sm text-danger"
            >
              {error}
            </p>
          ) : null}
          {waiting ? (
            <div className="flex flex-col gap-3 rounded-xl border border-line bg-card p-4 shadow-xs">
              <p className="text-sm font-medium text-text">Finish signing in in your browser</p>
              <p className="text-xs text-muted">
                We opened Tessary in your browser. Confirm there and you’ll be brought back here.
              </p>
              <div className="flex gap-2">
                <Button variant="secondary" size="sm" onClick={openBrowser}>
                  Open browser again
                </Button>
                <Button
                  variant="ghost"
                  size="sm"
                  onClick={() => {
                    cancelBrowserSignIn()
                    setWaiting(false)
                  }}
                >
                  Cancel
                </Button>
              </div>
            </div>
          ) : (
            <Button className="w-full" disabled={busy} onClick={openBrowser}>
              <ExternalLinkIcon size={16} />
              Sign in with browser
            </Button>
          )}
        </div>
        <p className="text-center text-sm text-muted">
          Don't have an account?{' '}
          <button
            type="button"
            className="font-medium text-accent hover:text-accent-dark hover:underline"
            onClick={() =>
              openExternal(`${webAppBaseUrl}/signup`).catch((failure: unknown) => setError(failureMessage(failure)))
            }
          >
            Sign up
          </button>
        </p>
      </div>
    </div>
  )
}
