import { fileURLToPath } from 'node:url';

// KELVO_PAGES_DIST points the tests at another build of the pages.
export const DIST_DIR = process.env.KELVO_PAGES_DIST ?? fileURLToPath(new URL('../../../dist', import.meta.url));
// The uninstall feedback tool's page, built on its own (npm run build:exit-survey).
export const EXIT_SURVEY_DIST =
  process.env.KELVO_EXIT_SURVEY_DIST ?? fileURLToPath(new URL('../../../../exit_survey/web/dist', import.meta.url));
export const BRIDGE_CORE = fileURLToPath(new URL('../../../../framework/js/bridge.js', import.meta.url));
export const BRIDGE_RELAY = fileURLToPath(new URL('../../../../framework/js/relay.js', import.meta.url));
export const CHROMIUM = process.env.KELVO_CHROMIUM ?? '/usr/bin/chromium';
