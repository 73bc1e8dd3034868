// The "Preferences" group of the account screen: start at login, idle
// detection, the reminder and the global shortcut. The host keeps the values;
// every change is sent whole and shown only once the host has stored it.
import { type ReactNode, useEffect, useId, useState } from 'react'
import {
  type Preferences,
  type PreferencesReply,
  getPreferences,
  idleMinutesMessage,
  idleMinutesRange,
  listenShortcutRoute,
  parseMinutes,
  reminderMinutesMessage,
  reminderMinutesRange,
  setPreferences,
} from '../away/preferences'
import { ErrorLine } from './ErrorLine'
import { failureMessage } from '../lib/errorText'

export const noShortcutRouteText =
  "This desktop lets no app bind a shortcut. Bind the command tessary-vodivuved --toggle-timer in your desktop's keyboard settings instead."

export function PreferencesGroup() {
  const [stored, setStored] = useState<PreferencesReply | null>(null)
  const [error, setError] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)

  useEffect(() => {
    let alive = true
    let stopListening: (() => void) | null = null
    const load = async () => {
      // Listening first, so a late answer of the portal between the two is not lost.
      const stop = await listenShortcutRoute(({ shortcutRoute, shortcutProblem }) => {
        if (alive) setStored((shown) => shown && { ...shown, shortcutRoute, shortcutProblem })
      }).catch(() => null)
      if (!alive) {
        stop?.()
        return
      }
      stopListening = stop
      const reply = await getPreferences()
      if (alive) setStored(reply)
    }
    load().catch((failure: unknown) => alive && setError(failureMessage(failure)))
    return () => {
      alive = false
      stopListening?.()
    }
  }, [])

  if (!stored) return error ? <ErrorLine message={error} className="px-4 py-3" /> : null
  const preferences = stored.preferences

  const save = async (changes: Partial<Preferences>) => {
    setSaving(true)
    setError(null)
    try {
      const reply = await setPreferences({ ...preferences, ...changes })
      if (reply) setStored(reply)
    } catch (failure) {
      setError(failureMessage(failure))
    } finally {
      setSaving(false)
    }
  }

  return (
    <section className="py-2" aria-labelledby="preferences-caption">
      <h2 id="preferences-caption" className="px-4 py-1.5 text-xs font-medium tracking-wide text-muted uppercase">
        Preferences
      </h2>
      <ErrorLine message={error} className="px-4 pb-1" />
      <Toggle
        label="Start at login"
        checked={preferences.startAtLogin}
        disabled={saving}
        onChange={(on) => void save({ startAtLogin: on })}
      />
      <Toggle
        label="Detect idle time"
        checked={preferences.idleDetection}
        disabled={saving}
        onChange={(on) => void save({ idleDetection: on })}
      >
        <MinutesField
          label="Ask after idle minutes"
          prefix="Ask after"
          suffix="minutes away"
          value={preferences.idleMinutes}
          range={idleMinutesRange}
          invalidMessage={idleMinutesMessage}
          disabled={saving || !preferences.idleDetection}
          onInvalid={setError}
          onCommit={(minutes) => void save({ idleMinutes: minutes })}
        />
      </Toggle>
      <Toggle
        label="Remind me when no timer runs"
        checked={preferences.reminder}
        disabled={saving}
        onChange={(on) => void save({ reminder: on })}
      >
        <MinutesField
          label="Reminder minutes"
          prefix="After"
          suffix="minutes of activity"
          value={preferences.reminderMinutes}
          range={reminderMinutesRange}
          invalidMessage={reminderMinutesMessage}
          disabled={saving || !preferences.reminder}
          onInvalid={setError}
          onCommit={(minutes) => void save({ reminderMinutes: minutes })}
        />
      </Toggle>
      <Toggle
        label="Shortcut to pause or resume the timer"
        checked={preferences.globalShortcut}
        disabled={saving}
        onChange={(on) => void save({ globalShortcut: on })}
      >
        <ShortcutField
          value={preferences.shortcut}
          disabled={saving || !preferences.globalShortcut}
          onCommit={(shortcut) => void save({ shortcut })}
        />
        {stored.shortcutRoute === 'none' ? <p className="pt-1 text-xs text-muted">{noShortcutRouteText}</p> : null}
        {preferences.globalShortcut && stored.shortcutProblem ? (
          <ErrorLine message={stored.shortcutProblem} className="pt-1" />
        ) : null}
      </Toggle>
    </section>
  )
}

function Toggle({
  label,
  checked,
  disabled,
  onChange,
  children,
}: {
  label: string
  checked: boolean
  disabled: boolean
  onChange: (on: boolean) => void
  children?: ReactNode
}) {
  return (
    <div className="px-4 py-2">
      <label className="flex cursor-pointer items-center gap-3">
        <span className="min-w-0 flex-1 text-sm text-text">{label}</span>
        <input
          type="checkbox"
          role="switch"
          checked={checked}
          disabled={disabled}
          onChange={(event) => onChange(event.target.checked)}
          className="peer sr-only"
        />
        <span
          aria-hidden="true"
          className="relative h-5 w-9 shrink-0 rounded-full bg-line transition peer-checked:bg-accent peer-focus-visible:ring-4 peer-focus-visible:ring-accent/10 peer-disabled:opacity-50 after:absolute after:top-0.5 after:left-0.5 after:size-4 after:rounded-full after:bg-card after:shadow-xs after:transition peer-checked:after:translate-x-4"
        />
      </label>
      {children ? <div className="pt-1.5">{children}</div> : null}
    </div>
  )
}

function MinutesField({
  label,
  prefix,
  suffix,
  value,
  range,
  invalidMessage,
  disabled,
  onInvalid,
  onCommit,
}: {
  label: string
  prefix: string
  suffix: string
  value: number
  range: { min: number; max: number }
  invalidMessage: string
  disabled: boolean
  onInvalid: (message: string) => void
  onCommit: (minutes: number) => void
}) {
  const [text, setText] = useState(String(value))
  useEffect(() => setText(String(value)), [value])
  // The field's own text, not the last render's: Enter may come before the
  // render of the keys typed just before it.
  const commit = (typed: string) => {
    if (typed.trim() === String(value)) return
    const minutes = parseMinutes(typed, range)
    if (minutes === null) onInvalid(invalidMessage)
    else onCommit(minutes)
  }
  return (
    <span className="flex items-center gap-2 text-xs text-muted">
      {prefix}
      <input
        aria-label={label}
        inputMode="numeric"
        value={text}
        disabled={disabled}
        onChange={(event) => setText(event.target.value)}
        onBlur={(event) => commit(event.currentTarget.value)}
        onKeyDown={(event) => event.key === 'Enter' && commit(event.currentTarget.value)}
        className="w-16 px-2 py-1 text-center"
      />
      {suffix}
    </span>
  )
}

function ShortcutField({
  value,
  disabled,
  onCommit,
}: {
  value: string
  disabled: boolean
  onCommit: (shortcut: string) => void
}) {
  const [text, setText] = useState(value)
  const id = useId()
  useEffect(() => setText(value), [value])
  const commit = (typed: string) => {
    if (typed.trim() !== value) onCommit(typed.trim())
  }
  return (
    <span className="flex items-center gap-2 text-xs text-muted">
      <label htmlFor={id}>Keys</label>
      <input
        id={id}
        value={text}
        disabled={disabled}
        spellCheck={false}
        onChange={(event) => setText(event.target.value)}
        onBlur={(event) => commit(event.currentTarget.value)}
        onKeyDown={(event) => event.key === 'Enter' && commit(event.currentTarget.value)}
      />
    </span>
  )
}
