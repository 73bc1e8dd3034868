// Session operations the page uses beyond what the backend client does alone.
import type { Session } from '@supabase/supabase-js'
import { supabase } from './client'

interface LocalSessionRemoval {
  _removeSession(): Promise<void>
}

/**
 * Signs out of the backend. The session is fetched first (renewing it when
 * due); when that fails the user stays signed in and its error is raised.
 * Otherwise the logout request is sent and the local session is removed
 * whatever the answer, so a dead network never keeps a user signed in here;
 * a failed request is still raised with its message.
 */
export async function signOutOfBackend(): Promise<void> {
  const { error: sessionError } = await supabase.auth.getSession()
  if (sessionError) throw new Error(sessionError.message)
  const { error } = await supabase.auth.signOut()
  if (!error) return
  // The client keeps the session when a global logout fails; this device is
  // signed out all the same. Dropping the stored session needs no request and
  // tells every session watcher "SIGNED_OUT".
  await (supabase.auth as unknown as LocalSessionRemoval)._removeSession()
  throw new Error(error.message)
}

interface SessionStorageKey {
  storageKey: string
}

/**
 * The session the client keeps in storage, whether or not its token can still
 * be renewed right now. The client removes it when the backend refuses the
 * renewal, so one that is still there belongs to a user who is signed in.
 */
export function storedSession(): Session | null {
  try {
    const text = window.localStorage.getItem((supabase.auth as unknown as SessionStorageKey).storageKey)
    const stored = text === null ? null : (JSON.parse(text) as Partial<Session> | null)
    return stored && typeof stored.user?.id === 'string' && typeof stored.access_token === 'string'
      ? (stored as Session)
      : null
  } catch {
    return null
  }
}
