import { configure, act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { TimeEntry } from '../backend/types'
import { entry, organization } from '../testing/fixtures'
import { addDays, dateKey } from './arithmetic'
import { DayScreen, dayTotalSeconds } from './DayScreen'

// Screens settle over several renders; a busy machine needs more than the default second.
configure({ asyncUtilTimeout: 5000 })

const NOW = Date.now()
const iso = (ms: number) => new Date(ms).toISOString()

const state = vi.hoisted(() => ({
  timer: null as TimeEntry | null,
  nowMs: 0,
  list: vi.fn<(org: string, from: Date, to: Date) => Promise<TimeEntry[]>>(),
  start: vi.fn(),
  continueEntry: vi.fn(),
  elsewhere: [] as TimeEntry[],
  stop: vi.fn(),
  switchOrganization: vi.fn(),
}))

vi.mock('../account/AuthProvider', () => ({
  useAuth: () => ({
    organization: organization(),
    organizations: [organization(), organization({ id: 'org-b', name: 'Harbor Bakery' })],
    switchOrganization: state.switchOrganization,
  }),
}))
vi.mock('./TimerProvider', () => ({
  useTimer: () => ({
    timer: state.timer,
    running: state.timer ? [state.timer] : [],
    elsewhere: state.elsewhere,
    paused: false,
    nowMs: state.nowMs,
    busy: false,
    changeToken: 0,
    start: state.start,
    continueEntry: state.continueEntry,
    pause: vi.fn(),
    resume: vi.fn(),
    stop: state.stop,
  }),
}))
vi.mock('../backend/records', () => ({ fetchEntriesInRange: state.list, deleteEntry: vi.fn() }))

function Where() {
  const location = useLocation()
  return (
    <p data-testid="where" data-state={JSON.stringify(location.state)}>
      {location.pathname + location.search}
    </p>
  )
}

function renderDay(path: string | { pathname: string; state: unknown } = '/') {
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route index element={<DayScreen />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  )
}

const total = () => screen.getByText('Total').nextElementSibling!

beforeEach(() => {
  state.timer = null
  state.nowMs = NOW
  state.list.mockReset()
  state.start.mockReset()
  state.continueEntry.mockReset()
})

describe('day total', () => {
  const stoppedFor = (seconds: number, id: string) =>
    entry({ id, started_at: iso(NOW - 7200_000), ended_at: iso(NOW - 7200_000 + seconds * 1000) })

  it.each([
    { title: 'two 40 s entries count a minute each', seconds: [40, 40], total: '0:02' },
    { title: '30 s rounds down, 31 s up', seconds: [30, 31], total: '0:01' },
    { title: 'hours carry', seconds: [3571, 1800], total: '1:30' },
  ])('$title', ({ seconds, total: text }) => {
    const rows = seconds.map((s, i) => stoppedFor(s, `e${i}`))
    expect(dayTotalSeconds(rows, NOW)).toBe(Number(text.split(':')[0]) * 3600 + Number(text.split(':')[1]) * 60)
  })

  it('shows each row rounded and the sum of the rounded rows, the running one included live', async () => {
    const running = entry({
      id: 'run',
      started_at: iso(NOW - 95_000),
      ended_at: null,
      project: { id: 'p2', name: 'Running job', client: null },
    })
    state.list.mockResolvedValue([running, stoppedFor(40, 'a'), stoppedFor(40, 'b')])
    state.timer = running
    renderDay()
    expect(await screen.findAllByText('0:01')).toHaveLength(2)
    const runningRow = screen.getByText('Running job').closest('li')!
    expect(runningRow).toHaveAttribute('data-running', 'true')
    expect(runningRow).toHaveTextContent('0:02')
    expect(total()).toHaveTextContent('0:04')
  })
})

describe('focus around the editor', () => {
  const stopped = entry({ id: 'e5', started_at: iso(NOW - 7200_000), ended_at: iso(NOW - 3600_000) })

  it.each([
    ['a row', stopped.id, () => screen.getByText('Website').closest('button')!],
    ['the add button', 'new', () => screen.getByRole('button', { name: 'New time entry' })],
  ])('opening from %s names it, and coming back focuses it', async (_case, opener, control) => {
    state.list.mockResolvedValue([stopped])
    const first = renderDay()
    await screen.findByText('Website')
    await userEvent.click(control())
    expect(JSON.parse(screen.getByTestId('where').dataset.state!)).toEqual({ opener })
    first.unmount()

    renderDay({ pathname: '/', state: { opener } })
    await screen.findByText('Website')
    // Focus moves once the rows are laid out, a moment after they appear.
    await waitFor(() => expect(control()).toHaveFocus())
  })
})

describe('going back from the editor by history (Escape)', () => {
  function Back() {
    const navigate = useNavigate()
    return <button onClick={() => navigate(-1)}>history back</button>
  }

  it('focuses the control that opened it, the latest one after earlier visits', async () => {
    const stopped = entry({ id: 'e5', started_at: iso(NOW - 7200_000), ended_at: iso(NOW - 3600_000) })
    state.list.mockResolvedValue([stopped])
    render(
      <MemoryRouter initialEntries={['/']}>
        <Routes>
          <Route index element={<DayScreen />} />
          <Route path="*" element={<Back />} />
        </Routes>
      </MemoryRouter>,
    )
    const row = () => screen.getByText('Website').closest('button')!
    const add = () => screen.getByRole('button', { name: 'New time entry' })
    for (const control of [row, add, row]) {
      await screen.findByText('Website')
      await userEvent.click(control())
      await userEvent.click(await screen.findByRole('button', { name: 'history back' }))
      await screen.findByText('Website')
      expect(control()).toHaveFocus()
    }
  })
})

describe('list', () => {
  it('shows the empty notice only after the first load has settled', async () => {
    let answer!: (rows: TimeEntry[]) => void
    state.list.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    renderDay()
    expect(screen.queryByText('No time tracked on this day.')).toBeNull()
    await act(async () => answer([]))
    expect(screen.getByText('No time tracked on this day.')).toBeInTheDocument()
  })

  it('keeps the rows and shows "Error: " with the message when a load fails', async () => {
    state.list.mockRejectedValue(new Error('connection refused'))
    renderDay()
    expect(await screen.findByText('Error: connection refused')).toBeInTheDocument()
  })

  it('marks invoiced and non-billable rows and locks the invoiced one', async () => {
    state.list.mockResolvedValue([
      entry({ id: 'inv', invoice_id: 'i1', billable: false, project: { id: 'p', name: 'Billed', client: null } }),
      entry({
        id: 'nb',
        billable: false,
        description: 'Call',
        project: { id: 'p', name: 'Internal', client: { name: 'Acme' } },
      }),
    ])
    renderDay()
    const invoiced = (await screen.findByText('Billed')).closest('li')!
    expect(within(invoiced).getByText('Invoiced')).toBeInTheDocument()
    expect(within(invoiced).queryByText('Non-billable')).toBeNull()
    expect(within(invoiced).getByRole('img', { name: 'Locked: invoiced' })).toHaveAttribute(
      'title',
      'Invoiced entries are locked',
    )
    expect(within(invoiced).queryAllByRole('button')).toHaveLength(0)
    const internal = screen.getByText('Internal').closest('li')!
    expect(within(internal).getByText('Non-billable')).toBeInTheDocument()
    expect(within(internal).getByText('Acme · Call')).toBeInTheDocument()
  })

  it('asks for the shown day from its local midnight to the next', async () => {
    state.list.mockResolvedValue([])
    renderDay('/?day=2025-12-08')
    await screen.findByText('No time tracked on this day.')
    const [org, from, to] = state.list.mock.calls[0]
    expect(org).toBe('org1')
    expect(from).toEqual(new Date(2025, 11, 8))
    expect(to).toEqual(new Date(2025, 11, 9))
  })
})

describe('continue or restart', () => {
  it.each([
    // An hour ago, or at midnight when the day is younger than that: still today.
    {
      title: 'today’s entry continues',
      started: Math.max(NOW - 3600_000, new Date(NOW).setHours(0, 0, 0, 0)),
      label: 'Continue this entry',
      call: 'continueEntry',
    },
    {
      title: 'an older entry starts again today',
      started: NOW - 3 * 86400_000,
      label: 'Start a new timer for today',
      call: 'start',
    },
  ])('$title and shows today', async ({ started, label, call }) => {
    const old = entry({ id: 'x', description: 'Design', started_at: iso(started), ended_at: iso(started + 600_000) })
    state.list.mockResolvedValue([old])
    state.start.mockResolvedValue(entry({ id: 'new', ended_at: null }))
    state.continueEntry.mockResolvedValue(entry({ ended_at: null }))
    const day = dateKey(new Date(started))
    renderDay(`/?day=${day}`)
    await userEvent.click(await screen.findByRole('button', { name: label }))
    if (call === 'start') expect(state.start).toHaveBeenCalledWith('p1', 'Design')
    else expect(state.continueEntry).toHaveBeenCalledWith(old)
    if (day !== dateKey(new Date())) expect(await screen.findByRole('button', { name: 'Next day' })).toBeDisabled()
  })
})

describe('day navigation', () => {
  it('drops the query for today and disables "Next day" only on today', async () => {
    state.list.mockResolvedValue([])
    const yesterday = dateKey(addDays(new Date(), -1))
    renderDay(`/?day=${yesterday}`)
    expect(screen.getByText('Yesterday')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Next day' })).toBeEnabled()
    await userEvent.click(screen.getByRole('button', { name: 'Next day' }))
    expect(screen.getByText('Today')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Next day' })).toBeDisabled()
    expect(screen.queryByRole('button', { name: 'Today' })).toBeNull()
  })

  it('shows the banner for a timer begun on another day and goes to that day', async () => {
    const started = NOW - 86400_000
    state.timer = entry({
      id: 'late',
      started_at: iso(started),
      ended_at: null,
      project: { id: 'p', name: 'Night shift', client: null },
    })
    state.list.mockResolvedValue([])
    renderDay()
    const banner = screen.getByRole('button', { name: /Running · Night shift/ })
    await userEvent.click(banner)
    expect(screen.getByText('Yesterday')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: /Running · Night shift/ })).toBeNull()
  })
})

it('a timer running in another business reads "Running in Harbor Bakery · 0:42"; Stop names it, Switch goes to its business', async () => {
  const baking = entry({ id: 'baking', org_id: 'org-b', started_at: iso(NOW - 42 * 60_000), ended_at: null })
  state.elsewhere = [baking]
  state.nowMs = NOW
  state.list.mockResolvedValue([])
  try {
    renderDay()
    const banner = await screen.findByText(/^Running in Harbor Bakery/)
    expect(banner).toHaveTextContent('Running in Harbor Bakery · 0:42')
    const line = banner.closest('[role="status"]') as HTMLElement
    await userEvent.click(within(line).getByRole('button', { name: 'Stop' }))
    expect(state.stop).toHaveBeenCalledWith(baking)
    await userEvent.click(within(line).getByRole('button', { name: 'Switch' }))
    expect(state.switchOrganization).toHaveBeenCalledWith('org-b')
  } finally {
    state.elsewhere = []
  }
})
