import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Button } from 'antd';

import { command } from '../../../bridge/commands';
import { ask } from '../../../bridge/dialog';
import { emitTo } from '../../../bridge/event';
import { listen } from '../../../bridge/events';
import { exit, relaunch } from '../../../bridge/process';
import { getCurrentWindow } from '../../../bridge/window';
import { Markdown } from '../../../common/markdown';
import { STATIC_BASE_URL } from '../../../common/settings';
import { dragMoving, setWindowResize } from '../../../common/window';
import { UsageEventName, usage_reporter } from '../../../report/usageReporter';
import { store } from '../../../store/pageStore';
import './update.css';

// `update_info` as the update check writes it; the page keeps every other key when it writes
// the record back.
export interface UpdateInfo {
  version?: string;
  notes?: string;
  type?: string;
  show_dot?: boolean;
  skip?: boolean;
  [key: string]: unknown;
}

function isRecord(value: unknown): value is UpdateInfo {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const BACKGROUND_PICTURE = `${STATIC_BASE_URL}/img/bg_update2.png?1`;
const TITLE_PICTURE = `${STATIC_BASE_URL}/img/update_title.png`;

// Sizes in logical pixels: the window is 500 high while the notes box is at its smallest (64)
// and grows with it, up to 616; the card is the window less 64.
const WINDOW_WIDTH = 420;
const BASE_WINDOW_HEIGHT = 500;
const NOTES_MIN_HEIGHT = 64;
const CARD_MARGIN = 64;

const QUESTION = { title: '提示', kind: 'warning', yesLabel: '确定', noLabel: '取消' } as const;

function report(eventName: string): void {
  usage_reporter({ event_name: eventName, content: { from: 'update' } });
}

function logged(what: string) {
  return (err: unknown) => console.error(`[update] ${what}: ${String(err)}`);
}

// Whether the pictures of the static server arrived; until then, and without them, the card
// draws its own.
function usePictureLoaded(src: string): boolean {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    const picture = new Image();
    picture.onload = () => setLoaded(true);
    picture.src = src;
    return () => {
      picture.onload = null;
    };
  }, [src]);
  return loaded;
}

// The update window (`update_window`), always in the light theme: the version and the release
// notes of the stored record, "update now" with its download progress, "skip this version",
// and a close that quits the program while the update is forced.
export default function UpdateView() {
  const [record, setRecord] = useState<UpdateInfo | null>(null);
  const [percent, setPercent] = useState(0);
  const [downloading, setDownloading] = useState(false);
  const [cardHeight, setCardHeight] = useState(440);
  const notesBox = useRef<HTMLDivElement>(null);
  const backgroundLoaded = usePictureLoaded(BACKGROUND_PICTURE);
  const titleLoaded = usePictureLoaded(TITLE_PICTURE);
  const forced = record?.type === 'force';

  useEffect(() => {
    store
      .get<unknown>('update_info')
      .then((info) => setRecord(isRecord(info) ? info : null))
      .catch(logged('读取更新信息失败'));
    let unlisten: (() => void) | undefined;
    let gone = false;
    listen('update_progress', (e) => {
      if (typeof e.payload === 'number' && Number.isFinite(e.payload)) setPercent(e.payload);
    })
      .then((stop) => (gone ? stop() : (unlisten = stop)))
      .catch(logged('监听下载进度失败'));
    store.delete('update_window_last_close').catch(logged('删除关闭时间失败'));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // The window follows the height of the notes box, from its first layout on.
  useLayoutEffect(() => {
    const box = notesBox.current;
    if (!box) return;
    let last = -1;
    const follow = () => {
      const h = Math.round(box.getBoundingClientRect().height);
      if (h === last || h <= 60) return;
      last = h;
      const height = BASE_WINDOW_HEIGHT + (h - NOTES_MIN_HEIGHT);
      setCardHeight(height - CARD_MARGIN);
      setWindowResize(WINDOW_WIDTH, height).catch(logged('调整窗口尺寸失败'));
    };
    follow();
    const observer = new ResizeObserver(follow);
    observer.observe(box);
    return () => observer.disconnect();
  }, []);

  const updateNow = async () => {
    report(UsageEventName.UPDATE);
    const downloaded = await command('update_is_downloaded');
    if (downloaded) {
      await store.set('update_info', null);
      // Ends the program when the installer starts; an error leaves the page as it is.
      await command('install_update');
      await relaunch();
      return;
    }
    setDownloading(true);
    store.set('forbidden', true).catch(logged('保存 forbidden 失败'));
    try {
      // Never answers when it downloads: the program ends for the installer or restarts.
      await command('download_and_install_update');
    } catch (err) {
      // Nothing could be downloaded (no check of this run found the release), or the download
      // failed and the program is starting again.
      logged('下载更新失败')(err);
      setDownloading(false);
      store.set('forbidden', false).catch(logged('保存 forbidden 失败'));
    }
  };

  const skip = async () => {
    report(UsageEventName.UPDATE_SKIP);
    try {
      await store.set('update_info', { ...(record ?? {}), skip: true, show_dot: false });
      await emitTo('main', 'sync_setting', {});
    } catch (err) {
      logged('跳过版本失败')(err);
    }
    await getCurrentWindow().close();
  };

  const close = async () => {
    if (forced) {
      if (await ask('关闭升级窗口将退出应用，确定要退出吗？', QUESTION)) await exit(0);
      return;
    }
    if (downloading && !(await ask('更新正在下载中，确定要退出吗？', QUESTION))) return;
    await store.set('update_window_last_close', Date.now());
    await store.set('forbidden', false);
    await getCurrentWindow().close();
  };

  const shown = Math.max(0, Math.min(100, percent));
  return (
    <div className="k-screenshot-update" data-view="update">
      <div
        className={`k-screenshot-update-card${backgroundLoaded ? ' has-picture' : ''}`}
        style={{ height: cardHeight, backgroundImage: backgroundLoaded ? `url("${BACKGROUND_PICTURE}")` : undefined }}
        onMouseDown={dragMoving}
        data-card
      >
        {!backgroundLoaded && <Illustration />}
        {titleLoaded ? (
          <img className="k-screenshot-update-title" src={TITLE_PICTURE} width={90} height={20} alt="" draggable={false} />
        ) : (
          <span className="k-screenshot-update-title k-screenshot-update-title-text">KelvoAI截图</span>
        )}
        <button type="button" className="k-screenshot-update-close" tabIndex={-1} aria-label="关闭" onClick={() => void close().catch(logged('关闭窗口失败'))}>
          <svg viewBox="0 0 12 12" width="12" height="12" aria-hidden="true">
            <path d="M1 1l10 10M11 1L1 11" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
          </svg>
        </button>
        <div className="k-screenshot-update-body">
          {downloading ? (
            <div className="k-screenshot-update-heading-downloading" data-heading>
              <div className="k-screenshot-update-downloading">正在下载</div>
              <div className="k-screenshot-update-progress" role="progressbar" aria-valuenow={shown} aria-valuemin={0} aria-valuemax={100}>
                <div className="k-screenshot-update-progress-fill" style={{ width: `${shown}%` }} />
              </div>
            </div>
          ) : (
            <div className="k-screenshot-update-heading" data-heading>{`发现新版本 V${record?.version ?? ''}`}</div>
          )}
          <div className="k-screenshot-update-label">更新内容：</div>
          <div className="k-screenshot-update-notes" ref={notesBox} data-notes>
            <Markdown source={typeof record?.notes === 'string' ? record.notes : ''} formattingHtml />
          </div>
          <Button
            type="primary"
            shape="round"
            className="k-screenshot-update-now"
            style={{ width: 160, height: 40, fontSize: 16 }}
            disabled={downloading}
            onClick={() => void updateNow().catch(logged('立即更新失败'))}
          >
            立即更新
          </Button>
          {!downloading && !forced && (
            <button type="button" className="k-screenshot-update-skip" onClick={() => void skip().catch(logged('关闭窗口失败'))}>
              跳过该版本
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

// Drawn where the server's background picture is missing: a sky with a rising rocket.
function Illustration() {
  return (
    <svg className="k-screenshot-update-illustration" viewBox="0 0 360 186" aria-hidden="true">
      <defs>
        <linearGradient id="k-update-sky" x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#d6e6ff" />
          <stop offset="1" stopColor="#ffffff" />
        </linearGradient>
        <linearGradient id="k-update-body" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#5aa2ff" />
          <stop offset="1" stopColor="#1b77ff" />
        </linearGradient>
      </defs>
      <rect width="360" height="186" fill="url(#k-update-sky)" />
      <circle cx="300" cy="40" r="58" fill="#ffffff" opacity="0.55" />
      <circle cx="250" cy="120" r="34" fill="#ffffff" opacity="0.5" />
      <g transform="translate(262 32) rotate(35)">
        <path d="M22 0c14 12 20 30 18 56H4C2 30 8 12 22 0z" fill="url(#k-update-body)" />
        <circle cx="22" cy="24" r="7" fill="#ffffff" />
        <circle cx="22" cy="24" r="4" fill="#8cc0ff" />
        <path d="M4 40L-8 60h14zM40 40l12 20H38z" fill="#1b77ff" />
        <path d="M12 58h20l-4 14h-12z" fill="#ffb23f" />
        <path d="M16 72h12l-6 16z" fill="#ff7d3f" opacity="0.85" />
      </g>
      <path d="M196 150c20-10 44-10 62 0 12-8 30-6 38 4H190z" fill="#ffffff" opacity="0.9" />
    </svg>
  );
}
