import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { PreviewPage } from './PreviewPage';

mountPage(
  <PageRoot>
    <PreviewPage />
  </PageRoot>,
);
