import { describe, expect, it } from 'vitest'
import {
  addDays,
  dateKey,
  dayLabel,
  elapsedSeconds,
  formatHoursMinutes,
  isPaused,
  isRunning,
  isSameDay,
  manualEntrySpan,
  parseDateKey,
  parseDuration,
  pausedSecondsAt,
  relativeTime,
  roundedMinutes,
  startOfDay,
} from './arithmetic'

const at = (text: string) => Date.parse(text)
const entry = (fields: Partial<{ started_at: string; ended_at: string | null; paused_at: string | null; paused_seconds: number }>) => ({
  started_at: '2025-12-08T09:00:00.000Z',
  ended_at: null,
  paused_at: null,
  paused_seconds: 0,
  ...fields,
})

it('runs in the fixed test time zone (Berlin: UTC+1 in winter, +2 in summer)', () => {
  expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Europe/Berlin')
  expect(new Date(2025, 0, 15).getTimezoneOffset()).toBe(-60)
  expect(new Date(2025, 6, 15).getTimezoneOffset()).toBe(-120)
})

describe('elapsedSeconds', () => {
  it.each([
    ['running, half a second short of rounding up', entry({ paused_seconds: 60 }), '2025-12-08T09:10:00.499Z', 540],
    ['running, a half second rounds up', entry({ paused_seconds: 60 }), '2025-12-08T09:10:00.500Z', 541],
    ['paused: frozen at the pause', entry({ paused_at: '2025-12-08T09:05:00.000Z', paused_seconds: 30 }), '2025-12-08T09:20:00.000Z', 270],
    ['paused: still frozen much later', entry({ paused_at: '2025-12-08T09:05:00.000Z', paused_seconds: 30 }), '2025-12-08T09:45:00.000Z', 270],
    ['stopped: a stale paused_at is ignored', entry({ ended_at: '2025-12-08T10:00:00.000Z', paused_at: '2025-12-08T09:30:00.000Z', paused_seconds: 600 }), '2025-12-09T00:00:00.000Z', 3000],
    ['started after now (clock skew)', entry({ started_at: '2025-12-08T09:05:00.000Z' }), '2025-12-08T09:00:00.000Z', 0],
    ['other offsets parse to the same instant', entry({ started_at: '2025-12-08T10:00:00+01:00' }), '2025-12-08T09:01:00.000Z', 60],
  ])('%s', (_name, e, now, expected) => {
    expect(elapsedSeconds(e, at(now))).toBe(expected)
  })

  it.each([
    [30_400, '0:00'],
    [30_500, '0:01'],
  ])('an entry that has run %i ms shows %s', (ms, text) => {
    const e = entry({})
    expect(formatHoursMinutes(elapsedSeconds(e, at(e.started_at) + ms))).toBe(text)
  })
})

it.each([
  [entry({}), true, false],
  [entry({ paused_at: '2025-12-08T09:05:00.000Z' }), true, true],
  [entry({ ended_at: '2025-12-08T10:00:00.000Z', paused_at: '2025-12-08T09:05:00.000Z' }), false, false],
])('isRunning / isPaused of %j', (e, running, paused) => {
  expect(isRunning(e)).toBe(running)
  expect(isPaused(e)).toBe(paused)
})

describe('pausedSecondsAt', () => {
  it.each([
    ['2025-12-08T10:05:00.400Z', 420],
    ['2025-12-08T10:05:00.500Z', 421],
    ['2025-12-08T09:59:58.000Z', 118], // the open pause is not clamped at 0
  ])('open pause at %s gives %i', (now, expected) => {
    expect(pausedSecondsAt(entry({ paused_at: '2025-12-08T10:00:00.000Z', paused_seconds: 120 }), at(now))).toBe(expected)
  })

  it('without an open pause returns the closed-off total', () => {
    expect(pausedSecondsAt(entry({ paused_seconds: 77 }), at('2030-01-01T00:00:00.000Z'))).toBe(77)
  })
})

it.each([
  [0, 0], [29, 0], [30, 0], [30.9, 0], [31, 1], [59, 1], [60, 1], [90, 1], [91, 2], [3570, 59], [3571, 60], [-5, 0],
])('roundedMinutes(%d) = %i', (seconds, minutes) => {
  expect(roundedMinutes(seconds)).toBe(minutes)
})

it.each([
  [0, '0:00'], [30, '0:00'], [31, '0:01'], [89, '0:01'], [3570, '0:59'], [3571, '1:00'], [3599, '1:00'],
  [5400, '1:30'], [36000, '10:00'], [360000, '100:00'],
])('formatHoursMinutes(%i) = %s', (seconds, text) => {
  expect(formatHoursMinutes(seconds)).toBe(text)
})

it.each([
  ['1:30', 5400], ['1:5', 3900], ['01:05', 3900], ['1:60', null], ['1: 30', null], ['0:00', null],
  ['90m', 5400], ['90 M', 5400], ['0m', null], ['1.5m', null], ['90min', null],
  ['1.5', 5400], ['1,5', 5400], ['1,30', 4680], ['1.5h', 5400], ['1.5 h', 5400], ['1.5H', 5400],
  ['.5', 1800], ['2', 7200], ['90', 324000], ['0.001', 4], ['0.0001', null], ['1.', null], ['h', null],
  ['-1', null], ['+1', null], ['1h30m', null], ['', null], ['   ', null], ['  2h  ', 7200],
  ['1,5,0', null], ['30s', null], ['1:300', null], ['１', null],
])('parseDuration(%j) = %j', (text, seconds) => {
  expect(parseDuration(text)).toBe(seconds)
})

describe('days', () => {
  // Berlin moved its clocks forward on 30 March 2025 (a 23-hour day) and back
  // on 26 October 2025 (a 25-hour day).
  it.each([
    ['forward over the spring change', new Date(2025, 2, 29, 9, 15), 1, new Date(2025, 2, 30, 9, 15), 23],
    ['forward over the autumn change', new Date(2025, 9, 25, 9, 15), 1, new Date(2025, 9, 26, 9, 15), 25],
    ['back over the autumn change', new Date(2025, 9, 27, 0, 0), -1, new Date(2025, 9, 26, 0, 0), 25],
    ['over a month end', new Date(2025, 0, 31, 18, 0), 1, new Date(2025, 1, 1, 18, 0), 24],
    ['over a year end', new Date(2025, 11, 31, 23, 59), 1, new Date(2026, 0, 1, 23, 59), 24],
  ])('addDays %s keeps the wall-clock time', (_name, from, n, expected, hours) => {
    const result = addDays(from, n)
    expect(result.getTime()).toBe(expected.getTime())
    expect(Math.abs(result.getTime() - from.getTime())).toBe(hours * 3_600_000)
  })

  it('startOfDay is local midnight and returns a new date', () => {
    const date = new Date(2025, 9, 26, 15, 30, 12, 345)
    const midnight = startOfDay(date)
    expect(midnight.toISOString()).toBe('2025-10-25T22:00:00.000Z') // still summer time at midnight
    expect(date.getHours()).toBe(15)
  })

  it.each([
    [new Date(2025, 11, 8, 0, 0), new Date(2025, 11, 8, 23, 59, 59, 999), true],
    [new Date(2025, 11, 8, 23, 59, 59, 999), new Date(2025, 11, 9, 0, 0), false],
    [new Date(2025, 2, 30, 0, 0), new Date(2025, 2, 30, 23, 0), true],
  ])('isSameDay(%s, %s) = %s', (a, b, same) => {
    expect(isSameDay(a, b)).toBe(same)
  })

  it.each([
    [new Date(2025, 11, 8, 23, 0), 'Today'],
    [new Date(2025, 11, 7, 0, 0), 'Yesterday'],
    [new Date(2025, 11, 6, 12, 0), 'Sat, Dec 6'],
    [new Date(2025, 11, 9, 12, 0), 'Tue, Dec 9'],
  ])('dayLabel(%s) with now on Mon 8 Dec = %s', (date, label) => {
    expect(dayLabel(date, new Date(2025, 11, 8, 8, 0))).toBe(label)
  })

  it.each([
    ['a winter day (UTC+1)', new Date(2025, 11, 8, 7, 0), 5400, '2025-12-08T11:00:00.000Z', '2025-12-08T12:30:00.000Z'],
    ['the spring change day starts at local noon', new Date(2025, 2, 30, 1, 0), 3600, '2025-03-30T10:00:00.000Z', '2025-03-30T11:00:00.000Z'],
    ['the autumn change day starts at local noon', new Date(2025, 9, 26, 23, 0), 60, '2025-10-26T11:00:00.000Z', '2025-10-26T11:01:00.000Z'],
    ['more than 12 hours crosses midnight', new Date(2025, 11, 8), 13 * 3600, '2025-12-08T11:00:00.000Z', '2025-12-09T00:00:00.000Z'],
  ])('manualEntrySpan: %s', (_name, day, seconds, startedAt, endedAt) => {
    expect(manualEntrySpan(day, seconds)).toEqual({ started_at: startedAt, ended_at: endedAt })
  })

  it.each([
    [new Date(2025, 11, 8, 23, 30), '2025-12-08'],
    [new Date(2025, 0, 5), '2025-01-05'],
  ])('dateKey(%s) = %s', (date, key) => {
    expect(dateKey(date)).toBe(key)
  })

  it.each([
    ['2025-12-08', new Date(2025, 11, 8)],
    ['2025-02-30', new Date(2025, 2, 2)],
    ['2025-13-01', new Date(2026, 0, 1)],
    ['2025-03-30', new Date(2025, 2, 30)],
  ])('parseDateKey(%j) is local midnight of %s', (text, expected) => {
    expect(parseDateKey(text).getTime()).toBe(expected.getTime())
  })

  it.each([[''], ['2025-1-5'], [' 2025-01-05'], ['2025-01-05 '], [null], [undefined], ['20250105']])(
    'parseDateKey(%j) falls back to the start of today',
    (text) => {
      const before = startOfDay(new Date()).getTime()
      const result = parseDateKey(text).getTime()
      expect([before, startOfDay(new Date()).getTime()]).toContain(result)
    },
  )
})

describe('relativeTime', () => {
  const now = at('2025-12-20T12:00:00.000Z')
  it.each([
    [0, 'just now'], [59, 'just now'], [60, '1m ago'], [3599, '59m ago'], [3600, '1h ago'], [86399, '23h ago'],
    [86400, '1d ago'], [604799, '6d ago'], [604800, 'Dec 13'], [-3600, 'just now'],
  ])('%i seconds ago reads %s', (seconds, text) => {
    expect(relativeTime(new Date(now - seconds * 1000).toISOString(), now)).toBe(text)
  })

  it('gives the year of a date outside the current year', () => {
    expect(relativeTime('2024-12-13T12:00:00.000Z', now)).toBe('Dec 13, 2024')
  })
})
