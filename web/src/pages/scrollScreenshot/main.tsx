import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { ScrollScreenshotPage } from './ScrollScreenshotPage';

mountPage(
  <PageRoot>
    <ScrollScreenshotPage />
  </PageRoot>,
);
