import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Frame-time benchmark of the capture overlay in headless Chromium over the built pages: it
// reports numbers and asserts none. Run from web/ after a build:
//   npx vitest run --config bench/overlay/vitest.config.ts
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['bench/overlay/**/*.bench.test.ts'],
    environment: 'node',
    globalSetup: ['tests/pages/support/globalSetup.ts'],
    testTimeout: 180_000,
    hookTimeout: 60_000,
  },
});
