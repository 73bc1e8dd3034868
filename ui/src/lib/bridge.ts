// The one module that talks to the desktop host. The host injects
// window.__TESSARY_IPC__ at document start; in a plain browser it is absent and
// every host call is skipped (and counts as success).

type HostListener = (payload: unknown) => void

interface HostIpc {
  hosted: boolean
  invoke(cmd: string, args?: unknown): Promise<unknown>
  dispatch(event: string, payload: unknown): void
  listeners: Record<string, HostListener[] | undefined>
}

declare global {
  interface Window {
    __TESSARY_IPC__?: HostIpc
  }
}

function hostIpc(): HostIpc | undefined {
  if (typeof window === 'undefined') return undefined
  const ipc = window.__TESSARY_IPC__
  return ipc && ipc.hosted === true ? ipc : undefined
}

/** True when the page runs inside the desktop host. */
export function insideDesktopShell(): boolean {
  return hostIpc() !== undefined
}

// The host rejects with a plain string; turn it into an Error carrying that text.
function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason
  return new Error(typeof reason === 'string' ? reason : String(reason))
}

/** Calls a host command or facility operation; resolves undefined outside the host. */
export async function invokeHost<T = unknown>(cmd: string, args?: unknown): Promise<T | undefined> {
  const ipc = hostIpc()
  if (!ipc) return undefined
  try {
    return (await ipc.invoke(cmd, args ?? {})) as T
  } catch (reason) {
    throw asError(reason)
  }
}

let nextHandlerId = 1

/**
 * Listens to a host event. The callback stays on the page (in the listener table
 * the host dispatches into); the host learns of it through event.listen so the
 * permission set governs it. Resolves to a function that removes the listener.
 */
export async function listenHost<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<() => void> {
  const ipc = hostIpc()
  if (!ipc) return () => {}
  const callback: HostListener = (payload) => handler(payload as T)
  const list = (ipc.listeners[event] ??= [])
  list.push(callback)
  const handlerId = nextHandlerId++
  let eventId: unknown
  try {
    eventId = await ipc.invoke('event.listen', { event, handler: handlerId })
  } catch (reason) {
    removeCallback(ipc, event, callback)
    throw asError(reason)
  }
  let removed = false
  return () => {
    if (removed) return
    removed = true
    removeCallback(ipc, event, callback)
    ipc.invoke('event.unlisten', { event, eventId }).catch(() => {})
  }
}

function removeCallback(ipc: HostIpc, event: string, callback: HostListener) {
  const list = ipc.listeners[event]
  if (!list) return
  const index = list.indexOf(callback)
  if (index >= 0) list.splice(index, 1)
}

/** Opens an address in the user's default browser (a new, detached window outside the host). */
export async function openExternal(url: string): Promise<void> {
  const ipc = hostIpc()
  if (!ipc) {
    window.open(url, '_blank', 'noopener,noreferrer')
    return
  }
  await invokeHost('opener.open_url', { url })
}

export type ContextMenuItem =
  | { text: string; enabled: boolean; action: () => void }
  | { separator: true }

/** Shows a native context menu at the pointer and runs the chosen item's action. */
export async function showContextMenu(items: ContextMenuItem[]): Promise<void> {
  const ipc = hostIpc()
  if (!ipc) return
  const actions = new Map<string, () => void>()
  const menuItems = items.map((item, index) => {
    if ('separator' in item) return { separator: true }
    const id = `item-${index}`
    actions.set(id, item.action)
    return { id, text: item.text, enabled: item.enabled }
  })
  const rid = await invokeHost<number>('menu.new', { items: menuItems })
  let chosen: unknown
  try {
    chosen = await invokeHost('menu.popup', { rid })
  } finally {
    invokeHost('resources.close', { rid }).catch(() => {})
  }
  if (typeof chosen === 'string') actions.get(chosen)?.()
}

export type HostLogLevel = 'trace' | 'debug' | 'info' | 'warn' | 'error'

// The host's log operation takes the level as a number, Trace 1 up to Error 5.
const hostLogLevelNumbers: Record<HostLogLevel, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 }

/** Writes a line to the host's log; nothing happens outside the host. */
export async function hostLog(level: HostLogLevel, message: string, location?: string): Promise<void> {
  if (!hostIpc()) return
  const args = { level: hostLogLevelNumbers[level], message }
  await invokeHost('log.log', location === undefined ? args : { ...args, location })
}
