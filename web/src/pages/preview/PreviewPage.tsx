import { Button } from 'antd';
import { EditOutlined } from '@ant-design/icons';

import { useSystemTheme } from '../../common/theme';
import { startEditing } from './controller';
import { EditToolbar } from './EditToolbar';
import { PictureArea } from './PictureArea';
import { usePreviewState } from './state';
import { TitleBar } from './TitleBar';
import './preview.css';

// The preview window's page: one saved capture, viewed or edited.
export function PreviewPage() {
  const theme = useSystemTheme();
  const mode = usePreviewState((s) => s.mode);
  const hasPicture = usePreviewState((s) => s.imgUrl !== '');
  return (
    <div
      className={['k-screenshot-preview', theme === 'dark' ? 'is-dark' : ''].join(' ')}
      data-page="preview"
      data-mode={mode}
      onContextMenu={(e) => e.preventDefault()}
    >
      <TitleBar />
      <PictureArea />
      {mode === 'preview' && hasPicture && (
        <Button
          type="primary"
          shape="circle"
          size="large"
          className="k-screenshot-preview-edit-button"
          aria-label="编辑"
          data-testid="edit-button"
          icon={<EditOutlined />}
          onClick={startEditing}
        />
      )}
      {mode === 'edit' && <EditToolbar />}
    </div>
  );
}
