import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, expect, it, vi } from 'vitest'
import { SecondTimerQuestion } from './SecondTimerQuestion'
import { secondTimerQuestion, type TimerQuestion } from './TimerProvider'

const state = vi.hoisted(() => ({ question: null as TimerQuestion | null }))
vi.mock('./TimerProvider', async (original) => ({
  ...(await original<typeof import('./TimerProvider')>()),
  useTimer: () => ({ question: state.question }),
}))

afterEach(() => {
  delete window.__TESSARY_IPC__
})

it.each([
  ['"Stop and start" stops it', (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: 'Stop and start' })), true],
  ['"Cancel" keeps it', (user: ReturnType<typeof userEvent.setup>) => user.click(screen.getByRole('button', { name: 'Cancel' })), false],
  ['Escape keeps it', (user: ReturnType<typeof userEvent.setup>) => user.keyboard('{Escape}'), false],
])('the question brings the popover up and names the business; %s', async (_name, act, stopIt) => {
  const invoke = vi.fn(async () => null)
  window.__TESSARY_IPC__ = { hosted: true, invoke, dispatch: () => {}, listeners: {} }
  const answer = vi.fn()
  state.question = { text: secondTimerQuestion('Harbor Bakery'), businessName: 'Harbor Bakery', answer }
  const user = userEvent.setup()
  render(<SecondTimerQuestion />)
  expect(screen.getByRole('alertdialog')).toHaveTextContent('Stop the timer in Harbor Bakery and start this one?')
  expect(screen.getByRole('button', { name: 'Stop and start' })).toHaveFocus()
  expect(invoke).toHaveBeenCalledWith('show_popover', {})
  await act(user)
  expect(answer).toHaveBeenCalledWith(stopIt)
})
