import { defineConfig } from 'vitest/config'
import base from './vite.config.ts'

// Integration tests talk to a running local backend stand-in. The test layer
// starts its own instance on other ports and names them here; without those
// variables the profile's addresses are used (a `make backend` instance).
const baseSettings = JSON.parse((base.define as Record<string, string>).__PAGE_SETTINGS__) as Record<string, string>
const pageSettings = {
  ...baseSettings,
  backendProjectUrl: process.env.TESSARY_TEST_BACKEND_URL ?? baseSettings.backendProjectUrl,
  webAppBaseUrl: process.env.TESSARY_TEST_WEBAPP_URL ?? baseSettings.webAppBaseUrl,
}

export default defineConfig({
  ...base,
  define: { __PAGE_SETTINGS__: JSON.stringify(pageSettings) },
  test: {
    environment: 'jsdom',
    include: ['tests/integration/**/*.test.{ts,tsx}'],
    setupFiles: ['./src/testSetup.ts', './tests/integration/setup.ts'],
    // One shared backend: files run one after another.
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    restoreMocks: true,
  },
})
