import { useEffect, useState } from 'react';
import { App, Button } from 'antd';

import { listen } from '../../../bridge/events';
import { resetToolShortcuts, watchShortcuts } from '../../../annotation/shortcutList';
import { GLOBAL_ROW_ORDER, globalAction, TOOLBAR_ROWS } from '../../../shortcuts';
import { GlobalRow } from '../shortcut/GlobalRow';
import { resetAllGlobal } from '../shortcut/globalShortcuts';
import { ToolbarRow } from '../shortcut/ToolbarRow';
import { SettingsFrame } from './SettingsFrame';
import '../shortcut/shortcut.css';

function Section({ name, title, onReset }: { name: string; title: string; onReset: () => void }) {
  return (
    <div className="k-screenshot-shortcut-section" data-section={name}>
      <span>{title}</span>
      <Button type="link" size="small" onClick={onReset}>
        重置
      </Button>
    </div>
  );
}

// The shortcut settings window (`shortcut_window`): the six global shortcuts, which the native
// side registers with the system, and the keys of the capture toolbar.
export default function ShortcutView() {
  const { message } = App.useApp();
  // Bumped to make the global rows read the store again.
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    watchShortcuts();
    let off: (() => void) | undefined;
    let gone = false;
    listen('refresh', () => setGeneration((g) => g + 1))
      .then((un) => (gone ? un() : (off = un)))
      .catch((err: unknown) => console.error(`[shortcut] 监听refresh失败: ${String(err)}`));
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  const resetGlobal = async () => {
    try {
      await resetAllGlobal();
      setGeneration((g) => g + 1);
      void message.success('全局快捷键已重置为默认值');
    } catch (err) {
      console.error(`[shortcut] 重置全局快捷键失败: ${String(err)}`);
      void message.error('重置快捷键失败');
    }
  };

  const resetToolbar = async () => {
    try {
      await resetToolShortcuts();
      void message.success('工具栏快捷键已重置为默认值');
    } catch (err) {
      console.error(`[shortcut] 重置工具栏快捷键失败: ${String(err)}`);
      void message.error('重置工具栏快捷键失败');
    }
  };

  return (
    <SettingsFrame view="shortcut" title="快捷键设置">
      <div className="k-screenshot-shortcut-scroll">
        <Section name="global" title="全局快捷键" onReset={() => void resetGlobal()} />
        {GLOBAL_ROW_ORDER.map((type) => (
          <GlobalRow key={type} action={globalAction(type)} generation={generation} />
        ))}
        <div className="k-screenshot-shortcut-divider" role="separator" />
        <Section name="toolbar" title="工具栏快捷键" onReset={() => void resetToolbar()} />
        {TOOLBAR_ROWS.map((row) => (
          <ToolbarRow key={row.label} row={row} />
        ))}
      </div>
    </SettingsFrame>
  );
}
