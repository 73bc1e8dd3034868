import { configure, render, screen, waitFor } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter, Route, Routes, useLocation } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Organization, Project, TimeEntry } from '../backend/types'
import { entry, organization, project } from '../testing/fixtures'
import { dateKey, manualEntrySpan } from './arithmetic'
import { EntryEditor } from './EntryEditor'

// Screens settle over several renders; a busy machine needs more than the default second.
configure({ asyncUtilTimeout: 5000 })

const state = vi.hoisted(() => ({
  organization: null as Organization | null,
  projects: [] as Project[],
  projectsHeld: null as Promise<void> | null,
  start: vi.fn<(projectId: string, notes: string) => Promise<TimeEntry | null>>(),
  fetchEntry: vi.fn<(id: string) => Promise<TimeEntry | null>>(),
  createEntry: vi.fn<(org: string, fields: object) => Promise<TimeEntry>>(),
  updateEntryIfUnchanged: vi.fn<(loaded: TimeEntry, patch: object) => Promise<TimeEntry | null>>(),
  deleteEntry: vi.fn<(id: string) => Promise<void>>(),
}))

vi.mock('../account/AuthProvider', () => ({ useAuth: () => ({ organization: state.organization }) }))
vi.mock('./TimerProvider', () => ({ useTimer: () => ({ start: state.start }) }))
vi.mock('../backend/records', () => ({
  fetchProjects: async () => {
    await state.projectsHeld
    return state.projects
  },
  fetchEntry: state.fetchEntry,
  createEntry: state.createEntry,
  updateEntryIfUnchanged: state.updateEntryIfUnchanged,
  deleteEntry: state.deleteEntry,
}))

function Where() {
  const location = useLocation()
  return (
    <p data-testid="where" data-state={JSON.stringify(location.state)}>
      {location.pathname + location.search}
    </p>
  )
}

function renderEditor(path: string | { pathname: string; search?: string; state: unknown }) {
  return render(
    <MemoryRouter initialEntries={['/', path]} initialIndex={1}>
      <Routes>
        <Route path="/entries/new" element={<EntryEditor />} />
        <Route path="/entries/:id" element={<EntryEditor />} />
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
  )
}

const today = dateKey(new Date())
const alpha = project({ id: 'p-alpha', name: 'Alpha', client: { id: 'c1', name: 'Zed' } })
const beta = project({ id: 'p-beta', name: 'Beta', client: { id: 'c2', name: 'Acme' } })

beforeEach(() => {
  state.organization = organization()
  state.projects = [alpha, beta]
  state.projectsHeld = null
  state.start.mockReset()
  state.fetchEntry.mockReset()
  state.createEntry.mockReset().mockResolvedValue(entry())
  state.updateEntryIfUnchanged.mockReset().mockResolvedValue(entry())
  state.deleteEntry.mockReset().mockResolvedValue(undefined)
})

const submitButton = () => screen.getByRole('button', { name: /^(Start timer|Save entry)$/ })

describe('new entry', () => {
  // Types a good deal, character by character: on a loaded machine this takes more than the default.
  it('for today switches between starting a timer and saving as the duration is typed', async () => {
    renderEditor(`/entries/new?day=${today}`)
    // The default project is the first by name as returned, not the first in the grouped list.
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Project' })).toHaveValue('p-alpha'))
    expect(screen.getByText('Leave empty to start a timer')).toBeInTheDocument()
    expect(submitButton()).toHaveTextContent('Start timer')
    const duration = screen.getByRole('textbox', { name: /Duration/ })
    await userEvent.type(duration, '   ')
    expect(submitButton()).toHaveTextContent('Start timer')
    await userEvent.type(duration, '0:30')
    expect(submitButton()).toHaveTextContent('Save entry')
    await userEvent.type(screen.getByRole('textbox', { name: 'Notes' }), '  ')
    await userEvent.click(submitButton())
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/))
    expect(state.createEntry).toHaveBeenCalledWith('org1', {
      project_id: 'p-alpha',
      description: null,
      ...manualEntrySpan(new Date(), 1800),
    })
    expect(state.start).not.toHaveBeenCalled()
  }, 15_000)

  it('with an empty duration today starts the timer and leaves, replacing the editor in the history', async () => {
    state.start.mockResolvedValue(entry({ ended_at: null }))
    renderEditor('/entries/new')
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Project' })).toHaveValue('p-alpha'))
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Project' }), 'p-beta')
    await userEvent.type(screen.getByRole('textbox', { name: 'Notes' }), ' Kickoff ')
    await userEvent.click(submitButton())
    expect(state.start).toHaveBeenCalledWith('p-beta', ' Kickoff ')
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/))
    expect(state.createEntry).not.toHaveBeenCalled()
  })

  it('cannot start before the projects have loaded, and starts on the first one once they have', async () => {
    let release = () => {}
    state.projectsHeld = new Promise<void>((resolve) => (release = resolve))
    state.start.mockResolvedValue(entry({ ended_at: null }))
    renderEditor('/entries/new')
    await userEvent.type(screen.getByRole('textbox', { name: 'Notes' }), 'Early')
    expect(submitButton()).toBeDisabled()
    await userEvent.click(submitButton())
    expect(state.start).not.toHaveBeenCalled()
    expect(screen.queryByRole('alert')).toBeNull()
    release()
    await waitFor(() => expect(submitButton()).toBeEnabled())
    await userEvent.click(submitButton())
    expect(state.start).toHaveBeenCalledWith('p-alpha', 'Early')
  })

  it('stays when the timer start gives nothing, with no message of its own', async () => {
    state.start.mockResolvedValue(null)
    renderEditor('/entries/new')
    // As a user would, wait for the default project before starting.
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Project' })).toHaveValue('p-alpha'))
    await userEvent.click(submitButton())
    await waitFor(() => expect(submitButton()).toBeEnabled())
    expect(screen.queryByTestId('where')).toBeNull()
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it.each([
    {
      title: 'another day with no duration',
      path: '/entries/new?day=2020-01-02',
      duration: '',
      message: 'Enter a duration like 1:30 or 1.5.',
    },
    { title: 'a zero duration', path: '/entries/new', duration: '0:00', message: 'Enter a duration like 1:30 or 1.5.' },
    {
      title: 'a backend failure',
      path: '/entries/new',
      duration: '1.5',
      message: 'new row violates row-level security policy',
      fail: true,
    },
  ])('$title: "$message" and nothing leaves', async ({ path, duration, message, fail }) => {
    if (fail) state.createEntry.mockRejectedValue(new Error(message))
    renderEditor(path)
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Project' })).toHaveValue('p-alpha'))
    if (path.includes('2020')) expect(screen.queryByText('Leave empty to start a timer')).toBeNull()
    if (duration) await userEvent.type(screen.getByRole('textbox', { name: /Duration/ }), duration)
    await userEvent.click(submitButton())
    expect(await screen.findByRole('alert')).toHaveTextContent(message)
    expect(screen.queryByTestId('where')).toBeNull()
  })

  it('with no project that can take time disables the list and submit and shows the hint', async () => {
    state.projects = [project({ id: 'd', name: 'Done', status: 'done' })]
    renderEditor('/entries/new')
    expect(
      await screen.findByText('No projects can take time yet. Create or reopen one on the web app.'),
    ).toBeInTheDocument()
    expect(screen.getByRole('combobox', { name: 'Project' })).toBeDisabled()
    expect(submitButton()).toBeDisabled()
  })
})

describe('existing entry', () => {
  const stopped = entry({
    id: 'e7',
    project_id: 'p-beta',
    description: 'Review',
    started_at: new Date(2025, 11, 8, 9, 13, 20).toISOString(),
    ended_at: new Date(2025, 11, 8, 10, 18, 50).toISOString(),
    paused_seconds: 0,
  })

  it('shows its rounded length and saves it at noon of its day with pauses cleared', async () => {
    state.fetchEntry.mockResolvedValue(stopped)
    renderEditor('/entries/e7')
    await waitFor(() => expect(screen.getByRole('textbox', { name: /Duration/ })).toHaveValue('1:05'))
    expect(screen.getByRole('combobox', { name: 'Project' })).toHaveValue('p-beta')
    expect(submitButton()).toHaveTextContent('Save entry')
    await userEvent.click(submitButton())
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/?day=2025-12-08'))
    expect(state.updateEntryIfUnchanged).toHaveBeenCalledWith(stopped, {
      project_id: 'p-beta',
      description: 'Review',
      started_at: new Date(2025, 11, 8, 12, 0, 0).toISOString(),
      ended_at: new Date(2025, 11, 8, 13, 5, 0).toISOString(),
      paused_seconds: 0,
    })
  })

  it('changed elsewhere since loading: keeps the input, says so, and loads the new version on request', async () => {
    const changed = { ...stopped, description: 'Changed on the web', updated_at: '2025-12-08T11:00:00.000Z' }
    state.fetchEntry.mockResolvedValueOnce(stopped).mockResolvedValueOnce(changed)
    state.updateEntryIfUnchanged.mockResolvedValueOnce(null)
    renderEditor('/entries/e7')
    const duration = await screen.findByDisplayValue('1:05')
    await userEvent.clear(duration)
    await userEvent.type(duration, '2:00')
    await userEvent.click(submitButton())

    expect(await screen.findByText('This entry was changed elsewhere. Your changes were not saved.')).toBeInTheDocument()
    expect(screen.queryByTestId('where')).not.toBeInTheDocument()
    expect(duration).toHaveValue('2:00')
    expect(screen.getByRole('textbox', { name: 'Notes' })).toHaveValue('Review')

    await userEvent.click(screen.getByRole('button', { name: 'Load the new version' }))
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Notes' })).toHaveValue('Changed on the web'))
    expect(duration).toHaveValue('1:05')
    expect(screen.queryByText(/changed elsewhere/)).not.toBeInTheDocument()

    await userEvent.click(submitButton())
    expect(state.updateEntryIfUnchanged).toHaveBeenLastCalledWith(changed, expect.objectContaining({ description: 'Changed on the web' }))
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/?day=2025-12-08'))
  })

  it('keeps a finished project on offer when the entry uses it', async () => {
    state.projects = [alpha, project({ id: 'p-done', name: 'Old', status: 'done' })]
    state.fetchEntry.mockResolvedValue({ ...stopped, project_id: 'p-done' })
    renderEditor('/entries/e7')
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Project' })).toHaveValue('p-done'))
  })

  it('deletes at once and returns to its day', async () => {
    state.fetchEntry.mockResolvedValue(stopped)
    renderEditor('/entries/e7')
    await userEvent.click(await screen.findByRole('button', { name: 'Delete' }))
    expect(state.deleteEntry).toHaveBeenCalledWith('e7')
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/?day=2025-12-08'))
  })

  it.each([
    ['running', { ended_at: null }],
    ['invoiced', { invoice_id: 'inv1' }],
  ])('a %s entry sends the user to today', async (_kind, fields) => {
    state.fetchEntry.mockResolvedValue({ ...stopped, ...fields })
    renderEditor('/entries/e7')
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/))
  })

  it.each([
    [null, 'This entry no longer exists.'],
    [new Error('JWT expired'), 'JWT expired'],
  ])('a missing entry (failure %j) shows "%s" with a way back', async (failure, text) => {
    if (failure) state.fetchEntry.mockRejectedValue(failure)
    else state.fetchEntry.mockResolvedValue(null)
    renderEditor('/entries/gone')
    expect(await screen.findByText(text)).toBeInTheDocument()
    // The notice's own button, below the header's arrow.
    await userEvent.click(screen.getAllByRole('button', { name: 'Back' })[1])
    expect(screen.getByTestId('where')).toHaveTextContent(/^\/$/)
  })
})

describe('focus', () => {
  const stopped = entry({ id: 'e7', started_at: new Date(2025, 11, 8, 9).toISOString(), ended_at: new Date(2025, 11, 8, 10).toISOString() })

  it.each([
    ['an existing entry', { pathname: '/entries/e7', state: { opener: 'e7' } }, 'e7'],
    ['a new entry', { pathname: '/entries/new', search: `?day=${today}`, state: { opener: 'new' } }, 'new'],
  ])('opening %s focuses its first field, and leaving hands the opener back', async (_case, path, opener) => {
    state.fetchEntry.mockResolvedValue(stopped)
    renderEditor(path)
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Project' })).toHaveFocus())
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(JSON.parse(screen.getByTestId('where').dataset.state!)).toEqual({ opener })
  })
})
