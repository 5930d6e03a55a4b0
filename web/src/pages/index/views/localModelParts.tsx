import { useEffect, type ReactNode } from 'react';
import { Button } from 'antd';

import { command } from '../../../bridge/commands';
import { getCurrentWindow } from '../../../bridge/window';
import localModelLogo from './assets/local_model_logo.svg';
import './localModel.css';

// What the local-model windows (the chooser, the install pages and the notices) share: their
// own window's operations, the logo, and the notice body.

function logged(what: string, op: Promise<unknown>): Promise<void> {
  return op.then(
    () => undefined,
    (err: unknown) => console.error(`[本地模型] ${what}失败: ${String(err)}`),
  );
}

export const ownWindow = {
  show: () => logged('显示窗口', getCurrentWindow().show()),
  hide: () => logged('隐藏窗口', getCurrentWindow().hide()),
  close: () => logged('关闭窗口', getCurrentWindow().close()),
  focus: () => logged('窗口获取焦点', getCurrentWindow().setFocus()),
};

export function openWindow(label: string): Promise<void> {
  return logged(`打开窗口 ${label} `, command('create_window', { label }));
}

// On appearing the window shows itself and takes the focus.
export function useShowOnAppear(): void {
  useEffect(() => {
    void ownWindow.show().then(() => ownWindow.focus());
  }, []);
}

export function LocalModelLogo() {
  return <img className="k-screenshot-local-logo" src={localModelLogo} alt="" width={58} height={58} draggable={false} />;
}

export interface NoticeButton {
  label: string;
  primary?: boolean;
  onClick: () => void;
}

export interface NoticeBodyProps {
  texts: ReactNode[];
  // Indices of the texts shown dimmed.
  dimmed?: number[];
  buttons: NoticeButton[];
}

// The logo, the texts and full-width buttons side by side.
export function NoticeBody({ texts, dimmed = [], buttons }: NoticeBodyProps) {
  return (
    <div className="k-screenshot-local-body">
      <LocalModelLogo />
      <div className="k-screenshot-local-texts">
        {texts.map((text, i) => (
          <p key={i} className={dimmed.includes(i) ? 'k-screenshot-local-dim' : undefined}>
            {text}
          </p>
        ))}
      </div>
      <div className="k-screenshot-local-buttons">
        {buttons.map((b) => (
          <Button key={b.label} type={b.primary ? 'primary' : 'default'} block onClick={b.onClick}>
            {b.label}
          </Button>
        ))}
      </div>
    </div>
  );
}
