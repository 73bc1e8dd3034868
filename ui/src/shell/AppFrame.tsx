import { useCallback, useState } from 'react'
import { Outlet, useLocation, useNavigate } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { AwayPrompt } from '../away/AwayPrompt'
import { Avatar } from '../components/Avatar'
import { CrossIcon } from '../components/icons'
import { Wordmark } from '../components/Wordmark'
import { webAppBaseUrl } from '../lib/settings'
import { useTimer } from '../time/TimerProvider'
import { SecondTimerQuestion } from '../time/SecondTimerQuestion'
import { useTrayTimerSync } from '../time/useTrayTimerSync'
import { openExternal } from '../lib/bridge'
import { failureText } from '../lib/errorText'
import { useOffline } from '../offline/OfflineProvider'
import { CouldntSyncList, OfflineLine } from '../offline/SyncStatus'
import { ClockLine } from './ClockLine'
import { NotificationBell } from './NotificationBell'
import { UpdateBanner } from '../update/UpdateBanner'
import { useFrameKeys } from './useFrameKeys'

// The name an avatar stands for: the profile's name, else the e-mail address, else "You".
export function accountName(fullName: string | null | undefined, email: string | null | undefined): string {
  return fullName || email || 'You'
}

// The error banner shows one text: the frame's own, else the timer's, else the
// account's (a failed reload, a renewal that keeps failing), else the count's, else the menu-bar sync's.
export function bannerText(
  frameError: string | null,
  timerError: string | null,
  syncError: string | null,
  countError: string | null = null,
  accountError: string | null = null,
): string | null {
  // A failed unread count is background news: it never covers the timer's error.
  return frameError || timerError || accountError || countError || syncError || null
}

export function AppFrame() {
  const { user, profile, error: accountError } = useAuth()
  const { error: timerError, clearError } = useTimer()
  const { session: outbox, snapshot: outboxState } = useOffline()
  // A change the backend refused on replay, or one the page's storage could not keep.
  const outboxError = outboxState.storageError ?? outboxState.error
  const syncError = useTrayTimerSync()
  const [frameError, setFrameError] = useState<string | null>(null)
  const [countError, setCountError] = useState<string | null>(null)
  // The account's error is the account holder's; dismissing hides that one text until another comes.
  const [dismissedAccountError, setDismissedAccountError] = useState<string | null>(null)
  const shownAccountError = accountError && accountError !== dismissedAccountError ? accountError : null
  const location = useLocation()
  const navigate = useNavigate()

  const reportFailure = useCallback((failure: unknown) => setFrameError(failureText(failure)), [])
  useFrameKeys(reportFailure)

  const onAccount = location.pathname === '/account'
  const text = bannerText(frameError, timerError ?? outboxError, syncError, countError, shownAccountError)

  return (
    <div className="panel">
      <header className="flex shrink-0 items-center justify-between gap-2 border-b border-line px-3 py-2">
        <button
          type="button"
          aria-label="Open Tessary in your browser"
          title="Open Tessary"
          className="rounded-lg px-1 focus-ring"
          onClick={() => openExternal(`${webAppBaseUrl}/time`).catch(reportFailure)}
        >
          <Wordmark size="small" />
        </button>
        <div className="flex items-center gap-1.5">
          <NotificationBell onError={setCountError} />
          <button
            type="button"
            aria-label="Account"
            aria-pressed={onAccount}
            className="rounded-xl transition focus-ring"
            onClick={() => (onAccount ? navigate(-1) : navigate('/account'))}
          >
            <Avatar name={accountName(profile?.full_name, user?.email)} src={profile?.avatar_url} size={28} />
          </button>
        </div>
      </header>
      <UpdateBanner onRestartFailure={reportFailure} />
      <OfflineLine />
      <ClockLine />
      <CouldntSyncList />
      {text ? (
        <div role="alert" className="flex shrink-0 items-start gap-2 bg-danger-soft px-4 py-2 text-xs text-danger">
          <span className="min-w-0 flex-1 break-words">{text}</span>
          <button
            type="button"
            aria-label="Dismiss"
            className="shrink-0 rounded-md p-0.5 hover:bg-danger/10"
            onClick={() => {
              setFrameError(null)
              setCountError(null)
              setDismissedAccountError(accountError ?? null)
              clearError()
              outbox?.engine.clearError()
            }}
          >
            <CrossIcon size={14} />
          </button>
        </div>
      ) : null}
      <main className="relative flex min-h-0 flex-1 flex-col">
        <Outlet />
        <AwayPrompt />
        <SecondTimerQuestion />
      </main>
    </div>
  )
}
