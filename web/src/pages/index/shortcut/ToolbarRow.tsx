import { Select } from 'antd';

import { reloadShortcuts, shortcutOf, usedKeys, useShortcutList, writeToolShortcut } from '../../../annotation/shortcutList';
import { TOOLBAR_KEYS, type ToolbarRow as Row } from '../../../shortcuts';

// One toolbar entry: a fixed key, or a select of the keys a toolbar entry may take, where a key
// that any entry holds is offered disabled.
export function ToolbarRow({ row }: { row: Row }) {
  const list = useShortcutList((s) => s.list);
  const value = shortcutOf(list, row.shortcutType);
  const used = usedKeys(list);
  const choose = (key: string) => {
    writeToolShortcut(row.shortcutType, key).catch((err: unknown) => {
      console.error(`[shortcut] 保存工具栏快捷键失败: ${String(err)}`);
      void reloadShortcuts();
    });
  };
  return (
    <div className="k-screenshot-shortcut-row" data-testid={`toolbar-row-${row.label}`}>
      <span className="k-screenshot-shortcut-label">{row.label}</span>
      {row.notAllowEdit ? (
        <span className="k-screenshot-shortcut-fixed">{row.defaultShortcut}</span>
      ) : (
        <Select
          className="k-screenshot-shortcut-tool-select"
          value={value || undefined}
          placeholder="选择快捷键"
          onChange={choose}
          listHeight={192}
          virtual={false}
          getPopupContainer={(node: HTMLElement) => node.closest('.k-screenshot-shortcut-scroll') ?? document.body}
          options={TOOLBAR_KEYS.map((k) => ({ value: k.value, label: k.label, disabled: used.has(k.value) }))}
          data-testid={`tool-select-${row.shortcutType}`}
        />
      )}
    </div>
  );
}
