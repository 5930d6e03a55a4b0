import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { Button } from 'antd';
import { ArrowRightOutlined } from '@ant-design/icons';

import { useGifEdit } from './GifEditContext';
import { MAIN_SPEEDS, markIndexAt, markIndexOf, SPEED_MARKS, speedDurationOf, type PlayOrder } from './model';
import { useEditStore, useVideoStore } from './stores';

// The settings tab of a GIF recording: speed, loop count, play order and output size.

export function SpeedSlider({ value, onChange }: { value: number; onChange(v: number): void }) {
  const track = useRef<HTMLDivElement>(null);
  const last = SPEED_MARKS.length - 1;
  const index = markIndexOf(value);
  const pick = (clientX: number) => {
    const r = track.current!.getBoundingClientRect();
    onChange(SPEED_MARKS[markIndexAt(r.width > 0 ? (clientX - r.left) / r.width : 0)]);
  };
  const press = (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    pick(e.clientX);
    const move = (ev: PointerEvent) => pick(ev.clientX);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const mainIndex = (s: number) => SPEED_MARKS.indexOf(s);
  return (
    <div className="k-screenshot-speed" data-testid="speed-slider">
      <div className="k-screenshot-speed-track" ref={track} onPointerDown={press}>
        <div className="k-screenshot-speed-fill" style={{ width: `${(index / last) * 100}%` }} />
        {SPEED_MARKS.map((m, i) => (
          <span
            key={i}
            className={['k-screenshot-speed-mark', (MAIN_SPEEDS as readonly number[]).includes(m) && mainIndex(m) === i ? 'is-main' : ''].join(' ')}
            style={{ left: `${(i / last) * 100}%` }}
          />
        ))}
        <span className="k-screenshot-speed-thumb" data-testid="speed-thumb" style={{ left: `${(index / last) * 100}%` }}>
          {value}x
        </span>
      </div>
      <div className="k-screenshot-speed-labels">
        {MAIN_SPEEDS.map((s) => (
          <button
            type="button"
            key={s}
            className={Math.abs(value - s) < 0.001 ? 'is-current' : ''}
            style={{ left: `${(mainIndex(s) / last) * 100}%` }}
            onClick={() => onChange(s)}
          >
            {s}x
          </button>
        ))}
      </div>
    </div>
  );
}

function Choice({ selected, onClick, children, caption, testId }: { selected: boolean; onClick(): void; children: string; caption?: string; testId?: string }) {
  return (
    <button type="button" className={['k-screenshot-choice', selected ? 'is-selected' : ''].join(' ')} data-testid={testId} onClick={onClick}>
      <span>{children}</span>
      {caption && <small>{caption}</small>}
    </button>
  );
}

const ORDERS: Array<[PlayOrder, string]> = [
  ['normal', '正放'],
  ['reverse', '倒放'],
  ['boomerang', '正放后倒放'],
];

export function GifSettingsPanel() {
  const ctx = useGifEdit();
  const totalDuration = useVideoStore((s) => s.totalDuration);
  const speedDuration = useVideoStore((s) => s.speedDuration);
  const width = useVideoStore((s) => s.width);
  const height = useVideoStore((s) => s.height);
  const edit = useEditStore();
  const longer = String(Math.max(width, height));
  // Which button shows selected: the recording's own size or a preset, kept apart so that a
  // recording whose longer side is itself 320 or 960 shows only the pressed one.
  const [sizeChoice, setSizeChoice] = useState<'own' | '320' | '960'>('own');

  const setSpeed = (v: number) => {
    ctx.setSpeed(v);
    edit.setField('speed', v);
    useVideoStore.getState().setField('speedDuration', speedDurationOf(useVideoStore.getState().totalDuration, v));
  };
  const setLoop = (infinite: boolean, count: number) => {
    ctx.setLoopMode(infinite);
    ctx.setLoopCount(count);
    edit.setField('isInfiniteLoop', infinite);
    edit.setField('loopCount', count);
  };
  const setOrder = (o: PlayOrder) => {
    ctx.setPlayMode(o);
    edit.setField('playOrder', o);
  };
  const setSize = (choice: 'own' | '320' | '960') => {
    setSizeChoice(choice);
    const v = choice === 'own' ? longer : choice;
    ctx.setResolution(v);
    edit.setField('resolution', v);
  };

  return (
    <div className="k-screenshot-gif-settings" data-testid="gif-settings">
      <div className="k-screenshot-section-title">
        GIF速度:
        <span className="k-screenshot-duration">
          时长 {totalDuration.toFixed(1)}s <ArrowRightOutlined /> <b data-testid="speed-duration">{speedDuration.toFixed(1)}s</b>
        </span>
        <Button size="small" type="link" onClick={() => setSpeed(1)}>
          重置
        </Button>
      </div>
      <SpeedSlider value={edit.speed} onChange={setSpeed} />
      <div className="k-screenshot-section-title">循环次数</div>
      <div className="k-screenshot-choices">
        <Choice selected={edit.isInfiniteLoop} onClick={() => setLoop(true, 0)}>
          无限循环
        </Choice>
        {[1, 2, 3].map((n) => (
          <Choice key={n} selected={!edit.isInfiniteLoop && edit.loopCount === n} onClick={() => setLoop(false, n)}>
            {`${n}次`}
          </Choice>
        ))}
      </div>
      <div className="k-screenshot-section-title">播放顺序</div>
      <div className="k-screenshot-choices">
        {ORDERS.map(([o, label]) => (
          <Choice key={o} selected={edit.playOrder === o} onClick={() => setOrder(o)} testId={`order-${o}`}>
            {label}
          </Choice>
        ))}
      </div>
      <div className="k-screenshot-section-title">分辨率</div>
      <div className="k-screenshot-choices">
        <Choice selected={sizeChoice === 'own'} caption="默认" onClick={() => setSize('own')} testId="size-own">
          {longer}
        </Choice>
        <Choice selected={sizeChoice === '320'} caption="微信表情包" onClick={() => setSize('320')} testId="size-320">
          320
        </Choice>
        <Choice selected={sizeChoice === '960'} caption="微信分享使用" onClick={() => setSize('960')} testId="size-960">
          960
        </Choice>
      </div>
    </div>
  );
}
