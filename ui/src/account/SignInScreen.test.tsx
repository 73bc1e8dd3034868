import { configure, act, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter, Route, Routes } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { SignInScreen } from './SignInScreen'

// Screens settle over several renders; a busy machine needs more than the default second.
configure({ asyncUtilTimeout: 5000 })

const state = vi.hoisted(() => ({
  auth: { loading: false, session: null as unknown, profile: null as unknown },
  handler: null as ((url: string) => void) | null,
  begin: vi.fn<() => Promise<void>>(),
  cancel: vi.fn(),
  complete: vi.fn<(url: string) => Promise<boolean>>(),
  invoke: vi.fn<(cmd: string) => Promise<unknown>>(),
}))

vi.mock('./AuthProvider', () => ({ useAuth: () => state.auth }))
vi.mock('./browserSignIn', () => ({
  beginBrowserSignIn: state.begin,
  cancelBrowserSignIn: state.cancel,
  completeBrowserSignIn: state.complete,
  watchSignInLinks: async (handler: (url: string) => void) => {
    state.handler = handler
    return () => {
      state.handler = null
    }
  },
}))
vi.mock('../lib/bridge', () => ({ invokeHost: state.invoke, openExternal: async () => {} }))

function renderScreen() {
  return render(
    <MemoryRouter initialEntries={['/login']}>
      <Routes>
        <Route path="/login" element={<SignInScreen />} />
        <Route path="/" element={<p>day screen</p>} />
      </Routes>
    </MemoryRouter>,
  )
}

const signInButton = () => screen.getByRole('button', { name: 'Sign in with browser' })

beforeEach(() => {
  state.auth = { loading: false, session: null, profile: null }
  state.begin.mockReset().mockResolvedValue(undefined)
  state.cancel.mockReset()
  state.complete.mockReset()
  state.invoke.mockReset().mockResolvedValue(undefined)
})

describe('SignInScreen', () => {
  it('waits for the browser, and Cancel brings the button back', async () => {
    renderScreen()
    await userEvent.click(signInButton())
    expect(state.begin).toHaveBeenCalledTimes(1)
    expect(screen.getByText('Finish signing in in your browser')).toBeInTheDocument()
    expect(
      screen.getByText('We opened Tessary in your browser. Confirm there and you’ll be brought back here.'),
    ).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Open browser again' }))
    expect(state.begin).toHaveBeenCalledTimes(2)
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(state.cancel).toHaveBeenCalledTimes(1)
    expect(signInButton()).toBeEnabled()
  })

  it('shows an opener failure and leaves the waiting state', async () => {
    state.begin.mockRejectedValue(new Error('No browser found'))
    renderScreen()
    await userEvent.click(signInButton())
    expect(await screen.findByRole('alert')).toHaveTextContent('No browser found')
    expect(signInButton()).toBeInTheDocument()
  })

  it('disables the button while a link is handled, then shows its failure and brings the popover forward', async () => {
    let reject!: (failure: Error) => void
    state.complete.mockReturnValue(new Promise((_, r) => (reject = r)))
    renderScreen()
    await waitFor(() => expect(state.handler).not.toBeNull())
    act(() => state.handler!('tessary-companion://auth?state=a&payload=b'))
    expect(signInButton()).toBeDisabled()
    await act(async () => reject(new Error('That sign-in link is out of date. Choose “Sign in with browser” again.')))
    expect(screen.getByRole('alert')).toHaveTextContent(
      'That sign-in link is out of date. Choose “Sign in with browser” again.',
    )
    expect(state.invoke).toHaveBeenCalledWith('show_popover')
    expect(signInButton()).toBeEnabled()
  })

  it('ignores links of no concern', async () => {
    state.complete.mockResolvedValue(false)
    renderScreen()
    await waitFor(() => expect(state.handler).not.toBeNull())
    await act(async () => state.handler!('tessary-companion://other'))
    expect(state.invoke).not.toHaveBeenCalled()
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it.each([
    [{ is_email_confirmed: true }, true],
    [{ is_email_confirmed: false }, false],
  ])('a session with profile %j moves on to "/": %s', async (profile, moves) => {
    state.auth = { loading: false, session: { user: { id: 'u1' } }, profile }
    renderScreen()
    if (moves) expect(await screen.findByText('day screen')).toBeInTheDocument()
    else expect(screen.getByText('Welcome back')).toBeInTheDocument()
  })
})
