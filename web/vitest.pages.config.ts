import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Page tests drive the built pages (dist/) in headless Chromium; they do not go through Vite.
export default defineConfig({
  root: fileURLToPath(new URL('.', import.meta.url)),
  test: {
    include: ['tests/pages/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/pages/support/globalSetup.ts'],
    // The browser and the program's fakes share the machine with whatever else runs; a poll
    // returns as soon as its condition holds, so a long limit only slows a failing test.
    testTimeout: 90_000,
    hookTimeout: 90_000,
    expect: { poll: { timeout: 10_000 } },
    // One browser per file; files run one after another so that a 2-core machine is not swamped.
    fileParallelism: false,
  },
});
