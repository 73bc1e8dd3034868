export function ErrorLine({ message, className = '' }: { message: string | null | undefined; className?: string }) {
  if (!message) return null
  return (
    <p role="alert" className={`text-xs text-danger ${className}`}>
      {message}
    </p>
  )
}
