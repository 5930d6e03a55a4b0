import type { ReactNode } from 'react';
import { Switch } from 'antd';

import { ChevronRightIcon } from './icons';
import { handleSetting, modelTypeLabel, useHome } from './launchers';

interface Entry {
  key: string;
  label: string;
  // What sits at the right of the entry.
  right?: 'arrow' | 'tag' | 'screenshot' | 'recording' | 'switch' | 'model';
  dot?: 'conflict' | 'update';
}

// Entries in drawing order; `null` is a divider.
const ENTRIES: Array<Entry | null> = [
  { key: 'screenshot', label: '截图', right: 'screenshot' },
  { key: 'screen_recording', label: '录屏', right: 'recording' },
  { key: 'scroll_screenshot', label: '长截图' },
  { key: 'wrap_screenshot', label: '带壳截图' },
  { key: 'shortcut', label: '快捷键设置', right: 'arrow', dot: 'conflict' },
  { key: 'auto_start', label: '开机自启动', right: 'switch' },
  { key: 'save_setting', label: '保存设置', right: 'arrow' },
  { key: 'model_select', label: ' 模型选择', right: 'model' },
  { key: 'more_setting', label: '更多设置', right: 'arrow' },
  null,
  { key: 'kl_website', label: 'Kelvo官网', right: 'tag' },
  { key: 'web_ai', label: 'NorvaneAI', right: 'tag' },
  { key: 'sorvik_ai', label: 'SorvikAI', right: 'tag' },
  null,
  { key: 'about_ai', label: '关于KelvoAI截图', right: 'arrow', dot: 'update' },
  { key: 'feedback', label: '问题反馈', right: 'arrow' },
  { key: 'quit', label: '退出' },
];

const Arrow = () => <ChevronRightIcon size={14} className="k-screenshot-home-menu-arrow" />;

function RightPart({ kind }: { kind: Entry['right'] }): ReactNode {
  const state = useHome();
  switch (kind) {
    case 'arrow':
      return <Arrow />;
    case 'tag':
      return <span className="k-screenshot-home-menu-tag">推荐</span>;
    case 'screenshot':
      return <span className="k-screenshot-home-menu-accel">{state.screenshotShortcut}</span>;
    case 'recording':
      return <span className="k-screenshot-home-menu-accel">{state.recordingShortcut}</span>;
    case 'switch':
      return <Switch size="small" checked={state.autoStart} className="k-screenshot-home-menu-switch" />;
    case 'model':
      return (
        <span className="flex items-center gap-1">
          <span className="k-screenshot-home-menu-accel">{modelTypeLabel(state.modelType)}</span>
          <Arrow />
        </span>
      );
    default:
      return null;
  }
}

export function SettingsMenu() {
  const conflict = useHome((s) => s.shortcutConflictDot);
  const update = useHome((s) => s.updateDot);
  return (
    <nav className="k-screenshot-home-menu" data-testid="settings-menu">
      {ENTRIES.map((entry, i) => {
        if (!entry) return <div key={`divider-${i}`} className="k-screenshot-home-menu-divider" role="separator" />;
        const dot = (entry.dot === 'conflict' && conflict) || (entry.dot === 'update' && update);
        return (
          <div
            key={entry.key}
            role="menuitem"
            tabIndex={0}
            data-key={entry.key}
            className="k-screenshot-home-menu-item"
            onClick={(e) => {
              // The switch changes once the native side announces the new state; the menu
              // stays open meanwhile.
              if (entry.key === 'auto_start') e.stopPropagation();
              handleSetting(entry.key);
            }}
          >
            <span className="flex items-center">
              {entry.label}
              {dot && <span className="k-screenshot-home-red-dot ml-1" data-testid={`dot-${entry.key}`} />}
            </span>
            <RightPart kind={entry.right} />
          </div>
        );
      })}
    </nav>
  );
}
