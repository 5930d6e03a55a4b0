import { useState } from 'react';
import { Dropdown } from 'antd';

import { RecordIcon, ScissorsIcon } from './icons';
import { openRecordingLauncher, openScreenshotLauncher, useHome } from './launchers';

// The round capture button over the gallery. It stays inert until the capture overlay has
// reported itself loaded (or a few seconds have passed): before that the native side refuses
// to open a capture.
export function FloatingCapture() {
  const enabled = useHome((s) => s.floatingEnabled);
  const dot = useHome((s) => s.recordingDot);
  const screenshot = useHome((s) => s.screenshotShortcut);
  const recording = useHome((s) => s.recordingShortcut);
  const [open, setOpen] = useState(false);

  const items = [
    {
      key: 'screen_recording',
      label: (
        <span className="k-screenshot-home-float-item">
          <span className="flex items-center gap-2">
            <RecordIcon size={15} />
            录屏
            {dot && <span className="k-screenshot-home-red-dot" />}
          </span>
          <span className="k-screenshot-home-menu-accel">{recording}</span>
        </span>
      ),
    },
    {
      key: 'screenshot',
      label: (
        <span className="k-screenshot-home-float-item">
          <span className="flex items-center gap-2">
            <ScissorsIcon size={15} />
            截图
          </span>
          <span className="k-screenshot-home-menu-accel">{screenshot}</span>
        </span>
      ),
    },
  ];

  return (
    <div className="k-screenshot-home-float" data-testid="floating-capture" data-enabled={enabled ? 'yes' : 'no'}>
      <Dropdown
        open={enabled && open}
        onOpenChange={(next) => setOpen(enabled && next)}
        disabled={!enabled}
        trigger={['hover']}
        placement="topRight"
        menu={{
          items,
          onClick: ({ key }) => {
            setOpen(false);
            if (key === 'screen_recording') {
              useHome.setState({ recordingDot: false });
              void openRecordingLauncher();
            } else {
              void openScreenshotLauncher();
            }
          },
        }}
      >
        <button
          type="button"
          aria-label="截图"
          disabled={!enabled}
          className="k-screenshot-home-float-button"
          onClick={() => {
            if (!enabled) return;
            setOpen((o) => !o);
            void openScreenshotLauncher();
          }}
        >
          <ScissorsIcon size={20} />
          {dot && <span className="k-screenshot-home-red-dot k-screenshot-home-float-dot" />}
        </button>
      </Dropdown>
    </div>
  );
}
