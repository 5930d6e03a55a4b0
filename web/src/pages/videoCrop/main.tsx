// The common page module comes first: console-error forwarding, settings store, API client.
import '../../common/pageModule';

import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { VideoCropPage } from './VideoCropPage';

mountPage(
  <PageRoot>
    <VideoCropPage />
  </PageRoot>,
);
