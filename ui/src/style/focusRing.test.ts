import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'

// The keyboard focus mark must stand out from every surface it is drawn on,
// in both colour schemes (at least 3:1, as for any other meaningful graphic).
const css = readFileSync(resolve(__dirname, 'index.css'), 'utf8')

function colours(block: string): Record<string, string> {
  return Object.fromEntries([...block.matchAll(/--color-([a-z-]+):\s*(#[0-9a-f]{6})\s*;/gi)].map((m) => [m[1], m[2]]))
}

const light = colours(css.slice(css.indexOf('@theme'), css.indexOf('@media (prefers-color-scheme: dark)')))
const darkStart = css.indexOf('@media (prefers-color-scheme: dark)')
const dark = { ...light, ...colours(css.slice(darkStart, css.indexOf('@layer base', darkStart))) }

function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => {
    const c = parseInt(hex.slice(i, i + 2), 16) / 255
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4
  })
  return 0.2126 * r + 0.7152 * g + 0.0722 * b
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

describe('keyboard focus mark', () => {
  it.each([
    ['light', light],
    ['dark', dark],
  ])('in the %s scheme has at least 3:1 against the panel, surfaces and cards', (_scheme, scheme) => {
    expect(scheme['focus-ring']).toMatch(/^#/)
    for (const surface of ['bg', 'surface', 'card', 'accent-soft']) {
      expect(contrast(scheme['focus-ring'], scheme[surface]), surface).toBeGreaterThanOrEqual(3)
    }
  })

  it('is drawn only for keyboard focus', () => {
    const rule = css.slice(css.indexOf('@utility focus-ring'))
    expect(rule).toMatch(/&:focus-visible\s*{\s*outline:\s*2px solid var\(--color-focus-ring\)/)
  })
})
