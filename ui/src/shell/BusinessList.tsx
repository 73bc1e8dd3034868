import { useRef, useState, type KeyboardEvent } from 'react'
import type { Organization } from '../backend/types'
import { BusinessLogo } from '../components/BusinessLogo'
import { CheckIcon } from '../components/icons'

const steps: Record<string, number> = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }

/**
 * The user's businesses as one radio group. Arrow keys, Home and End only move
 * focus (a switch reloads the whole popover, so it must not happen on every
 * press); Space, Enter or a click switches to the focused business.
 */
export function BusinessList({
  organizations,
  activeId,
  onSwitch,
}: {
  organizations: Organization[]
  activeId: string | null
  onSwitch: (orgId: string) => void
}) {
  const rows = useRef<(HTMLButtonElement | null)[]>([])
  // The row holding focus while focus is in the list; outside it the tab stop is the active business.
  const [focused, setFocused] = useState<number | null>(null)
  const activeIndex = Math.max(0, organizations.findIndex((org) => org.id === activeId))
  const tabStop = focused !== null && focused < organizations.length ? focused : activeIndex

  const onKeyDown = (event: KeyboardEvent, index: number) => {
    const last = organizations.length - 1
    let next: number
    if (event.key in steps) next = (index + steps[event.key] + organizations.length) % organizations.length
    else if (event.key === 'Home') next = 0
    else if (event.key === 'End') next = last
    else return
    event.preventDefault()
    rows.current[next]?.focus()
  }

  return (
    <div
      role="radiogroup"
      aria-label="Active business"
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(null)
      }}
    >
      {organizations.map((org, index) => {
        const active = org.id === activeId
        return (
          <button
            key={org.id}
            ref={(node) => {
              rows.current[index] = node
            }}
            type="button"
            role="radio"
            aria-checked={active}
            tabIndex={index === tabStop ? 0 : -1}
            className="flex w-full items-center gap-3 px-4 py-2 text-left transition outline-none hover:bg-surface/60 focus-visible:bg-surface/60 focus-visible:outline-2 focus-visible:-outline-offset-2 focus-visible:outline-focus-ring"
            onFocus={() => setFocused(index)}
            onKeyDown={(event) => onKeyDown(event, index)}
            onClick={() => onSwitch(org.id)}
          >
            <BusinessLogo logoUrl={org.logo_url} />
            <span className="min-w-0 flex-1">
              <span className="block truncate text-sm text-text">{org.name}</span>
              {org.archived_at ? <span className="block text-xs text-muted">Closed</span> : null}
            </span>
            {active ? <CheckIcon size={16} className="shrink-0 text-accent" /> : null}
          </button>
        )
      })}
    </div>
  )
}
