import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { FeedbackPage } from './FeedbackPage';
import { feedbackKitTheme } from './theme';

mountPage(
  <PageRoot theme={feedbackKitTheme} announce={false}>
    <FeedbackPage />
  </PageRoot>,
);
