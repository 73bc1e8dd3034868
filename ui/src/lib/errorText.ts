// Two renderings of a failure, chosen by each screen: the bare message, or the
// error's text form ("Error: " + message for an Error object).

export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message
  if (typeof failure === 'string') return failure
  if (failure && typeof failure === 'object' && 'message' in failure && typeof failure.message === 'string') {
    return failure.message
  }
  return String(failure)
}

export function failureText(failure: unknown): string {
  return String(failure)
}
