import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { ScreenshotPage } from './ScreenshotPage';

mountPage(
  <PageRoot>
    <ScreenshotPage />
  </PageRoot>,
);
