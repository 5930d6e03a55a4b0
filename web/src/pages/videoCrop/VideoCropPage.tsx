import { useEffect, useRef, useState } from 'react';
import { Spin } from 'antd';
import { CloseOutlined } from '@ant-design/icons';

import { emit } from '../../bridge/event';
import { listen } from '../../bridge/events';
import { info } from '../../bridge/log';
import { getCurrentWindow } from '../../bridge/window';
import { useSystemTheme } from '../../common/theme';
import { dragMoving } from '../../common/window';
import { EditSidePanel } from './EditSidePanel';
import { GifEditProvider } from './GifEditContext';
import { fitVideoArea, type RecordingFormat } from './model';
import { useEditStore, useVideoStore } from './stores';
import { renderScaledTextImage } from './text/textImage';
import { VideoPlayer, type VideoPlayerHandle } from './VideoPlayer';
import './videoCrop.css';

export interface VideoCropData {
  success: boolean;
  outputPath: string;
  format: string;
  duration?: number;
  width: number;
  height: number;
}

export function applyVideoCropData(data: VideoCropData): void {
  const video = useVideoStore.getState();
  video.setField('loading', !data.success);
  if (!data.success) return;
  void info(`视频裁剪前端收到数据：${JSON.stringify(data)}`).catch(() => undefined);
  const d = window.devicePixelRatio || 1;
  const area = fitVideoArea(data.width / d, data.height / d);
  video.setField('outputPath', data.outputPath);
  video.setField('format', data.format as RecordingFormat);
  video.setField('renderWidth', area.width);
  video.setField('renderHeight', area.height);
  video.setField('width', data.width);
  video.setField('height', data.height);
  useEditStore.getState().setField('resolution', String(Math.max(data.width, data.height)));
}

const DEFAULT_TITLE = '视频裁剪';

// The close is the window's own; the page closes after a finishing action too.
function closeWindow(): void {
  getCurrentWindow()
    .close()
    .catch((err: unknown) => console.error(`[videoCrop] 关闭窗口失败: ${String(err)}`));
}

// The page of an editor window: the recording handed over with `video_crop_data` (asked for
// with `video_crop_window_loaded` once the page listens), played, trimmed, overlaid and
// finished by copy or export.
export function VideoCropPage() {
  const theme = useSystemTheme();
  const loading = useVideoStore((s) => s.loading);
  const player = useRef<VideoPlayerHandle>(null);
  // The header names the editor as its window does ("GIF编辑" for a GIF recording just made).
  const [title, setTitle] = useState(DEFAULT_TITLE);

  useEffect(() => {
    const stop = listen('video_crop_data', (e) => {
      applyVideoCropData(e.payload);
      // The native side names the window before it sends the data.
      getCurrentWindow()
        .title()
        .then((t) => setTitle(t || DEFAULT_TITLE))
        .catch((err: unknown) => console.error(`[videoCrop] 读取窗口标题失败: ${String(err)}`));
    });
    void stop.then(() => emit('video_crop_window_loaded', {}));
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const finish = (action: 'copy' | 'export') => {
    const win = getCurrentWindow();
    void win
      .hide()
      .catch((err: unknown) => console.error(`[videoCrop] 隐藏窗口失败: ${String(err)}`))
      .then(() => (action === 'copy' ? player.current?.handleCopy() : player.current?.handleExport()))
      .finally(closeWindow);
  };

  return (
    <div className={['k-screenshot-video-crop', theme === 'dark' ? 'is-dark' : ''].join(' ')} data-page="videoCrop" onContextMenu={(e) => e.preventDefault()}>
      <header className="k-screenshot-video-crop-bar" onMouseDown={dragMoving} data-testid="title-bar">
        <span className="k-screenshot-video-crop-title" data-testid="title" onMouseDown={dragMoving}>
          {title}
        </span>
        <button type="button" className="k-screenshot-video-crop-close" aria-label="关闭" data-testid="close-button" onClick={closeWindow}>
          <CloseOutlined />
        </button>
      </header>
      {loading ? (
        <div className="k-screenshot-video-crop-loading" data-testid="page-spinner">
          <Spin size="large" />
        </div>
      ) : (
        <GifEditProvider renderScaled={renderScaledTextImage}>
          <main className="k-screenshot-video-crop-body">
            <VideoPlayer ref={player} />
            <EditSidePanel onCopy={() => finish('copy')} onExport={() => finish('export')} />
          </main>
        </GifEditProvider>
      )}
    </div>
  );
}
