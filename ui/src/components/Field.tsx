import type { ReactNode, SelectHTMLAttributes } from 'react'
import { SelectorIcon } from './icons'

export interface FieldProps {
  label: string
  hint?: ReactNode
  children: ReactNode
  className?: string
}

// A label wrapping its control, with an optional hint at the far right of the label line.
export function Field({ label, hint, children, className = '' }: FieldProps) {
  return (
    <label className={`flex flex-col gap-1.5 ${className}`}>
      <span className="flex items-baseline justify-between gap-2">
        <span className="text-sm font-medium text-text">{label}</span>
        {hint ? <span className="text-xs text-muted">{hint}</span> : null}
      </span>
      {children}
    </label>
  )
}

// The drop-down list of the text field family, with our own selector icon in place of the platform arrow.
export function SelectField({ className = '', children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <span className="relative block">
      <select className={`text-field ${className}`} {...rest}>
        {children}
      </select>
      <SelectorIcon size={16} className="pointer-events-none absolute top-1/2 right-3 -translate-y-1/2 text-muted" />
    </span>
  )
}
