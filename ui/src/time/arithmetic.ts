// Pure time arithmetic shared by every screen and the timer controller, so list
// rows, day totals, the stop rule and the editor agree to the second.
import type { TimeEntry } from '../backend/types'

type EntryTimes = Pick<TimeEntry, 'started_at' | 'ended_at' | 'paused_at' | 'paused_seconds'>

const instant = (text: string): number => Date.parse(text)

// Nearest whole number with halves going up (Math.round does that for positives
// and negatives alike: -0.5 → -0).
const roundHalfUp = (value: number): number => Math.floor(value + 0.5)

export function isRunning(entry: Pick<TimeEntry, 'ended_at'>): boolean {
  return entry.ended_at === null || entry.ended_at === undefined
}

export function isPaused(entry: Pick<TimeEntry, 'ended_at' | 'paused_at'>): boolean {
  return isRunning(entry) && entry.paused_at !== null && entry.paused_at !== undefined
}

export function elapsedSeconds(entry: EntryTimes, now: number = Date.now()): number {
  const start = instant(entry.started_at)
  const running = isRunning(entry)
  const end = running ? now : instant(entry.ended_at as string)
  let pausedMs = (entry.paused_seconds ?? 0) * 1000
  if (running && entry.paused_at) pausedMs += now - instant(entry.paused_at)
  return Math.max(0, roundHalfUp((end - start - pausedMs) / 1000))
}

export function pausedSecondsAt(
  entry: Pick<TimeEntry, 'paused_at' | 'paused_seconds'>,
  now: number = Date.now(),
): number {
  const closed = entry.paused_seconds ?? 0
  if (!entry.paused_at) return closed
  return closed + roundHalfUp((now - instant(entry.paused_at)) / 1000)
}

export function roundedMinutes(seconds: number): number {
  const s = Math.max(0, Math.floor(seconds))
  const minutes = Math.floor(s / 60)
  return s % 60 > 30 ? minutes + 1 : minutes
}

export function formatHoursMinutes(seconds: number): string {
  const m = roundedMinutes(seconds)
  return `${Math.floor(m / 60)}:${String(m % 60).padStart(2, '0')}`
}

const hoursMinutesForm = /^(\d+):([0-9]|[0-5][0-9])$/
const minutesForm = /^(\d+)\s*m$/
const decimalHoursForm = /^(\d*\.?\d+)\s*h?$/

export function parseDuration(text: string): number | null {
  const normal = text.trim().toLowerCase().replace(',', '.')
  if (normal === '') return null
  let seconds: number
  let match: RegExpMatchArray | null
  if ((match = normal.match(hoursMinutesForm))) {
    seconds = Number(match[1]) * 3600 + Number(match[2]) * 60
  } else if ((match = normal.match(minutesForm))) {
    seconds = Number(match[1]) * 60
  } else if ((match = normal.match(decimalHoursForm))) {
    seconds = roundHalfUp(Number(match[1]) * 3600)
  } else {
    return null
  }
  return seconds > 0 ? seconds : null
}

export function startOfDay(date: Date): Date {
  const result = new Date(date.getTime())
  result.setHours(0, 0, 0, 0)
  return result
}

export function addDays(date: Date, n: number): Date {
  const result = new Date(date.getTime())
  result.setDate(result.getDate() + n)
  return result
}

export function isSameDay(a: Date, b: Date): boolean {
  return startOfDay(a).getTime() === startOfDay(b).getTime()
}

export function dayLabel(date: Date, now: Date = new Date()): string {
  if (isSameDay(date, now)) return 'Today'
  if (isSameDay(date, addDays(now, -1))) return 'Yesterday'
  return date.toLocaleDateString(undefined, { weekday: 'short', day: 'numeric', month: 'short' })
}

export function manualEntrySpan(day: Date, seconds: number): { started_at: string; ended_at: string } {
  const start = new Date(day.getTime())
  start.setHours(12, 0, 0, 0)
  const end = new Date(start.getTime() + seconds * 1000)
  return { started_at: start.toISOString(), ended_at: end.toISOString() }
}

const two = (n: number) => String(n).padStart(2, '0')

export function dateKey(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`
}

const dateKeyForm = /^(\d{4})-(\d{2})-(\d{2})$/

export function parseDateKey(text: string | null | undefined): Date {
  const match = text ? text.match(dateKeyForm) : null
  if (!match) return startOfDay(new Date())
  // Calendar arithmetic rolls out-of-range months and days over; setFullYear keeps
  // years below 100 literal (the Date constructor would map them to 19xx).
  const day = new Date(2000, 0, 1)
  day.setFullYear(Number(match[1]), Number(match[2]) - 1, Number(match[3]))
  return day
}

export function relativeTime(timestamp: string, now: number = Date.now()): string {
  const s = Math.max(0, Math.floor((now - instant(timestamp)) / 1000))
  if (s < 60) return 'just now'
  const m = Math.floor(s / 60)
  if (m < 60) return `${m}m ago`
  const h = Math.floor(m / 60)
  if (h < 24) return `${h}h ago`
  const d = Math.floor(h / 24)
  if (d < 7) return `${d}d ago`
  const date = new Date(instant(timestamp))
  const otherYear = date.getFullYear() !== new Date(now).getFullYear()
  return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', ...(otherYear ? { year: 'numeric' } : {}) })
}
