// Which failures mean "Tessary could not be reached" (wait and send again) and
// which are answers (a refusal, a bad request) that end the operation.

/** How long a backend request may go unanswered before it counts as unreachable. */
export const requestTimeoutMs = 8_000

/** A request that got no usable answer: no network, refused or reset, timed out, or a gateway failure. */
export class UnreachableError extends Error {
  constructor(message: string) {
    super(message)
    this.name = 'UnreachableError'
  }
}

/**
 * The HTTP statuses (from the data client; 0 when no answer came) that say the
 * backend is out of reach rather than that it refused: gateways and proxies
 * answer 502/503/504, and the hosted service's edge 520–530.
 */
export function isUnreachableStatus(status: number | null | undefined): boolean {
  if (status === 0 || status === null || status === undefined) return true
  return status === 502 || status === 503 || status === 504 || (status >= 520 && status <= 530)
}

export function isUnreachable(failure: unknown): failure is UnreachableError {
  return failure instanceof UnreachableError
}

/** A fresh signal that aborts a request left unanswered for `requestTimeoutMs`. */
export function requestDeadline(): AbortSignal {
  return AbortSignal.timeout(requestTimeoutMs)
}
