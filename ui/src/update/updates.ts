// The page's side of self-update: ask the host's updater for a newer version,
// have it installed at once, and restart into it when the user asks.

import { hostLog, insideDesktopShell, invokeHost } from '../lib/bridge'
import { failureMessage } from '../lib/errorText'

/** Six hours between checks, counted from the loop's start. */
export const updateCheckIntervalMs = 21_600_000

/** What the host's updater answers for an offered update. */
export interface OfferedUpdate {
  rid: number
  currentVersion: string
  version: string
  date?: string
  body?: string
  rawJson: unknown
}

/**
 * Checks for a newer version and installs it. Resolves to the installed
 * version, or null when nothing is offered (and always outside the host).
 */
export async function checkAndInstallUpdate(): Promise<string | null> {
  if (!insideDesktopShell()) return null
  const update = await invokeHost<OfferedUpdate | null>('updater.check', {})
  if (!update) return null
  // Progress events exist, but nothing here shows them, so no handler is passed.
  await invokeHost('updater.download_and_install', { rid: update.rid })
  return update.version
}

/** Asks the host to start afresh on the installed version. */
export async function restartApp(): Promise<void> {
  await invokeHost('process.restart', {})
}

/** Writes "<context>: <message>" to the host's log at error level; nothing outside the host. */
export async function logFailure(context: string, failure: unknown): Promise<void> {
  if (!insideDesktopShell()) return
  await hostLog('error', `${context}: ${failureMessage(failure)}`)
}
