import { PageRoot } from '../../common/PageRoot';
import { mountPage } from '../../common/mountPage';
import { InstallerPage } from './InstallerPage';

mountPage(
  <PageRoot mode="light">
    <InstallerPage />
  </PageRoot>,
);
