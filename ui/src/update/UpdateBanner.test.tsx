import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { UpdateBanner } from './UpdateBanner'
import { logFailure, updateCheckIntervalMs } from './updates'

const hour = 3_600_000

type Answer = (args: unknown) => unknown

// A stand-in for the host's side of the bridge: each command answers through
// the given function (a thrown string is the host's rejection text).
function host(answers: Record<string, Answer>, hosted = true) {
  const invoke = vi.fn(async (cmd: string, args: unknown) => {
    const answer = answers[cmd]
    if (!answer) throw `Command ${cmd} not found`
    return answer(args)
  })
  window.__TESSARY_IPC__ = { hosted, invoke, dispatch: () => {}, listeners: {} }
  return invoke
}

function callsOf(invoke: ReturnType<typeof host>, cmd: string) {
  return invoke.mock.calls.filter(([name]) => name === cmd)
}

function after(ms: number, value: unknown) {
  return new Promise((resolve) => setTimeout(() => resolve(value), ms))
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms)
  })
}

const offered = { rid: 7, currentVersion: '1.1.0', version: '2.0.1', rawJson: { version: '2.0.1' } }

beforeEach(() => {
  vi.useFakeTimers()
})
afterEach(() => {
  vi.useRealTimers()
  delete window.__TESSARY_IPC__
})

describe('update loop', () => {
  it('with nothing offered checks at once and then every six hours from the start, showing nothing', async () => {
    // Each check takes an hour: the next one is still due six hours after the start.
    const invoke = host({ 'updater.check': () => after(hour, null) })
    render(<UpdateBanner onRestartFailure={() => {}} />)
    await advance(0)
    expect(invoke).toHaveBeenCalledWith('updater.check', {})
    expect(callsOf(invoke, 'updater.check')).toHaveLength(1)

    await advance(updateCheckIntervalMs - 1)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(1)
    await advance(1)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(2)
    await advance(updateCheckIntervalMs)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(3)

    await advance(hour)
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(['updater.check', 'updater.check', 'updater.check'])
    expect(screen.queryByRole('status')).toBeNull()
  })

  it('skips a check that falls due while the previous one is still running', async () => {
    const durations = [7 * hour, 0]
    const invoke = host({ 'updater.check': () => after(durations.shift() ?? 0, null) })
    render(<UpdateBanner onRestartFailure={() => {}} />)
    await advance(0)
    await advance(updateCheckIntervalMs)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(1)
    // The first check ends at seven hours; nothing queued runs then.
    await advance(hour)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(1)
    await advance(5 * hour)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(2)
  })

  it('installs an offered version, names it in the banner and checks no more', async () => {
    const invoke = host({
      'updater.check': () => offered,
      'updater.download_and_install': () => null,
      'process.restart': () => after(hour, null),
    })
    render(<UpdateBanner onRestartFailure={() => {}} />)
    await advance(0)
    expect(invoke).toHaveBeenCalledWith('updater.download_and_install', { rid: 7 })
    expect(screen.getByRole('status')).toHaveTextContent(/^Version 2\.0\.1 is ready\.Restart to update$/)

    await advance(4 * updateCheckIntervalMs)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(1)

    fireEvent.click(screen.getByRole('button', { name: 'Restart to update' }))
    expect(invoke).toHaveBeenLastCalledWith('process.restart', {})
  })

  const checkFails = 'Could not fetch a valid release JSON from the remote'
  const installFails = 'The signature verification failed'
  it.each([
    ['the check', checkFails, { 'updater.check': () => Promise.reject(checkFails) }],
    [
      'the install',
      installFails,
      { 'updater.check': () => offered, 'updater.download_and_install': () => Promise.reject(installFails) },
    ],
  ])('a failure of %s writes one error line, shows nothing and the loop goes on', async (_name, message, answers) => {
    const invoke = host({ ...answers, 'log.log': () => null })
    render(<UpdateBanner onRestartFailure={() => {}} />)
    await advance(0)
    expect(callsOf(invoke, 'log.log')).toEqual([['log.log', { level: 5, message: `Update check failed: ${message}` }]])
    expect(screen.queryByRole('status')).toBeNull()

    await advance(updateCheckIntervalMs)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(2)
    expect(callsOf(invoke, 'log.log')).toHaveLength(2)
  })

  it('outside the desktop host makes no call, writes no log line and shows no banner', async () => {
    const invoke = host({ 'updater.check': () => offered, 'updater.download_and_install': () => null }, false)
    render(<UpdateBanner onRestartFailure={() => {}} />)
    await advance(2 * updateCheckIntervalMs)
    await expect(logFailure('Update check failed', new Error('offline'))).resolves.toBeUndefined()
    expect(invoke).not.toHaveBeenCalled()
    expect(screen.queryByRole('status')).toBeNull()
  })

  it('once the frame goes away no check runs and a late result is dropped; a new frame starts afresh', async () => {
    let answer: unknown = after(hour, offered)
    const invoke = host({ 'updater.check': () => answer, 'updater.download_and_install': () => null })
    const first = render(<UpdateBanner onRestartFailure={() => {}} />)
    await advance(0)
    first.unmount()
    await advance(hour)
    await advance(2 * updateCheckIntervalMs)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(1)

    answer = null
    render(<UpdateBanner onRestartFailure={() => {}} />)
    await advance(0)
    expect(callsOf(invoke, 'updater.check')).toHaveLength(2)
    expect(screen.queryByRole('status')).toBeNull()
  })
})

describe('logFailure', () => {
  it.each([
    ['an Error by its message', new Error('offline'), 'Update check failed: offline'],
    [
      'a host text as it is',
      'Command updater.check not allowed by ACL',
      'Update check failed: Command updater.check not allowed by ACL',
    ],
    ['anything else as text', 404, 'Update check failed: 404'],
  ])('writes %s at error level', async (_name, failure, line) => {
    const invoke = host({ 'log.log': () => null })
    await logFailure('Update check failed', failure)
    expect(invoke).toHaveBeenCalledWith('log.log', { level: 5, message: line })
  })
})
