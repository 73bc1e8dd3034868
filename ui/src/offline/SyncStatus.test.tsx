import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { FakeBackend, entryRow } from '../testing/fakeBackend'
import { OutboxView } from '../testing/outboxView'
import { endOfflineSession, startOfflineSession, type OfflineSession } from './entries'
import { openOutboxStorage } from './outbox'
import { CouldntSyncList, OfflineLine, differenceText } from './SyncStatus'

let session: OfflineSession
let backend: FakeBackend
let user = 0
beforeEach(async () => {
  backend = new FakeBackend()
  const userId = `sync-status-user-${++user}`
  session = startOfflineSession(userId, await openOutboxStorage(userId), backend, { answerWaitMs: 5000, minRetryMs: 60_000 })
  await session.engine.ready
})
afterEach(() => endOfflineSession(session))

function renderStatus() {
  render(
    <OutboxView session={session}>
      <OfflineLine />
      <CouldntSyncList />
    </OutboxView>,
  )
}

const settled = () =>
  act(
    () =>
      new Promise<void>((resolve) => {
        const check = () => session.engine.snapshot().waiting.length === 0 && (stop(), resolve())
        const stop = session.engine.subscribe(check)
        check()
      }),
  )

describe('the offline line', () => {
  it('counts what waits while the backend cannot be reached, and goes once it has synced', async () => {
    renderStatus()
    backend.down = true
    await act(() => session.engine.submit({ kind: 'insert', orgId: 'org-a', row: entryRow({ id: 'one' }) }))
    expect(screen.getByRole('status')).toHaveTextContent('Offline — 1 change will sync when Tessary is reachable')
    await act(() => session.engine.submit({ kind: 'insert', orgId: 'org-a', row: entryRow({ id: 'two', ended_at: '2025-12-08T10:00:00.000Z' }) }))
    expect(screen.getByRole('status')).toHaveTextContent('Offline — 2 changes will sync when Tessary is reachable')
    backend.down = false
    act(() => session.engine.kick())
    await settled()
    expect(screen.queryByRole('status')).toBeNull()
  })
})

describe('"Couldn\'t sync"', () => {
  async function heldStop() {
    const seen = backend.put(entryRow())
    backend.down = true
    const mine = { ended_at: '2025-12-08T10:00:00.000Z', paused_at: null, paused_seconds: 0 }
    await act(() => session.engine.submit({ kind: 'update', orgId: 'org-a', id: 'e1', patch: mine, base: seen.updated_at!, row: { ...seen, ...mine } }))
    backend.put({ ...seen, description: 'Edited on the web' })
    backend.down = false
    act(() => session.engine.kick())
    await settled()
  }

  it('names the entry and what differs, and "Apply mine" writes this machine\'s version', async () => {
    renderStatus()
    await heldStop()
    const list = screen.getByRole('region', { name: "Couldn't sync" })
    expect(within(list).getByText('Website')).toBeInTheDocument()
    expect(within(list).getByText('Changed elsewhere.')).toBeInTheDocument()
    expect(list).toHaveTextContent(/End: yours .+, theirs running/)
    await userEvent.click(within(list).getByRole('button', { name: 'Apply mine' }))
    await waitFor(() => expect(backend.rows.get('e1')).toMatchObject({ ended_at: '2025-12-08T10:00:00.000Z', description: 'Edited on the web' }))
    expect(screen.queryByRole('region', { name: "Couldn't sync" })).toBeNull()
  })

  it('"Keep theirs" leaves the entry as the other side made it', async () => {
    renderStatus()
    await heldStop()
    await userEvent.click(screen.getByRole('button', { name: 'Keep theirs' }))
    expect(screen.queryByRole('region', { name: "Couldn't sync" })).toBeNull()
    expect(backend.rows.get('e1')).toMatchObject({ ended_at: null, description: 'Edited on the web' })
  })

  it.each([
    [{ field: 'paused_seconds', mine: 600, theirs: 0 }, 'Pause: yours 10 min, theirs 0 min'],
    [{ field: 'description', mine: 'Call', theirs: null }, 'Notes: yours Call, theirs none'],
    [{ field: 'project_id', mine: 'p1', theirs: 'p2' }, 'Project: yours Website, theirs another project'],
  ])('says what differs: %o', (difference, text) => {
    expect(differenceText(difference, new Map([['p1', 'Website']]))).toBe(text)
  })
})
