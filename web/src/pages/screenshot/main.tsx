// The common page module comes first: console-error forwarding, settings store, API client.
import '../../common/pageModule';

import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { ScreenshotPage } from './ScreenshotPage';
import { startScreenshotPage } from './wiring';

startScreenshotPage();

mountPage(
  <PageRoot>
    <ScreenshotPage />
  </PageRoot>,
);
