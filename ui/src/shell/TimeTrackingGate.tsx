import { useState } from 'react'
import { Outlet } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { enableTimeTracking, hasTimeTracking } from '../backend/records'
import { Button } from '../components/Button'
import { ClockIcon } from '../components/icons'
import { failureMessage } from '../lib/errorText'
import { GateNotice } from './GateNotice'

// A business with the time-tracking module off offers to switch it on.
export function TimeTrackingGate() {
  const { organization, refreshAccount } = useAuth()
  const [error, setError] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)
  if (!organization || hasTimeTracking(organization)) return <Outlet />

  const turnOn = async () => {
    setBusy(true)
    setError(null)
    try {
      await enableTimeTracking(organization.id)
      await refreshAccount()
    } catch (failure) {
      setError(failureMessage(failure))
    } finally {
      setBusy(false)
    }
  }

  return (
    <GateNotice
      icon={<ClockIcon size={20} />}
      heading="Time tracking is off"
      text={`${organization.name} has the time tracking module switched off. Turn it on to track time here and on the web.`}
      error={error}
      action={
        <Button disabled={busy} aria-busy={busy} onClick={turnOn}>
          {busy ? 'Turning on…' : 'Turn on time tracking'}
        </Button>
      }
    />
  )
}
