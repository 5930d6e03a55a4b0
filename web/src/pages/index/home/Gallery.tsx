import { useRef, useState, type ReactNode } from 'react';
import { Button, Divider, Spin, Tooltip } from 'antd';

import { command } from '../../../bridge/commands';
import { openScreenshotsFolder, refreshScreenshots } from '../shell';
import { onGalleryScroll, useGallery } from './gallery';
import { GalleryTile } from './GalleryTile';
import { FolderIcon, LogoIcon, PictureIcon, RefreshIcon, SaveSettingsIcon } from './icons';
import { notice } from './notices';

function refresh(): void {
  if (useGallery.getState().migrating) {
    notice.warning('迁移中，请勿操作');
    return;
  }
  // The native side drops the thumbnails whose capture is gone and answers with
  // `screenshots_refreshed`, which reloads the gallery.
  refreshScreenshots().catch((err: unknown) => {
    console.error(`[home] 刷新失败: ${String(err)}`);
  });
}

function openFolder(): void {
  openScreenshotsFolder().catch((err: unknown) => {
    console.error(`[home] 打开文件夹失败: ${String(err)}`);
  });
}

function openSaveSettings(): void {
  command('create_window', { label: 'save_window' }).catch((err: unknown) => {
    console.error(`[home] 打开保存设置失败: ${String(err)}`);
  });
}

// A tool button whose tooltip shows while the pointer is over it and goes when it is clicked.
function ToolButton({ title, icon, onClick, hideOnClick }: { title: string; icon: ReactNode; onClick: () => void; hideOnClick: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <Tooltip title={title} open={open} onOpenChange={setOpen}>
      <Button
        type="text"
        size="small"
        aria-label={title}
        className="k-screenshot-home-tool"
        icon={icon}
        onClick={() => {
          if (hideOnClick) setOpen(false);
          onClick();
        }}
      />
    </Tooltip>
  );
}

function EndLine() {
  const more = useGallery((s) => s.more);
  const loading = useGallery((s) => s.loading);
  const total = useGallery((s) => s.total);
  let content: ReactNode;
  if (!more) content = `已加载全部 ${total} 张图片`;
  else if (loading)
    content = (
      <span className="flex items-center gap-2">
        <Spin size="small" /> 加载中...
      </span>
    );
  else content = '下拉加载更多';
  return (
    <div className="k-screenshot-home-endline" data-testid="end-line">
      {content}
    </div>
  );
}

export function Gallery() {
  const groups = useGallery((s) => s.groups);
  const loadedCount = useGallery((s) => s.loaded.length);
  // Items change in place; the version redraws their tiles.
  useGallery((s) => s.urlVersion);
  const scroller = useRef<HTMLDivElement>(null);

  return (
    <section className="k-screenshot-home-gallery">
      <div className="k-screenshot-home-gallery-title">
        <div className="flex min-w-0 items-center gap-1.5">
          <PictureIcon size={16} />
          <span className="font-medium">我的图片</span>
          {groups.length > 0 && (
            <>
              <Divider type="vertical" style={{ margin: '0 2px' }} />
              <span className="k-screenshot-home-subtle truncate">你保存的图片都在这</span>
            </>
          )}
        </div>
        <div className="flex items-center gap-0.5">
          <ToolButton title="刷新" icon={<RefreshIcon size={15} />} onClick={refresh} hideOnClick={false} />
          <ToolButton title="打开文件夹" icon={<FolderIcon size={15} />} onClick={openFolder} hideOnClick />
          <ToolButton title="保存设置" icon={<SaveSettingsIcon size={15} />} onClick={openSaveSettings} hideOnClick />
        </div>
      </div>
      <div
        ref={scroller}
        className="k-screenshot-home-gallery-scroll"
        data-testid="gallery-scroll"
        onScroll={(e) => onGalleryScroll(e.currentTarget)}
      >
        {groups.length === 0 ? (
          <div className="k-screenshot-home-empty" data-testid="gallery-empty">
            <LogoIcon mono size={48} />
            <span>截图保存的图片会展示在这里</span>
          </div>
        ) : (
          groups.map((group) => (
            <div key={group.label} className="k-screenshot-home-group" data-testid="day-group" data-label={group.label}>
              <div className="k-screenshot-home-group-label">{group.label}</div>
              <div className="k-screenshot-home-tiles">
                {group.data.map((item) => (
                  <GalleryTile key={item.fileName} item={item} url={item.url} scrollRoot={scroller} />
                ))}
              </div>
            </div>
          ))
        )}
        {loadedCount > 0 && groups.length > 0 && <EndLine />}
      </div>
    </section>
  );
}
