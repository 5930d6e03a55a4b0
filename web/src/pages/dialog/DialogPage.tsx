import { useEffect, useState } from 'react';

import { emit, listen } from '../../bridge/event';

// The payload of `dialog_data`, sent to this window only.
export interface AiDialogPayload {
  actionType: string;
  base64Data: string;
  label: string;
  qrcodeList: string;
}

function readPayload(value: unknown): AiDialogPayload | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const fields = ['actionType', 'base64Data', 'label', 'qrcodeList'] as const;
  if (!fields.every((f) => typeof v[f] === 'string')) return null;
  return v as unknown as AiDialogPayload;
}

// The view of dialog.html, the assistant dialog. So far it takes the dialog's request: it
// listens for `dialog_data` and then tells its window that it is loaded, so that the native side
// sends the data and shows the window. The answer itself is not drawn yet.
export function DialogPage() {
  const [request, setRequest] = useState<AiDialogPayload | null>(null);
  useEffect(() => {
    let disposed = false;
    const stop = listen('dialog_data', (event) => {
      const payload = readPayload(event.payload);
      if (payload) setRequest(payload);
    });
    const cleared = listen('dialog_clear', () => setRequest(null));
    // The native side sends the data after this report, so the listener must be in place first.
    void Promise.all([stop, cleared]).then(() => {
      if (disposed) return;
      emit('ai_dialog_window_loaded', {}).catch((err: unknown) =>
        console.error(`[dialog] ai_dialog_window_loaded failed: ${String(err)}`),
      );
    });
    return () => {
      disposed = true;
      void stop.then((unlisten) => unlisten());
      void cleared.then((unlisten) => unlisten());
    };
  }, []);
  return (
    <div className="k-screenshot-page" data-page="dialog" data-action={request?.actionType ?? ''} data-label={request?.label ?? ''} />
  );
}
