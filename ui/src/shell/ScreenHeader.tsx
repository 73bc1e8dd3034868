import type { ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { Button } from '../components/Button'
import { ArrowLeftIcon } from '../components/icons'

// The header of the frame's inner screens: a back button that goes one step back, the title, and an optional end slot.
export function ScreenHeader({ title, end }: { title: string; end?: ReactNode }) {
  const navigate = useNavigate()
  return (
    <div className="flex items-center gap-2 border-b border-line px-3 py-2.5">
      <Button variant="ghost" size="icon-sm" aria-label="Back" onClick={() => navigate(-1)}>
        <ArrowLeftIcon size={16} />
      </Button>
      <h1 className="min-w-0 flex-1 truncate text-sm font-semibold text-text">{title}</h1>
      {end}
    </div>
  )
}
