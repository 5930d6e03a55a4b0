import { useState } from 'react';

import type { FrameEntry } from './frames';

export interface FrameTileProps {
  entry: FrameEntry;
  onChoose: (entry: FrameEntry) => void;
  // Its preview did not load.
  onBroken?: (entry: FrameEntry) => void;
}

// One model: its preview on a white tile, its name below. A preview that does not load leaves
// the tile white rather than showing a broken picture.
export function FrameTile({ entry, onChoose, onBroken }: FrameTileProps) {
  const [broken, setBroken] = useState(false);
  return (
    <div className="k-screenshot-wrap-entry" data-wrap-name={entry.wrapName}>
      <button type="button" className="k-screenshot-wrap-tile" onClick={() => onChoose(entry)} aria-label={entry.name}>
        {entry.preview && !broken && (
          <img
            className="k-screenshot-wrap-preview"
            src={entry.preview}
            alt=""
            draggable={false}
            onError={() => {
              setBroken(true);
              onBroken?.(entry);
            }}
          />
        )}
      </button>
      <div className="k-screenshot-wrap-name" title={entry.name}>
        {entry.name}
      </div>
    </div>
  );
}
