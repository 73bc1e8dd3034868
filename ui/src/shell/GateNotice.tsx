import type { ReactNode } from 'react'
import { useAuth } from '../account/AuthProvider'
import { ErrorLine } from './ErrorLine'

// The explanatory screen a gate shows in place of the route's screen.
export function GateNotice({
  icon,
  heading,
  text,
  error,
  action,
}: {
  icon: ReactNode
  heading: string
  text: string
  error: string | null
  action: ReactNode
}) {
  const { organizations } = useAuth()
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-3 overflow-y-auto p-6 text-center">
      <span className="flex size-11 items-center justify-center rounded-xl bg-accent/10 text-accent">{icon}</span>
      <h1 className="text-base font-semibold text-text">{heading}</h1>
      <p className="text-sm text-muted">{text}</p>
      <ErrorLine message={error} />
      {action}
      {organizations.length > 1 ? (
        <p className="text-xs text-muted">Or switch to another business from your avatar.</p>
      ) : null}
    </div>
  )
}
