import { memo, useEffect, useRef, useState, type RefObject } from 'react';
import { Dropdown, type MenuProps } from 'antd';
import dayjs from 'dayjs';

import type { GalleryItem } from './galleryItem';
import { LogoIcon, MoreIcon } from './icons';
import { copyItem, deleteItem, openItem, pinItem } from './itemActions';

// Milliseconds the item menu stays after the pointer has left it.
const MENU_LEAVE_DELAY_MS = 300;

function menuItems(item: GalleryItem): MenuProps['items'] {
  const items: NonNullable<MenuProps['items']> = [
    { key: 'preview', label: '预览' },
    { key: 'copy', label: '复制' },
    { key: 'edit', label: '编辑' },
  ];
  if (item.fileType === 'png') items.push({ key: 'pin', label: '贴图' });
  items.push({ key: 'delete', label: '删除', danger: true });
  return items;
}

function runAction(item: GalleryItem, key: string): void {
  switch (key) {
    case 'preview':
      void openItem(item, 'preview');
      return;
    case 'edit':
      void openItem(item, 'edit');
      return;
    case 'copy':
      void copyItem(item);
      return;
    case 'pin':
      void pinItem(item);
      return;
    case 'delete':
      void deleteItem(item);
      return;
  }
}

// True once the element has come within 100 px of the scroll area's visible part; it stays true.
function useNearView(ref: RefObject<HTMLElement | null>, root: RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    const el = ref.current;
    if (!el || near) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setNear(true);
          observer.disconnect();
        }
      },
      { root: root.current, rootMargin: '100px', threshold: 0 },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref, root, near]);
  return near;
}

export interface GalleryTileProps {
  item: GalleryItem;
  // The item's URL at the time of drawing; items are changed in place.
  url: string;
  scrollRoot: RefObject<HTMLElement | null>;
}

export const GalleryTile = memo(function GalleryTile({ item, url, scrollRoot }: GalleryTileProps) {
  const ref = useRef<HTMLDivElement>(null);
  const near = useNearView(ref, scrollRoot);
  // The URL whose picture could not be loaded; a new URL tries again.
  const [failedUrl, setFailedUrl] = useState('');
  const [menuOpen, setMenuOpen] = useState(false);
  const leaveTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(leaveTimer.current), []);

  const stay = () => clearTimeout(leaveTimer.current);
  const leave = () => {
    clearTimeout(leaveTimer.current);
    leaveTimer.current = setTimeout(() => setMenuOpen(false), MENU_LEAVE_DELAY_MS);
  };
  const showPicture = near && url && failedUrl !== url;

  return (
    <div
      ref={ref}
      className="k-screenshot-home-tile"
      data-testid="tile"
      data-file={item.fileName}
      data-type={item.fileType}
      onClick={() => void openItem(item, 'preview')}
    >
      {showPicture ? (
        <img
          src={url}
          alt={`图片 ${dayjs(item.date).format('YYYY-MM-DD HH:mm:ss')}`}
          draggable={false}
          onError={() => setFailedUrl(url)}
        />
      ) : (
        near && <LogoIcon mono size={36} className="k-screenshot-home-tile-placeholder" />
      )}
      {item.fileType === 'gif' && <span className="k-screenshot-home-badge">GIF</span>}
      {item.fileType === 'mp4' && <span className="k-screenshot-home-badge">{item.durationFormat}</span>}
      {url && (
        <div
          className={`k-screenshot-home-tile-more${menuOpen ? ' k-screenshot-home-tile-more-open' : ''}`}
          onClick={(e) => e.stopPropagation()}
        >
          <Dropdown
            open={menuOpen}
            onOpenChange={(open, info) => {
              if (info.source === 'trigger') setMenuOpen(open);
            }}
            trigger={['click']}
            placement="bottomLeft"
            menu={{
              items: menuItems(item),
              onClick: ({ key, domEvent }) => {
                domEvent.stopPropagation();
                setMenuOpen(false);
                runAction(item, key);
              },
            }}
            popupRender={(menu) => (
              <div className="k-screenshot-home-item-menu" onMouseEnter={stay} onMouseLeave={leave}>
                {menu}
              </div>
            )}
          >
            <button type="button" aria-label="更多" onMouseEnter={stay} onMouseLeave={leave} data-testid="tile-more">
              <MoreIcon size={14} />
            </button>
          </Dropdown>
        </div>
      )}
    </div>
  );
});
