// Tessary's clock, as this page knows it. The backend's clock is the one that
// counts: every instant the page stores is read from here. The backend's
// answers say what its clock read while they were under way; between them
// time is carried forward by the monotonic clock, so a step of this machine's
// wall clock (a hardware clock kept in local time, a time zone fixed by hand,
// an NTP correction after a sleep) moves neither what is shown nor what is
// stored.
//
// The monotonic clock stops while the machine sleeps, where the wall clock
// goes on. So a wall clock that moves ahead of the monotonic one is either a
// sleep or a jump, and only the backend (or the host's account of the time
// away) can say which: until then the difference is held, not counted.

export interface ClockReadings {
  /** This machine's wall clock, ms since the epoch. */
  wall(): number
  /** A clock that never steps: ms from an arbitrary origin, stopped while the machine sleeps. */
  mono(): number
}

export const systemReadings: ClockReadings = {
  wall: () => Date.now(),
  mono: () => performance.now(),
}

/** Moves of the wall clock against the monotonic one smaller than this are reading noise. */
export const driftToleranceMs = 500

/** From this offset on the frame tells the user that this machine's clock is off. */
export const notableOffsetMs = 60_000

interface Slept {
  /** When the time unseen by the monotonic clock was noticed (monotonic ms). */
  mono: number
  ms: number
}

export class BackendClock {
  // Backend time minus monotonic time: now() = mono() + k.
  private k: number
  // What the backend's answers allow for k since its clock last moved against ours.
  private low = -Infinity
  private high = Infinity
  // Wall minus monotonic time when last looked at: a change is a jump or a sleep.
  private wallRef: number
  private lastMono: number
  private lastWall: number
  // The wall clock's lead over the monotonic one not yet explained, and since when.
  private pending = 0
  private pendingSince = 0
  private slept: Slept[] = []
  private heardFrom = false
  private listeners = new Set<() => void>()
  private notifying = false

  constructor(
    private readonly readings: ClockReadings = systemReadings,
    /** The offset (backend minus wall) assumed until the backend is heard from. */
    initialOffsetMs = 0,
  ) {
    const [wall, mono] = [readings.wall(), readings.mono()]
    this.k = wall + initialOffsetMs - mono
    this.wallRef = wall - mono
    this.lastMono = mono
    this.lastWall = wall
  }

  /** The backend's time now, in ms since the epoch. */
  now(): number {
    return this.look() + this.k
  }

  /** The monotonic reading, for spans measured inside this page's life. */
  mono(): number {
    return this.look()
  }

  /** Backend time minus this machine's wall clock, now. */
  offsetMs(): number {
    this.look()
    // Against the wall clock's relation to the monotonic one as last noted,
    // not a fresh reading: a wall reading is cut to the millisecond, and the
    // offset would jitter by one.
    return this.k - this.wallRef
  }

  /** An instant read on this machine's wall clock (the host's), in backend time. */
  fromWall(wallMs: number): number {
    return wallMs + this.offsetMs()
  }

  /** A backend instant on this machine's wall clock (for the host's own title clock). */
  toWall(backendMs: number): number {
    return backendMs - this.offsetMs()
  }

  /** The backend has been heard from, and nothing this machine's clock did since is unexplained. */
  known(): boolean {
    this.look()
    return this.heardFrom && this.pending === 0
  }

  /** The wall clock's lead over the monotonic clock that is not explained yet (a sleep or a jump), ms. */
  unexplainedMs(): number {
    this.look()
    return this.pending
  }

  /**
   * Time that passed since the monotonic reading `since`: the monotonic span
   * plus what was found to have passed while the machine slept.
   */
  elapsedSince(since: number): number {
    const mono = this.look()
    return mono - since + this.slept.filter((s) => s.mono > since).reduce((sum, s) => sum + s.ms, 0)
  }

  /**
   * An answer of the backend: its clock read between `lowMs` and `highMs`
   * (a Date header, to the second) at some moment while the request was under
   * way, from `sentMono` to `answeredMono`.
   */
  observe(lowMs: number, highMs: number, sentMono: number, answeredMono: number): void {
    if (![lowMs, highMs, sentMono, answeredMono].every(Number.isFinite) || highMs < lowMs || answeredMono < sentMono) return
    this.look()
    const [low, high] = [lowMs - answeredMono, highMs - sentMono]
    if (Math.max(low, this.low) <= Math.min(high, this.high)) {
      this.low = Math.max(low, this.low)
      this.high = Math.min(high, this.high)
    } else {
      // Disagrees with everything heard before: the clocks moved against each
      // other (a sleep, a step of the backend's clock). Start over from this answer.
      this.low = low
      this.high = high
    }
    const k = Math.min(Math.max(this.k, this.low), this.high)
    const moved = k - this.k
    // The backend moved on while the monotonic clock stood still: a sleep, as far as the wall clock agrees.
    if (moved > 0 && this.pending > 0) this.slept.push({ mono: this.pendingSince, ms: Math.min(moved, this.pending) })
    this.pending = 0
    this.k = k
    this.heardFrom = true
    this.changed()
  }

  /** A timestamp the backend wrote while the request was under way (a row's `updated_at`). */
  observeWritten(atMs: number, sentMono: number, answeredMono: number): void {
    // Texts carry at most microseconds; the ms read from them is cut, not rounded.
    this.observe(atMs, atMs + 1, sentMono, answeredMono)
  }

  /**
   * Counts up to `maxMs` of the unexplained lead of the wall clock as time
   * that passed (a sleep the host measured, or one taken for granted while the
   * backend cannot be asked and no timer is being measured), when it was
   * noticed no longer than `noticedWithinMs` ago. Answers the ms counted.
   */
  countUnexplained(maxMs = Infinity, noticedWithinMs = Infinity): number {
    const mono = this.look()
    // A lead noticed before the span began is not what the span explains.
    if (mono - this.pendingSince > noticedWithinMs) return 0
    const counted = Math.min(this.pending, Math.max(0, maxMs))
    if (counted <= 0) return 0
    this.k += counted
    this.low += counted
    this.high += counted
    this.pending -= counted
    this.slept.push({ mono: this.pendingSince, ms: counted })
    this.changed()
    return counted
  }

  /** Calls back (outside the caller's stack) whenever the offset or what is known of it changes. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  // Reads both clocks and notes what the wall clock did since the last look.
  private look(): number {
    const [wall, mono] = [this.readings.wall(), this.readings.mono()]
    if (mono < this.lastMono) {
      // A monotonic reading never goes back; its origin changed (another
      // document's timeline). The offset to the wall clock is what carries over.
      const offset = this.lastMono + this.k - this.lastWall
      this.k = wall + offset - mono
      this.wallRef = wall - mono
      this.low = -Infinity
      this.high = Infinity
      this.slept = []
    }
    this.lastMono = mono
    this.lastWall = wall
    const drift = wall - mono - this.wallRef
    if (Math.abs(drift) > driftToleranceMs) {
      this.wallRef = wall - mono
      if (drift > 0 && this.pending === 0) this.pendingSince = mono
      // Set back: a jump, never a sleep; it takes back what a jump ahead added.
      this.pending = Math.max(0, this.pending + drift)
      this.changed()
    }
    return mono
  }

  private changed(): void {
    if (this.notifying) return
    this.notifying = true
    queueMicrotask(() => {
      this.notifying = false
      for (const listener of [...this.listeners]) listener()
    })
  }
}

// The offset last learned, as the first guess of the next start: a machine
// whose clock is off tends to stay so. The first answer corrects it.
const offsetStorageKey = 'tessary.clockOffset'

function rememberedOffset(): number {
  try {
    const value = Number(window.localStorage.getItem(offsetStorageKey))
    return Number.isFinite(value) ? value : 0
  } catch {
    return 0
  }
}

/** The page's one backend clock. */
export const backendClock = new BackendClock(systemReadings, rememberedOffset())

backendClock.subscribe(() => {
  if (!backendClock.known()) return
  try {
    window.localStorage.setItem(offsetStorageKey, String(Math.round(backendClock.offsetMs())))
  } catch {
    // Only a first guess for the next start.
  }
})

/** "1 h 02 min" or "5 min": a clock offset as the frame names it. */
export function offsetText(offsetMs: number): string {
  const minutes = Math.round(Math.abs(offsetMs) / 60_000)
  const hours = Math.floor(minutes / 60)
  return hours > 0 ? `${hours} h ${String(minutes % 60).padStart(2, '0')} min` : `${minutes} min`
}

/** The frame's line about this machine's clock, or null while it is close enough or not known. */
export function clockLine(clock: BackendClock): string | null {
  if (!clock.known()) return null
  const offset = clock.offsetMs()
  if (Math.abs(offset) < notableOffsetMs) return null
  const side = offset > 0 ? 'behind' : 'ahead'
  return `This computer's clock is ${offsetText(offset)} ${side}; times are saved by Tessary's clock.`
}
