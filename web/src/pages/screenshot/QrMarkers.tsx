import { ArrowRightOutlined } from '@ant-design/icons';

import { qrMarker } from './actions';
import { raise } from './requests';
import { useOverlayUi, useSelectionState } from './state';

const MARKER_SIZE = 40;

// One round button centred on each QR code of the selection, while the QR button shows them.
export function QrMarkers() {
  const shown = useOverlayUi((s) => s.qrMarkersShown);
  const codes = useOverlayUi((s) => s.qrCodes);
  const bounds = useSelectionState((s) => s.bounds);
  const operation = useSelectionState((s) => s.operation);
  if (!shown || operation) return null;
  return (
    <>
      {codes.map((code, i) => (
        <button
          key={`${i}-${code.x}-${code.y}`}
          type="button"
          className="k-screenshot-qr-marker"
          data-testid="qr-marker"
          style={{
            left: bounds.x + code.x + code.width / 2 - MARKER_SIZE / 2,
            top: bounds.y + code.y + code.height / 2 - MARKER_SIZE / 2,
          }}
          onMouseDown={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            void qrMarker(code, raise);
          }}
        >
          <ArrowRightOutlined />
        </button>
      ))}
    </>
  );
}
