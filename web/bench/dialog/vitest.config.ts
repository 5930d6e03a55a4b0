import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Streaming-render benchmark of the assistant dialog in headless Chromium over the built pages:
// it reports numbers and asserts none. Run from web/ after a build:
//   npx vitest run --config bench/dialog/vitest.config.ts
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['bench/dialog/**/*.bench.test.ts'],
    environment: 'node',
    globalSetup: ['tests/pages/support/globalSetup.ts'],
    testTimeout: 180_000,
    hookTimeout: 60_000,
  },
});
