import { useEffect, useMemo, useState, type ReactNode } from 'react';

import { Icon } from '../../../annotation/icons';
import { emit, listen as listenUntyped } from '../../../bridge/event';
import { listen } from '../../../bridge/events';
import { useSystemTheme } from '../../../common/theme';
import { WindowButton } from '../../../common/WindowButton';
import { dragMoving } from '../../../common/window';
import { ScrollRenderBar } from './scrollRenderBar';
import './scrollRenderBar.css';

function BarButton({ title, testId, onClick, children }: { title?: string; testId: string; onClick: () => void; children: ReactNode }) {
  return (
    <WindowButton tip={title} testId={testId} className="k-screenshot-scroll-bar-button" onClick={onClick}>
      {children}
    </WindowButton>
  );
}

// The long-capture control bar (`scroll_renderbar_panel`).
export default function ScrollRenderBarView() {
  const bar = useMemo(() => new ScrollRenderBar(), []);
  const [state, setState] = useState(bar.get());
  const dark = useSystemTheme() === 'dark';

  useEffect(() => bar.subscribe(setState), [bar]);
  useEffect(() => {
    // The native side sends this event to the recorder bar only, as `{ format }`; the monitor this
    // bar would read is in no payload it sends, hence the untyped listen.
    const stop = listenUntyped<{ monitor_id?: unknown }>('start_screen_recording_event', (e) => bar.started(e.payload?.monitor_id));
    void stop.then(() => emit('scroll_screenshot_bar_panel_loaded', {}));
    const stopEnd = listen('scroll_screenshot_end_reached', (e) => bar.endReached(e.payload));
    return () => {
      void stop.then((unlisten) => unlisten());
      void stopEnd.then((unlisten) => unlisten());
    };
  }, [bar]);
  const waiting = state.paused || state.ended;
  const pauseLabel = state.paused ? '继续滚动' : state.ended ? '已到底部' : '停止滚动';
  const pauseTestId = state.paused ? 'scroll-continue' : state.ended ? 'scroll-end' : 'scroll-pause';

  return (
    <div
      data-view="scrollRenderBar"
      className={['k-screenshot-scroll-bar', dark ? 'is-dark' : ''].join(' ')}
      onMouseDown={dragMoving}
    >
      <BarButton testId={pauseTestId} onClick={() => void bar.togglePause()}>
        <Icon name={waiting ? 'icon-Play_Tools_Outlined' : 'icon-Pause_Tools_Outlined'} size={24} />
        <span>{pauseLabel}</span>
      </BarButton>
      <BarButton title="下载" testId="scroll-bar-download" onClick={() => void bar.download()}>
        <Icon name="icon-Download_Tools_Outlined" size={24} />
      </BarButton>
      <BarButton title="关闭" testId="scroll-bar-close" onClick={() => bar.close()}>
        <Icon name="icon-Close_Tools_Outlined" size={24} />
      </BarButton>
      <BarButton title="保存" testId="scroll-bar-save" onClick={() => void bar.save()}>
        <Icon name="icon-Check_Tools_Outlined" size={24} />
      </BarButton>
    </div>
  );
}
