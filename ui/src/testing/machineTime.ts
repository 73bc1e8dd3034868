// A machine's clocks against true time, for clock tests: the backend reads
// true time, the wall clock can be stepped, the monotonic clock stops while
// the machine sleeps.
import { BackendClock, type ClockReadings } from '../lib/clock'

export class MachineTime implements ClockReadings {
  /** True time (the backend's clock), ms since the epoch. */
  real: number
  private wallError: number
  private asleep = 0
  private readonly monoOrigin: number

  constructor(startIso: string, wallErrorMs = 0) {
    this.real = Date.parse(startIso)
    this.wallError = wallErrorMs
    this.monoOrigin = this.real - 5_000
  }

  wall = () => this.real + this.wallError
  mono = () => this.real - this.asleep - this.monoOrigin

  /** Time passes with the machine awake. */
  pass(ms: number): void {
    this.real += ms
  }

  /** The machine sleeps: true and wall time go on, the monotonic clock stands. */
  sleep(ms: number): void {
    this.real += ms
    this.asleep += ms
  }

  /** The wall clock is stepped by `ms` (negative: set back). */
  jump(ms: number): void {
    this.wallError += ms
  }

  /** A clock on these readings that starts out trusting the wall clock. */
  clock(): BackendClock {
    return new BackendClock(this)
  }

  /** The backend answers a write at once: its `updated_at` is true time now. */
  answer(clock: BackendClock): void {
    clock.observeWritten(this.real, this.mono(), this.mono())
  }
}
