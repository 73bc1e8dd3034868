import { afterEach, describe, expect, it, vi } from 'vitest'
import { countUnreadNotifications, fetchEntriesInRange, fetchNotifications, fetchRunningEntry, toTimestamp, updateEntry } from './records'

// The real client against answers no healthy backend would give.
function answerWith(status: number, body: string, headers: Record<string, string> = {}) {
  return vi.spyOn(globalThis, 'fetch').mockImplementation(async () =>
    new Response(status === 204 ? null : body, { status, headers: { 'Content-Type': 'application/json', ...headers } }),
  )
}
afterEach(() => vi.restoreAllMocks())

it.each([
  [new Date(Date.UTC(2025, 0, 31, 9, 5)), '2025-01-31T09:05:00.000Z'],
  [Date.UTC(2025, 11, 8, 12, 0, 0, 7), '2025-12-08T12:00:00.007Z'],
  [new Date(2025, 11, 8, 13, 0), '2025-12-08T12:00:00.000Z'], // local Berlin time, written as UTC
])('toTimestamp(%s) = %s', (value, text) => {
  expect(toTimestamp(value)).toBe(text)
})

describe('answers of the wrong shape', () => {
  it.each([
    ['an object where a list belongs', '{"id":"x"}'],
    ['a number where a list belongs', '7'],
  ])('a list request raises on %s', async (_name, body) => {
    answerWith(200, body)
    await expect(fetchEntriesInRange('o1', new Date(), new Date())).rejects.toThrow(
      'The backend answered with something other than a list.',
    )
  })

  it('a list request reads an empty answer as an empty list', async () => {
    answerWith(200, 'null')
    await expect(fetchNotifications('o1')).resolves.toEqual([])
  })

  it('a one-row write raises on a list answer', async () => {
    answerWith(200, '[{"id":"a"},{"id":"b"}]')
    await expect(updateEntry('a', { description: 'x' })).rejects.toThrow(
      'The backend answered with something other than one row.',
    )
  })

  it('an error answer that is not JSON raises its whole text', async () => {
    answerWith(502, '<html>Bad gateway</html>', { 'Content-Type': 'text/html' })
    await expect(fetchRunningEntry('o1')).rejects.toThrow('<html>Bad gateway</html>')
  })
})

it.each([
  ['0-29/31', 31],
  ['*/0', 0],
  ['0-0/*', 0],
  [null, 0],
])('countUnreadNotifications reads Content-Range %j as %i', async (range, count) => {
  vi.spyOn(globalThis, 'fetch').mockImplementation(
    async () => new Response(null, { status: 200, headers: range === null ? {} : { 'Content-Range': range } }),
  )
  await expect(countUnreadNotifications('o1')).resolves.toBe(count)
})
