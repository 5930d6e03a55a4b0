import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { App } from 'antd';

import { readShortcuts } from '../../../annotation/shortcutList';
import type { GlobalAction } from '../../../shortcuts';
import {
  choosePreset,
  clearGlobal,
  loadGlobalRow,
  storeGlobal,
  syncAction,
  takeEveryKey,
  tryRegister,
} from './globalShortcuts';
import {
  confirmsOnKeyUp,
  IDLE,
  isUsableCombination,
  keyDown,
  refusalOf,
  SHORTCUT_IN_USE,
  UNUSABLE_KEY,
  type Recording,
} from './recording';
import { CheckIcon, ClearIcon, ResetIcon } from './icons';

export const SET_OK = '设置成功';
export const RESET_OK = '已重置为默认快捷键';

export interface GlobalRowProps {
  action: GlobalAction;
  // Changes whenever every global row must read the store again.
  generation: number;
}

// One global action: its label and a selector that records a key combination while it has the
// focus, with the action's defaults offered below it.
export function GlobalRow({ action, generation }: GlobalRowProps) {
  const { message } = App.useApp();
  const [value, setValue] = useState('');
  const [conflicts, setConflicts] = useState<string[]>([]);
  const [focused, setFocused] = useState(false);
  const [pending, setPending] = useState('');
  const recording = useRef<Recording>(IDLE);
  const busy = useRef(false);
  const box = useRef<HTMLDivElement>(null);

  // Bumped to read this row again.
  const [reads, setReads] = useState(0);
  const reload = () => setReads((n) => n + 1);

  useEffect(() => {
    let gone = false;
    loadGlobalRow(action)
      .then((row) => {
        if (gone) return;
        setValue(row.value);
        setConflicts(row.conflicts);
      })
      .catch((err: unknown) => console.error(`[shortcut] 读取快捷键失败: ${String(err)}`));
    return () => {
      gone = true;
    };
  }, [action, generation, reads]);

  useEffect(() => {
    if (!focused) return;
    takeEveryKey(true);
    return () => takeEveryKey(false);
  }, [focused]);

  const record = (next: Recording) => {
    recording.current = next;
    setPending(next.pending);
  };
  const leave = () => box.current?.blur();

  const clear = async () => {
    setValue('');
    await clearGlobal(action);
  };

  // Takes the pending combination: checked, stored, tried with the system, then registered
  // again natively.
  const confirm = async () => {
    const text = recording.current.pending;
    record(IDLE);
    busy.current = true;
    try {
      if (!isUsableCombination(text)) {
        void message.warning(UNUSABLE_KEY);
        await clear();
        return;
      }
      const refusal = refusalOf(text, await readShortcuts());
      if (refusal) {
        void message.warning(refusal);
        await clear();
        return;
      }
      setValue(text);
      await storeGlobal(action, text);
      if (await tryRegister(text)) {
        syncAction(action);
        void message.success(SET_OK);
      } else {
        void message.warning(SHORTCUT_IN_USE);
        await clear();
      }
      leave();
    } catch (err) {
      console.error(`[shortcut] 设置快捷键失败: ${String(err)}`);
    } finally {
      busy.current = false;
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    if (busy.current || e.repeat) return;
    const result = keyDown(recording.current, e);
    if (result.kind === 'clear') {
      record(IDLE);
      void clear().catch((err: unknown) => console.error(`[shortcut] 清除快捷键失败: ${String(err)}`));
    } else if (result.kind === 'unusable') {
      void message.warning(UNUSABLE_KEY);
    } else if (result.kind === 'pending') {
      record(result.recording);
    }
  };

  const onKeyUp = (e: KeyboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    if (busy.current || !recording.current.pending) return;
    if (confirmsOnKeyUp(recording.current, e)) void confirm();
  };

  const onBlur = () => {
    setFocused(false);
    if (!busy.current && recording.current.modifiers.length > 0) void confirm();
    else record(IDLE);
  };

  const choose = async (option: string) => {
    try {
      const refusal = refusalOf(option, await readShortcuts());
      if (refusal) {
        void message.warning(refusal);
        return;
      }
      if (conflicts.includes(option)) {
        void message.warning('该快捷键与其他应用冲突');
        return;
      }
      setValue(option);
      await choosePreset(action, option);
      void message.success(SET_OK);
      leave();
    } catch (err) {
      console.error(`[shortcut] 设置快捷键失败: ${String(err)}`);
    }
  };

  const resetRow = async () => {
    const first = action.defaultShortcuts[0];
    leave();
    if (value === first) {
      void message.success(RESET_OK);
      return;
    }
    try {
      const refusal = refusalOf(first, await readShortcuts());
      if (refusal) {
        void message.warning(refusal);
        return;
      }
      await storeGlobal(action, first);
      if (await tryRegister(first)) {
        syncAction(action);
        reload();
        void message.success(RESET_OK);
      } else {
        void message.warning('默认快捷键已被使用，无法重置');
        await clear();
      }
    } catch (err) {
      console.error(`[shortcut] 重置快捷键失败: ${String(err)}`);
      void message.error('重置快捷键失败');
    }
  };

  // Presses on the icons and options keep the focus in the selector.
  const keepFocus = (e: { preventDefault(): void }) => e.preventDefault();

  return (
    <div className="k-screenshot-shortcut-row" data-testid={`global-row-${action.type}`}>
      <span className="k-screenshot-shortcut-label">{action.label}</span>
      <div
        ref={box}
        className={`k-screenshot-hotkey${focused ? ' is-focused' : ''}`}
        tabIndex={0}
        role="combobox"
        aria-expanded={focused}
        aria-label={action.label}
        data-value={value}
        onFocus={() => setFocused(true)}
        onBlur={onBlur}
        onKeyDown={onKeyDown}
        onKeyUp={onKeyUp}
      >
        <span className="k-screenshot-hotkey-value">{pending || value}</span>
        {focused && (
          <span className="k-screenshot-hotkey-icons">
            <button type="button" aria-label="重置" title="重置" onMouseDown={keepFocus} onClick={() => void resetRow()}>
              <ResetIcon />
            </button>
            <button
              type="button"
              aria-label="清除"
              title="清除"
              onMouseDown={keepFocus}
              onClick={() => {
                record(IDLE);
                void clear().catch((err: unknown) => console.error(`[shortcut] 清除快捷键失败: ${String(err)}`));
              }}
            >
              <ClearIcon />
            </button>
          </span>
        )}
        {focused && (
          <div className="k-screenshot-hotkey-list" role="listbox" onMouseDown={keepFocus}>
            <div className="k-screenshot-hotkey-hint">按下键盘设置或使用下方推荐</div>
            {action.defaultShortcuts.map((option) => (
              <div
                key={option}
                role="option"
                aria-selected={option === value}
                className="k-screenshot-hotkey-option"
                data-option={option}
                onClick={() => void choose(option)}
              >
                <span>{option}</span>
                {conflicts.includes(option) && <span className="k-screenshot-hotkey-conflict">冲突</span>}
                {option === value && <CheckIcon />}
              </div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
