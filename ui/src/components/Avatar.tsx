// Tile colours for avatars without a picture; the index comes from avatarTone.
export const avatarToneClasses = [
  'bg-accent/12 text-accent-dark',
  'bg-amber-500/12 text-amber-700 dark:text-amber-300',
  'bg-sky-500/12 text-sky-700 dark:text-sky-300',
  'bg-rose-500/12 text-rose-700 dark:text-rose-300',
  'bg-violet-500/12 text-violet-700 dark:text-violet-300',
  'bg-teal-500/12 text-teal-700 dark:text-teal-300',
] as const

// A 31-multiplier hash over the UTF-16 code units of the name exactly as given,
// kept to an unsigned 32-bit value, picks one of the six tones.
export function avatarHash(name: string): number {
  let t = 0
  for (let i = 0; i < name.length; i++) {
    t = (Math.imul(t, 31) + name.charCodeAt(i)) >>> 0
  }
  return t
}

export function avatarTone(name: string): number {
  return avatarHash(name) % avatarToneClasses.length
}

export function avatarLetter(name: string): string {
  const trimmed = name.trim()
  if (trimmed === '') return '?'
  // The first character, not the first code unit, so a surrogate pair stays whole.
  const first = String.fromCodePoint(trimmed.codePointAt(0)!)
  return first.toUpperCase()
}

export interface AvatarProps {
  name: string
  src?: string | null
  size: number
  className?: string
}

export function Avatar({ name, src, size, className = '' }: AvatarProps) {
  const box = `shrink-0 rounded-xl ${className}`
  if (src) {
    return <img src={src} alt={name} width={size} height={size} className={`${box} object-cover`} />
  }
  return (
    <span
      role="img"
      aria-label={name}
      data-tone={avatarTone(name)}
      className={`${box} inline-flex items-center justify-center text-xs font-bold ${avatarToneClasses[avatarTone(name)]}`}
      style={{ width: size, height: size }}
    >
      {avatarLetter(name)}
    </span>
  )
}
