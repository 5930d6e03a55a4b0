import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { DialogPage } from './DialogPage';

mountPage(
  <PageRoot>
    <DialogPage />
  </PageRoot>,
);
