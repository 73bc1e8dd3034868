import 'fake-indexeddb/auto'
import '@testing-library/jest-dom/vitest'
import { cleanup, configure } from '@testing-library/react'
import { afterEach } from 'vitest'

// findBy… and waitFor give up after 1 s by default, which a loaded machine
// (the whole test run on two cores) can pass for an answer that is on its way.
// They still return as soon as what they wait for is there.
configure({ asyncUtilTimeout: 5000 })

afterEach(() => {
  cleanup()
})
