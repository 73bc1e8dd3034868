import { act, configure, fireEvent, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { ContextMenuItem } from '../lib/bridge'
import { entry } from '../testing/fixtures'
import { EntryRow, type EntryRowProps } from './EntryRow'

configure({ asyncUtilTimeout: 5000 })

const menu = vi.hoisted(() => ({ show: vi.fn<(items: ContextMenuItem[]) => Promise<void>>() }))
vi.mock('../lib/bridge', () => ({ showContextMenu: menu.show }))

const NOW = Date.parse('2025-12-08T15:00:00.000Z')
const today = { started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T10:00:00.000Z' }
const yesterday = { started_at: '2025-12-07T09:00:00.000Z', ended_at: '2025-12-07T10:00:00.000Z' }

function renderRow(fields: Parameters<typeof entry>[0], extra: Partial<EntryRowProps> = {}) {
  const props: EntryRowProps = {
    entry: entry(fields),
    nowMs: NOW,
    busy: false,
    onPause: vi.fn(),
    onResume: vi.fn(),
    onStop: vi.fn(),
    onContinueOrRestart: vi.fn(),
    onEdit: vi.fn(),
    onDelete: vi.fn(async () => true),
    onMenuFailure: vi.fn(),
    ...extra,
  }
  render(
    <ul>
      <EntryRow {...props} />
    </ul>,
  )
  return props
}

function menuOf(): string[] {
  const items = menu.show.mock.calls.at(-1)![0]
  return items.map((item) => ('separator' in item ? '—' : `${item.text}${item.enabled ? '' : ' (off)'}`))
}

beforeEach(() => {
  menu.show.mockReset().mockResolvedValue(undefined)
})

describe('row menu', () => {
  it.each([
    { title: 'running', fields: { ...today, ended_at: null }, busy: false, items: ['Pause timer', 'Stop timer'] },
    {
      title: 'paused',
      fields: { ...today, ended_at: null, paused_at: '2025-12-08T14:00:00.000Z' },
      busy: false,
      items: ['Resume timer', 'Stop timer'],
    },
    {
      title: 'running while busy',
      fields: { ...today, ended_at: null },
      busy: true,
      items: ['Pause timer (off)', 'Stop timer (off)'],
    },
    { title: 'today', fields: today, busy: false, items: ['Continue timer', 'Edit…', '—', 'Delete…'] },
    { title: 'another day', fields: yesterday, busy: false, items: ['Start timer again', 'Edit…', '—', 'Delete…'] },
    {
      title: 'invoiced',
      fields: { ...today, invoice_id: 'inv1' },
      busy: false,
      items: ['Continue timer (off)', 'Edit (invoiced) (off)', '—', 'Delete… (off)'],
    },
    { title: 'today while busy', fields: today, busy: true, items: ['Continue timer (off)', 'Edit…', '—', 'Delete…'] },
  ])('$title: $items', ({ fields, busy, items }) => {
    renderRow(fields, { busy })
    fireEvent.contextMenu(screen.getByRole('listitem'))
    expect(menuOf()).toEqual(items)
  })

  it('"Delete…" asks first; Cancel returns and Delete shows "Deleting…" until the list drops the row', async () => {
    let finish!: (ok: boolean) => void
    const props = renderRow(today, { onDelete: vi.fn(() => new Promise<boolean>((done) => (finish = done))) })
    fireEvent.contextMenu(screen.getByRole('listitem'))
    const chooseDelete = () => (menu.show.mock.calls.at(-1)![0][3] as { action: () => void }).action()
    await waitFor(chooseDelete)
    await userEvent.click(await screen.findByRole('button', { name: 'Cancel' }))
    expect(screen.getByText('Website')).toBeInTheDocument()

    fireEvent.contextMenu(screen.getByRole('listitem'))
    await waitFor(chooseDelete)
    await userEvent.click(await screen.findByRole('button', { name: 'Delete' }))
    expect(props.onDelete).toHaveBeenCalledTimes(1)
    expect(screen.getByRole('button', { name: 'Deleting…' })).toBeDisabled()
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled()
    finish(false)
    expect(await screen.findByText('Website')).toBeInTheDocument()
  })

  it('hands a menu failure to the screen', async () => {
    menu.show.mockRejectedValue(new Error('Command menu.new not allowed by ACL'))
    const props = renderRow(today)
    fireEvent.contextMenu(screen.getByRole('listitem'))
    await waitFor(() =>
      expect(props.onMenuFailure).toHaveBeenCalledWith(new Error('Command menu.new not allowed by ACL')),
    )
  })
})

describe('row clock', () => {
  it.each([
    { title: 'running', fields: { ...today, ended_at: null }, text: '6:00', blinking: 'true' },
    {
      title: 'paused',
      fields: { ...today, ended_at: null, paused_at: '2025-12-08T10:05:20.000Z' },
      text: '1:05',
      blinking: 'false',
    },
  ])('$title shows $text, colon blinking: $blinking', ({ fields, text, blinking }) => {
    renderRow(fields)
    const colon = screen.getByText(':')
    expect(colon.parentElement).toHaveTextContent(text)
    expect(colon).toHaveAttribute('data-blinking', blinking)
  })
})

describe('row clock while the page is hidden', () => {
  let visibility: DocumentVisibilityState = 'visible'
  beforeEach(() => {
    visibility = 'visible'
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility)
  })
  afterEach(() => {
    vi.restoreAllMocks()
  })
  const show = (state: DocumentVisibilityState) =>
    act(() => {
      visibility = state
      document.dispatchEvent(new Event('visibilitychange'))
    })

  it('stops the blink while hidden and starts it again, in phase with the second, when shown', () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    try {
      vi.setSystemTime(new Date('2025-12-08T15:00:00.250Z'))
      renderRow({ ...today, ended_at: null })
      const colon = screen.getByText(':')
      expect(colon).toHaveClass('animate-colon-blink')
      expect(colon.style.animationDelay).toBe('-250ms')

      show('hidden')
      expect(colon).not.toHaveClass('animate-colon-blink')
      expect(colon.style.animationDelay).toBe('')
      expect(colon).toHaveAttribute('data-blinking', 'true')
      expect(colon).toHaveTextContent(':')

      vi.setSystemTime(new Date('2025-12-08T15:00:07.700Z'))
      show('visible')
      expect(colon).toHaveClass('animate-colon-blink')
      expect(colon.style.animationDelay).toBe('-700ms')
    } finally {
      vi.useRealTimers()
    }
  })
})
