import { configure, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { endOfflineSession, startOfflineSession, type OfflineSession } from '../offline/entries'
import { openOutboxStorage } from '../offline/outbox'
import { FakeBackend, entryRow } from '../testing/fakeBackend'
import { OutboxView } from '../testing/outboxView'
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
const host = vi.hoisted(() => ({
  log: vi.fn(async (_level: string, _message: string, _location?: string) => {}),
  // What the host's keep_unsynced_changes was handed, one list a call; `refuses` plays an older host.
  kept: vi.fn((_changes: unknown[]) => {}),
  refuses: false,
}))
vi.mock('../lib/bridge', () => ({
  openExternal: async () => {},
  insideDesktopShell: () => true,
  hostLog: host.log,
  invokeHost: async (cmd: string, args: { path?: string; changes?: unknown[] }) => {
    if (cmd === 'path.resolve_directory') return `/home/dana/.local/state/app/${args.path}`
    if (cmd === 'keep_unsynced_changes') {
      if (host.refuses) throw new Error('unknown command keep_unsynced_changes')
      host.kept(args.changes ?? [])
      return '/home/dana/.local/state/app/unsynced-changes.jsonl'
    }
    return null
  },
}))

beforeEach(() => {
  host.log.mockClear()
  host.kept.mockClear()
  host.refuses = false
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

  describe('with changes that have not synced', () => {
    let session: OfflineSession
    let user = 0
    beforeEach(async () => {
      const userId = `account-screen-user-${++user}`
      const backend = new FakeBackend()
      backend.down = true
      session = startOfflineSession(userId, await openOutboxStorage(userId), backend, { answerWaitMs: 10 })
      await session.engine.ready
      for (const id of ['a', 'b', 'c']) await session.engine.submit({ kind: 'insert', orgId: 'org1', row: entryRow({ id }) })
    })
    afterEach(() => endOfflineSession(session))

    const renderWithOutbox = () =>
      render(
        <MemoryRouter initialEntries={['/account']}>
          <OutboxView session={session}>
            <AccountScreen />
          </OutboxView>
        </MemoryRouter>,
      )

    it('asks first and naming the file; Cancel keeps everything', async () => {
      renderWithOutbox()
      await userEvent.click(screen.getByRole('button', { name: 'Sign out' }))
      const dialog = await screen.findByRole('alertdialog')
      expect(dialog).toHaveTextContent('3 changes have not reached Tessary yet. Sign out anyway?')
      expect(dialog).toHaveTextContent('They will be kept in /home/dana/.local/state/app/unsynced-changes.jsonl.')
      await userEvent.click(screen.getByRole('button', { name: 'Cancel' }))
      expect(state.signOut).not.toHaveBeenCalled()
      expect(session.engine.snapshot().waiting).toHaveLength(3)
    })

    it('confirmed, hands each change with its press time to the host before signing out', async () => {
      state.signOut.mockResolvedValue()
      renderWithOutbox()
      await userEvent.click(screen.getByRole('button', { name: 'Sign out' }))
      await userEvent.click(await screen.findByRole('button', { name: 'Sign out anyway' }))
      await waitFor(() => expect(state.signOut).toHaveBeenCalledTimes(1))
      const handed = host.kept.mock.calls.flatMap(([changes]) => changes as { row: { id: string }; pressedAt: unknown }[])
      expect(handed.map((change) => [change.row.id, typeof change.pressedAt])).toEqual([
        ['a', 'string'],
        ['b', 'string'],
        ['c', 'string'],
      ])
      expect(host.kept.mock.invocationCallOrder.at(-1)!).toBeLessThan(state.signOut.mock.invocationCallOrder[0])
      expect(host.log).not.toHaveBeenCalled()
      expect(session.engine.snapshot().waiting).toEqual([])
    })

    it('a host without the command gets them as warnings in its log, named instead', async () => {
      host.refuses = true
      state.signOut.mockResolvedValue()
      renderWithOutbox()
      await userEvent.click(screen.getByRole('button', { name: 'Sign out' }))
      const dialog = await screen.findByRole('alertdialog')
      expect(dialog).toHaveTextContent('They will be kept in /home/dana/.local/state/app/Tessary Vodivuved.log.')
      await userEvent.click(screen.getByRole('button', { name: 'Sign out anyway' }))
      await waitFor(() => expect(state.signOut).toHaveBeenCalledTimes(1))
      const kept = host.log.mock.calls
        .filter(([, message]) => message.startsWith('Not synced at sign-out: '))
        .map(([level, message]) => [level, JSON.parse(message.replace(/^[^{]*/, ''))])
      expect(kept.map(([level, change]) => [level, change.row.id, typeof change.pressedAt])).toEqual([
        ['warn', 'a', 'string'],
        ['warn', 'b', 'string'],
        ['warn', 'c', 'string'],
      ])
      expect(host.log.mock.invocationCallOrder.at(-1)!).toBeLessThan(state.signOut.mock.invocationCallOrder[0])
    })
  })
})
