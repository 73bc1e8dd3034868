import { useEffect, useState } from 'react'
import { insideDesktopShell } from '../lib/bridge'
import { checkAndInstallUpdate, logFailure, updateCheckIntervalMs } from './updates'

/**
 * Checks for updates at once and then every six hours while the caller is
 * mounted; resolves to the version installed by the first successful check.
 * After that no check runs again for as long as the caller stays.
 */
export function useUpdateCheck(): string | null {
  const [installedVersion, setInstalledVersion] = useState<string | null>(null)

  useEffect(() => {
    if (installedVersion !== null || !insideDesktopShell()) return
    let alive = true
    let inFlight = false

    const runCheck = async () => {
      // A check that falls due while the last one still runs is dropped, not queued.
      if (inFlight) return
      inFlight = true
      try {
        const version = await checkAndInstallUpdate()
        if (version !== null && alive) setInstalledVersion(version)
      } catch (failure) {
        // The log is the only place an update failure goes; if even that fails
        // there is nowhere left to report it.
        logFailure('Update check failed', failure).catch(() => {})
      } finally {
        inFlight = false
      }
    }

    void runCheck()
    const interval = setInterval(() => void runCheck(), updateCheckIntervalMs)
    return () => {
      alive = false
      clearInterval(interval)
    }
  }, [installedVersion])

  return installedVersion
}
