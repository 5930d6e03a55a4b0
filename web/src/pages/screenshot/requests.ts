import type { OverlayRequest } from '../../shortcuts';
import { assistant, copy, longScreenshot, pin, saveAs, withWrap } from './actions';
import { cancel, finish, setPendingFlag, STOP_INACTIVATION } from './controller';
import { useActionRequest } from './state';

// A request is a one-shot signal: dispatched once when raised, and cleared from the record
// 10 ms later. Raising the same request again dispatches it again.

const CLEAR_AFTER_MS = 10;

function dispatch(request: OverlayRequest): void {
  switch (request) {
    case 'destroy':
      void finish();
      break;
    case 'cancel':
    case 'clear':
      void cancel();
      break;
    case 'cancelWithStopInactivation':
      setPendingFlag(STOP_INACTIVATION);
      void cancel();
      break;
    case 'aiExtract':
      void assistant('extract');
      break;
    case 'aiTranslate':
      void assistant('translate');
      break;
    case 'aiExplain':
      void assistant('explain');
      break;
    case 'aiReply':
      void assistant('reply');
      break;
    case 'longScreenshot':
      void longScreenshot();
      break;
    case 'withWrap':
      void withWrap();
      break;
    case 'pin':
      void pin();
      break;
    case 'saveAs':
      void saveAs();
      break;
    case 'copy':
      void copy();
      break;
    case 'undo':
      break;
  }
}

export function raise(request: OverlayRequest): void {
  useActionRequest.setState({ screenshotEvent: request });
  dispatch(request);
  setTimeout(() => {
    if (useActionRequest.getState().screenshotEvent === request) useActionRequest.setState({ screenshotEvent: null });
  }, CLEAR_AFTER_MS);
}
