import { createClient } from '@supabase/supabase-js'
import { backendProjectUrl, backendPublishableKey } from '../settings'

// The page's one backend client. Default options on purpose: they give the
// session storage key, renewal, retries and Realtime behaviour the page relies on.
export const supabase = createClient(backendProjectUrl, backendPublishableKey)
