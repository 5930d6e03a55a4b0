import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Select, Tooltip } from 'antd';

import { useSystemTheme } from '../common/theme';
import { Icon } from './icons';
import { SHORTCUT_KEY_CHOICES } from './presets';
import { shortcutOf, usedKeys, useShortcutList, watchShortcuts, writeToolShortcut, reloadShortcuts } from './shortcutList';
import './annotation.css';

export interface ToolButtonProps {
  title: string;
  // Class name of the icon.
  icon: string;
  checked?: boolean;
  disabled?: boolean;
  // The `appShortcuts` type whose key the tooltip shows and edits.
  shortcutType?: string;
  notAllowEditShortcut?: boolean;
  // Shown in parentheses when editing is not allowed ("Ctrl+Z").
  defaultShortcut?: string;
  onClick?: () => void;
  children?: ReactNode;
  testId?: string;
}

function ShortcutEditor({ title, shortcutType }: { title: string; shortcutType: string }) {
  const list = useShortcutList((s) => s.list);
  const value = shortcutOf(list, shortcutType);
  const used = usedKeys(list);
  const choose = (key: string) => {
    writeToolShortcut(shortcutType, key).catch((err: unknown) => {
      console.error(`[toolbar] 保存快捷键失败: ${String(err)}`);
      void reloadShortcuts();
    });
  };
  return (
    <div className="k-screenshot-shortcut-editor">
      <span className="k-screenshot-shortcut-title">{title}</span>
      <span className="k-screenshot-shortcut-divider" />
      <Icon name="icon-keyboardOutlined" size={20} />
      <Select
        className="k-screenshot-shortcut-select"
        size="small"
        value={value || undefined}
        onChange={choose}
        popupMatchSelectWidth={false}
        getPopupContainer={(node: HTMLElement) => node.parentElement ?? document.body}
        options={SHORTCUT_KEY_CHOICES.map((c) => ({ value: c.value, label: c.label, disabled: used.has(c.value) }))}
        data-testid={`shortcut-select-${shortcutType}`}
      />
    </div>
  );
}

// A toolbar button: its icon, and a tooltip above it with the title and its key; for the tools
// whose key the user may change, the tooltip holds a key select that writes `appShortcuts`.
export function ToolButton({ title, icon, checked, disabled, shortcutType, notAllowEditShortcut, defaultShortcut, onClick, children, testId }: ToolButtonProps) {
  const theme = useSystemTheme();
  const editable = !!shortcutType && !notAllowEditShortcut;
  useEffect(() => {
    if (editable) watchShortcuts();
  }, [editable]);
  const tip = editable ? (
    <ShortcutEditor title={title} shortcutType={shortcutType!} />
  ) : defaultShortcut ? (
    `${title}(${defaultShortcut})`
  ) : (
    title
  );
  const dark = theme === 'dark';
  // A click closes the tooltip, and it stays closed until the pointer has left the button (also
  // when the click came before the tooltip's opening delay ran out): where it has no room above
  // the toolbar it opens below, over the option bar that the click brings up, and it stays open
  // while the pointer is on it.
  const [tipOpen, setTipOpen] = useState(false);
  const clicked = useRef(false);
  return (
    <Tooltip
      title={tip}
      placement="top"
      arrow={false}
      destroyOnHidden
      align={{ offset: [0, -8] }}
      open={tipOpen}
      onOpenChange={(open) => {
        if (open && clicked.current) return;
        setTipOpen(open);
        if (open && editable) void reloadShortcuts();
      }}
      color={dark ? '#282d32' : '#f7f7f7'}
      styles={{
        body: {
          fontSize: 12,
          color: dark ? '#fff' : '#000',
          borderRadius: 6,
          padding: '4px 8px',
          minHeight: 28,
          display: 'flex',
          alignItems: 'center',
        },
      }}
    >
      <button
        type="button"
        className={[
          'k-screenshot-tool-button',
          checked ? 'is-checked' : '',
          disabled ? 'is-disabled' : '',
          dark ? 'is-dark' : '',
        ]
          .filter(Boolean)
          .join(' ')}
        aria-label={title}
        aria-pressed={checked ? true : undefined}
        aria-disabled={disabled ? true : undefined}
        data-testid={testId}
        // A press leaves the keyboard focus where it was: a focused button takes the next
        // Enter or Space as a click of its own (an undo after the copy key, say).
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => {
          clicked.current = true;
          setTipOpen(false);
          if (!disabled) onClick?.();
        }}
        onMouseLeave={() => {
          clicked.current = false;
        }}
      >
        <Icon name={icon} size={20} />
        {children}
      </button>
    </Tooltip>
  );
}
