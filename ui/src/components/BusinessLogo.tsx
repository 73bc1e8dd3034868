import { BuildingIcon } from './icons'

export function BusinessLogo({ logoUrl }: { logoUrl: string | null | undefined }) {
  return (
    <span className="flex size-6 shrink-0 items-center justify-center overflow-hidden rounded-md border border-line bg-surface text-muted">
      {logoUrl ? <img src={logoUrl} alt="" className="size-full object-contain" /> : <BuildingIcon size={14} />}
    </span>
  )
}
