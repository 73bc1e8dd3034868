import { act, configure, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter, Route, Routes, useNavigate } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Notification } from '../backend/types'
import { notification, organization } from '../testing/fixtures'
import { NotificationBell } from './NotificationBell'
import { NotificationsScreen } from './NotificationsScreen'
import { UnreadNotificationsProvider } from './UnreadNotifications'

// Screens settle over several renders; a busy machine needs more than the default second.
configure({ asyncUtilTimeout: 5000 })

const backend = vi.hoisted(() => ({
  count: vi.fn<(org: string) => Promise<number>>(),
  list: vi.fn<(org: string) => Promise<Notification[]>>(),
  markOne: vi.fn<(id: string) => Promise<void>>(),
  markAll: vi.fn<(org: string) => Promise<void>>(),
  feedChanged: null as null | (() => void),
}))

vi.mock('../account/AuthProvider', () => ({
  useAuth: () => ({ organization: organization() }),
}))
vi.mock('../backend/liveFeed', () => ({
  subscribeToNotifications: (_org: string, onChange: () => void) => {
    backend.feedChanged = onChange
    return () => {}
  },
}))
vi.mock('../backend/records', () => ({
  notificationLimit: 30,
  countUnreadNotifications: backend.count,
  fetchNotifications: backend.list,
  markNotificationRead: backend.markOne,
  markAllNotificationsRead: backend.markAll,
}))

beforeEach(() => {
  backend.count.mockReset()
  backend.list.mockReset()
  backend.feedChanged = null
  backend.markOne.mockReset().mockResolvedValue(undefined)
  backend.markAll.mockReset().mockResolvedValue(undefined)
})

function inFrame(children: React.ReactNode, path = '/') {
  return (
    <MemoryRouter initialEntries={[path]}>
      <UnreadNotificationsProvider>{children}</UnreadNotificationsProvider>
    </MemoryRouter>
  )
}

function Elsewhere() {
  const navigate = useNavigate()
  return <button onClick={() => navigate('/account')}>go</button>
}

describe('NotificationBell', () => {
  it.each([
    [0, 'Notifications', null],
    [9, 'Notifications (9 unread)', '9'],
    [12, 'Notifications (12 unread)', '9+'],
  ])('%i unread → label %j, badge %j', async (count, label, badge) => {
    backend.count.mockResolvedValue(count)
    render(inFrame(<NotificationBell onError={() => {}} />))
    const bell = await screen.findByRole('button', { name: label })
    expect(bell.textContent).toBe(badge ?? '')
    expect(backend.count).toHaveBeenCalledWith('org1')
  })

  it('asks again on every navigation and on window focus; a failure goes to the frame as its message', async () => {
    backend.count.mockResolvedValueOnce(1).mockResolvedValueOnce(2).mockRejectedValueOnce(new Error('offline'))
    const onError = vi.fn()
    render(
      inFrame(
        <>
          <NotificationBell onError={onError} />
          <Routes>
            <Route path="*" element={<Elsewhere />} />
          </Routes>
        </>,
      ),
    )
    await screen.findByRole('button', { name: 'Notifications (1 unread)' })
    await userEvent.click(screen.getByRole('button', { name: 'go' }))
    await screen.findByRole('button', { name: 'Notifications (2 unread)' })
    window.dispatchEvent(new Event('focus'))
    await waitFor(() => expect(onError).toHaveBeenCalledWith('offline'))
    expect(screen.getByRole('button', { name: 'Notifications (2 unread)' })).toBeInTheDocument()

    // The next successful count takes the failure back.
    backend.count.mockResolvedValueOnce(3)
    window.dispatchEvent(new Event('focus'))
    await screen.findByRole('button', { name: 'Notifications (3 unread)' })
    await waitFor(() => expect(onError).toHaveBeenLastCalledWith(null))
  })
})

describe('NotificationsScreen', () => {
  const renderScreen = () => {
    backend.count.mockResolvedValue(0)
    return render(inFrame(<NotificationsScreen />, '/notifications'))
  }

  it('the bell and the open list agree at once after each mark, and the feed moves the bell', async () => {
    const unread = (id: string) => notification({ id, title: `Note ${id}` })
    const eight = ['1', '2', '3', '4', '5', '6', '7', '8'].map(unread)
    backend.count.mockResolvedValueOnce(8).mockReturnValue(new Promise(() => {}))
    backend.list
      .mockResolvedValueOnce(eight)
      .mockResolvedValueOnce([{ ...eight[0], read_at: '2025-12-09T00:00:00.000Z' }, ...eight.slice(1)])
      .mockResolvedValueOnce(eight.map((n) => ({ ...n, read_at: '2025-12-09T00:00:00.000Z' })))
    render(
      inFrame(
        <>
          <NotificationBell onError={() => {}} />
          <NotificationsScreen />
        </>,
        '/notifications',
      ),
    )
    await screen.findByRole('button', { name: 'Notifications (8 unread)' })
    await waitFor(() => expect(screen.getAllByRole('img', { name: 'Unread' })).toHaveLength(8))

    await userEvent.click(screen.getByRole('button', { name: /Note 1/ }))
    await screen.findByRole('button', { name: 'Notifications (7 unread)' })
    await waitFor(() => expect(screen.getAllByRole('img', { name: 'Unread' })).toHaveLength(7))

    await userEvent.click(screen.getByRole('button', { name: 'Mark all read' }))
    await screen.findByRole('button', { name: 'Notifications' })
    await waitFor(() => expect(screen.queryByRole('img', { name: 'Unread' })).toBeNull())

    backend.count.mockResolvedValueOnce(2)
    act(() => backend.feedChanged?.())
    await screen.findByRole('button', { name: 'Notifications (2 unread)' })
    // Many renders: a loaded machine needs more than the default five seconds.
  }, 30_000)

  it('lists titles, bodies when present and unread dots; marking one reloads the list', async () => {
    backend.list
      .mockResolvedValueOnce([
        notification({ id: 'n1', title: 'Invoice paid', body: 'Acme paid INV-7' }),
        notification({ id: 'n2', title: 'Welcome', body: '', read_at: '2025-12-01T00:00:00.000Z' }),
      ])
      .mockResolvedValueOnce([notification({ id: 'n1', title: 'Invoice paid', read_at: '2025-12-09T00:00:00.000Z' })])
    renderScreen()
    const row = await screen.findByRole('button', { name: /Invoice paid/ })
    expect(row).toHaveTextContent('Acme paid INV-7')
    expect(within(row).getByRole('img', { name: 'Unread' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: /Welcome/ })).toHaveTextContent(/^Welcomejust now$/)
    expect(screen.getByRole('button', { name: 'Mark all read' })).toBeInTheDocument()

    await userEvent.click(row)
    expect(backend.markOne).toHaveBeenCalledWith('n1')
    await waitFor(() => expect(screen.queryByRole('img', { name: 'Unread' })).toBeNull())
    expect(screen.queryByRole('button', { name: 'Mark all read' })).toBeNull()
  })

  it('a failed mark shows the text form and does not reload; an empty list is caught up', async () => {
    backend.list.mockResolvedValueOnce([notification({ id: 'n1' })]).mockResolvedValueOnce([])
    backend.markAll.mockRejectedValueOnce(new Error('permission denied'))
    renderScreen()
    await userEvent.click(await screen.findByRole('button', { name: 'Mark all read' }))
    expect(await screen.findByRole('alert')).toHaveTextContent('Error: permission denied')
    expect(backend.list).toHaveBeenCalledTimes(1)

    await userEvent.click(screen.getByRole('button', { name: 'Mark all read' }))
    expect(await screen.findByText("You're all caught up.")).toBeInTheDocument()
    expect(backend.markAll).toHaveBeenCalledWith('org1')
  })

  it('reads the list again when the window is shown, so it agrees with the bell', async () => {
    backend.list.mockResolvedValueOnce([notification({ id: 'n1', title: 'Invoice paid' })]).mockResolvedValueOnce([])
    renderScreen()
    await screen.findByRole('button', { name: /Invoice paid/ })
    window.dispatchEvent(new Event('focus'))
    expect(await screen.findByText("You're all caught up.")).toBeInTheDocument()
  })

  it('moves the relative times of an open list on every 30 s', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] })
    try {
      vi.setSystemTime(new Date('2025-12-09T10:00:00.000Z'))
      backend.list.mockResolvedValue([notification({ id: 'n1', title: 'Invoice paid', created_at: '2025-12-09T10:00:00.000Z' })])
      renderScreen()
      const row = await screen.findByRole('button', { name: /Invoice paid/ })
      expect(row).toHaveTextContent('just now')
      await act(async () => vi.advanceTimersByTime(90_000))
      expect(row).toHaveTextContent('1m ago')
      expect(backend.list).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it('a failed load shows the bare message', async () => {
    backend.list.mockRejectedValueOnce(new Error('JWT expired'))
    renderScreen()
    expect(await screen.findByRole('alert')).toHaveTextContent(/^JWT expired$/)
  })
})
