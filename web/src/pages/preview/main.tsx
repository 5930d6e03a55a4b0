// The common page module comes first: console-error forwarding, settings store, API client.
import '../../common/pageModule';

import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { installKeys } from './actions';
import { installPreview } from './controller';
import { PreviewPage } from './PreviewPage';

// Listening for the preview data before the page root reports the page loaded.
installPreview();
installKeys();
document.addEventListener('contextmenu', (e) => e.preventDefault());

mountPage(
  <PageRoot>
    <PreviewPage />
  </PageRoot>,
);
