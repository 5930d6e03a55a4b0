import { Badge, Button, Popover } from 'antd';

import { dragMoving } from '../../../common/window';
import { CloseIcon, GearIcon, MinimizeIcon } from './icons';
import { hideMain, minimizeMain, readModelType, useHome } from './launchers';
import { SettingsMenu } from './SettingsMenu';

// The bar over the top of the page: the whole bar moves the window; the settings button at the
// left, minimise and close (which only hides the window) at the right.
export function TitleBar() {
  const menuOpen = useHome((s) => s.menuOpen);
  const dot = useHome((s) => s.shortcutConflictDot || s.updateDot);
  const setOpen = (open: boolean) => {
    useHome.setState({ menuOpen: open });
    if (open) void readModelType();
  };
  return (
    <header className="k-screenshot-home-titlebar" onMouseDown={dragMoving} data-drag-area>
      <Popover
        open={menuOpen}
        onOpenChange={setOpen}
        trigger="click"
        placement="bottomLeft"
        arrow={false}
        content={<SettingsMenu />}
        classNames={{ root: 'k-screenshot-home-settings-popover' }}
        styles={{ body: { borderRadius: 16, padding: 6 } }}
      >
        <Button
          type="text"
          size="small"
          className="k-screenshot-home-titlebar-button"
          aria-label="设置"
          data-testid="settings-button"
          icon={
            <Badge dot={dot} offset={[-1, 2]} data-dot={dot ? 'on' : 'off'}>
              <GearIcon size={18} />
            </Badge>
          }
        />
      </Popover>
      <div className="flex items-center gap-1">
        <Button
          type="text"
          size="small"
          className="k-screenshot-home-titlebar-button"
          aria-label="最小化"
          onClick={() => void minimizeMain()}
          icon={<MinimizeIcon size={16} />}
        />
        <Button
          type="text"
          size="small"
          className="k-screenshot-home-titlebar-button"
          aria-label="关闭"
          onClick={() => void hideMain()}
          icon={<CloseIcon size={16} />}
        />
      </div>
    </header>
  );
}
