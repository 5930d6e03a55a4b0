import { IText } from 'fabric';

import { EDIT_FONT_FAMILY, TEXT_FONT_FAMILY, fontSizeOf } from '../presets';
import { ShapeKind, type ShapeRecord } from '../types';
import { clamp, interactive, startTyping, tag, type ShapeEnv, type ShapeModule } from './base';
import { baseRecord, cloneRecord } from './record';

// The record's x and y are the text box's corner; the glyphs start one padding further in.
export const TEXT_PADDING = 8;

// A text element: editable in place, hit by its box, without resize or rotate handles, with
// an editing frame in its colour.
export function createTextElement(record: ShapeRecord, env: ShapeEnv, fontFamily = TEXT_FONT_FAMILY): IText {
  const pad = record.padding?.[0] ?? TEXT_PADDING;
  const text = new IText(record.text ?? '', {
    left: (record.x ?? 0) + pad,
    top: (record.y ?? 0) + (record.padding?.[1] ?? TEXT_PADDING),
    fontSize: record.fontSize,
    fill: record.fill,
    fontFamily,
    padding: pad,
    opacity: record.opacity,
    cursorColor: record.fill,
    selectionColor: 'rgba(27,119,255,0.25)',
    hasControls: false,
    lockScalingX: true,
    lockScalingY: true,
    hoverCursor: 'text',
    objectCaching: false,
  });
  interactive(text, env);
  text.set({ hoverCursor: 'text', borderColor: record.fill });
  // The editing frame takes the text's colour.
  text.editingBorderColor = String(record.fill ?? '#000');
  return text;
}

export const textModule: ShapeModule = {
  kind: ShapeKind.Text,
  cursor: 'text',
  // Text is placed at the press point, not dragged.
  placedByPress: true,
  reselectOnUndo: true,
  build({ id, start, style }) {
    const font = fontSizeOf(style.fontSize);
    return {
      ...baseRecord(ShapeKind.Text, id),
      padding: [TEXT_PADDING, TEXT_PADDING],
      text: '',
      fontSize: font,
      fill: style.color,
      x: start.x - font / 4,
      y: start.y - font + 1,
    };
  },
  create(record, env) {
    // A text that was edited before keeps the editing font when it is created again.
    const family = env.wasEdited?.(record.id) ? EDIT_FONT_FAMILY : TEXT_FONT_FAMILY;
    return [tag(createTextElement(record, env, family), { id: record.id, kind: record.type })];
  },
  read([object], record) {
    const text = object as IText;
    const pad = record.padding ?? [TEXT_PADDING, TEXT_PADDING];
    return {
      ...cloneRecord(record),
      x: (text.left ?? 0) - pad[0],
      y: (text.top ?? 0) - pad[1],
      text: text.text,
    };
  },
  restyle(record, field, style) {
    if (field === 'fontSize') return { ...cloneRecord(record), fontSize: fontSizeOf(style.fontSize) };
    if (field === 'color') return { ...cloneRecord(record), fill: style.color };
    return null;
  },
  // A new text opens for typing at once.
  committed({ objects }, host) {
    const text = objects[0] as IText;
    host.select(text);
    startTyping(text);
  },
  wheel(step, style) {
    style.setFontSize(clamp(style.fontSize + step, 0, 2));
  },
};
