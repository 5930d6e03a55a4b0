import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { FeedbackPage } from './FeedbackPage';
import { feedbackKitTheme } from './theme';

mountPage(
  // The toasts open below the 48 px header, whose middle holds the title.
  <PageRoot theme={feedbackKitTheme} announce={false} noticeTop={56}>
    <FeedbackPage />
  </PageRoot>,
);
