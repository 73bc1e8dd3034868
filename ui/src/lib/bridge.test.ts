import { afterEach, describe, expect, it, vi } from 'vitest'
import { hostLog, insideDesktopShell, invokeHost, openExternal, showContextMenu } from './bridge'

function host(answer: (cmd: string, args: unknown) => unknown) {
  const invoke = vi.fn(async (cmd: string, args: unknown) => answer(cmd, args))
  window.__TESSARY_IPC__ = { hosted: true, invoke, dispatch: () => {}, listeners: {} }
  return invoke
}
afterEach(() => {
  delete window.__TESSARY_IPC__
})

describe('outside the host', () => {
  it('skips every call and counts it as success', async () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null)
    expect(insideDesktopShell()).toBe(false)
    await expect(invokeHost('set_tray_timer', { timer: null })).resolves.toBeUndefined()
    await expect(hostLog('error', 'update check failed')).resolves.toBeUndefined()
    const action = vi.fn()
    await showContextMenu([{ text: 'Delete', enabled: true, action }])
    expect(action).not.toHaveBeenCalled()
    await openExternal('https://example.test/time')
    expect(open).toHaveBeenCalledWith('https://example.test/time', '_blank', 'noopener,noreferrer')
  })

  it('a bridge object that is not marked hosted does not count as the host', () => {
    window.__TESSARY_IPC__ = { hosted: false, invoke: vi.fn(), dispatch: () => {}, listeners: {} } as never
    expect(insideDesktopShell()).toBe(false)
  })
})

describe('inside the host', () => {
  it('passes calls through and rejects with the host’s error text', async () => {
    const invoke = host((cmd) => {
      if (cmd === 'quit_app') throw 'Command quit_app not allowed by ACL'
      return { ok: cmd }
    })
    expect(insideDesktopShell()).toBe(true)
    await expect(invokeHost('app.version')).resolves.toEqual({ ok: 'app.version' })
    await expect(invokeHost('quit_app')).rejects.toThrow(/^Command quit_app not allowed by ACL$/)
    await hostLog('warn', 'placement failed', 'shell')
    expect(invoke).toHaveBeenCalledWith('log.log', { level: 4, message: 'placement failed', location: 'shell' })
  })

  it('openExternal goes through the opener and fails with its text', async () => {
    const open = vi.spyOn(window, 'open')
    const invoke = host(() => {
      throw 'no handler for https'
    })
    await expect(openExternal('https://example.test/')).rejects.toThrow('no handler for https')
    expect(invoke).toHaveBeenCalledWith('opener.open_url', { url: 'https://example.test/' })
    expect(open).not.toHaveBeenCalled()
  })

  it.each([
    ['the chosen item runs its action', 'item-2', [false, true]],
    ['a dismissed menu runs nothing', null, [false, false]],
  ])('context menu: %s', async (_name, chosen, ran) => {
    const invoke = host((cmd) => (cmd === 'menu.new' ? 41 : cmd === 'menu.popup' ? chosen : null))
    const edit = vi.fn()
    const remove = vi.fn()
    await showContextMenu([
      { text: 'Edit', enabled: false, action: edit },
      { separator: true },
      { text: 'Delete', enabled: true, action: remove },
    ])
    expect(invoke).toHaveBeenCalledWith('menu.new', {
      items: [
        { id: 'item-0', text: 'Edit', enabled: false },
        { separator: true },
        { id: 'item-2', text: 'Delete', enabled: true },
      ],
    })
    expect(invoke).toHaveBeenCalledWith('menu.popup', { rid: 41 })
    expect(invoke).toHaveBeenCalledWith('resources.close', { rid: 41 })
    expect([edit.mock.calls.length > 0, remove.mock.calls.length > 0]).toEqual(ran)
  })
})
