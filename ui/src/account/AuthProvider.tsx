// Account state for the whole page: session, profile, businesses and the active
// business, remembered per user in local storage.
import type { Session, User } from '@supabase/supabase-js'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { supabase } from '../backend/client'
import { UnreachableError, isUnreachable } from '../backend/reachability'
import { fetchOrganizations, fetchProfile } from '../backend/records'
import { signOutOfBackend, storedSession } from '../backend/session'
import type { Organization, Profile } from '../backend/types'
import { cacheAccount, readCachedAccount } from '../offline/accountCache'
import { freshOrKept, keptAfterMs } from '../offline/entries'

export interface AuthState {
  loading: boolean
  session: Session | null
  user: User | null
  profile: Profile | null
  organizations: Organization[]
  organization: Organization | null
  switchOrganization: (orgId: string) => void
  refreshAccount: () => Promise<void>
  error: string | null
  signOut: () => Promise<void>
}

export function activeOrgStorageKey(userId: string): string {
  return `tessary.activeOrg.${userId}`
}

export function readActiveOrg(userId: string): string | null {
  try {
    return window.localStorage.getItem(activeOrgStorageKey(userId))
  } catch {
    return null
  }
}

export function writeActiveOrg(userId: string, orgId: string | null): void {
  try {
    if (orgId === null) window.localStorage.removeItem(activeOrgStorageKey(userId))
    else window.localStorage.setItem(activeOrgStorageKey(userId), orgId)
  } catch {
    // Remembering the business is a convenience; a full or refused storage is not an error.
  }
}

/** The remembered business when it is still listed, else the oldest, else none. */
export function pickActiveOrg(organizations: Organization[], remembered: string | null): string | null {
  if (remembered !== null && organizations.some((org) => org.id === remembered)) return remembered
  return organizations[0]?.id ?? null
}

export interface LoadedAccount {
  profile: Profile | null
  organizations: Organization[]
  activeOrgId: string | null
  /** Read from this machine's cache because the backend could not be reached. */
  fromCache?: boolean
}

// A renewal that failed for want of an answer, not because the backend refused it.
function renewalFailure(error: { message: string; name?: string }): Error {
  return error.name === 'AuthRetryableFetchError' ? new UnreachableError(error.message) : new Error(error.message)
}

/**
 * Reads a user's profile and businesses and chooses (and remembers) the active
 * business. Raises the backend's message when either read fails; when the
 * backend cannot be reached, answers the account as last read on this machine.
 */
export async function loadAccount(userId: string | null): Promise<LoadedAccount> {
  if (userId === null) return { profile: null, organizations: [], activeOrgId: null }
  try {
    // Without a valid token the reads would run as nobody and find nothing, which
    // would forget the remembered business: a renewal that fails is this load's failure.
    const { data, error } = await supabase.auth.getSession()
    if (error) throw renewalFailure(error)
    if (data.session?.user.id !== userId) throw new Error('You are no longer signed in as this user.')
    const fresh = Promise.all([fetchProfile(userId), fetchOrganizations(userId)]).then(([profile, organizations]) => {
      void cacheAccount(userId, { profile, organizations })
      return { profile, organizations, fromCache: false }
    })
    fresh.catch(() => {})
    // Slow to answer: the account as last read here, while the read goes on.
    const loaded = await freshOrKept(fresh, async () => {
      const kept = await readCachedAccount(userId)
      return kept && { ...kept, fromCache: true }
    })
    const activeOrgId = pickActiveOrg(loaded.organizations, readActiveOrg(userId))
    if (!loaded.fromCache) writeActiveOrg(userId, activeOrgId)
    return { ...loaded, activeOrgId }
  } catch (failure) {
    if (!isUnreachable(failure)) throw failure
    const kept = await readCachedAccount(userId)
    if (!kept) throw failure
    return { ...kept, activeOrgId: pickActiveOrg(kept.organizations, readActiveOrg(userId)), fromCache: true }
  }
}

// Exported so tests can hand a fixed account to the holders below it.
export const AuthContext = createContext<AuthState | null>(null)

const messageOf = (failure: unknown): string => (failure instanceof Error ? failure.message : String(failure))

export function AuthProvider({ children }: { children: ReactNode }) {
  const [loading, setLoading] = useState(true)
  const [session, setSession] = useState<Session | null>(null)
  const [profile, setProfile] = useState<Profile | null>(null)
  const [organizations, setOrganizations] = useState<Organization[]>([])
  const [activeOrgId, setActiveOrgId] = useState<string | null>(null)
  const [error, setError] = useState<string | null>(null)

  // The user for whom the last load was started; session events for another
  // user mean a new account has to be loaded.
  const lastLoadUser = useRef<string | null>(null)
  // Whether the last load failed: a renewed token is then a reason to load again.
  const lastLoadFailed = useRef(false)
  const alive = useRef(true)

  const runLoad = useCallback(async (userId: string | null) => {
    lastLoadUser.current = userId
    lastLoadFailed.current = false
    if (userId === null) {
      setProfile(null)
      setOrganizations([])
      setActiveOrgId(null)
      return
    }
    try {
      const loaded = await loadAccount(userId)
      if (!alive.current) return
      setProfile(loaded.profile)
      setOrganizations(loaded.organizations)
      setActiveOrgId(loaded.activeOrgId)
      setError(null)
      // Read from the cache: the next renewal or showing of the popover reads it again.
      lastLoadFailed.current = loaded.fromCache === true
    } catch (failure) {
      lastLoadFailed.current = true
      if (alive.current) setError(messageOf(failure))
    }
  }, [])

  useEffect(() => {
    alive.current = true
    const timers = new Set<ReturnType<typeof setTimeout>>()

    // Signed in as the stored session's user on the account as last read here,
    // for as long as the backend cannot say more; false when nothing was kept.
    const showKept = async (): Promise<boolean> => {
      const kept = storedSession()
      const cached = kept ? await readCachedAccount(kept.user.id) : undefined
      if (!alive.current || !kept || !cached) return false
      setSession(kept)
      setProfile(cached.profile)
      setOrganizations(cached.organizations)
      setActiveOrgId(pickActiveOrg(cached.organizations, readActiveOrg(kept.user.id)))
      lastLoadUser.current = kept.user.id
      lastLoadFailed.current = true
      return true
    }

    void (async () => {
      // A renewal the network does not answer is retried for up to 30 s: the
      // popover opens on what was kept meanwhile instead of "Loading".
      let answered = false
      const slow = setTimeout(() => {
        void showKept().then((shown) => {
          if (shown && !answered && alive.current) setLoading(false)
        })
      }, keptAfterMs)
      timers.add(slow)
      try {
        const { data, error: sessionError } = await supabase.auth.getSession()
        answered = true
        clearTimeout(slow)
        if (!alive.current) return
        if (sessionError) {
          // The renewal failed. A session the backend refused is gone from
          // storage; one still stored (an outage, no network) keeps the user
          // signed in, on the account as last read here when there is one.
          const kept = storedSession()
          const shown = sessionError.name === 'AuthRetryableFetchError' && (await showKept())
          if (!alive.current) return
          if (!shown) {
            setSession(kept)
            lastLoadUser.current = kept?.user.id ?? null
            lastLoadFailed.current = kept !== null
            setError(sessionError.message)
          }
        } else {
          setSession(data.session)
          await runLoad(data.session?.user.id ?? null)
        }
      } catch (failure) {
        clearTimeout(slow)
        if (alive.current) setError(String(failure))
      }
      if (alive.current) setLoading(false)
    })()

    const { data } = supabase.auth.onAuthStateChange((event, changed) => {
      // The stored session at start is the getSession answer above; loading it twice helps no one.
      if (!alive.current || event === 'INITIAL_SESSION') return
      setSession(changed)
      const userId = changed?.user.id ?? null
      const userChanged = userId !== lastLoadUser.current
      // A load that failed for want of a token is made again once there is one.
      if (!userChanged && !(event === 'TOKEN_REFRESHED' && lastLoadFailed.current)) return
      if (userChanged) setLoading(true)
      // The load starts only after the client has finished delivering the event.
      const timer = setTimeout(() => {
        timers.delete(timer)
        void runLoad(userId).finally(() => {
          if (alive.current && userChanged) setLoading(false)
        })
      }, 0)
      timers.add(timer)
    })

    return () => {
      alive.current = false
      data.subscription.unsubscribe()
      timers.forEach(clearTimeout)
    }
  }, [runLoad])

  const userId = session?.user.id ?? null

  // The host focuses the popover each time it shows it: re-read the account then.
  useEffect(() => {
    if (userId === null) return
    const onFocus = () => void runLoad(userId)
    window.addEventListener('focus', onFocus)
    return () => window.removeEventListener('focus', onFocus)
  }, [userId, runLoad])

  const switchOrganization = useCallback(
    (orgId: string) => {
      if (userId === null || !organizations.some((org) => org.id === orgId)) return
      setActiveOrgId(orgId)
      writeActiveOrg(userId, orgId)
    },
    [userId, organizations],
  )

  const refreshAccount = useCallback(() => runLoad(userId), [runLoad, userId])

  const signOut = useCallback(() => signOutOfBackend(), [])

  const value = useMemo<AuthState>(
    () => ({
      loading,
      session,
      user: session?.user ?? null,
      profile,
      organizations,
      organization: organizations.find((org) => org.id === activeOrgId) ?? null,
      switchOrganization,
      refreshAccount,
      error,
      signOut,
    }),
    [loading, session, profile, organizations, activeOrgId, switchOrganization, refreshAccount, error, signOut],
  )

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>
}

export function useAuth(): AuthState {
  const state = useContext(AuthContext)
  if (!state) throw new Error('useAuth must be used within an AuthProvider')
  return state
}
