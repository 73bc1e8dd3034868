import { useState } from 'react'
import { Outlet } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { Button } from '../components/Button'
import { ExternalLinkIcon, LockIcon } from '../components/icons'
import { webAppBaseUrl } from '../lib/settings'
import { openExternal } from '../lib/bridge'
import { failureMessage } from '../lib/errorText'
import { GateNotice } from './GateNotice'

// A closed business is read-only: its time screens give way to a notice.
export function ClosedBusinessGate() {
  const { organization } = useAuth()
  const [error, setError] = useState<string | null>(null)
  if (!organization?.archived_at) return <Outlet />
  return (
    <GateNotice
      icon={<LockIcon size={20} />}
      heading="Business is closed"
      text={`${organization.name} is closed and read-only, so time can't be tracked for it. Reopen it from its settings on the web to track time again.`}
      error={error}
      action={
        <Button
          onClick={() => {
            setError(null)
            openExternal(`${webAppBaseUrl}/settings`).catch((failure: unknown) => setError(failureMessage(failure)))
          }}
        >
          <ExternalLinkIcon size={16} />
          Manage business
        </Button>
      }
    />
  )
}
