export interface WordmarkProps {
  size?: 'large' | 'small'
  className?: string
}

// "Tess" in the text colour, "ary" in the accent colour.
export function Wordmark({ size = 'large', className = '' }: WordmarkProps) {
  const scale = size === 'large' ? 'text-2xl' : 'text-lg'
  return (
    <span className={`font-display font-black tracking-tight select-none ${scale} ${className}`}>
      <span className="text-text">Tess</span>
      <span className="text-accent">ary</span>
    </span>
  )
}
