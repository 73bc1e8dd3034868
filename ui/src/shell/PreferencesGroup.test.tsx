import { act, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, expect, it, vi } from 'vitest'
import { defaultPreferences, type Preferences } from '../away/preferences'
import { noShortcutRouteText, PreferencesGroup } from './PreferencesGroup'

// Typing through userEvent is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 })

// The host as the page sees it: it keeps what set_preferences sends, and
// refuses what the test tells it to refuse with its own message.
let kept: Preferences
let route: string
let problem: string | null
let refusal: string | null
const invoke = vi.fn(async (cmd: string, args?: unknown) => {
  if (cmd === 'get_preferences') return { preferences: kept, shortcutRoute: route, shortcutProblem: problem }
  if (cmd === 'set_preferences') {
    if (refusal) throw refusal
    kept = (args as { preferences: Preferences }).preferences
    return { preferences: kept, shortcutRoute: route, shortcutProblem: kept.globalShortcut ? problem : null }
  }
  if (cmd === 'event.listen' || cmd === 'event.unlisten') return 1
  throw `Command ${cmd} not found`
})
const listeners: Record<string, ((payload: unknown) => void)[] | undefined> = {}

beforeEach(() => {
  kept = { ...defaultPreferences }
  route = 'x11'
  problem = null
  refusal = null
  invoke.mockClear()
  for (const key of Object.keys(listeners)) delete listeners[key]
  window.__TESSARY_IPC__ = { hosted: true, invoke, dispatch: () => {}, listeners }
})
afterEach(() => {
  delete window.__TESSARY_IPC__
})

const sets = () => invoke.mock.calls.filter(([cmd]) => cmd === 'set_preferences').map(([, args]) => (args as { preferences: Preferences }).preferences)

it('shows the stored preferences with their defaults and sends the whole set on a change', async () => {
  render(<PreferencesGroup />)
  expect(await screen.findByRole('heading', { name: 'Preferences' })).toBeInTheDocument()
  expect(screen.getByRole('switch', { name: 'Start at login' })).not.toBeChecked()
  expect(screen.getByRole('switch', { name: 'Detect idle time' })).toBeChecked()
  expect(screen.getByRole('textbox', { name: 'Ask after idle minutes' })).toHaveValue('5')
  expect(screen.getByRole('switch', { name: 'Remind me when no timer runs' })).not.toBeChecked()
  expect(screen.getByRole('textbox', { name: 'Reminder minutes' })).toHaveValue('30')
  expect(screen.getByRole('switch', { name: 'Shortcut to pause or resume the timer' })).not.toBeChecked()
  expect(screen.getByRole('textbox', { name: 'Keys' })).toHaveValue('Super+Shift+T')
  expect(screen.queryByText(noShortcutRouteText)).toBeNull()

  await userEvent.click(screen.getByRole('switch', { name: 'Start at login' }))
  await waitFor(() => expect(screen.getByRole('switch', { name: 'Start at login' })).toBeChecked())
  const idle = screen.getByRole('textbox', { name: 'Ask after idle minutes' })
  await userEvent.clear(idle)
  await userEvent.type(idle, '12{Enter}')
  await waitFor(() => expect(sets()).toHaveLength(2))
  expect(sets()[1]).toEqual({ ...defaultPreferences, startAtLogin: true, idleMinutes: 12 })
})

it.each([
  ['Ask after idle minutes', '0', 'Idle time must be a whole number of minutes from 1 to 240.'],
  ['Ask after idle minutes', '241', 'Idle time must be a whole number of minutes from 1 to 240.'],
  ['Ask after idle minutes', '2.5', 'Idle time must be a whole number of minutes from 1 to 240.'],
  ['Ask after idle minutes', 'soon', 'Idle time must be a whole number of minutes from 1 to 240.'],
])('refuses %s = %s before it reaches the host', async (field, text, message) => {
  render(<PreferencesGroup />)
  const input = await screen.findByRole('textbox', { name: field })
  await userEvent.clear(input)
  await userEvent.type(input, `${text}{Enter}`)
  expect(await screen.findByRole('alert')).toHaveTextContent(message)
  expect(sets()).toEqual([])
})

it('refuses a bad reminder time and shows the host refusal of a bad shortcut, keeping the stored value', async () => {
  kept = { ...defaultPreferences, reminder: true, globalShortcut: true }
  render(<PreferencesGroup />)
  const reminder = await screen.findByRole('textbox', { name: 'Reminder minutes' })
  await userEvent.clear(reminder)
  await userEvent.type(reminder, '4{Enter}')
  expect(await screen.findByRole('alert')).toHaveTextContent('Reminder time must be a whole number of minutes from 5 to 480.')
  expect(sets()).toEqual([])

  refusal = 'The shortcut needs Ctrl, Alt or Super and one key, such as Super+Shift+T.'
  const keys = screen.getByRole('textbox', { name: 'Keys' })
  await userEvent.clear(keys)
  await userEvent.type(keys, 'Shift+T{Enter}')
  await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent(refusal!))
  expect(kept.shortcut).toBe('Super+Shift+T')
  expect(screen.getByRole('switch', { name: 'Shortcut to pause or resume the timer' })).toBeChecked()
})

it('says how to bind the toggle when the desktop offers no shortcut route', async () => {
  route = 'none'
  render(<PreferencesGroup />)
  expect(await screen.findByText(noShortcutRouteText)).toBeInTheDocument()
})

it('says why the shortcut is not bound while it is on', async () => {
  problem = "The shortcut isn't set: Super+Shift+T is taken by another program."
  render(<PreferencesGroup />)
  const toggle = await screen.findByRole('switch', { name: 'Shortcut to pause or resume the timer' })
  expect(screen.queryByText(problem)).toBeNull()
  await userEvent.click(toggle)
  expect(await screen.findByRole('alert')).toHaveTextContent(problem)
  await userEvent.click(toggle)
  await waitFor(() => expect(screen.queryByText(problem!)).toBeNull())
})

it("follows the host's late word on the route: a portal that refused leaves no route here", async () => {
  route = 'portal'
  kept = { ...defaultPreferences, globalShortcut: true }
  render(<PreferencesGroup />)
  await screen.findByRole('switch', { name: 'Shortcut to pause or resume the timer' })
  expect(screen.queryByText(noShortcutRouteText)).toBeNull()
  act(() => listeners['away://shortcut']!.forEach((listener) => listener({ shortcutRoute: 'none', shortcutProblem: null })))
  expect(await screen.findByText(noShortcutRouteText)).toBeInTheDocument()
})

it('shows nothing outside the desktop host', async () => {
  delete window.__TESSARY_IPC__
  const { container } = render(<PreferencesGroup />)
  await new Promise((resolve) => setTimeout(resolve, 20))
  expect(container).toBeEmptyDOMElement()
})
