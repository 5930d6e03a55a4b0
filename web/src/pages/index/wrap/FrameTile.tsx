import type { FrameEntry } from './frames';

export interface FrameTileProps {
  entry: FrameEntry;
  onChoose: (entry: FrameEntry) => void;
}

// One model: its preview on a white tile, its name below.
export function FrameTile({ entry, onChoose }: FrameTileProps) {
  return (
    <div className="k-screenshot-wrap-entry" data-wrap-name={entry.wrapName}>
      <button type="button" className="k-screenshot-wrap-tile" onClick={() => onChoose(entry)} aria-label={entry.name}>
        {entry.preview && <img className="k-screenshot-wrap-preview" src={entry.preview} alt="" draggable={false} />}
      </button>
      <div className="k-screenshot-wrap-name" title={entry.name}>
        {entry.name}
      </div>
    </div>
  );
}
