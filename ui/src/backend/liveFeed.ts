// The live change feeds of a business, over the backend's Realtime channels.
// They carry no data: every notification means "reload".
import type { RealtimeChannel } from '@supabase/supabase-js'
import { supabase } from './client'

export type FeedStatus = 'live' | 'lost'

export function subscribeToEntries(
  orgId: string,
  onChange: (payload: unknown) => void,
  onStatus: (status: FeedStatus) => void,
): () => void {
  return subscribe(
    `time_entries:${orgId}`,
    (channel, changed) =>
      channel
        .on('postgres_changes', { event: '*', schema: 'public', table: 'time_entries', filter: `org_id=eq.${orgId}` }, changed)
        // Deletions carry no business id the backend could filter on, so they come unfiltered.
        .on('postgres_changes', { event: 'DELETE', schema: 'public', table: 'time_entries' }, changed),
    onChange,
    onStatus,
  )
}

/** The business's notifications: new ones, and ones read elsewhere. */
export function subscribeToNotifications(orgId: string, onChange: () => void): () => void {
  return subscribe(
    `notifications:${orgId}`,
    (channel, changed) =>
      channel.on('postgres_changes', { event: '*', schema: 'public', table: 'notifications', filter: `org_id=eq.${orgId}` }, changed),
    onChange,
    () => {},
  )
}

function subscribe(
  name: string,
  bind: (channel: RealtimeChannel, changed: (payload: unknown) => void) => RealtimeChannel,
  onChange: (payload: unknown) => void,
  onStatus: (status: FeedStatus) => void,
): () => void {
  let stopped = false
  let channel: RealtimeChannel | null = null
  // Set when the backend closed the channel (an expired token does that); the
  // client never rejoins such a channel by itself.
  let closedByBackend = false

  const open = () => {
    closedByBackend = false
    const mine = bind(supabase.channel(name), (payload) => {
      if (!stopped) onChange(payload)
    })
    channel = mine
    mine.subscribe((status) => {
      if (stopped || channel !== mine) return
      if (status === 'SUBSCRIBED') onStatus('live')
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') onStatus('lost')
      else if (status === 'CLOSED') {
        closedByBackend = true
        onStatus('lost')
      }
    })
  }

  // A renewed token is what a closed channel waited for: join again with it.
  const { data: auth } = supabase.auth.onAuthStateChange((event, session) => {
    if (stopped || !closedByBackend || !session) return
    if (event !== 'TOKEN_REFRESHED' && event !== 'SIGNED_IN') return
    const closed = channel
    closedByBackend = false
    // Outside the session callback: the client's own listeners hand the token to Realtime first.
    setTimeout(() => {
      if (stopped || channel !== closed) return
      channel = null
      if (closed) void supabase.removeChannel(closed)
      void supabase.realtime.setAuth(session.access_token).then(() => {
        if (!stopped && channel === null) open()
      })
    }, 0)
  })

  open()
  return () => {
    if (stopped) return
    stopped = true
    auth.subscription.unsubscribe()
    if (channel) void supabase.removeChannel(channel)
  }
}
