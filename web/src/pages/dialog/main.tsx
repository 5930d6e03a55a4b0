// The common page module comes first: console-error forwarding, settings store, API client.
import '../../common/pageModule';

import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { DialogPage } from './DialogPage';

mountPage(
  <PageRoot>
    <DialogPage />
  </PageRoot>,
);
