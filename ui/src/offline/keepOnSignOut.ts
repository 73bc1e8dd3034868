// Sign-out while changes wait: the host keeps them, one JSON line each with the
// time pressed, in a file of their own beside its log, which the confirmation
// names, before this machine's outbox lets go of them. A host that cannot take
// them (an older one, a folder it cannot write) gets them as warnings in its
// log file instead, so they are never dropped unwritten.
import { hostLog, insideDesktopShell, invokeHost } from '../lib/bridge'
import type { OfflineSession } from './entries'

export const logFileName = 'Tessary Vodivuved.log'

export function unsyncedCount(session: OfflineSession | null): number {
  if (!session) return 0
  const { waiting, conflicts } = session.engine.snapshot()
  return waiting.length + conflicts.length
}

export function signOutQuestion(count: number): string {
  return count === 1
    ? '1 change has not reached Tessary yet. Sign out anyway?'
    : `${count} changes have not reached Tessary yet. Sign out anyway?`
}

/** Appends the changes to the host's file of kept changes; resolves its full path. */
async function keepInHost(changes: unknown[]): Promise<string> {
  const file = await invokeHost<string>('keep_unsynced_changes', { changes })
  if (typeof file !== 'string') throw new Error('keep_unsynced_changes answered no file')
  return file
}

async function logFile(): Promise<string | null> {
  return (await invokeHost<string>('path.resolve_directory', { directory: 'appLog', path: logFileName })) ?? null
}

/** The file the changes are kept in; null outside the host, where they stay in the page's storage. */
export async function keptChangesFile(): Promise<string | null> {
  if (!insideDesktopShell()) return null
  try {
    // Nothing to add yet: the host only names (and makes sure it can open) the file.
    return await keepInHost([])
  } catch {
    return logFile()
  }
}

/**
 * Writes every waiting change into the host's file, then lets the outbox forget
 * them. Resolves the file they went to; null outside the host.
 */
export async function keepUnsyncedChanges(session: OfflineSession): Promise<string | null> {
  if (!insideDesktopShell()) return null
  const { waiting, conflicts } = session.engine.snapshot()
  const pressed = waiting.map((queued) => ({ pressedAt: new Date(queued.at).toISOString(), ...queued.write }))
  const changes = [...pressed, ...conflicts.map((conflict) => ({ changedElsewhere: true, ...conflict }))]
  let file: string | null
  try {
    file = await keepInHost(changes)
  } catch (failure) {
    const why = failure instanceof Error ? failure.message : String(failure)
    await hostLog('warn', `Couldn't keep unsynced changes in their own file (${why}); they follow here`, 'offline')
    for (const write of pressed) {
      await hostLog('warn', `Not synced at sign-out: ${JSON.stringify(write)}`, 'offline')
    }
    for (const conflict of conflicts) {
      await hostLog('warn', `Not synced at sign-out (changed elsewhere): ${JSON.stringify(conflict)}`, 'offline')
    }
    file = await logFile()
  }
  await session.engine.clearWaiting()
  return file
}
