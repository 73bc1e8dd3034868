/// <reference types="node" />
import { defineConfig } from 'vitest/config'

// End-to-end tests: Node drives Chromium against the built page and the stand-in, one file at a time.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ['**/*.test.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
