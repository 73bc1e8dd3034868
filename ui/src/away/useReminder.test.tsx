import { act, render } from '@testing-library/react'
import { MemoryRouter, useLocation } from 'react-router'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { entry as timeEntry, organization } from '../testing/fixtures'
import { reminderEvent, reminderTitle, useReminder } from './useReminder'

const state = vi.hoisted(() => ({
  timer: null as unknown,
  continueEntry: vi.fn(async () => null),
  entries: [] as unknown[],
}))
vi.mock('../account/AuthProvider', () => ({ useAuth: () => ({ organization: organization() }) }))
vi.mock('../time/TimerProvider', () => ({
  useTimer: () => ({ timer: state.timer, continueEntry: state.continueEntry }),
}))
vi.mock('../backend/records', () => ({
  hasTimeTracking: () => true,
  fetchEntriesInRange: async () => state.entries,
}))

const calls: { cmd: string; args: unknown }[] = []
const listeners: Record<string, ((payload: unknown) => void)[] | undefined> = {}
let path = ''

function Probe() {
  useReminder()
  path = useLocation().pathname
  return null
}

async function mount() {
  render(
    <MemoryRouter>
      <Probe />
    </MemoryRouter>,
  )
  await vi.waitFor(() => expect(listeners[reminderEvent]).toHaveLength(1))
}

async function remind() {
  await act(async () => listeners[reminderEvent]!.forEach((listener) => listener({})))
  return vi.waitFor(() => {
    const shown = calls.filter((c) => c.cmd === 'show_notification')
    expect(shown).toHaveLength(1)
    return shown[0].args as { id: string; title: string; actions: { id: string; label: string }[] }
  })
}

function choose(action: string) {
  act(() => listeners['notification://action']!.forEach((listener) => listener({ id: 'reminder', action })))
}

beforeEach(() => {
  state.timer = null
  state.entries = [
    timeEntry({ id: 'e2', description: 'Logo sketches', ended_at: '2025-12-08T11:00:00.000Z' }),
    timeEntry({ id: 'e1', description: 'Older', ended_at: '2025-12-08T10:00:00.000Z' }),
  ]
  state.continueEntry.mockClear()
  calls.length = 0
  for (const key of Object.keys(listeners)) delete listeners[key]
  window.__TESSARY_IPC__ = {
    hosted: true,
    listeners,
    dispatch: () => {},
    invoke: async (cmd: string, args: unknown) => {
      calls.push({ cmd, args })
      return null
    },
  }
})
afterEach(() => {
  delete window.__TESSARY_IPC__
})

it('offers to start a timer or continue today\'s last entry, and continuing goes through the controller', async () => {
  await mount()
  const shown = await remind()
  expect(shown.title).toBe(reminderTitle)
  expect(shown.actions.map((a) => a.label)).toEqual(['Start a timer', 'Continue Logo sketches'])
  choose('continue')
  expect(state.continueEntry).toHaveBeenCalledTimes(1)
  expect(state.continueEntry).toHaveBeenCalledWith(expect.objectContaining({ id: 'e2' }))
  choose('continue')
  expect(state.continueEntry).toHaveBeenCalledTimes(1)
})

it('"Start a timer" opens the popover on the new-entry editor; with no entry today only that is offered', async () => {
  state.entries = []
  await mount()
  const shown = await remind()
  expect(shown.actions.map((a) => a.label)).toEqual(['Start a timer'])
  choose('start')
  expect(path).toBe('/entries/new')
  expect(calls.map((c) => c.cmd)).toContain('show_popover')
  expect(state.continueEntry).not.toHaveBeenCalled()
})

it('says nothing when a timer already runs', async () => {
  state.timer = timeEntry()
  await mount()
  await act(async () => listeners[reminderEvent]!.forEach((listener) => listener({})))
  await new Promise((resolve) => setTimeout(resolve, 50))
  expect(calls.filter((c) => c.cmd === 'show_notification')).toEqual([])
})
