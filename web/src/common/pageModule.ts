// The module that every page of the main program loads before its own code. Importing it
// installs the console-error forwarding, starts opening the settings store and configures the
// API client, in that order.
import { installConsoleErrorForwarding } from './consoleForward';
import { openPageStore } from '../store/pageStore';
import { api_client } from '../api/apiClient';

installConsoleErrorForwarding();
openPageStore();
void api_client;

export { store } from '../store/pageStore';
export { api_client } from '../api/apiClient';
export { sts_uploader } from '../api/stsUploader';
export { usage_reporter, usage_record, UsageEventName } from '../report/usageReporter';
export { baseTheme, useSystemTheme } from './theme';
export { platformName, platformReady } from './platform';
export {
  API_BASE_URL,
  STATIC_BASE_URL,
  WEBSITE_URL,
  PRODUCT_SITE_URL,
  OTHER_PRODUCT_SITE_URL,
  COLLECTOR_BASE_URL,
} from './settings';
