import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Timings of the annotation editor in headless Chromium. Reports numbers; asserts none.
// Run from web/: npx vitest run --config bench/annotation/vitest.config.ts
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['bench/annotation/**/*.bench.test.ts'],
    environment: 'node',
    testTimeout: 180_000,
    hookTimeout: 120_000,
  },
});
