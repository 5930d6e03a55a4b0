import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { ScreenRecordingPage } from './ScreenRecordingPage';

mountPage(
  <PageRoot>
    <ScreenRecordingPage />
  </PageRoot>,
);
