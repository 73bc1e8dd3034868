import { useState } from 'react'
import { useAuth } from '../account/AuthProvider'
import { Avatar } from '../components/Avatar'
import { Button } from '../components/Button'
import { ExternalLinkIcon } from '../components/icons'
import { makerSiteUrl, webAppBaseUrl } from '../lib/settings'
import { accountName } from './AppFrame'
import { openExternal } from '../lib/bridge'
import { BusinessList } from './BusinessList'
import { ErrorLine } from './ErrorLine'
import { PreferencesGroup } from './PreferencesGroup'
import { failureMessage, failureText } from '../lib/errorText'
import { keepUnsyncedChanges, keptChangesFile, signOutQuestion, unsyncedCount } from '../offline/keepOnSignOut'
import { useOffline } from '../offline/OfflineProvider'
import { ScreenHeader } from './ScreenHeader'

export function AccountScreen() {
  const { user, profile, organizations, organization, switchOrganization, signOut } = useAuth()
  const [error, setError] = useState<string | null>(null)
  const [signingOut, setSigningOut] = useState(false)
  const { session: outbox } = useOffline()
  // Changes still waiting: sign-out asks first, naming where they will be kept.
  const [confirming, setConfirming] = useState<{ count: number; file: string | null } | null>(null)

  const open = (address: string) => {
    openExternal(address).catch((failure: unknown) => setError(failureText(failure)))
  }

  const onSignOut = async (confirmed = false) => {
    const count = unsyncedCount(outbox)
    if (count > 0 && !confirmed) {
      try {
        setConfirming({ count, file: await keptChangesFile() })
      } catch (failure) {
        setError(failureMessage(failure))
      }
      return
    }
    setConfirming(null)
    setSigningOut(true)
    try {
      if (outbox && count > 0) await keepUnsyncedChanges(outbox)
      await signOut()
    } catch (failure) {
      setError(failureMessage(failure))
      setSigningOut(false)
    }
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <ScreenHeader title="Account" />
      <ErrorLine message={error} className="px-4 py-3" />
      <div className="min-h-0 flex-1 divide-y divide-line overflow-y-auto">
        <button
          type="button"
          title="Open Tessary"
          className="flex w-full items-center gap-3 px-4 py-3 text-left transition hover:bg-surface/60"
          onClick={() => open(`${webAppBaseUrl}/`)}
        >
          <Avatar name={accountName(profile?.full_name, user?.email)} src={profile?.avatar_url} size={32} />
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-semibold text-text">
              {profile?.full_name || 'Your account'}
            </span>
            {user?.email ? <span className="block truncate text-xs text-muted">{user.email}</span> : null}
          </span>
          <ExternalLinkIcon size={16} className="shrink-0 text-muted" />
        </button>
        {organizations.length > 0 ? (
          <section className="py-2">
            <h2 className="px-4 py-1.5 text-xs font-medium tracking-wide text-muted uppercase">Businesses</h2>
            <BusinessList organizations={organizations} activeId={organization?.id ?? null} onSwitch={switchOrganization} />
          </section>
        ) : null}
        <PreferencesGroup />
        <div className="px-4 py-3">
          {confirming ? (
            <div role="alertdialog" aria-label="Sign out" className="flex flex-col gap-2 text-xs">
              <p className="text-text">{signOutQuestion(confirming.count)}</p>
              <p className="text-muted">
                {confirming.file ? `They will be kept in ${confirming.file}.` : 'They stay in this browser until they sync.'}
              </p>
              <div className="flex gap-2">
                <Button variant="danger" size="sm" onClick={() => void onSignOut(true)}>
                  Sign out anyway
                </Button>
                <Button variant="ghost" size="sm" onClick={() => setConfirming(null)}>
                  Cancel
                </Button>
              </div>
            </div>
          ) : (
            <Button variant="danger" className="w-full" disabled={signingOut} onClick={() => void onSignOut()}>
              {signingOut ? 'Signing out…' : 'Sign out'}
            </Button>
          )}
        </div>
        <div className="flex justify-center px-4 py-3">
          <button
            type="button"
            aria-label="Made by Tessary"
            title="Made by Tessary"
            className="rounded-md p-1 text-muted transition hover:text-text"
            onClick={() => open(makerSiteUrl)}
          >
            <MakerMark />
          </button>
        </div>
      </div>
    </div>
  )
}

// The maker's small mark: a rounded square with a clock hand.
function MakerMark() {
  return (
    <svg
      width="20"
      height="20"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      aria-hidden="true"
    >
      <rect x="3" y="3" width="18" height="18" rx="6" />
      <path d="M12 7.5V12l3 2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  )
}
