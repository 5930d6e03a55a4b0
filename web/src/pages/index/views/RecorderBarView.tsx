import { useEffect, useMemo, useState } from 'react';
import { Button } from 'antd';

import { emit } from '../../../bridge/event';
import { listen } from '../../../bridge/events';
import { getCurrentWindow } from '../../../bridge/window';
import { useSystemTheme } from '../../../common/theme';
import { WindowButton } from '../../../common/WindowButton';
import { dragMoving } from '../../../common/window';
import { formatDuration, RecorderBar } from './recorderBar';

function PauseIcon() {
  return (
    <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden>
      <circle cx="14" cy="14" r="13" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <rect x="10" y="9" width="2.6" height="10" rx="1" fill="currentColor" />
      <rect x="15.4" y="9" width="2.6" height="10" rx="1" fill="currentColor" />
    </svg>
  );
}

function PlayIcon() {
  return (
    <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden>
      <circle cx="14" cy="14" r="13" fill="none" stroke="currentColor" strokeWidth="1.5" />
      <path d="M11.5 9.2 L19 14 L11.5 18.8 Z" fill="currentColor" />
    </svg>
  );
}

// The recording control bar (`recorder_bar_panel`): the time recorded against the limit,
// pause or resume, and the end of the recording.
export default function RecorderBarView() {
  const bar = useMemo(() => new RecorderBar(), []);
  const [state, setState] = useState(bar.get());
  const [zoom, setZoom] = useState(1);
  const dark = useSystemTheme() === 'dark';

  useEffect(() => bar.subscribe(setState), [bar]);
  useEffect(() => {
    getCurrentWindow()
      .scaleFactor()
      .then((scale) => setZoom(scale > 0 && window.devicePixelRatio > 0 ? scale / window.devicePixelRatio : 1))
      .catch(() => setZoom(1));
    const stop = listen('start_screen_recording_event', (event) => {
      const format = event.payload?.format;
      bar.start(typeof format === 'string' ? format : 'mp4');
    });
    void stop.then(() => emit('recorder_bar_panel_loaded', {}));
    return () => void stop.then((unlisten) => unlisten());
  }, [bar]);

  return (
    <div
      data-view="recorderBar"
      className="k-screenshot-recorder-bar box-border flex items-center rounded-lg border border-solid px-3"
      style={{
        width: 256,
        height: 44,
        zoom,
        background: dark ? '#2c2c2c' : '#f7f7f7',
        borderColor: dark ? '#444' : '#dcdcdc',
        color: dark ? '#f0f0f0' : '#282d32',
      }}
      onMouseDown={dragMoving}
    >
      <span data-testid="bar-time" className="inline-block text-[13px] tabular-nums" style={{ width: 84 }}>
        {formatDuration(state.duration)}/{formatDuration(state.maxDuration)}
      </span>
      <span className="mx-2 inline-block" style={{ width: 1, height: 14, background: dark ? '#555' : '#d0d0d0' }} />
      <WindowButton
        testId={state.isPause ? 'bar-resume' : 'bar-pause'}
        tip={state.isPause ? '继续录制' : '暂停录制'}
        className="flex h-7 w-7 items-center justify-center border-0 bg-transparent p-0"
        aria-busy={state.busy}
        style={{ color: 'inherit', cursor: 'pointer' }}
        onClick={() => void bar.toggle()}
      >
        {state.isPause ? <PlayIcon /> : <PauseIcon />}
      </WindowButton>
      <Button
        type="primary"
        danger
        size="small"
        data-testid="bar-end"
        className="ml-auto"
        disabled={state.duration === 0}
        onClick={() => void bar.end()}
      >
        结束录制
      </Button>
    </div>
  );
}
