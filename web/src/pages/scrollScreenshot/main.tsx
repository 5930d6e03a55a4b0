// The common page module comes first: console-error forwarding, settings store, API client.
import '../../common/pageModule';

import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { ScrollScreenshotPage } from './ScrollScreenshotPage';
import { wireOverlay } from './wiring';

wireOverlay();

mountPage(
  <PageRoot>
    <ScrollScreenshotPage />
  </PageRoot>,
);
