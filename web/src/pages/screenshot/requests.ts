import { aiActionOf, requestRaiser, type OverlayRequest } from '../../shortcuts';
import { assistant, copy, longScreenshot, pin, saveAs, withWrap } from './actions';
import { cancel, finish, setPendingFlag, STOP_INACTIVATION } from './controller';
import { useActionRequest } from './state';

// Cleared from the record 10 ms after it is raised.
const CLEAR_AFTER_MS = 10;

function dispatch(request: OverlayRequest): void {
  const ai = aiActionOf(request);
  if (ai) {
    void assistant(ai);
    return;
  }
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

export const raise = requestRaiser(useActionRequest, dispatch, CLEAR_AFTER_MS);
