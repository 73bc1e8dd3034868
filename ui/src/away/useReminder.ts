// The reminder that no timer runs: the host says when it is due; the page
// offers "Start a timer" (the popover on the new-entry editor) and, when
// today has an entry to go on with, "Continue <description>".
import { useEffect, useRef } from 'react'
import { useNavigate } from 'react-router'
import { useAuth } from '../account/AuthProvider'
import { hasTimeTracking } from '../backend/records'
import type { TimeEntry } from '../backend/types'
import { invokeHost, listenHost } from '../lib/bridge'
import { useTimer } from '../time/TimerProvider'
import { listenNotificationActions, showDesktopNotification } from './notifications'
import { lastEntryOfToday } from './useTimerToggle'

export const reminderEvent = 'away://reminder'
export const reminderNotificationId = 'reminder'
export const reminderTitle = 'No timer is running.'

export function continueLabel(entry: TimeEntry): string {
  return `Continue ${entry.description?.trim() || entry.project?.name || 'the last entry'}`
}

export function useReminder() {
  const timer = useTimer()
  const { organization } = useAuth()
  const navigate = useNavigate()
  const latest = useRef({ timer, organization, navigate })
  latest.current = { timer, organization, navigate }
  // The entry the current reminder offers to continue.
  const offered = useRef<TimeEntry | null>(null)

  useEffect(() => {
    let alive = true
    const undo: (() => void)[] = []
    const keep = (stop: () => void) => (alive ? undo.push(stop) : stop())
    listenHost(reminderEvent, async () => {
      const { timer: controller, organization: org } = latest.current
      if (controller.timer || !org || !hasTimeTracking(org)) return
      const entry = await lastEntryOfToday(org.id).catch(() => null)
      if (!alive) return
      offered.current = entry
      const actions = [{ id: 'start', label: 'Start a timer' }]
      if (entry) actions.push({ id: 'continue', label: continueLabel(entry) })
      await showDesktopNotification({ id: reminderNotificationId, title: reminderTitle, body: '', actions })
    })
      .then(keep)
      .catch(() => {})
    listenNotificationActions(({ id, action }) => {
      if (id !== reminderNotificationId) return
      const entry = offered.current
      offered.current = null
      const { timer: controller, navigate: go } = latest.current
      if (action === 'continue' && entry && !controller.timer) {
        void controller.continueEntry(entry)
        return
      }
      go('/entries/new')
      invokeHost('show_popover').catch(() => {})
    })
      .then(keep)
      .catch(() => {})
    return () => {
      alive = false
      undo.forEach((stop) => stop())
    }
  }, [])
}
