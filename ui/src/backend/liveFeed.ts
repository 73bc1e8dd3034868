// The live change feed on a business's time entries, over the backend's
// Realtime channel. It carries no data: every notification means "reload".
import type { RealtimeChannel } from '@supabase/supabase-js'
import { supabase } from './client'

export type FeedStatus = 'live' | 'lost'

export function subscribeToEntries(
  orgId: string,
  onChange: (payload: unknown) => void,
  onStatus: (status: FeedStatus) => void,
): () => void {
  let stopped = false
  const channel: RealtimeChannel = supabase
    .channel(`time_entries:${orgId}`)
    .on(
      'postgres_changes',
      { event: '*', schema: 'public', table: 'time_entries', filter: `org_id=eq.${orgId}` },
      (payload) => {
        if (!stopped) onChange(payload)
      },
    )
    // Deletions carry no business id the backend could filter on, so they come unfiltered.
    .on('postgres_changes', { event: 'DELETE', schema: 'public', table: 'time_entries' }, (payload) => {
      if (!stopped) onChange(payload)
    })
    .subscribe((status) => {
      if (stopped) return
      if (status === 'SUBSCRIBED') onStatus('live')
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') onStatus('lost')
    })
  return () => {
    if (stopped) return
    stopped = true
    void supabase.removeChannel(channel)
  }
}
