import { SizeLabelText } from '../../overlay/SelectionFrame';
import { hasSelection, useSelectionState } from './state';

// The selection's size in CSS pixels while editing mode is off. The window draws the label
// above the selection's top-left corner (see backdropMask); the page keeps its text only.
export function SizeLabel() {
  const bounds = useSelectionState((s) => s.bounds);
  const operation = useSelectionState((s) => s.operation);
  if (!hasSelection(bounds) || operation) return null;
  return <SizeLabelText rect={bounds} testId="size-label" />;
}
