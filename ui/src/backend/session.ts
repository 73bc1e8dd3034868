// Session operations the page uses beyond what the backend client does alone.
import type { Session } from '@supabase/supabase-js'
import { requests, supabase } from './client'
import { UnreachableError } from './reachability'
import { sessionInStorage } from './requests'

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
  return sessionInStorage((supabase.auth as unknown as SessionStorageKey).storageKey)
}

/**
 * Asks the backend for a renewed token, whose issue time tells the page's
 * clock what the backend's clock reads (requests.ts hears it). False when
 * signed out or when the backend could not be asked.
 */
export async function hearBackendClock(): Promise<boolean> {
  if (!storedSession()) return false
  const { error } = await supabase.auth.refreshSession()
  return !error
}

/**
 * Fails as "unreachable" while a session is stored whose token cannot be
 * renewed now, so that a caller keeps what it has instead of asking without
 * the token. The renewal, when it comes, is news (onUserTokenBack).
 */
export async function requireUserToken(): Promise<void> {
  const { data, error } = await supabase.auth.getSession()
  if ((error || !data.session) && storedSession()) {
    requests.wentWithout()
    throw new UnreachableError(error?.message ?? 'Waiting for the session to be renewed.')
  }
}

/** Calls back once the user's token is back after something went without it: read again then. */
export function onUserTokenBack(listener: () => void): () => void {
  return requests.onTokenBack(listener)
}

/** Calls back when the backend answers again after a request got no answer: what failed may be asked again. */
export function onBackendAnswersAgain(listener: () => void): () => void {
  return requests.onAnswersAgain(listener)
}
