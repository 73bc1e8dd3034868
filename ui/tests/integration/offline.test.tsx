// Offline against the stand-in: the page, signed in as the demo user, keeps
// what is pressed while the backend cannot be reached (the network gone, or
// the gateway answering 502), survives a restart of the page from its own
// storage, and delivers the writes once with the pressed times.
import { act, cleanup, render } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterAll, afterEach, beforeAll, expect, it, vi } from 'vitest'
import { AuthProvider, useAuth, type AuthState } from '../../src/account/AuthProvider'
import { supabase } from '../../src/backend/client'
import { requestTimeoutMs } from '../../src/backend/reachability'
import { insertEntryOnce } from '../../src/backend/records'
import type { TimeEntry } from '../../src/backend/types'
import { activeOfflineSession } from '../../src/offline/entries'
import { OfflineProvider, useOffline, type OfflineState } from '../../src/offline/OfflineProvider'
import { TimerProvider, useTimer, type TimerState } from '../../src/time/TimerProvider'
import { faults, mark, network, requestsSince, serviceJson, service, signIn } from './support'

const seen = {} as { timer: TimerState; auth: AuthState; outbox: OfflineState }
const note = 'offline integration'

function UserOutbox({ children }: { children: ReactNode }) {
  const { user } = useAuth()
  return <OfflineProvider userId={user?.id ?? null}>{children}</OfflineProvider>
}

// The page as it starts: account, this user's outbox, the timer controller.
async function startPage() {
  function Probe() {
    seen.auth = useAuth()
    seen.outbox = useOffline()
    seen.timer = useTimer()
    return null
  }
  render(
    <AuthProvider>
      <UserOutbox>
        <TimerProvider>
          <Probe />
        </TimerProvider>
      </UserOutbox>
    </AuthProvider>,
  )
  await vi.waitFor(() => expect(seen.auth?.organization?.name).toBe('Northwind Studio'), { timeout: 15_000 })
  await vi.waitFor(() => expect(seen.outbox.session).not.toBeNull(), { timeout: 10_000 })
  await vi.waitFor(() => expect(seen.timer.changeToken).toBeGreaterThanOrEqual(1), { timeout: 15_000 })
}

// Quits the page: everything unmounts, the outbox's database is closed.
function quitPage() {
  cleanup()
  expect(activeOfflineSession()).toBeNull()
}

const waiting = () => seen.outbox.session?.engine.snapshot().waiting.length ?? 0

async function ourRows(): Promise<TimeEntry[]> {
  return serviceJson<TimeEntry[]>(`/rest/v1/time_entries?select=*&description=eq.${encodeURIComponent(note)}&order=started_at`)
}

let projectId: string
beforeAll(async () => {
  await signIn()
  const [project] = await serviceJson<{ id: string }[]>(`/rest/v1/projects?select=id&name=eq.Website%20redesign`)
  projectId = project.id
})

afterEach(async () => {
  network.down = false
  await faults(null)
  vi.useRealTimers()
  cleanup()
  await service(`/rest/v1/time_entries?description=eq.${encodeURIComponent(note)}`, { method: 'DELETE' })
})

afterAll(async () => {
  await supabase.auth.signOut()
})

it('start and stop without network, a restart, then the backend back: one entry with the pressed times', async () => {
  await startPage()
  network.down = true

  // The page's clocks stand still between presses (and move on together when
  // time passes), so each press's time by Tessary's clock is known exactly.
  vi.useFakeTimers({ toFake: ['Date', 'performance'], now: Date.now() })
  const pressedStart = Math.trunc(seen.timer.clock.now())
  await act(async () => void (await seen.timer.start(projectId, note)))
  expect(seen.timer.error).toBeNull()
  expect(Date.parse(seen.timer.timer!.started_at)).toBe(pressedStart)
  await vi.waitFor(() => expect(seen.outbox.snapshot).toMatchObject({ offline: true, waiting: [{ write: { kind: 'insert' } }] }))

  // The page restarts while the backend is still out of reach: the timer is back from storage.
  quitPage()
  await startPage()
  expect(seen.timer.timer).toMatchObject({ description: note, ended_at: null })
  expect(Date.parse(seen.timer.timer!.started_at)).toBe(pressedStart)

  // Forty seconds after the start (the restart took some of them) it is stopped, still offline.
  vi.advanceTimersByTime(pressedStart + 40_000 - seen.timer.clock.now())
  const pressedStop = Math.trunc(seen.timer.clock.now())
  expect(pressedStop).toBe(pressedStart + 40_000)
  await act(async () => void (await seen.timer.stop(seen.timer.timer!)))
  expect(seen.timer.timer).toBeNull()
  expect(waiting()).toBe(1)
  expect(await ourRows()).toEqual([])

  // The network comes back: the browser says so and the outbox replays at once.
  network.down = false
  act(() => void window.dispatchEvent(new Event('online')))
  await vi.waitFor(() => expect(waiting()).toBe(0), { timeout: 15_000 })
  const rows = await ourRows()
  expect(rows).toHaveLength(1)
  expect(Date.parse(rows[0].started_at)).toBe(pressedStart)
  expect(Date.parse(rows[0].ended_at!)).toBe(pressedStop)
  expect(seen.outbox.snapshot.conflicts).toEqual([])
})

it('a gateway failure (502) keeps the write waiting; the next attempt sends it once', async () => {
  await startPage()
  await faults({ rules: [{ method: 'POST', path: '/rest/v1/time_entries', status: 502, count: 1 }] })
  let started: TimeEntry | null = null
  await act(async () => {
    started = await seen.timer.start(projectId, note)
  })
  expect(started).not.toBeNull()
  expect(seen.timer.error).toBeNull()
  await vi.waitFor(() => expect(seen.outbox.snapshot.offline).toBe(true))
  act(() => seen.outbox.session!.engine.kick())
  await vi.waitFor(() => expect(waiting()).toBe(0), { timeout: 15_000 })
  const rows = await ourRows()
  expect(rows.map((r) => r.id)).toEqual([started!.id])
})

it('a frozen backend does not hold the screen: the start shows at once, and the insert it answers late is stored once', async () => {
  await startPage()
  // The insert is answered only after the page's request deadline has passed.
  await faults({ rules: [{ method: 'POST', path: '/rest/v1/time_entries', delayMs: requestTimeoutMs + 1_000, count: 1 }] })
  const m = mark()
  const pressed = Date.now()
  let started: TimeEntry | null = null
  await act(async () => {
    started = await seen.timer.start(projectId, note)
  })
  expect(Date.now() - pressed).toBeLessThan(3_000)
  expect(seen.timer.timer?.id).toBe(started!.id)
  await vi.waitFor(() => expect(waiting()).toBe(0), { timeout: requestTimeoutMs + 10_000, interval: 200 })
  // The held request is carried out on the backend too, once its delay is over.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, pressed + requestTimeoutMs + 1_500 - Date.now())))
  expect((await ourRows()).map((r) => r.id)).toEqual([started!.id])
  expect(seen.outbox.snapshot.conflicts).toEqual([])
  // Given up at the deadline and sent again: the second insert found the row the first made, or made it.
  expect(requestsSince(m, '/rest/v1/time_entries').filter((r) => r.method === 'POST')).toHaveLength(2)
}, 30_000)

it('an insert sent twice under the same id answers the same row and stores one', async () => {
  await startPage()
  const orgId = seen.auth.organization!.id
  const id = crypto.randomUUID()
  const fields = { id, project_id: projectId, description: note, started_at: '2025-12-08T09:00:00.000Z', ended_at: '2025-12-08T10:00:00.000Z' }
  const first = await insertEntryOnce(orgId, fields)
  const again = await insertEntryOnce(orgId, fields)
  expect(again).toMatchObject({ id, updated_at: first.updated_at })
  expect((await ourRows()).map((r) => r.id)).toEqual([id])
})

it('a stop made offline on an entry edited on the web meanwhile is held for the user, not applied', async () => {
  await startPage()
  await act(async () => void (await seen.timer.start(projectId, note)))
  const running = seen.timer.timer!
  await vi.waitFor(() => expect(waiting()).toBe(0))

  network.down = true
  vi.useFakeTimers({ toFake: ['Date', 'performance'], now: Date.now() })
  vi.advanceTimersByTime(60_000)
  await act(async () => void (await seen.timer.stop(seen.timer.timer!)))
  vi.useRealTimers()
  await service(`/rest/v1/time_entries?id=eq.${running.id}`, { method: 'PATCH', body: JSON.stringify({ description: `${note}` , paused_seconds: 5 }) })

  network.down = false
  act(() => void window.dispatchEvent(new Event('online')))
  await vi.waitFor(() => expect(seen.outbox.snapshot.conflicts).toHaveLength(1), { timeout: 15_000 })
  expect(seen.outbox.snapshot.conflicts[0]).toMatchObject({ kind: 'changed', entryId: running.id, entryName: 'Website redesign' })
  const [row] = await ourRows()
  expect(row).toMatchObject({ id: running.id, ended_at: null, paused_seconds: 5 })
  // The screen follows the backend again: the entry runs.
  await vi.waitFor(() => expect(seen.timer.timer?.id).toBe(running.id))
  await act(() => seen.outbox.session!.engine.keepTheirs(seen.outbox.snapshot.conflicts[0].id))
})
