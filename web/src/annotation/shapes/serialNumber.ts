import { Circle, FabricText, Group, IText, Polyline, type FabricObject } from 'fabric';

import { EDIT_FONT_FAMILY, MAX_SERIAL_NUMBER, TEXT_FONT_FAMILY, circleDiameterOf, fontSizeOf } from '../presets';
import { ShapeKind, type CalloutPart, type CalloutPartRole, type ShapeRecord, type StyleSettings } from '../types';
import { interactive, startTyping, tag, tagOf, type Pt, type ShapeEnv, type ShapeModule } from './base';
import { baseRecord, cloneRecord, newId } from './record';
import { BOX_STROKE, NOTE_PADDING, calloutLayout, routeConnector, type Box } from './calloutGeometry';

export { calloutLayout, routeConnector, NOTE_PADDING } from './calloutGeometry';

// Numbered callouts: a filled circle with the number, a note box with its text beside it, and
// the connector between them. The parts are separate elements tied together by the record id;
// circle and note box move on their own and the connector follows.

export const CALLOUT_ID_PREFIX = 'serialNumberBox&';
const PART_PREFIX: Record<CalloutPartRole, string> = {
  textBox: 'serialNumberTextBox&',
  text: 'serialNumberText&',
  line: 'serialNumberLine&',
  circle: 'serialNumberCircle&',
  circleText: 'serialNumberCircleText&',
};
const LINE_STROKE = 3;
// Delay before a new callout's note opens for typing, and before its connector follows a
// restyle.
const CALLOUT_DELAY_MS = 100;

export function numberColorOn(color: string): string {
  return color.toUpperCase() === '#FFFFFF' ? '#000000' : '#FFFFFF';
}

// The note text, drawing its rounded box around itself.
export class NoteText extends IText {
  static override type = 'KelvoCalloutNote';
  declare boxColor: string;
  // Right edge of the box of a note left of its circle; null: the note grows to the right.
  declare rightAnchor: number | null;

  // Keeps a left note's right edge in place as its text changes width.
  applyAnchor(): void {
    if (this.rightAnchor === null || this.rightAnchor === undefined) return;
    this.set({ left: this.rightAnchor - NOTE_PADDING - this.width });
    this.setCoords();
  }

  // After the user moved the note, its right edge is where it was put.
  moveAnchor(): void {
    if (this.rightAnchor === null || this.rightAnchor === undefined) return;
    this.rightAnchor = this.left + this.width + NOTE_PADDING;
  }

  override _render(ctx: CanvasRenderingContext2D): void {
    const w = this.width + NOTE_PADDING * 2;
    const h = this.height + NOTE_PADDING * 2;
    ctx.save();
    ctx.strokeStyle = this.boxColor;
    ctx.lineWidth = BOX_STROKE;
    ctx.beginPath();
    ctx.roundRect(-w / 2, -h / 2, w, h, 5);
    ctx.stroke();
    ctx.restore();
    super._render(ctx);
  }

  // The box in surface coordinates (the element is never scaled or rotated).
  boxRect(): Box {
    return {
      left: this.left - NOTE_PADDING,
      top: this.top - NOTE_PADDING,
      right: this.left + this.width + NOTE_PADDING,
      bottom: this.top + this.height + NOTE_PADDING,
    };
  }
}

export interface CalloutElements {
  note: NoteText;
  line: Polyline;
  circle: Group;
}

export function calloutElements(objects: FabricObject[]): CalloutElements | undefined {
  const byRole = new Map(objects.map((o) => [tagOf(o)?.role, o]));
  const note = byRole.get('text');
  const line = byRole.get('line');
  const circle = byRole.get('circle');
  if (!(note instanceof NoteText) || !(line instanceof Polyline) || !(circle instanceof Group)) return undefined;
  return { note, line, circle };
}

function part(record: ShapeRecord, role: CalloutPartRole): CalloutPart | undefined {
  return record.children?.find((p) => p.role === role);
}

function circleCentre(circle: FabricObject): Pt {
  const c = circle.getCenterPoint();
  return { x: c.x, y: c.y };
}

// Straight connector from the circle's centre to the nearest point of the note box.
export function reroute(elements: CalloutElements): void {
  const c = circleCentre(elements.circle);
  const box = elements.note.boxRect();
  const inner = { left: box.left + BOX_STROKE, top: box.top + BOX_STROKE, right: box.right - BOX_STROKE, bottom: box.bottom - BOX_STROKE };
  setConnector(elements.line, [c.x, c.y, ...Object.values(routeConnector(c, inner))]);
}

export function setConnector(line: Polyline, points: number[]): void {
  const xy = [];
  for (let i = 0; i + 1 < points.length; i += 2) xy.push({ x: points[i], y: points[i + 1] });
  line.set({ points: xy });
  line.setBoundingBox(true);
  line.setCoords();
}

export function connectorPoints(line: Polyline): number[] {
  const m = line.calcTransformMatrix();
  const off = line.pathOffset;
  return line.points.flatMap((p) => {
    const x = m[0] * (p.x - off.x) + m[2] * (p.y - off.y) + m[4];
    const y = m[1] * (p.x - off.x) + m[3] * (p.y - off.y) + m[5];
    return [x, y];
  });
}

// Shows or hides the note box and connector; an empty note is hidden except while it is
// being typed or its circle is selected.
export function showNote(elements: CalloutElements, visible: boolean): void {
  elements.note.visible = visible;
  elements.line.visible = visible;
}

// The callout record for a press, or null beyond number 99.
export function buildCallout(press: Pt, style: StyleSettings, surfaceWidth: number): ShapeRecord | null {
  const n = style.serialNumber;
  if (n > MAX_SERIAL_NUMBER) return null;
  const cid = newId();
  const d = circleDiameterOf(style.size);
  const f = fontSizeOf(style.size);
  const layout = calloutLayout(press.x, press.y, d, f, surfaceWidth);
  const id = (role: CalloutPartRole) => PART_PREFIX[role] + cid;
  return {
    ...baseRecord(ShapeKind.SerialNumber, CALLOUT_ID_PREFIX + cid),
    boxNumber: 1,
    x: 0,
    y: 0,
    children: [
      { role: 'textBox', id: id('textBox'), x: layout.box.x, y: layout.box.y, stroke: style.color, strokeWidth: BOX_STROKE, cornerRadius: 5, visible: true },
      {
        role: 'text',
        id: id('text'),
        x: layout.box.x + NOTE_PADDING,
        y: layout.box.y + NOTE_PADDING,
        text: '',
        fontSize: f,
        fill: style.color,
        ...(layout.anchorRight !== undefined ? { anchorRight: layout.anchorRight } : {}),
      },
      { role: 'line', id: id('line'), x: 0, y: 0, points: layout.connector, stroke: style.color, strokeWidth: LINE_STROKE, visible: true },
      { role: 'circle', id: id('circle'), x: layout.circle.x, y: layout.circle.y, width: d, height: d, cornerRadius: d / 2, fill: style.color },
      { role: 'circleText', id: id('circleText'), x: 0, y: 0, text: String(n), fontSize: f, fill: numberColorOn(style.color) },
    ],
  };
}

export function calloutNumber(record: ShapeRecord): number {
  return Number(part(record, 'circleText')?.text ?? 0);
}

function createCircle(record: ShapeRecord, env: ShapeEnv): Group {
  const c = part(record, 'circle')!;
  const t = part(record, 'circleText')!;
  const d = c.width ?? 24;
  const disc = new Circle({ left: 0, top: 0, radius: d / 2, fill: c.fill, strokeWidth: 0, originX: 'center', originY: 'center' });
  const label = new FabricText(t.text ?? '', {
    left: 0,
    top: 0,
    fontSize: t.fontSize,
    fill: t.fill,
    fontFamily: TEXT_FONT_FAMILY,
    originX: 'center',
    originY: 'center',
    textAlign: 'center',
  });
  const group = new Group([disc, label], { left: c.x, top: c.y, subTargetCheck: false, objectCaching: false });
  // Grouping measured the label too; the circle's box is its disc.
  group.set({ left: c.x, top: c.y });
  interactive(group, env);
  group.set({ hasControls: false, lockScalingX: true, lockScalingY: true });
  return group;
}

export const serialNumberModule: ShapeModule = {
  kind: ShapeKind.SerialNumber,
  // A callout is placed at the press, with the next number.
  placedByPress: true,
  build: ({ start, style, width }) => buildCallout(start, style, width),
  create(record, env) {
    const box = part(record, 'textBox')!;
    const text = part(record, 'text')!;
    const line = part(record, 'line')!;
    const note = new NoteText(text.text ?? '', {
      left: text.x,
      top: text.y,
      fontSize: text.fontSize,
      fill: text.fill,
      fontFamily: env.wasEdited?.(record.id) ? EDIT_FONT_FAMILY : TEXT_FONT_FAMILY,
      padding: NOTE_PADDING,
      hasControls: false,
      lockScalingX: true,
      lockScalingY: true,
      objectCaching: false,
    });
    note.boxColor = box.stroke ?? text.fill ?? '#000';
    note.rightAnchor = text.anchorRight ?? null;
    note.applyAnchor();
    // The note's own box is its frame while typing.
    note.editingBorderColor = 'transparent';
    note.cursorColor = String(text.fill ?? '#000');
    interactive(note, env);
    note.set({ hasControls: false, hoverCursor: 'move' });
    const connector = new Polyline([], { fill: '', stroke: line.stroke, strokeWidth: line.strokeWidth ?? LINE_STROKE, selectable: false, evented: false, objectCaching: false });
    setConnector(connector, line.points ?? []);
    const circle = createCircle(record, env);
    note.visible = box.visible !== false;
    connector.visible = line.visible !== false;
    const t = (o: FabricObject, role: CalloutPartRole) => tag(o, { id: record.id, kind: record.type, role });
    return [t(note, 'text'), t(connector, 'line'), t(circle, 'circle')];
  },
  read(objects, record) {
    const el = calloutElements(objects);
    if (!el) return cloneRecord(record);
    const next = cloneRecord(record);
    for (const p of next.children ?? []) {
      switch (p.role) {
        case 'textBox':
          p.x = el.note.left - NOTE_PADDING;
          p.y = el.note.top - NOTE_PADDING;
          p.visible = el.note.visible;
          break;
        case 'text':
          p.x = el.note.left;
          p.y = el.note.top;
          p.text = el.note.text;
          if (el.note.rightAnchor !== null && el.note.rightAnchor !== undefined) p.anchorRight = el.note.rightAnchor;
          break;
        case 'line':
          p.points = connectorPoints(el.line);
          p.visible = el.line.visible;
          break;
        case 'circle':
          p.x = el.circle.left;
          p.y = el.circle.top;
          break;
      }
    }
    return next;
  },
  restyle(record, field, style) {
    if (field !== 'size' && field !== 'color') return null;
    const next = cloneRecord(record);
    const f = fontSizeOf(style.size);
    const d = circleDiameterOf(style.size, true);
    const circle = part(next, 'circle');
    const centre = circle ? { x: circle.x + (circle.width ?? d) / 2, y: circle.y + (circle.height ?? d) / 2 } : { x: 0, y: 0 };
    for (const p of next.children ?? []) {
      if (p.role === 'textBox' || p.role === 'line') p.stroke = style.color;
      if (p.role === 'text') {
        p.fill = style.color;
        p.fontSize = f;
      }
      if (p.role === 'circle') {
        p.fill = style.color;
        // The circle keeps its centre.
        p.x = centre.x - d / 2;
        p.y = centre.y - d / 2;
        p.width = d;
        p.height = d;
        p.cornerRadius = d / 2;
      }
      if (p.role === 'circleText') {
        p.fill = numberColorOn(style.color);
        p.fontSize = f;
      }
    }
    return next;
  },
  // The number goes up; the note opens for typing a moment later, unless the tool changes.
  committed({ record }, host) {
    const style = host.style();
    style.patchStyle({ serialNumber: style.serialNumber + 1 });
    host.untilToolChange(() => {
      const el = calloutElements(host.elementsOf(record.id));
      if (!el) return;
      host.select(el.note);
      startTyping(el.note);
      host.render();
    }, CALLOUT_DELAY_MS);
  },
  // A callout is selected by its circle.
  selectionTarget: (objects) => calloutElements(objects)?.circle,
  remade(objects, host) {
    const el = calloutElements(objects);
    if (el && el.note.visible) host.later(() => reroute(el), 0);
  },
  restyled(id, host) {
    host.later(() => {
      const el = calloutElements(host.elementsOf(id));
      if (el && el.note.visible) {
        reroute(el);
        host.render();
      }
    }, CALLOUT_DELAY_MS);
  },
  // A press on the circle shows its number in the option bar and reveals an empty note; a
  // press on the note hides it while it is empty and not being typed.
  pressed({ record, objects }, target, host) {
    const el = calloutElements(objects);
    if (!el) return false;
    let revealed = false;
    if (tagOf(target)?.role === 'circle') {
      host.style().patchStyle({ showNumber: calloutNumber(record), currentSerialId: record.id });
      if (!el.note.visible) {
        showNote(el, true);
        reroute(el);
        revealed = true;
      }
    } else if (!el.note.text && !el.note.isEditing) {
      showNote(el, false);
    }
    host.render();
    return revealed;
  },
  conceal(objects) {
    const el = calloutElements(objects);
    if (el && !el.note.text) showNote(el, false);
  },
  // A double tap on the selected note opens it for typing.
  doubleTapped({ objects }, target) {
    const el = calloutElements(objects);
    if (el && target === el.note && !el.note.isEditing) startTyping(el.note);
    return undefined;
  },
  moving(objects) {
    const el = calloutElements(objects);
    if (el && el.note.visible) reroute(el);
  },
  dragged(objects, target) {
    const el = calloutElements(objects);
    if (el && target === el.note) el.note.moveAnchor();
    if (el && el.note.visible) reroute(el);
  },
  editingEntered(objects) {
    const el = calloutElements(objects);
    if (el) showNote(el, true);
  },
  textChanged(target) {
    if (target instanceof NoteText) target.applyAnchor();
  },
  editingExited(objects) {
    const el = calloutElements(objects);
    if (el && !el.note.text) showNote(el, false);
  },
  renumber: (record, n) => withNumber(record, n),
};

// The record with another number in its circle.
export function withNumber(record: ShapeRecord, n: number): ShapeRecord {
  const next = cloneRecord(record);
  const t = next.children?.find((p) => p.role === 'circleText');
  if (t) t.text = String(n);
  return next;
}
