import { configure, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { organization } from '../testing/fixtures'
import { AccountScreen } from './AccountScreen'

configure({ asyncUtilTimeout: 5000 })

const state = vi.hoisted(() => ({
  switchOrganization: vi.fn<(id: string) => void>(),
  signOut: vi.fn<() => Promise<void>>(),
}))

const studio = organization({ id: 'org1', name: 'Studio North' })
const mill = organization({ id: 'org2', name: 'Old Mill', archived_at: '2025-01-01T00:00:00.000Z' })

// The preferences group has tests of its own.
vi.mock('./PreferencesGroup', () => ({ PreferencesGroup: () => null }))
vi.mock('../account/AuthProvider', () => ({
  useAuth: () => ({
    user: { email: 'dana@tessary.test' },
    profile: { full_name: null, avatar_url: null },
    organizations: [studio, mill],
    organization: studio,
    switchOrganization: state.switchOrganization,
    signOut: state.signOut,
  }),
}))
vi.mock('./bridge', () => ({ openExternal: async () => {} }))

beforeEach(() => {
  state.switchOrganization.mockReset()
  state.signOut.mockReset()
})

function renderScreen() {
  render(
    <MemoryRouter initialEntries={['/account']}>
      <AccountScreen />
    </MemoryRouter>,
  )
}

describe('AccountScreen', () => {
  it('lists the businesses oldest first, marks the closed one and switches on choice', async () => {
    renderScreen()
    expect(screen.getByText('Your account')).toBeInTheDocument()
    expect(screen.getByRole('img', { name: 'dana@tessary.test' })).toHaveTextContent('D')
    const radios = screen.getAllByRole('radio')
    expect(radios.map((r) => r.textContent)).toEqual(['Studio North', 'Old MillClosed'])
    expect(screen.getByRole('radio', { name: /Studio North/ })).toBeChecked()
    await userEvent.click(screen.getByRole('radio', { name: /Old Mill/ }))
    expect(state.switchOrganization).toHaveBeenCalledWith('org2')
  })

  it('arrow keys only move focus through the businesses; the active one is the tab stop', async () => {
    renderScreen()
    const [north, mill] = screen.getAllByRole('radio')
    expect(north).toHaveAttribute('tabindex', '0')
    expect(mill).toHaveAttribute('tabindex', '-1')
    north.focus()
    await userEvent.keyboard('{ArrowDown}')
    expect(mill).toHaveFocus()
    await userEvent.keyboard('{ArrowDown}')
    expect(north).toHaveFocus()
    await userEvent.keyboard('{ArrowUp}')
    expect(mill).toHaveFocus()
    await userEvent.keyboard('{Home}')
    expect(north).toHaveFocus()
    await userEvent.keyboard('{End}')
    expect(mill).toHaveFocus()
    expect(state.switchOrganization).not.toHaveBeenCalled()
    expect(north).toBeChecked()
  })

  it.each([['Space', ' '], ['Enter', '{Enter}']])('%s switches to the focused business', async (_key, press) => {
    renderScreen()
    screen.getAllByRole('radio')[0].focus()
    await userEvent.keyboard('{ArrowDown}')
    await userEvent.keyboard(press)
    expect(state.switchOrganization).toHaveBeenCalledTimes(1)
    expect(state.switchOrganization).toHaveBeenCalledWith('org2')
  })

  it('reads "Signing out…" while signing out and shows a failure beside the returned button', async () => {
    let fail!: (failure: Error) => void
    state.signOut.mockReturnValue(new Promise((_, reject) => (fail = reject)))
    renderScreen()
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }))
    expect(screen.getByRole('button', { name: 'Signing out…' })).toBeDisabled()
    fail(new Error('Failed to fetch'))
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to fetch')
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeEnabled()
  })
})
