import { createClient } from '@supabase/supabase-js'
import { backendProjectUrl, backendPublishableKey } from '../lib/settings'
import { backendFetch, sessionInStorage } from './requests'

interface SessionStorageKey {
  storageKey: string
}

// Every request of the client passes requests.ts: the user's token on every
// data request while signed in, and the backend's clock heard from its answers.
export const requests = backendFetch({
  publishableKey: backendPublishableKey,
  signedIn: () => sessionInStorage((supabase.auth as unknown as SessionStorageKey).storageKey) !== null,
  userToken: async () => (await supabase.auth.getSession()).data.session?.access_token ?? null,
})

// The page's one backend client. Default options otherwise, on purpose: they
// give the session storage key, renewal, retries and Realtime behaviour the
// page relies on.
export const supabase = createClient(backendProjectUrl, backendPublishableKey, { global: { fetch: requests.fetch } })

supabase.auth.onAuthStateChange((event) => {
  if (event === 'TOKEN_REFRESHED' || event === 'SIGNED_IN') requests.tokenRenewed()
})
