/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'
import tailwindcss from '@tailwindcss/vite'

// The build profile (config/<profile>.json) is the one source of the page's
// settings; scripts/build passes its absolute path in TESSARY_PROFILE.
// Tests run in one fixed time zone with a daylight-saving change (and one
// locale), so day arithmetic and local date texts are the same on every machine.
if (process.env.VITEST) {
  process.env.TZ = 'Europe/Berlin'
  process.env.LC_ALL = 'en_US.UTF-8'
  process.env.LANG = 'en_US.UTF-8'
}

const profilePath = process.env.TESSARY_PROFILE ?? resolve(import.meta.dirname, '../config/local.json')
const profile = JSON.parse(readFileSync(profilePath, 'utf8')) as Record<string, unknown>

function setting(name: string): string {
  const value = profile[name]
  if (typeof value !== 'string' || value === '') {
    throw new Error(`profile ${profilePath} lacks the setting ${name}`)
  }
  return value
}

const pageSettings = {
  backendProjectUrl: setting('backendProjectUrl'),
  backendPublishableKey: setting('backendPublishableKey'),
  webAppBaseUrl: setting('webAppBaseUrl').replace(/\/+$/, ''),
  makerSiteUrl: setting('makerSiteUrl'),
  appIdentifier: setting('appIdentifier'),
  version: setting('version'),
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    __PAGE_SETTINGS__: JSON.stringify(pageSettings),
  },
  // The host serves exactly the built files; nothing may come from a public folder.
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // Every asset stays a file of its own: the content-security policy allows no
    // data: fonts and the page has no inline scripts or styles.
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // The page is one bundle by design (the host serves a fixed set of files).
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/testSetup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
  },
})
