import { message as staticMessage, Modal } from 'antd';
import type { MessageInstance } from 'antd/es/message/interface';
import type { HookAPI as ModalApi } from 'antd/es/modal/useModal';

// The home page's notices: the component kit's transient message at the top of the window and
// its confirmation dialog. The page hands over its own instances (they carry the page's theme);
// the kit's static ones stand in until then.

let messages: MessageInstance | undefined;
let modals: ModalApi | undefined;

export function bindHomeNotices(message: MessageInstance | undefined, modal: ModalApi | undefined): void {
  messages = message;
  modals = modal;
}

type Kind = 'success' | 'error' | 'warning' | 'info';

// The text is also the message's key: the same notice raised again replaces the one on screen
// instead of stacking under it.
function show(type: Kind, text: string): void {
  void (messages ?? staticMessage).open({ type, content: text, key: text });
}

export const notice = {
  success: (text: string) => show('success', text),
  error: (text: string) => show('error', text),
  warning: (text: string) => show('warning', text),
  info: (text: string) => show('info', text),
};

export interface ConfirmOptions {
  title: string;
  content: string;
  okText: string;
  cancelText: string;
}

// Resolves true on the confirm button, false on cancel or when the dialog is dismissed.
export function confirm(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    (modals ?? Modal).confirm({
      ...options,
      centered: true,
      width: 320,
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}
