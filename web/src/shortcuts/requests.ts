import type { StoreApi } from 'zustand';

import type { OverlayRequest } from './toolbarKeys';

// The one-shot request signal that the capture overlay and the preview's edit mode share: a
// request is recorded, handled once at once, and withdrawn from the record shortly after, so
// that raising the same request again handles it again.

export type AiAction = 'extract' | 'translate' | 'explain' | 'reply';

const AI_REQUESTS: Partial<Record<OverlayRequest, AiAction>> = {
  aiExtract: 'extract',
  aiTranslate: 'translate',
  aiExplain: 'explain',
  aiReply: 'reply',
};

// The assistant action a request asks for, or null.
export function aiActionOf(request: OverlayRequest): AiAction | null {
  return AI_REQUESTS[request] ?? null;
}

export interface RequestSignal {
  screenshotEvent: OverlayRequest | null;
}

export function requestRaiser(
  signal: Pick<StoreApi<RequestSignal>, 'getState' | 'setState'>,
  dispatch: (request: OverlayRequest) => void,
  withdrawAfterMs: number,
): (request: OverlayRequest) => void {
  return (request) => {
    signal.setState({ screenshotEvent: request });
    dispatch(request);
    setTimeout(() => {
      if (signal.getState().screenshotEvent === request) signal.setState({ screenshotEvent: null });
    }, withdrawAfterMs);
  };
}
