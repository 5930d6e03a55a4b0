import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { Button } from 'antd';
import { CaretRightFilled, PauseOutlined } from '@ant-design/icons';

import { convertFileSrc } from '../../bridge/core';
import { command } from '../../bridge/commands';
import { exists, readDir } from '../../bridge/fs';
import { errorText, showError } from '../../common/notice';
import { finishEdit } from './exportSettings';
import { inWorkFolder } from './folders';
import { coverFolderOf, formatClock, orderCovers, PLAY_ORDER_FILES, round2, speedDurationOf, type PlayOrder } from './model';
import { OverlayBoard } from './OverlayBoard';
import { useEditStore, useVideoStore } from './stores';
import { TrimStrip } from './TrimStrip';

export interface VideoPlayerHandle {
  handleCopy(): Promise<void>;
  handleExport(): Promise<void>;
}

// Play-order files being made; the side panel is busy while there is one.
let generating = 0;

// Makes the file of a play order when it is missing: the reverse file first, which the
// boomerang file is made from. A failed command rejects with its own message, and the side
// panel is no longer busy either way.
async function sourceFor(outputPath: string, order: PlayOrder): Promise<string> {
  const file = inWorkFolder(outputPath, PLAY_ORDER_FILES[order]);
  if (order === 'normal' || (await exists(file))) return file;
  const edit = useEditStore.getState();
  generating += 1;
  edit.setField('loading', true);
  try {
    const reverse = inWorkFolder(outputPath, PLAY_ORDER_FILES.reverse);
    if (!(await exists(reverse))) await command('generate_video_play_order', { outputPath, playOrder: 'reverse' });
    if (order === 'boomerang') await command('generate_video_play_order', { outputPath, playOrder: 'boomerang' });
    return file;
  } finally {
    generating -= 1;
    if (generating === 0) edit.setField('loading', false);
  }
}

export const VideoPlayer = forwardRef<VideoPlayerHandle>(function VideoPlayer(_props, ref) {
  const outputPath = useVideoStore((s) => s.outputPath);
  const renderWidth = useVideoStore((s) => s.renderWidth);
  const renderHeight = useVideoStore((s) => s.renderHeight);
  const totalDuration = useVideoStore((s) => s.totalDuration);
  const percent = useVideoStore((s) => s.percent);
  const currentTime = useVideoStore((s) => s.currentTime);
  const playOrder = useEditStore((s) => s.playOrder);
  const speed = useEditStore((s) => s.speed);
  const video = useRef<HTMLVideoElement>(null);
  const [src, setSrc] = useState('');
  const [covers, setCovers] = useState<string[]>([]);
  const [playing, setPlaying] = useState(false);
  // The selection in seconds of the playing file; cropAdjusted stays once set.
  const selection = useRef({ start: 0, end: 0, cropAdjusted: false });
  // The play order whose file the player has; a choice whose file cannot be made goes back to it.
  const shownOrder = useRef<PlayOrder>('normal');

  const stop = useCallback(() => {
    video.current?.pause();
    setPlaying(false);
  }, []);

  // Source and covers of the play order.
  useEffect(() => {
    if (!outputPath) return;
    let dropped = false;
    stop();
    if (video.current?.src) video.current.currentTime = 0;
    useVideoStore.getState().setField('currentTime', 0);
    void (async () => {
      let file: string;
      try {
        file = await sourceFor(outputPath, playOrder);
      } catch (err) {
        if (dropped) return;
        const text = errorText(err);
        console.error(`[videoCrop] 生成播放顺序失败: ${text}`);
        showError(text);
        // The player keeps the file it has; the choice shows that one again.
        useEditStore.getState().setField('playOrder', shownOrder.current);
        return;
      }
      if (dropped) return;
      shownOrder.current = playOrder;
      setSrc(convertFileSrc(file));
      const folder = inWorkFolder(outputPath, coverFolderOf(playOrder));
      try {
        const names = (await readDir(folder)).filter((e) => e.isFile).map((e) => e.name);
        if (!dropped) setCovers(orderCovers(names, playOrder).map((n) => convertFileSrc(inWorkFolder(folder, n))));
      } catch (err) {
        console.error('读取封面图失败:', err);
      }
    })().catch((err: unknown) => console.error(`[videoCrop] 读取播放文件失败: ${errorText(err)}`));
    return () => {
      dropped = true;
    };
  }, [outputPath, playOrder, stop]);

  useEffect(() => {
    if (video.current) video.current.playbackRate = speed;
    const { totalDuration: total, setField } = useVideoStore.getState();
    setField('speedDuration', speedDurationOf(total, speed));
  }, [speed, src]);

  // The play head follows every frame while playing.
  useEffect(() => {
    if (!playing) return;
    let id = 0;
    const tick = () => {
      const v = video.current;
      const { totalDuration: total, setField } = useVideoStore.getState();
      if (v && total > 0) setField('percent', round2((v.currentTime / total) * 100));
      id = requestAnimationFrame(tick);
    };
    id = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(id);
  }, [playing]);

  const toStart = useCallback(() => {
    const v = video.current;
    const { setField } = useVideoStore.getState();
    const start = round2(selection.current.start);
    if (v) v.currentTime = start;
    setField('currentTime', start);
  }, []);

  const onLoadedMetadata = () => {
    const v = video.current!;
    const total = round2(v.duration);
    const { setField } = useVideoStore.getState();
    setField('totalDuration', total);
    setField('speedDuration', speedDurationOf(total, useEditStore.getState().speed));
    selection.current.end = total;
    v.playbackRate = useEditStore.getState().speed;
  };

  const atEnd = (rewind: boolean) => {
    stop();
    const { setField } = useVideoStore.getState();
    setField('currentTime', 0);
    setField('percent', 0);
    if (rewind && video.current) video.current.currentTime = 0;
  };

  const onTimeUpdate = () => {
    const v = video.current!;
    const t = round2(v.currentTime);
    const { totalDuration: total, setField } = useVideoStore.getState();
    setField('currentTime', t);
    if (total > 0 && t >= total) {
      atEnd(false);
      return;
    }
    if (selection.current.end > 0 && t > selection.current.end) {
      stop();
      toStart();
    }
  };

  const togglePlay = () => {
    const v = video.current;
    if (!v) return;
    if (!v.paused) {
      stop();
      return;
    }
    const { start, end } = selection.current;
    const at = round2(v.currentTime);
    if (at < round2(start) || (end > 0 && at >= round2(end))) v.currentTime = start;
    v.play().then(
      () => setPlaying(true),
      (err: unknown) => console.error(`[videoCrop] 播放失败: ${String(err)}`),
    );
  };

  const seek = useCallback((p: number) => {
    const { totalDuration: total, setField } = useVideoStore.getState();
    if (!(total > 0)) return p;
    const { start, end } = selection.current;
    const t = Math.min(Math.max((p / 100) * total, start), end || total);
    const at = round2(t);
    if (video.current) video.current.currentTime = at;
    setField('currentTime', at);
    const pc = round2((t / total) * 100);
    setField('percent', pc);
    return pc;
  }, []);

  const onRange = useCallback((startPc: number, endPc: number) => {
    const total = useVideoStore.getState().totalDuration;
    const start = (startPc / 100) * total;
    const end = (endPc / 100) * total;
    selection.current.start = start;
    selection.current.end = end;
    if (start > 0 || end < total) selection.current.cropAdjusted = true;
    const v = video.current;
    if (v && v.currentTime > end) toStart();
  }, [toStart]);

  const finish = useCallback(async (action: 'copy' | 'export') => {
    stop();
    const { start, end, cropAdjusted } = selection.current;
    try {
      await finishEdit(action, { startTime: start, endTime: end, cropAdjusted });
    } catch (err) {
      console.error(action === 'copy' ? '复制失败:' : '导出失败:', err);
    }
  }, [stop]);

  useImperativeHandle(ref, () => ({ handleCopy: () => finish('copy'), handleExport: () => finish('export') }), [finish]);

  return (
    <div className="k-screenshot-player">
      <div className="k-screenshot-player-stage">
        <div className="k-screenshot-player-frame" style={{ width: renderWidth, height: renderHeight }}>
          <video
            ref={video}
            data-testid="video"
            src={src || undefined}
            style={{ width: renderWidth, height: renderHeight }}
            preload="auto"
            playsInline
            onLoadedMetadata={onLoadedMetadata}
            onTimeUpdate={onTimeUpdate}
            onEnded={() => atEnd(true)}
            onPause={() => setPlaying(false)}
          />
          <OverlayBoard />
        </div>
      </div>
      <div className="k-screenshot-player-controls">
        <Button
          type="text"
          shape="circle"
          data-testid="play-toggle"
          aria-label={playing ? '暂停' : '播放'}
          icon={playing ? <PauseOutlined /> : <CaretRightFilled />}
          onClick={togglePlay}
        />
        <span className="k-screenshot-player-time" data-testid="play-time">
          {formatClock(currentTime)} / {formatClock(totalDuration)}
        </span>
        <TrimStrip percent={percent} totalDuration={totalDuration} onSeek={seek} onRange={onRange}>
          {covers.map((c) => (
            <img key={c} src={c} alt="" draggable={false} />
          ))}
        </TrimStrip>
      </div>
    </div>
  );
});
