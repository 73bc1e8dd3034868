import type { ButtonHTMLAttributes } from 'react'

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger'
export type ButtonSize = 'sm' | 'md' | 'icon' | 'icon-sm' | 'fab'

const base =
  'inline-flex shrink-0 items-center justify-center font-medium transition ' +
  'focus-ring ' +
  'disabled:pointer-events-none disabled:opacity-50'

const variants: Record<ButtonVariant, string> = {
  primary: 'bg-accent text-accent-fg hover:bg-accent-dark active:translate-y-px',
  secondary: 'border border-line bg-card text-text hover:border-line-strong hover:bg-surface active:translate-y-px',
  ghost: 'bg-transparent text-muted hover:bg-surface hover:text-text',
  danger:
    'border border-danger-line bg-danger-soft text-danger hover:border-danger/40 hover:bg-danger/10 active:translate-y-px',
}

const sizes: Record<ButtonSize, string> = {
  sm: 'gap-1.5 rounded-xl px-2.5 py-1.5 text-xs',
  md: 'gap-2 rounded-xl px-4 py-2 text-sm',
  icon: 'size-9 rounded-xl',
  'icon-sm': 'size-7 rounded-xl',
  fab: 'size-12 rounded-full',
}

const shadows: Record<ButtonVariant, string> = {
  primary: 'shadow-sm',
  secondary: 'shadow-xs',
  ghost: '',
  danger: '',
}

export function buttonClasses(variant: ButtonVariant = 'primary', size: ButtonSize = 'md', extra = ''): string {
  // The floating button's pop shadow replaces whatever shadow the variant brings.
  const shadow = size === 'fab' ? 'shadow-pop' : shadows[variant]
  return [base, variants[variant], shadow, sizes[size], extra].filter(Boolean).join(' ')
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant
  size?: ButtonSize
}

export function Button({ variant = 'primary', size = 'md', className = '', type = 'button', ...rest }: ButtonProps) {
  // A plain button unless a form explicitly makes it its submit button.
  return <button type={type} className={buttonClasses(variant, size, className)} {...rest} />
}
