import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { MemoryRouter } from 'react-router'
import { afterEach, beforeAll, expect, it, vi } from 'vitest'
import { AuthProvider, useAuth, type AuthState } from '../../src/account/AuthProvider'
import { AwayPrompt } from '../../src/away/AwayPrompt'
import type { TimeEntry } from '../../src/backend/types'
import { TimerProvider, useTimer, type TimerState } from '../../src/time/TimerProvider'
import { serviceJson, service, signIn } from './support'

// The away prompt's three answers, given in the popover or from the desktop
// notification, carried out by the real controller against the stand-in.
const seen = {} as { timer: TimerState; auth: AuthState }
const calls: { cmd: string; args: unknown }[] = []
const created: string[] = []
const minute = 60_000

function fakeHost() {
  const ipc = {
    hosted: true,
    listeners: {} as Record<string, ((payload: unknown) => void)[] | undefined>,
    invoke: async (cmd: string, args: unknown) => {
      calls.push({ cmd, args })
      return cmd === 'event.listen' ? calls.length : null
    },
    dispatch: (event: string, payload: unknown) => ipc.listeners[event]?.slice().forEach((listener) => listener(payload)),
  }
  window.__TESSARY_IPC__ = ipc
  return ipc
}

async function mount() {
  function Probe() {
    seen.auth = useAuth()
    seen.timer = useTimer()
    return null
  }
  const host = fakeHost()
  render(
    <MemoryRouter>
      <AuthProvider>
        <TimerProvider>
          <Probe />
          <AwayPrompt />
        </TimerProvider>
      </AuthProvider>
    </MemoryRouter>,
  )
  await vi.waitFor(() => expect(seen.auth.organization?.name).toBe('Northwind Studio'), { timeout: 10_000 })
  await vi.waitFor(() => expect(host.listeners['away://span']).toHaveLength(1), { timeout: 5_000 })
  return host
}

// A running entry that started an hour ago with 60 s of earlier pauses.
async function runningEntry(startedAgoMs = 60 * minute): Promise<TimeEntry> {
  const projects = await serviceJson<{ id: string }[]>(`/rest/v1/projects?select=id&org_id=eq.${seen.auth.organization!.id}&limit=1`)
  const [entry] = await serviceJson<TimeEntry[]>('/rest/v1/time_entries', {
    method: 'POST',
    body: JSON.stringify({
      org_id: seen.auth.organization!.id,
      project_id: projects[0].id,
      description: 'away test',
      started_at: new Date(Date.now() - startedAgoMs).toISOString(),
      paused_seconds: 60,
      billable: true,
    }),
  })
  created.push(entry.id)
  await act(async () => {
    window.dispatchEvent(new Event('focus'))
  })
  await vi.waitFor(() => expect(seen.timer.timer?.id).toBe(entry.id), { timeout: 10_000 })
  return entry
}

async function stored(id: string): Promise<TimeEntry | undefined> {
  const rows = await serviceJson<TimeEntry[]>(`/rest/v1/time_entries?select=*&id=eq.${id}`)
  return rows[0]
}

function span(id: number, startAgoMs: number, endAgoMs: number) {
  const now = Date.now()
  return { id, startMs: now - startAgoMs, endMs: now - endAgoMs }
}

beforeAll(async () => {
  await signIn()
})

afterEach(async () => {
  for (const id of created.splice(0)) await service(`/rest/v1/time_entries?id=eq.${id}`, { method: 'DELETE' })
  calls.length = 0
  delete window.__TESSARY_IPC__
})

it('Keep changes nothing; Discard idle time adds the span to paused_seconds and keeps it running', async () => {
  const host = await mount()
  const entry = await runningEntry()
  act(() => host.dispatch('away://span', span(1, 45 * minute, 3 * minute)))
  expect(await screen.findByRole('alertdialog')).toHaveTextContent(/^You were away from \d+:\d\d to \d+:\d\d \(42 min\)\./)
  expect(calls.map((c) => c.cmd)).toEqual(expect.arrayContaining(['show_popover', 'show_notification']))
  const notification = calls.find((c) => c.cmd === 'show_notification')!.args as { id: string; actions: { label: string }[] }
  expect(notification.actions.map((a) => a.label)).toEqual(['Keep', 'Discard idle time', expect.stringMatching(/^Stop at \d+:\d\d$/)])

  await userEvent.click(screen.getByRole('button', { name: 'Keep' }))
  expect(screen.queryByRole('alertdialog')).toBeNull()
  expect(calls).toContainEqual({ cmd: 'withdraw_notification', args: { id: notification.id } })
  expect(await stored(entry.id)).toMatchObject({ paused_seconds: 60, ended_at: null })

  act(() => host.dispatch('away://span', span(2, 45 * minute, 3 * minute)))
  await userEvent.click(await screen.findByRole('button', { name: 'Discard idle time' }))
  await vi.waitFor(async () => expect(await stored(entry.id)).toMatchObject({ paused_seconds: 60 + 42 * 60, ended_at: null }))
  await vi.waitFor(() => expect(seen.timer.timer?.paused_seconds).toBe(60 + 42 * 60))
  expect(seen.timer.error).toBeNull()
})

it('Stop at the start ends the entry at the span start, and a short remainder is discarded', async () => {
  const host = await mount()
  const entry = await runningEntry()
  const away = span(1, 45 * minute, 3 * minute)
  act(() => host.dispatch('away://span', away))
  await userEvent.click(await screen.findByRole('button', { name: /^Stop at / }))
  await vi.waitFor(async () => expect((await stored(entry.id))?.ended_at).not.toBeNull())
  const row = (await stored(entry.id))!
  expect(Date.parse(row.ended_at!)).toBe(away.startMs)
  expect(row.paused_seconds).toBe(60)
  expect(seen.timer.timer).toBeNull()

  // 20 s of work before going away: nothing worth keeping.
  const short = await runningEntry(20_000 + 10 * minute)
  await service(`/rest/v1/time_entries?id=eq.${short.id}`, { method: 'PATCH', body: JSON.stringify({ paused_seconds: 0 }) })
  act(() => host.dispatch('away://span', span(2, 10 * minute, 0)))
  await userEvent.click(await screen.findByRole('button', { name: /^Stop at / }))
  await vi.waitFor(async () => expect(await stored(short.id)).toBeUndefined())
})

it('the notification and the popover prompt never both act', async () => {
  const host = await mount()
  const entry = await runningEntry()
  // Answered from the notification: the prompt goes, and a second action of it cannot act.
  act(() => host.dispatch('away://span', span(7, 20 * minute, 0)))
  await screen.findByRole('button', { name: 'Discard idle time' })
  act(() => {
    host.dispatch('notification://action', { id: 'away-7', action: 'discard' })
    host.dispatch('notification://action', { id: 'away-7', action: 'stop' })
  })
  expect(screen.queryByRole('alertdialog')).toBeNull()
  await vi.waitFor(async () => expect((await stored(entry.id))?.paused_seconds).toBe(60 + 20 * 60))
  // Answered in the popover: the notification is withdrawn and its late action is ignored.
  act(() => host.dispatch('away://span', span(8, 10 * minute, 0)))
  await userEvent.click(await screen.findByRole('button', { name: 'Keep' }))
  expect(calls).toContainEqual({ cmd: 'withdraw_notification', args: { id: 'away-8' } })
  act(() => host.dispatch('notification://action', { id: 'away-8', action: 'discard' }))
  act(() => host.dispatch('notification://action', { id: 'away-7', action: 'discard' }))
  await new Promise((resolve) => setTimeout(resolve, 1000))
  expect((await stored(entry.id))?.paused_seconds).toBe(60 + 20 * 60)
  expect(seen.timer.error).toBeNull()
})
