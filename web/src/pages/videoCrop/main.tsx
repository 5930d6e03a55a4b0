import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { VideoCropPage } from './VideoCropPage';

mountPage(
  <PageRoot>
    <VideoCropPage />
  </PageRoot>,
);
