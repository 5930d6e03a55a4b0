import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Files run one after another unless KELVO_PAGE_JOBS allows more at a time: each file has a
// browser of its own, and the test command runs these beside the end-to-end tests, so it sets
// the number from the cores it has.
const jobs = Math.max(1, Math.floor(Number(process.env.KELVO_PAGE_JOBS ?? '1')) || 1);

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
    fileParallelism: jobs > 1,
    maxWorkers: jobs,
    minWorkers: 1,
  },
});
