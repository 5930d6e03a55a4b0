import { ConfigProvider, message as staticMessage } from 'antd';
import type { MessageInstance } from 'antd/es/message/interface';

import { PREFIX_CLS } from './theme';

// The component kit's transient message at the top of the window, for code outside the view
// tree (API client, uploads, shell functions). PageRoot hands over the page's own instance,
// which carries the page's theme; before that the kit's static instance stands in.
let instance: MessageInstance | undefined;

export function setNoticeInstance(next: MessageInstance | undefined): void {
  instance = next;
}

ConfigProvider.config({ prefixCls: PREFIX_CLS });

// The text of a failure: a command's rejection is the program's own message.
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function showError(text: string): void {
  void (instance ?? staticMessage).error(text);
}

// Removes every message shown so far.
export function closeNotices(): void {
  (instance ?? staticMessage).destroy();
}
