// Focus around the entry editor: the day screen names the control that opened
// it, and the editor hands that name back when it closes, so keyboard users
// land where they were.
import { useEffect, useRef } from 'react'
import { useLocation } from 'react-router'

/** The router state carrying the opener: an entry's id, or "new" for the add button. */
export interface OpenerState {
  opener?: string
}

export const openerAttribute = 'data-opener'

export function openerOf(state: unknown): string | undefined {
  const opener = (state as OpenerState | null)?.opener
  return typeof opener === 'string' ? opener : undefined
}

/** Once `ready`, focuses the control named by the location's opener (once per arrival). */
export function useReturnedFocus(ready: boolean) {
  const location = useLocation()
  const handled = useRef<string | null>(null)
  const opener = openerOf(location.state)
  useEffect(() => {
    if (!ready || opener === undefined || handled.current === location.key) return
    const target = Array.from(document.querySelectorAll<HTMLElement>(`[${openerAttribute}]`)).find(
      (element) => element.getAttribute(openerAttribute) === opener,
    )
    if (!target) return
    handled.current = location.key
    target.focus()
  })
}
