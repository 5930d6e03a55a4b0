import { ActiveSelection, Canvas, config, type FabricObject, type IText, type TPointerEventInfo, type TPointerEvent } from 'fabric';

import { info as logInfo } from '../bridge/log';
import { EDIT_FONT_FAMILY, MAX_SERIAL_NUMBER } from './presets';
import { clamp, isTyping, tagOf, type LiveShape, type Pt, type SharedLayer, type ShapeEnv, type ShapeHost, type ShapeModule } from './shapes/base';
import { debouncedFields, moduleOf, moduleOfTool, usedKinds } from './shapes/factory';
import { cloneRecord, newId } from './shapes/record';
import { FilterSourceCanvas, type SourcePicture } from './sources';
import { useEditorState, useStyleSettings, useToolBarState, type StyleField } from './stores';
import { PATH_LINE_TO, PATH_MOVE_TO, Tool, type EditorEvent, type HistoryEntry, type HistoryType, type ShapeRecord } from './types';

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
  // The layers that the shapes of some kinds share, while such a shape is drawn.
  private readonly layers = new Map<ShapeModule, SharedLayer>();
  private readonly edited = new Set<string>();
  private readonly env: ShapeEnv;
  private readonly host: ShapeHost;
  private readonly onEvent?: (event: EditorEvent) => void;
  private readonly wrapper: HTMLElement;
  private readonly unsubscribe: Array<() => void> = [];
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private levelTimer: ReturnType<typeof setTimeout> | undefined;
  // A module's pending step that a change of tool cancels (a new callout's note opening for
  // typing).
  private toolTimer: ReturnType<typeof setTimeout> | undefined;

  // The drag in progress: its start, the freehand path so far and the shape being drawn.
  private start: Pt | null = null;
  private path: number[] = [];
  private drawing: { record: ShapeRecord; objects: FabricObject[] } | null = null;
  private selectedAtPress: FabricObject | undefined;
  // A shape whose part a press revealed (a callout's empty note); the next press hides it.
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
      ratio: this.ratio,
      filters: this.sources,
      handleColor: () => useStyleSettings.getState().color,
      wasEdited: (id) => this.edited.has(id),
    };
    this.host = {
      elementsOf: (id) => this.elementsOf(id),
      select: (object) => this.canvas.setActiveObject(object),
      render: () => this.canvas.requestRenderAll(),
      later: (fn, ms) => this.later(fn, ms),
      untilToolChange: (fn, ms) => {
        clearTimeout(this.toolTimer);
        this.toolTimer = setTimeout(() => {
          if (!this.destroyed) fn();
        }, ms);
      },
      style: () => useStyleSettings.getState(),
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
    this.layers.clear();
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
    clearTimeout(this.toolTimer);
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
        this.resetShape(id, cloneRecord(entry.oldCmp), wasActive || moduleOf(entry.oldCmp.type)?.reselectOnUndo === true);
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
    clearTimeout(this.toolTimer);
    this.endSelection();
    const module = moduleOfTool(tool);
    this.canvas.defaultCursor = module?.cursor ?? 'crosshair';
    // Shapes in a shared layer (highlights) are grabbed while their tool is current; with
    // other tools the other shapes are drawn over them.
    for (const [owner, layer] of this.layers) layer.setGrab(owner === module);
    this.canvas.requestRenderAll();
  }

  private endSelection(): void {
    const active = this.canvas.getActiveObject();
    if (isTyping(active)) (active as IText).exitEditing();
    if (active) this.canvas.discardActiveObject();
    this.canvas.requestRenderAll();
  }

  private isActive(id: string): boolean {
    return tagOf(this.canvas.getActiveObject())?.id === id;
  }

  private activeRecord(): LiveShape | undefined {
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

  private ensureLayer(module: ShapeModule, make: NonNullable<ShapeModule['layer']>, plain: boolean): SharedLayer {
    const existing = this.layers.get(module);
    if (existing) return existing;
    const layer = make(this.env, useStyleSettings.getState(), plain);
    this.canvas.add(layer.element);
    this.layers.set(module, layer);
    return layer;
  }

  // A layer goes when only its own element is left.
  private dropEmptyLayers(): void {
    for (const [module, layer] of this.layers) {
      if (layer.size > 0) continue;
      this.canvas.remove(layer.element);
      this.layers.delete(module);
    }
  }

  // Adds a record's elements to the scene; a shape of a kind with a shared layer goes into
  // that layer, right above the layer's other shapes.
  private insertObjects(record: ShapeRecord, objects: FabricObject[], plainLayer = false, index?: number): void {
    const module = moduleOf(record.type);
    if (module?.layer) {
      const layer = this.ensureLayer(module, module.layer, plainLayer);
      layer.add(objects, moduleOfTool(useToolBarState.getState().toolBarState) === module);
      const at = this.canvas.getObjects().indexOf(layer.element) + layer.size;
      this.canvas.insertAt(at, ...objects);
      return;
    }
    if (index !== undefined && index >= 0) this.canvas.insertAt(index, ...objects);
    else this.canvas.add(...objects);
  }

  private removeObjects(objects: FabricObject[]): void {
    for (const layer of this.layers.values()) layer.remove(objects);
    for (const o of objects) this.canvas.remove(o);
    this.dropEmptyLayers();
  }

  // `restored`: a deleted shape comes back; a shape whose shared layer went meanwhile gets a
  // plain one (a highlight's dimming without its filter).
  private placeShape(record: ShapeRecord, restored = false): FabricObject[] {
    const module = moduleOf(record.type);
    if (!module) return [];
    const objects = module.create(record, this.env);
    this.insertObjects(record, objects, restored);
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
    // A shared layer stays while the shape's elements are swapped.
    this.layers.get(module)?.remove(old);
    for (const o of old) this.canvas.remove(o);
    const objects = module.create(record, this.env);
    this.insertObjects(record, objects, false, index);
    this.records.set(record.id, record);
    this.elements.set(record.id, objects);
    this.dropEmptyLayers();
    if (select) {
      const target = module.selectionTarget ? module.selectionTarget(objects) : objects[0];
      if (target && target.selectable !== false) this.canvas.setActiveObject(target);
    }
    module.remade?.(objects, this.host);
  }

  // ---- pointer ----

  private press(opt: TPointerEventInfo<TPointerEvent>): void {
    const tool = useToolBarState.getState().toolBarState;
    if (tool === Tool.ColorPicker) return;
    this.dropDrawing();
    useStyleSettings.getState().patchStyle({ showNumber: 0, currentSerialId: '' });
    const active = this.canvas.getActiveObject();

    if (this.revealed && !active) {
      const record = this.records.get(this.revealed);
      if (record) moduleOf(record.type)?.conceal?.(this.elementsOf(record.id));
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
    const module = moduleOfTool(tool);
    if (module?.placedByPress && module.build) {
      this.beginDrawing(module.build(this.buildInput(point, false)));
      this.start = null;
    }
  }

  private pressedShape(active: FabricObject): void {
    const t = tagOf(active);
    const record = t && this.records.get(t.id);
    const pressed = record && moduleOf(record.type)?.pressed;
    if (!record || !pressed) return;
    if (pressed({ record, objects: this.elementsOf(record.id) }, active, this.host)) this.revealed = record.id;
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
    const module = moduleOfTool(useToolBarState.getState().toolBarState);
    if (!module?.build || module.placedByPress) return;
    const end = { x: opt.scenePoint.x, y: opt.scenePoint.y };
    const shift = (opt.e as MouseEvent).shiftKey === true;
    if (module.freehand?.(useStyleSettings.getState())) this.path.push(PATH_LINE_TO, end.x, end.y);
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
    const module = moduleOf(record.type);
    if (module?.committed) module.committed({ record, objects }, this.host);
    else if (objects[0]?.selectable !== false && objects[0]?.evented !== false) this.canvas.setActiveObject(objects[0]);
    this.canvas.requestRenderAll();
    this.publish();
  }

  private doubleTap(): void {
    const current = this.activeRecord();
    if (current) {
      const active = this.canvas.getActiveObject()!;
      const next = moduleOf(current.record.type)?.doubleTapped?.(current, active);
      if (next) {
        this.endSelection();
        this.resetShape(current.record.id, next, false);
        this.canvas.requestRenderAll();
      }
      return;
    }
    // A double tap with a tool that places its shape at the press is that tool's own.
    if (!moduleOfTool(useToolBarState.getState().toolBarState)?.placedByPress) this.onEvent?.('pointDoubleTap');
  }

  // ---- transforms and text ----

  private following(target: FabricObject): void {
    const t = tagOf(target);
    if (t) moduleOf(t.kind)?.moving?.(this.elementsOf(t.id));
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
    if (action === 'drag') module.dragged?.(objects, target!);
    const next = module.read(objects, record);
    if (same(next, record)) return;
    const type: HistoryType = moved ? 'move' : action === 'rotate' ? 'rotate' : 'resize';
    this.pushHistory(type, record, next);
    if (type !== 'move' && module.remakeOnResize?.(record)) this.resetShape(record.id, next, true);
    else this.records.set(record.id, next);
    this.canvas.requestRenderAll();
    this.publish();
  }

  private textChanged(target: FabricObject): void {
    const t = tagOf(target);
    if (t) moduleOf(t.kind)?.textChanged?.(target);
  }

  private editingEntered(target: FabricObject): void {
    const t = tagOf(target);
    if (!t) return;
    this.edited.add(t.id);
    target.set({ fontFamily: EDIT_FONT_FAMILY } as Partial<IText>);
    moduleOf(t.kind)?.editingEntered?.(this.elementsOf(t.id));
    this.canvas.requestRenderAll();
  }

  private editingExited(target: FabricObject): void {
    const t = tagOf(target);
    const record = t && this.records.get(t.id);
    if (!t || !record) return;
    moduleOf(t.kind)?.editingExited?.(this.elementsOf(t.id));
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
    if (debouncedFields().has(field)) {
      clearTimeout(this.levelTimer);
      this.levelTimer = setTimeout(() => this.levelChanged(field), LEVEL_DEBOUNCE_MS);
      return;
    }
    this.restyleLayers(field);
    this.restyleSelected(field);
  }

  private levelChanged(field: StyleField): void {
    if (this.destroyed) return;
    this.restyleLayers(field);
    this.restyleSelected(field);
  }

  private restyleLayers(field: StyleField): void {
    const style = useStyleSettings.getState();
    let changed = false;
    for (const layer of this.layers.values()) changed = layer.restyle(field, style) || changed;
    if (changed) this.canvas.requestRenderAll();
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
    module?.restyled?.(record.id, this.host);
    this.canvas.requestRenderAll();
    this.publish();
  }

  // The number of the selected callout changed in its option panel; without a selected
  // callout the panel sets the next number instead.
  setSelectedSerialNumber(value: number): void {
    const n = Math.min(MAX_SERIAL_NUMBER, Math.max(1, Math.round(value) || 1));
    const style = useStyleSettings.getState();
    const current = this.activeRecord();
    const renumber = current && moduleOf(current.record.type)?.renumber;
    if (!current || !renumber) {
      style.patchStyle({ serialNumber: n });
      return;
    }
    const before = this.currentRecord(current.record.id) ?? current.record;
    const next = renumber(before, n);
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
      if (isTypingTarget(e.target) || isTyping(this.canvas.getActiveObject())) return;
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
    const module = moduleOf(current.record.type);
    if (module?.wheel) module.wheel(step, style);
    else style.setSize(clamp(style.size + step, 0, 2));
  }

  // The elements of a shape in the scene, bottom first; also for tests and benchmarks.
  elementsOf(id: string): FabricObject[] {
    return this.elements.get(id) ?? [];
  }
}
