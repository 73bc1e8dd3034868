import { describe, expect, it } from 'vitest'
import { MachineTime } from '../testing/machineTime'
import { BackendClock, clockLine, offsetText } from './clock'

const minute = 60_000
const hour = 60 * minute

describe('a 40-minute span measured across a step of the wall clock', () => {
  it.each([
    ['set back an hour', -hour],
    ['set ahead three hours', 3 * hour],
    ['set ahead 10 s', 10_000],
    ['set back 15 s', -15_000],
  ])('%s: the backend time moves by exactly the 40 minutes', (_name, step) => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z')
    const clock = machine.clock()
    machine.answer(clock)
    const start = clock.now()
    const since = clock.mono()
    machine.pass(10 * minute)
    machine.jump(step)
    machine.pass(30 * minute)
    expect(clock.now() - start).toBe(40 * minute)
    expect(clock.now()).toBe(machine.real)
    expect(clock.elapsedSince(since)).toBe(40 * minute)
    // A step back is never a sleep; a step ahead stays unexplained until the backend answers.
    expect(clock.unexplainedMs()).toBe(Math.max(0, step))
    machine.answer(clock)
    expect(clock.unexplainedMs()).toBe(0)
    expect(clock.now()).toBe(machine.real)
    expect(clock.elapsedSince(since)).toBe(40 * minute)
    expect(clock.offsetMs()).toBe(-step)
  })
})

describe('a sleep', () => {
  it('is counted once the backend answers after it, and only for spans that began before it', () => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z')
    const clock = machine.clock()
    const before = clock.mono()
    machine.pass(10 * minute)
    machine.sleep(2 * hour)
    machine.pass(minute)
    expect(clock.now()).toBe(machine.real - 2 * hour)
    const after = clock.mono()
    machine.answer(clock)
    expect(clock.now()).toBe(machine.real)
    expect(clock.elapsedSince(before)).toBe(2 * hour + 11 * minute)
    expect(clock.elapsedSince(after)).toBe(0)
    expect(clock.offsetMs()).toBe(0)
  })

  it('measured by the host is counted without the backend, up to its length', () => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z')
    const clock = machine.clock()
    const before = clock.mono()
    machine.pass(minute)
    machine.sleep(2 * hour)
    expect(clock.unexplainedMs()).toBe(2 * hour)
    expect(clock.countUnexplained(90 * minute)).toBe(90 * minute)
    expect(clock.elapsedSince(before)).toBe(91 * minute)
    expect(clock.countUnexplained()).toBe(30 * minute)
    expect(clock.now()).toBe(machine.real)
    expect(clock.unexplainedMs()).toBe(0)
  })

  it('a span that ended after a jump long noticed does not explain it', () => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z')
    const clock = machine.clock()
    machine.jump(2 * hour)
    expect(clock.unexplainedMs()).toBe(2 * hour)
    machine.pass(30 * minute)
    expect(clock.countUnexplained(10 * minute, 10 * minute)).toBe(0)
    expect(clock.now()).toBe(machine.real)
  })
})

describe('learning the offset', () => {
  it('from Date headers: each answer narrows what the seconds allow, and the estimate moves no further than they require', () => {
    // This machine is 1 h 02 min 00.4 s behind.
    const machine = new MachineTime('2025-12-08T09:00:00.000Z', -(62 * minute + 400))
    const clock = machine.clock()
    const dateAnswer = (travelMs: number) => {
      const sent = clock.mono()
      machine.pass(travelMs / 2)
      const second = Math.floor(machine.real / 1000) * 1000
      machine.pass(travelMs / 2)
      clock.observe(second, second + 1000, sent, clock.mono())
    }
    dateAnswer(40)
    expect(Math.abs(clock.now() - machine.real)).toBeLessThan(1000)
    for (const gap of [300, 250, 170, 90, 410, 333]) {
      machine.pass(gap)
      dateAnswer(20)
    }
    expect(Math.abs(clock.now() - machine.real)).toBeLessThanOrEqual(120)
    expect(clockLine(clock)).toBe("This computer's clock is 1 h 02 min behind; times are saved by Tessary's clock.")
  })

  it('an answer that went slowly allows much and moves little', () => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z')
    const clock = machine.clock()
    machine.answer(clock)
    const sent = clock.mono()
    machine.pass(5_000)
    clock.observe(machine.real - 4_000, machine.real - 3_000, sent, clock.mono())
    expect(clock.now()).toBe(machine.real)
  })

  it('a start with the remembered offset keeps it until an answer says otherwise', () => {
    const machine = new MachineTime('2025-12-08T09:00:00.000Z', 3 * hour)
    const clock = new BackendClock(machine, -3 * hour)
    expect(clock.now()).toBe(machine.real)
    expect(clock.known()).toBe(false)
    expect(clockLine(clock)).toBeNull()
    machine.answer(clock)
    expect(clockLine(clock)).toBe("This computer's clock is 3 h 00 min ahead; times are saved by Tessary's clock.")
  })

  it('a monotonic clock that goes back started over: the offset to the wall clock carries over', () => {
    let [wall, mono] = [Date.parse('2025-12-08T09:00:00.000Z'), 50_000]
    const clock = new BackendClock({ wall: () => wall, mono: () => mono }, 2_000)
    mono = 10
    wall += 1_000
    expect(clock.now()).toBe(wall + 2_000)
  })
})

it.each([
  [0, '0 min'],
  [29_999, '0 min'],
  [61 * minute + 29_999, '1 h 01 min'],
  [-(5 * minute), '5 min'],
  [26 * hour + 3 * minute, '26 h 03 min'],
])('offsetText(%i) = %s', (ms, text) => {
  expect(offsetText(ms)).toBe(text)
})

it('the frame line waits for the backend and stays away under a minute', () => {
  const machine = new MachineTime('2025-12-08T09:00:00.000Z', -59_000)
  const clock = machine.clock()
  expect(clockLine(clock)).toBeNull()
  machine.answer(clock)
  expect(clockLine(clock)).toBeNull()
  machine.jump(-2_000)
  expect(clockLine(clock)).toBe("This computer's clock is 1 min behind; times are saved by Tessary's clock.")
})
