import { existsSync } from 'node:fs';
import { join } from 'node:path';

import { CHROMIUM, DIST_DIR } from './paths';

// Fails the run at once with what to do, instead of every test timing out.
export default function setup(): void {
  if (!existsSync(join(DIST_DIR, 'index.html'))) {
    throw new Error(`no built pages in ${DIST_DIR}: run "npm run build" first`);
  }
  if (!existsSync(CHROMIUM)) {
    throw new Error(`no Chromium at ${CHROMIUM}: apt-get install chromium, or set KELVO_CHROMIUM`);
  }
}
