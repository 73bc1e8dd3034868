import type { ReactNode } from 'react'
import { Wordmark } from './Wordmark'

// A bordered, rounded panel filling the popover with its content centred in one column.
export function CenteredCard({ children }: { children?: ReactNode }) {
  return (
    <div className="panel">
      <div className="flex flex-1 flex-col items-center justify-center gap-3 overflow-y-auto p-6 text-center">
        <Wordmark size="large" />
        {children}
      </div>
    </div>
  )
}
