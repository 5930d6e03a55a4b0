import { useEffect } from 'react';
import { Button, Spin, Tabs } from 'antd';

import { useGifEdit, type Tab } from './GifEditContext';
import { GifSettingsPanel } from './GifSettingsPanel';
import { overlayFromElements } from './model';
import { StickerPanel } from './stickers/StickerPanel';
import { useEditStore, useVideoStore } from './stores';
import { TextPanel } from './text/TextPanel';

// The panel right of the video: text, stickers and (for a GIF) the settings, and the two
// finishing buttons.
export function EditSidePanel({ onCopy, onExport }: { onCopy(): void; onExport(): void }) {
  const { activeTab, setActiveTab, elements } = useGifEdit();
  const format = useVideoStore((s) => s.format);
  const videoLoading = useVideoStore((s) => s.loading);
  const editLoading = useEditStore((s) => s.loading);
  const busy = videoLoading || editLoading;

  useEffect(() => {
    useEditStore.getState().setField('overlay', overlayFromElements(elements));
  }, [elements]);

  const items = [
    { key: 'text', label: '添加文字', children: <TextPanel /> },
    { key: 'sticker', label: '添加贴纸', children: <StickerPanel /> },
    ...(format === 'gif' ? [{ key: 'settings', label: '基础设置', children: <GifSettingsPanel /> }] : []),
  ];
  return (
    <aside className="k-screenshot-side-panel" data-testid="side-panel">
      <Spin spinning={editLoading} wrapperClassName="k-screenshot-side-spin">
        <Tabs activeKey={activeTab} onChange={(k) => setActiveTab(k as Tab)} items={items} />
      </Spin>
      <div className="k-screenshot-side-actions">
        <Button data-testid="copy-button" disabled={busy} onClick={onCopy}>
          复制到剪贴板
        </Button>
        <Button type="primary" data-testid="export-button" disabled={busy} onClick={onExport}>
          导出
        </Button>
      </div>
    </aside>
  );
}
