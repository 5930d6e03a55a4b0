// The overlay's hold on the annotation editor while editing mode shows it: the actions export
// the annotation layer through it, cancel clears the drawing through it.

export interface EditorHandle {
  // "data:image/png;base64,..." of the layer at the selection's device-pixel size; "" when
  // nothing is drawn.
  exportMask(): Promise<string>;
  // The mask with the kinds drawn, joined by ","; both empty without shapes.
  exportLayer(): Promise<{ base64Data: string; page_args: string }>;
  undo(): void;
  clear(): void;
  hasShapes(): boolean;
  // Kinds of the drawn annotations, for the usage report.
  usedTools(): string[];
}

let current: EditorHandle | null = null;

export function setEditorHandle(handle: EditorHandle | null): void {
  current = handle;
}

export function editorHandle(): EditorHandle | null {
  return current;
}

export interface ExportedLayer {
  base64Data: string;
  // The kinds joined by ",", "" when nothing was drawn.
  page_args: string;
}

// The layer with its kinds; both empty without an editor or drawing. A failed export gives
// an empty layer, so the action goes on without annotations.
export async function exportLayerWithKinds(): Promise<ExportedLayer> {
  const editor = current;
  if (!editor || !editor.hasShapes()) return { base64Data: '', page_args: '' };
  try {
    const layer = await editor.exportLayer();
    return layer.base64Data ? layer : { base64Data: '', page_args: '' };
  } catch (err) {
    console.error(`composeImageToBase64: ${String(err)}`);
    return { base64Data: '', page_args: '' };
  }
}

export async function exportPlainLayer(): Promise<string> {
  const editor = current;
  if (!editor) return '';
  try {
    return await editor.exportMask();
  } catch (err) {
    console.error(`composeImageToBase64: ${String(err)}`);
    return '';
  }
}
