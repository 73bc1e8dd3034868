import type { KeyboardEvent, ReactNode } from 'react'

// A question over the popover's content, at its foot: the text, then the
// answers stacked full width.
export function PromptSheet({
  label,
  text,
  onKeyDown,
  children,
}: {
  label: string
  text: string
  onKeyDown?: (event: KeyboardEvent) => void
  children: ReactNode
}) {
  return (
    <div className="absolute inset-0 z-20 flex items-end bg-text/20 p-3" role="presentation">
      <section
        role="alertdialog"
        aria-label={label}
        className="w-full rounded-2xl border border-line bg-bg p-4 shadow-pop"
        onKeyDown={onKeyDown}
      >
        <p className="text-sm text-text">{text}</p>
        <div className="mt-3 flex flex-col gap-2">{children}</div>
      </section>
    </div>
  )
}
