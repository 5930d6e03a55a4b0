// The common page module comes first: console-error forwarding, settings store, API client.
import '../../common/pageModule';

import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { ScreenRecordingPage } from './ScreenRecordingPage';
import { wireOverlay } from './wiring';

wireOverlay();

mountPage(
  <PageRoot>
    <ScreenRecordingPage />
  </PageRoot>,
);
