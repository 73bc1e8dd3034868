// Account state for the whole page: session, profile, businesses and the active
// business, remembered per user in local storage.
import type { Session, User } from '@supabase/supabase-js'
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { supabase } from '../backend/client'
import { fetchOrganizations, fetchProfile } from '../backend/records'
import { signOutOfBackend, storedSession } from '../backend/session'
import type { Organization, Profile } from '../backend/types'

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
}

/**
 * Reads a user's profile and businesses and chooses (and remembers) the active
 * business. Raises the backend's message when either read fails.
 */
export async function loadAccount(userId: string | null): Promise<LoadedAccount> {
  if (userId === null) return { profile: null, organizations: [], activeOrgId: null }
  // Without a valid token the reads would run as nobody and find nothing, which
  // would forget the remembered business: a renewal that fails is this load's failure.
  const { data, error } = await supabase.auth.getSession()
  if (error) throw new Error(error.message)
  if (data.session?.user.id !== userId) throw new Error('You are no longer signed in as this user.')
  const [profile, organizations] = await Promise.all([fetchProfile(userId), fetchOrganizations(userId)])
  const activeOrgId = pickActiveOrg(organizations, readActiveOrg(userId))
  writeActiveOrg(userId, activeOrgId)
  return { profile, organizations, activeOrgId }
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
    } catch (failure) {
      lastLoadFailed.current = true
      if (alive.current) setError(messageOf(failure))
    }
  }, [])

  useEffect(() => {
    alive.current = true
    const timers = new Set<ReturnType<typeof setTimeout>>()

    void (async () => {
      try {
        const { data, error: sessionError } = await supabase.auth.getSession()
        if (!alive.current) return
        if (sessionError) {
          // The renewal failed. A session the backend refused is gone from
          // storage; one still stored (an outage, no network) keeps the user signed in.
          setError(sessionError.message)
          const kept = storedSession()
          setSession(kept)
          lastLoadUser.current = kept?.user.id ?? null
          lastLoadFailed.current = kept !== null
        } else {
          setSession(data.session)
          await runLoad(data.session?.user.id ?? null)
        }
      } catch (failure) {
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
