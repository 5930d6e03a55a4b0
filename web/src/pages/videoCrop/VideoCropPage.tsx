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
  // Why it failed, when it did.
  error?: string;
}

export function applyVideoCropData(data: VideoCropData): void {
  const video = useVideoStore.getState();
  video.setField('loading', !data.success);
  if (!data.success) {
    video.setField('failure', typeof data.error === 'string' && data.error ? data.error : '录制失败');
    return;
  }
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
  const finishing = useVideoStore((s) => s.finishing);
  const failure = useVideoStore((s) => s.failure);
  const player = useRef<VideoPlayerHandle>(null);
  // The header names the editor as its window does ("GIF编辑" for a GIF recording just made).
  const [title, setTitle] = useState(DEFAULT_TITLE);

  useEffect(() => {
    const progress = listen('video_crop_progress', (e) => {
      const percent = e.payload?.percent;
      if (typeof percent === 'number' && Number.isFinite(percent)) useVideoStore.getState().setField('finishing', Math.max(0, Math.min(100, Math.round(percent))));
    });
    const stop = listen('video_crop_data', (e) => {
      applyVideoCropData(e.payload);
      // The native side names the window before it sends the data.
      getCurrentWindow()
        .title()
        .then((t) => setTitle(t || DEFAULT_TITLE))
        .catch((err: unknown) => console.error(`[videoCrop] 读取窗口标题失败: ${String(err)}`));
    });
    void Promise.all([stop, progress]).then(() => emit('video_crop_window_loaded', {}));
    return () => {
      void stop.then((unlisten) => unlisten());
      void progress.then((unlisten) => unlisten());
    };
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
      {loading && failure ? (
        <div className="k-screenshot-video-crop-loading" data-testid="finish-failure" role="alert">
          <span className="k-screenshot-video-crop-failure">录制视频生成失败：{failure}</span>
        </div>
      ) : loading ? (
        <div className="k-screenshot-video-crop-loading" data-testid="page-spinner">
          <Spin size="large" />
          {finishing !== null && (
            <span className="k-screenshot-video-crop-progress" data-testid="finish-progress">
              正在生成视频 {finishing}%
            </span>
          )}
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
