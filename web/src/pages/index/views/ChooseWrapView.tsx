import { useEffect, useState } from 'react';

import { getCurrentWindow } from '../../../bridge/window';
import { platformName, platformReady } from '../../../common/platform';
import { dragMoving } from '../../../common/window';
import { chooseFrame } from '../wrap/chooseFrame';
import { FrameTile } from '../wrap/FrameTile';
import { OFFLINE_TEXT } from '../wrap/reach';
import { useFrameList } from '../wrap/useFrameList';
import '../wrap/chooseWrap.css';

function closeOwnWindow(): void {
  getCurrentWindow()
    .close()
    .catch((err: unknown) => console.error(`[chooseWrap] 关闭窗口失败: ${String(err)}`));
}

// The device-frame chooser (`choose_wrap_window`): the models in a grid of three columns; a
// click frames a capture with the model. The window has no decorations of its own, so the close
// button is drawn everywhere but on macOS, whose window keeps its own buttons.
export default function ChooseWrapView() {
  const { entries, online, offline, previewFailed } = useFrameList();
  const [platform, setPlatform] = useState(platformName);
  useEffect(() => {
    void platformReady.then(setPlatform);
  }, []);
  return (
    <section className="windows-bg k-screenshot-wrap-chooser" data-view="chooseWrap" data-online={online}>
      <header className="k-screenshot-wrap-title" onMouseDown={dragMoving} data-drag-area>
        点击选择模型
      </header>
      {platform !== 'macos' && (
        <button type="button" className="k-screenshot-wrap-close" aria-label="关闭" onClick={closeOwnWindow}>
          <svg className="icon-CloseOutlined" viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
            <path d="M1 1l10 10M11 1L1 11" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
          </svg>
        </button>
      )}
      <div className="k-screenshot-wrap-separator" />
      <div className="k-screenshot-wrap-area">
        <div className="k-screenshot-wrap-box">
          {offline && (
            <p className="k-screenshot-wrap-offline" role="status">
              {OFFLINE_TEXT}
            </p>
          )}
          <div className="k-screenshot-wrap-grid">
            {entries.map((entry) => (
              <FrameTile
                key={entry.wrapName}
                entry={entry}
                onChoose={(e) => void chooseFrame(e)}
                onBroken={(e) => previewFailed(e.wrapName)}
              />
            ))}
          </div>
        </div>
      </div>
    </section>
  );
}
