// The preferences the host keeps for the away-from-the-desk features, read and
// written through the host's typed command pair get_preferences / set_preferences.
import { insideDesktopShell, invokeHost, listenHost } from '../lib/bridge'

export interface Preferences {
  startAtLogin: boolean
  idleDetection: boolean
  idleMinutes: number
  reminder: boolean
  reminderMinutes: number
  globalShortcut: boolean
  shortcut: string
}

/** How the global shortcut can be bound on this desktop. */
export type ShortcutRoute = 'portal' | 'x11' | 'none'

export interface PreferencesReply {
  preferences: Preferences
  shortcutRoute: ShortcutRoute
  /** Why the shortcut could not be bound (its keys taken, say), or null. */
  shortcutProblem?: string | null
}

/** Sent by the host when the portal's late answer changes the shortcut's route or problem. */
export const shortcutRouteEvent = 'away://shortcut'

export function listenShortcutRoute(
  handler: (route: Pick<PreferencesReply, 'shortcutRoute' | 'shortcutProblem'>) => void,
): Promise<() => void> {
  return listenHost<Pick<PreferencesReply, 'shortcutRoute' | 'shortcutProblem'>>(shortcutRouteEvent, handler)
}

export const defaultPreferences: Preferences = {
  startAtLogin: false,
  idleDetection: true,
  idleMinutes: 5,
  reminder: false,
  reminderMinutes: 30,
  globalShortcut: false,
  shortcut: 'Super+Shift+T',
}

export const idleMinutesRange = { min: 1, max: 240 } as const
export const reminderMinutesRange = { min: 5, max: 480 } as const

export const idleMinutesMessage = `Idle time must be a whole number of minutes from ${idleMinutesRange.min} to ${idleMinutesRange.max}.`
export const reminderMinutesMessage = `Reminder time must be a whole number of minutes from ${reminderMinutesRange.min} to ${reminderMinutesRange.max}.`

/** Whole minutes typed in a field, or null when the text is not one within the range. */
export function parseMinutes(text: string, range: { min: number; max: number }): number | null {
  const trimmed = text.trim()
  if (!/^\d+$/.test(trimmed)) return null
  const minutes = Number(trimmed)
  return minutes >= range.min && minutes <= range.max ? minutes : null
}

export async function getPreferences(): Promise<PreferencesReply | null> {
  if (!insideDesktopShell()) return null
  return (await invokeHost<PreferencesReply>('get_preferences')) ?? null
}

/** Stores the whole set; the host refuses bad values with a message and keeps the old ones. */
export async function setPreferences(preferences: Preferences): Promise<PreferencesReply | null> {
  if (!insideDesktopShell()) return null
  return (await invokeHost<PreferencesReply>('set_preferences', { preferences })) ?? null
}
