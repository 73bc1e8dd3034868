// Desktop notifications with actions, shown by the host; a chosen action
// comes back as the event "notification://action".
import { invokeHost, listenHost } from '../lib/bridge'

export interface DesktopNotification {
  id: string
  title: string
  body: string
  actions: { id: string; label: string }[]
}

export interface NotificationAction {
  id: string
  /** The action's id; "" when the notification itself was clicked. */
  action: string
}

export async function showDesktopNotification(notification: DesktopNotification): Promise<void> {
  await invokeHost('show_notification', notification)
}

export async function withdrawDesktopNotification(id: string): Promise<void> {
  await invokeHost('withdraw_notification', { id })
}

export function listenNotificationActions(handler: (action: NotificationAction) => void): Promise<() => void> {
  return listenHost<NotificationAction>('notification://action', handler)
}
