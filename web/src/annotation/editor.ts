import { ActiveSelection, Canvas, IText, config, type FabricObject, type TPointerEventInfo, type TPointerEvent } from 'fabric';

import { info as logInfo } from '../bridge/log';
import { EDIT_FONT_FAMILY, MAX_SERIAL_NUMBER } from './presets';
import { tag, tagOf, type Pt, type ShapeEnv } from './shapes/base';
import { moduleOf, moduleOfTool, usedKinds } from './shapes/factory';
import { HIGHLIGHT_GROUP_ID, HighlightHole, HighlightLayer } from './shapes/highlight';
import { dropLastPoint } from './shapes/pen';
import { cloneRecord, newId } from './shapes/record';
import {
  buildCallout,
  calloutElements,
  calloutNumber,
  NoteText,
  reroute,
  showNote,
  withNumber,
} from './shapes/serialNumber';
import { FilterSourceCanvas, type SourcePicture } from './sources';
import { useEditorState, useStyleSettings, useToolBarState, type StyleField } from './stores';
import {
  PATH_LINE_TO,
  PATH_MOVE_TO,
  ShapeKind,
  Tool,
  type EditorEvent,
  type HistoryEntry,
  type HistoryType,
  type ShapeRecord,
} from './types';

// The annotation editor over one surface: the engine scene, the shape list and the action
// history. Everything here is CSS pixels of the surface except the exported mask and the
// filter sources, which are device pixels (CSS pixels times `ratio`).

export interface EditorOptions {
  container: HTMLElement;
  width: number;
  height: number;
  ratio: number;
  onEvent?: (event: EditorEvent) => void;
}

export interface LayerExport {
  base64Data: string;
  page_args: string;
}

// Debounce of the level changes that recompute a filtered source.
const LEVEL_DEBOUNCE_MS = 300;
// Delay before a new callout's note opens for typing, and before its connector follows a
// restyle.
const CALLOUT_DELAY_MS = 100;

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

function same(a: ShapeRecord, b: ShapeRecord): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function isTypingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable;
}

export class AnnotationEditor {
  readonly canvas: Canvas;
  readonly width: number;
  readonly height: number;
  readonly ratio: number;
  readonly sources = new FilterSourceCanvas();

  // The shape list `cmps`, in drawing order.
  private readonly records = new Map<string, ShapeRecord>();
  private readonly elements = new Map<string, FabricObject[]>();
  private history: HistoryEntry[] = [];
  private layer: HighlightLayer | null = null;
  private readonly edited = new Set<string>();
  private readonly env: ShapeEnv;
  private readonly onEvent?: (event: EditorEvent) => void;
  private readonly wrapper: HTMLElement;
  private readonly unsubscribe: Array<() => void> = [];
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private levelTimer: ReturnType<typeof setTimeout> | undefined;
  // Opens a new callout's note for typing; a change of tool before then cancels it.
  private noteTimer: ReturnType<typeof setTimeout> | undefined;

  // The drag in progress: its start, the freehand path so far and the shape being drawn.
  private start: Pt | null = null;
  private path: number[] = [];
  private drawing: { record: ShapeRecord; objects: FabricObject[] } | null = null;
  private selectedAtPress: FabricObject | undefined;
  // A callout whose empty note a press revealed; the next press hides it again.
  private revealed: string | null = null;
  private destroyed = false;

  constructor(options: EditorOptions) {
    this.width = options.width;
    this.height = options.height;
    this.ratio = options.ratio;
    this.onEvent = options.onEvent;
    // The engine scales its canvases by this ratio; the mask is exported at it too.
    config.configure({ devicePixelRatio: options.ratio });
    const el = document.createElement('canvas');
    options.container.appendChild(el);
    this.canvas = new Canvas(el, {
      width: options.width,
      height: options.height,
      selection: false,
      preserveObjectStacking: true,
      uniformScaling: false,
      targetFindTolerance: 6,
      enableRetinaScaling: true,
      fireRightClick: false,
      stopContextMenu: false,
      altSelectionKey: null,
      selectionKey: [],
    });
    this.wrapper = this.canvas.wrapperEl;
    this.env = {
      width: this.width,
      height: this.height,
      filters: this.sources,
      handleColor: () => useStyleSettings.getState().color,
      wasEdited: (id) => this.edited.has(id),
    };
    // Every capture numbers its callouts from 1.
    useStyleSettings.getState().patchStyle({ serialNumber: 1, showNumber: 0, currentSerialId: '' });
    this.connect();
    this.applyTool(useToolBarState.getState().toolBarState);
    this.publish();
    useEditorState.setState({ editor: { undo: () => this.undo(), setSelectedSerialNumber: (n) => this.setSelectedSerialNumber(n) } });
  }

  // ---- host-facing operations ----

  setSource(picture: SourcePicture | null): void {
    this.sources.setPicture(picture, Math.round(this.width * this.ratio), Math.round(this.height * this.ratio));
    this.canvas.requestRenderAll();
  }

  hasShapes(): boolean {
    return this.records.size > 0;
  }

  shapes(): ShapeRecord[] {
    return [...this.records.values()].map(cloneRecord);
  }

  historyEntries(): HistoryEntry[] {
    return this.history.map((e) => structuredClone(e));
  }

  usedTools(): string[] {
    return usedKinds([...this.records.values()].map((r) => r.type));
  }

  // The drawing as a PNG data address at the surface's device-pixel size, with the kinds
  // drawn; both empty while nothing is drawn.
  async exportLayer(): Promise<LayerExport> {
    if (this.records.size === 0) return { base64Data: '', page_args: '' };
    const base64Data = await this.exportPlain();
    const kinds = this.usedTools().join(',');
    logInfo(`使用画笔功能${kinds}`).catch(() => undefined);
    return { base64Data, page_args: kinds };
  }

  // The drawing as a PNG data address, or empty when it cannot be made.
  async exportPlain(): Promise<string> {
    if (this.destroyed) return '';
    try {
      this.endSelection();
      // Ending the selection takes the handles off the picture on the next render.
      await nextTurn();
      this.canvas.renderAll();
      const rendered = this.canvas.toCanvasElement(this.ratio);
      const out = document.createElement('canvas');
      out.width = Math.round(this.width * this.ratio);
      out.height = Math.round(this.height * this.ratio);
      out.getContext('2d')!.drawImage(rendered, 0, 0);
      return out.toDataURL('image/png');
    } catch (err) {
      console.error(`composeImageToBase64 ${String(err)}`);
      return '';
    }
  }

  // Removes the drawing, the history and the shape list and reports "destroy". The style
  // settings stay.
  clear(): void {
    this.sources.clear();
    useToolBarState.getState().setToolBarState(Tool.Select);
    this.history = [];
    this.endSelection();
    for (const objects of this.elements.values()) this.removeObjects(objects);
    this.elements.clear();
    this.records.clear();
    this.layer = null;
    this.drawing = null;
    this.start = null;
    this.canvas.requestRenderAll();
    this.publish();
    this.onEvent?.('destroy');
  }

  dispose(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    for (const off of this.unsubscribe) off();
    for (const t of this.timers) clearTimeout(t);
    clearTimeout(this.levelTimer);
    clearTimeout(this.noteTimer);
    if (useEditorState.getState().editor) useEditorState.setState({ editor: null, hasSelection: false });
    void this.canvas.dispose();
    this.wrapper.remove();
  }

  // ---- undo ----

  undo(): void {
    const entry = this.history.pop();
    if (!entry) return;
    switch (entry.type) {
      case 'add':
        this.removeShape(entry.oldCmp.id);
        break;
      case 'remove':
        this.placeShape(cloneRecord(entry.oldCmp), true);
        break;
      default: {
        const id = entry.newCmp?.id ?? entry.oldCmp.id;
        const wasActive = this.isActive(id);
        this.resetShape(id, cloneRecord(entry.oldCmp), wasActive || entry.oldCmp.type === ShapeKind.Text);
      }
    }
    this.canvas.requestRenderAll();
    this.publish();
  }

  private pushHistory(type: HistoryType, oldCmp: ShapeRecord | undefined, newCmp?: ShapeRecord): void {
    if (!oldCmp) return;
    this.history.push({ type, oldCmp: cloneRecord(oldCmp), ...(newCmp ? { newCmp: cloneRecord(newCmp) } : {}) });
  }

  // ---- wiring ----

  private connect(): void {
    const c = this.canvas;
    c.on('mouse:down:before', () => {
      this.selectedAtPress = c.getActiveObject();
    });
    c.on('mouse:down', (opt) => this.press(opt));
    c.on('mouse:move', (opt) => this.move(opt));
    c.on('mouse:up', () => this.release());
    c.on('mouse:dblclick', () => this.doubleTap());
    c.on('object:moving', ({ target }) => this.following(target));
    c.on('object:modified', ({ target, action }) => this.transformed(target, action));
    c.on('text:changed', ({ target }) => this.textChanged(target));
    c.on('text:editing:entered', ({ target }) => this.editingEntered(target));
    c.on('text:editing:exited', ({ target }) => this.editingExited(target));
    c.on('selection:created', () => this.selectionChanged());
    c.on('selection:updated', () => this.selectionChanged());
    c.on('selection:cleared', () => this.selectionChanged());

    this.unsubscribe.push(
      useToolBarState.subscribe((s, prev) => {
        if (s.toolBarState !== prev.toolBarState) this.applyTool(s.toolBarState);
      }),
      useStyleSettings.subscribe((s, prev) => {
        if (s.change && s.change !== prev.change) this.styleChanged(s.change.field);
      }),
    );

    const onKey = (e: KeyboardEvent) => this.key(e);
    const onWheel = (e: WheelEvent) => this.wheel(e);
    window.addEventListener('keydown', onKey);
    window.addEventListener('wheel', onWheel, { passive: false });
    // Clicks and double clicks on the surface stay with the editor.
    const stop = (e: Event) => e.stopPropagation();
    this.wrapper.addEventListener('click', stop);
    this.wrapper.addEventListener('dblclick', stop);
    this.unsubscribe.push(() => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('wheel', onWheel);
    });
  }

  private later(fn: () => void, ms: number): void {
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (!this.destroyed) fn();
    }, ms);
    this.timers.add(t);
  }

  private publish(): void {
    useEditorState.setState({
      canUndo: this.history.length > 0,
      shapeCount: this.records.size,
      usedTools: this.usedTools(),
      hasSelection: !!this.canvas.getActiveObject(),
    });
  }

  private applyTool(tool: Tool): void {
    clearTimeout(this.noteTimer);
    this.endSelection();
    this.canvas.defaultCursor = tool === Tool.Text ? 'text' : tool === Tool.Mosaic ? 'cell' : 'crosshair';
    // Highlights are grabbed by their area while their tool is current; with other tools the
    // other shapes are drawn over them.
    const grabHoles = tool === Tool.HighLight;
    for (const hole of this.layer?.holes ?? []) hole.set({ evented: grabHoles, selectable: grabHoles });
    this.canvas.requestRenderAll();
  }

  private endSelection(): void {
    const active = this.canvas.getActiveObject();
    if (active instanceof IText && active.isEditing) active.exitEditing();
    if (active) this.canvas.discardActiveObject();
    this.canvas.requestRenderAll();
  }

  private isActive(id: string): boolean {
    return tagOf(this.canvas.getActiveObject())?.id === id;
  }

  private activeRecord(): { record: ShapeRecord; objects: FabricObject[] } | undefined {
    const active = this.canvas.getActiveObject();
    if (!active || active instanceof ActiveSelection) return undefined;
    const t = tagOf(active);
    const record = t && this.records.get(t.id);
    const objects = t && this.elements.get(t.id);
    return record && objects ? { record, objects } : undefined;
  }

  // The record as the elements show it now (moved parts, typed text).
  private currentRecord(id: string): ShapeRecord | undefined {
    const record = this.records.get(id);
    const objects = this.elements.get(id);
    if (!record || !objects) return record;
    return moduleOf(record.type)?.read(objects, record) ?? record;
  }

  // ---- scene bookkeeping ----

  private ensureLayer(plain: boolean): HighlightLayer {
    if (this.layer) return this.layer;
    const style = useStyleSettings.getState();
    const layer = new HighlightLayer(this.env, this.ratio, style.highLightOpacity, plain ? null : style.highLightBlur * 10);
    tag(layer, { id: HIGHLIGHT_GROUP_ID, kind: ShapeKind.HighLight });
    this.canvas.add(layer);
    this.layer = layer;
    return layer;
  }

  // Adds a record's elements to the scene; a highlight goes into the highlight group, right
  // above the group's other shapes.
  private insertObjects(record: ShapeRecord, objects: FabricObject[], plainLayer = false, index?: number): void {
    if (record.type === ShapeKind.HighLight) {
      const layer = this.ensureLayer(plainLayer);
      const grab = useToolBarState.getState().toolBarState === Tool.HighLight;
      for (const o of objects) {
        if (o instanceof HighlightHole) {
          layer.holes.push(o);
          o.set({ evented: grab, selectable: grab });
        }
      }
      const at = this.canvas.getObjects().indexOf(layer) + layer.holes.length;
      this.canvas.insertAt(at, ...objects);
      return;
    }
    if (index !== undefined && index >= 0) this.canvas.insertAt(index, ...objects);
    else this.canvas.add(...objects);
  }

  private removeObjects(objects: FabricObject[]): void {
    for (const o of objects) {
      if (o instanceof HighlightHole && this.layer) {
        this.layer.holes = this.layer.holes.filter((h) => h !== o);
      }
      this.canvas.remove(o);
    }
    // The group goes when only its dimming is left.
    if (this.layer && this.layer.holes.length === 0) {
      this.canvas.remove(this.layer);
      this.layer = null;
    }
  }

  // `restored`: a deleted shape comes back; a highlight whose group went meanwhile gets a
  // plain dimming.
  private placeShape(record: ShapeRecord, restored = false): FabricObject[] {
    const module = moduleOf(record.type);
    if (!module) return [];
    const objects = module.create(record, this.env);
    this.insertObjects(record, objects, restored && record.type === ShapeKind.HighLight && !this.layer);
    this.records.set(record.id, record);
    this.elements.set(record.id, objects);
    return objects;
  }

  private removeShape(id: string): void {
    const objects = this.elements.get(id);
    if (objects) {
      if (objects.some((o) => o === this.canvas.getActiveObject())) this.endSelection();
      this.removeObjects(objects);
    }
    this.elements.delete(id);
    this.records.delete(id);
  }

  // Replaces a shape's elements by those of `record`, at the same place in the stacking order.
  private resetShape(id: string, record: ShapeRecord, select: boolean): void {
    const old = this.elements.get(id);
    if (!old) return;
    if (old.some((o) => o === this.canvas.getActiveObject())) this.endSelection();
    const module = moduleOf(record.type);
    if (!module) return;
    const index = this.canvas.getObjects().indexOf(old[0]);
    const wasHole = record.type === ShapeKind.HighLight;
    if (wasHole && this.layer) {
      // Keep the group while the hole is swapped.
      for (const o of old) this.layer.holes = this.layer.holes.filter((h) => h !== o);
      for (const o of old) this.canvas.remove(o);
    } else {
      for (const o of old) this.canvas.remove(o);
    }
    const objects = module.create(record, this.env);
    this.insertObjects(record, objects, false, index);
    this.records.set(record.id, record);
    this.elements.set(record.id, objects);
    if (this.layer && this.layer.holes.length === 0) {
      this.canvas.remove(this.layer);
      this.layer = null;
    }
    if (select) {
      const target = record.type === ShapeKind.SerialNumber ? calloutElements(objects)?.circle : objects[0];
      if (target && target.selectable !== false) this.canvas.setActiveObject(target);
    }
    if (record.type === ShapeKind.SerialNumber) {
      const el = calloutElements(objects);
      if (el && el.note.visible) this.later(() => reroute(el), 0);
    }
  }

  // ---- pointer ----

  private press(opt: TPointerEventInfo<TPointerEvent>): void {
    const tool = useToolBarState.getState().toolBarState;
    if (tool === Tool.ColorPicker) return;
    this.dropDrawing();
    useStyleSettings.getState().patchStyle({ showNumber: 0, currentSerialId: '' });
    const active = this.canvas.getActiveObject();

    if (this.revealed && !active) {
      const el = calloutElements(this.elements.get(this.revealed) ?? []);
      if (el && !el.note.text) showNote(el, false);
      this.revealed = null;
      this.canvas.requestRenderAll();
      return;
    }
    if (active || this.selectedAtPress || opt.target) {
      if (active) this.pressedShape(active);
      return;
    }

    const point = { x: opt.scenePoint.x, y: opt.scenePoint.y };
    this.start = point;
    this.path = [PATH_MOVE_TO, point.x, point.y];
    if (tool === Tool.Text) {
      this.beginDrawing(moduleOfTool(Tool.Text)!.build!(this.buildInput(point, false)));
      this.start = null;
    } else if (tool === Tool.SerialNumber) {
      this.beginDrawing(buildCallout(point, useStyleSettings.getState(), this.width));
      this.start = null;
    }
  }

  private pressedShape(active: FabricObject): void {
    const t = tagOf(active);
    if (!t) return;
    if (t.kind === ShapeKind.SerialNumber) {
      const el = calloutElements(this.elements.get(t.id) ?? []);
      const record = this.records.get(t.id);
      if (!el || !record) return;
      if (t.role === 'circle') {
        useStyleSettings.getState().patchStyle({ showNumber: calloutNumber(record), currentSerialId: t.id });
        if (!el.note.visible) {
          showNote(el, true);
          reroute(el);
          this.revealed = t.id;
        }
      } else if (!el.note.text && !el.note.isEditing) {
        showNote(el, false);
      }
      this.canvas.requestRenderAll();
    }
  }

  private buildInput(end: Pt, shift: boolean) {
    return {
      id: newId(),
      start: this.start ?? end,
      end,
      path: this.path,
      shift,
      style: useStyleSettings.getState(),
      width: this.width,
      height: this.height,
    };
  }

  private move(opt: TPointerEventInfo<TPointerEvent>): void {
    if (!this.start) return;
    const tool = useToolBarState.getState().toolBarState;
    if (tool === Tool.Select || tool === Tool.Dragger || tool === Tool.Text || tool === Tool.SerialNumber) return;
    const module = moduleOfTool(tool);
    if (!module?.build) return;
    const end = { x: opt.scenePoint.x, y: opt.scenePoint.y };
    const shift = (opt.e as MouseEvent).shiftKey === true;
    const freehand = tool === Tool.Pen || (tool === Tool.Mosaic && !useStyleSettings.getState().isMosaicRect);
    if (freehand) this.path.push(PATH_LINE_TO, end.x, end.y);
    const input = this.buildInput(end, shift);
    // The shape being drawn keeps its id while it follows the pointer.
    if (this.drawing) input.id = this.drawing.record.id;
    this.beginDrawing(module.build(input));
  }

  // Shows `record` as the shape being drawn, in place of the previous one.
  private beginDrawing(record: ShapeRecord | null): void {
    if (this.drawing) this.removeObjects(this.drawing.objects);
    this.drawing = null;
    if (!record) return;
    const objects = moduleOf(record.type)?.create(record, this.env) ?? [];
    for (const o of objects) o.set({ evented: false, selectable: false });
    this.insertObjects(record, objects);
    this.drawing = { record, objects };
    this.canvas.requestRenderAll();
  }

  private dropDrawing(): void {
    if (this.drawing) this.removeObjects(this.drawing.objects);
    this.drawing = null;
  }

  private release(): void {
    this.start = null;
    this.path = [];
    const drawing = this.drawing;
    if (!drawing) return;
    this.removeObjects(drawing.objects);
    this.drawing = null;
    this.commit(drawing.record);
  }

  private commit(record: ShapeRecord): void {
    const objects = this.placeShape(record);
    this.pushHistory('add', record);
    const style = useStyleSettings.getState();
    switch (record.type) {
      case ShapeKind.Text: {
        const text = objects[0] as IText;
        this.canvas.setActiveObject(text);
        text.enterEditing();
        text.selectAll();
        break;
      }
      case ShapeKind.SerialNumber: {
        style.patchStyle({ serialNumber: style.serialNumber + 1 });
        clearTimeout(this.noteTimer);
        this.noteTimer = setTimeout(() => {
          const el = calloutElements(this.elements.get(record.id) ?? []);
          if (this.destroyed || !el) return;
          this.canvas.setActiveObject(el.note);
          el.note.enterEditing();
          el.note.selectAll();
          this.canvas.requestRenderAll();
        }, CALLOUT_DELAY_MS);
        break;
      }
      case ShapeKind.Mosaic:
        // A brush mosaic is locked once drawn; a rectangle one stays editable.
        if (record.path !== undefined && record.width === undefined) {
          for (const o of objects) o.set({ evented: false, selectable: false });
        } else {
          this.canvas.setActiveObject(objects[0]);
        }
        break;
      default:
        if (objects[0]?.selectable !== false && objects[0]?.evented !== false) this.canvas.setActiveObject(objects[0]);
    }
    this.canvas.requestRenderAll();
    this.publish();
  }

  private doubleTap(): void {
    const current = this.activeRecord();
    if (current) {
      const { record, objects } = current;
      if (record.type === ShapeKind.Pen && Array.isArray(record.path)) {
        const read = moduleOf(record.type)!.read(objects, record);
        const next = { ...read, path: dropLastPoint(read.path as number[]) };
        this.endSelection();
        this.resetShape(record.id, next, false);
        this.canvas.requestRenderAll();
      } else if (record.type === ShapeKind.SerialNumber) {
        const el = calloutElements(objects);
        const active = this.canvas.getActiveObject();
        if (el && active === el.note && !el.note.isEditing) {
          el.note.enterEditing();
          el.note.selectAll();
        }
      }
      return;
    }
    const tool = useToolBarState.getState().toolBarState;
    if (tool !== Tool.Text && tool !== Tool.SerialNumber) this.onEvent?.('pointDoubleTap');
  }

  // ---- transforms and text ----

  private following(target: FabricObject): void {
    const t = tagOf(target);
    if (t?.kind !== ShapeKind.SerialNumber) return;
    const el = calloutElements(this.elements.get(t.id) ?? []);
    if (el && el.note.visible) reroute(el);
  }

  private transformed(target: FabricObject | undefined, action: string | undefined): void {
    const t = tagOf(target);
    if (!t) return;
    const record = this.records.get(t.id);
    const objects = this.elements.get(t.id);
    const module = record && moduleOf(record.type);
    if (!record || !objects || !module) return;
    // Ending the typing of a text reports a modification without an action: like a move, it
    // becomes an undo step when the text changed.
    const moved = action === 'drag' || action === undefined;
    if (t.kind === ShapeKind.SerialNumber && action === 'drag') {
      const el = calloutElements(objects);
      if (el && target === el.note) el.note.moveAnchor();
      if (el && el.note.visible) reroute(el);
    }
    const next = module.read(objects, record);
    if (same(next, record)) return;
    const type: HistoryType = moved ? 'move' : action === 'rotate' ? 'rotate' : 'resize';
    this.pushHistory(type, record, next);
    // Resizing changes width and height, not the scale: the element is made anew.
    const rebuilt = record.type === ShapeKind.Rect || record.type === ShapeKind.Ellipse || record.type === ShapeKind.HighLight || (record.type === ShapeKind.Mosaic && record.width !== undefined);
    if (rebuilt && type !== 'move') this.resetShape(record.id, next, true);
    else this.records.set(record.id, next);
    this.canvas.requestRenderAll();
    this.publish();
  }

  private textChanged(target: FabricObject): void {
    if (target instanceof NoteText) target.applyAnchor();
  }

  private editingEntered(target: FabricObject): void {
    const t = tagOf(target);
    if (!t) return;
    this.edited.add(t.id);
    target.set({ fontFamily: EDIT_FONT_FAMILY } as Partial<IText>);
    if (t.kind === ShapeKind.SerialNumber) {
      const el = calloutElements(this.elements.get(t.id) ?? []);
      if (el) showNote(el, true);
    }
    this.canvas.requestRenderAll();
  }

  private editingExited(target: FabricObject): void {
    const t = tagOf(target);
    const record = t && this.records.get(t.id);
    if (!t || !record) return;
    if (t.kind === ShapeKind.SerialNumber) {
      const el = calloutElements(this.elements.get(t.id) ?? []);
      if (el && !el.note.text) showNote(el, false);
    }
    // The typed text becomes part of the record; typing is not an undo step of its own.
    this.records.set(t.id, this.currentRecord(t.id) ?? record);
    this.canvas.requestRenderAll();
  }

  private selectionChanged(): void {
    useEditorState.setState({ hasSelection: !!this.canvas.getActiveObject() });
  }

  // ---- restyling ----

  private styleChanged(field: StyleField): void {
    const style = useStyleSettings.getState();
    if (field === 'color') {
      for (const objects of this.elements.values()) {
        for (const o of objects) o.set({ cornerStrokeColor: style.color, borderColor: style.color });
      }
    }
    if (field === 'highLightOpacity' && this.layer) {
      this.layer.dimOpacity = style.highLightOpacity;
      this.layer.blur = style.highLightBlur * 10;
      this.canvas.requestRenderAll();
    }
    if (field === 'highLightBlur' || field === 'mosaicPixel') {
      clearTimeout(this.levelTimer);
      this.levelTimer = setTimeout(() => this.levelChanged(field), LEVEL_DEBOUNCE_MS);
      return;
    }
    this.restyleSelected(field);
  }

  private levelChanged(field: StyleField): void {
    if (this.destroyed) return;
    const style = useStyleSettings.getState();
    if (field === 'highLightBlur' && this.layer) {
      if (this.layer.blur !== null) this.layer.blur = style.highLightBlur * 10;
      this.canvas.requestRenderAll();
    }
    if (field === 'mosaicPixel') this.restyleSelected(field);
  }

  private restyleSelected(field: StyleField): void {
    const current = this.activeRecord();
    if (!current) return;
    const { record } = current;
    const module = moduleOf(record.type);
    const before = this.currentRecord(record.id) ?? record;
    const next = module?.restyle?.(before, field, useStyleSettings.getState());
    if (!next) return;
    this.pushHistory('Change', before, next);
    this.resetShape(record.id, next, true);
    if (record.type === ShapeKind.SerialNumber) {
      this.later(() => {
        const el = calloutElements(this.elements.get(record.id) ?? []);
        if (el && el.note.visible) {
          reroute(el);
          this.canvas.requestRenderAll();
        }
      }, CALLOUT_DELAY_MS);
    }
    this.canvas.requestRenderAll();
    this.publish();
  }

  // The number of the selected callout changed in its option panel; without a selected
  // callout the panel sets the next number instead.
  setSelectedSerialNumber(value: number): void {
    const n = Math.min(MAX_SERIAL_NUMBER, Math.max(1, Math.round(value) || 1));
    const style = useStyleSettings.getState();
    const current = this.activeRecord();
    if (!current || current.record.type !== ShapeKind.SerialNumber) {
      style.patchStyle({ serialNumber: n });
      return;
    }
    const before = this.currentRecord(current.record.id) ?? current.record;
    const next = withNumber(before, n);
    if (!same(before, next)) {
      this.pushHistory('Change', before, next);
      this.resetShape(before.id, next, true);
    }
    style.patchStyle({ showNumber: n, ...(n > style.serialNumber ? { serialNumber: n + 1 } : {}) });
    this.canvas.requestRenderAll();
    this.publish();
  }

  // ---- keys and wheel ----

  private key(e: KeyboardEvent): void {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'z') {
      e.preventDefault();
      this.undo();
      return;
    }
    if (e.key === 'Backspace') {
      const active = this.canvas.getActiveObject();
      if (isTypingTarget(e.target) || (active instanceof IText && active.isEditing)) return;
      this.deleteSelected();
    }
  }

  deleteSelected(): void {
    const current = this.activeRecord();
    if (!current) return;
    // A callout part stands for its whole callout, with the note as typed.
    const record = this.currentRecord(current.record.id) ?? current.record;
    this.pushHistory('remove', record);
    this.endSelection();
    this.removeShape(record.id);
    this.canvas.requestRenderAll();
    this.publish();
  }

  private wheel(e: WheelEvent): void {
    const current = this.activeRecord();
    if (!current || e.deltaY === 0) return;
    e.preventDefault();
    const step = e.deltaY < 0 ? 1 : -1;
    const style = useStyleSettings.getState();
    const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
    switch (current.record.type) {
      case ShapeKind.Text:
        style.setFontSize(clamp(style.fontSize + step, 0, 2));
        break;
      case ShapeKind.Mosaic:
        style.setMosaicPixel(clamp(style.mosaicPixel + step, 1, 10));
        break;
      case ShapeKind.HighLight:
        style.setHighLightOpacity(Math.round(clamp(style.highLightOpacity + step * 0.1, 0, 1) * 10) / 10);
        break;
      default:
        style.setSize(clamp(style.size + step, 0, 2));
    }
  }

  // ---- for tests and benchmarks ----

  // The callout elements of a record, or the elements of any other shape.
  elementsOf(id: string): FabricObject[] {
    return this.elements.get(id) ?? [];
  }

  isNoteShown(id: string): boolean {
    const el = calloutElements(this.elements.get(id) ?? []);
    return !!el?.note.visible;
  }

  noteOf(id: string): NoteText | undefined {
    return calloutElements(this.elements.get(id) ?? [])?.note;
  }
}
