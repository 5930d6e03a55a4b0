import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useRef, useState, type MutableRefObject, type ReactNode, type RefObject } from 'react';

import { convertFileSrc } from '../../bridge/core';
import { useVideoStore } from './stores';
import { cloneSettings, DEFAULT_TEXT_SETTINGS, type SavedTextSettings, type TextSettings } from './text/textModel';

// The editor's shared state: the GIF settings, the overlay board and the text form.

export type ElementType = 'text' | 'sticker' | 'custom_sticker';

export interface BoardElement {
  id: string;
  // A blob URL (text image, own image) or the local path of a cached sticker.
  imageUrl: string;
  // Top-left corner of the unrotated box, board pixels.
  x: number;
  y: number;
  width: number;
  height: number;
  originalWidth: number;
  originalHeight: number;
  // Degrees clockwise about the box centre, 0 <= rotation < 360.
  rotation: number;
  type: ElementType;
  scale: number;
  createdAt: number;
}

export type Tab = 'text' | 'sticker' | 'settings';

export interface GifEditValue {
  activeTab: Tab;
  speed: number;
  isInfiniteLoop: boolean;
  loopCount: number;
  playMode: string;
  resolution: string;
  setActiveTab(tab: Tab): void;
  setSpeed(v: number): void;
  setLoopMode(infinite: boolean): void;
  setLoopCount(n: number): void;
  setPlayMode(v: string): void;
  setResolution(v: string): void;

  elements: BoardElement[];
  activeElementId: string | null;
  activeElement: BoardElement | null;
  boardRef: RefObject<HTMLDivElement>;
  clipboardElement: MutableRefObject<BoardElement | null>;
  addElement(e: Omit<BoardElement, 'createdAt'>): void;
  updateElement(id: string, changes: Partial<BoardElement>): void;
  deleteElement(id: string): void;
  duplicateElement(id: string, newId?: string): string | null;
  generateId(): string;
  handleAddImage(url: string, type?: ElementType): Promise<string>;
  addActiveElement(e: BoardElement | null): void;

  textConfigForm: TextSettings;
  textElements: SavedTextSettings[];
  addTextElement(s: SavedTextSettings): void;
  duplicateTextElement(id: string, newId: string): void;
  restoreTextElement(id: string, s: TextSettings): void;
  updateTextConfig(s: TextSettings): void;
  updateTextElement(s: TextSettings): Promise<void>;
  resetTextForm(): void;
  // Selects an element (or none) and loads its text settings into the form, else resets it.
  selectElement(id: string | null): void;
}

const GifEditContext = createContext<GifEditValue | null>(null);

export function useGifEdit(): GifEditValue {
  const value = useContext(GifEditContext);
  if (!value) throw new Error('useGifEdit必须在GifEditProvider内部使用');
  return value;
}

export function generateId(): string {
  return `element_${Date.now()}_${Math.floor(Math.random() * 1e9).toString(36)}`;
}

// What an <img> can show of an element: a sticker's local path goes through the file scheme.
export function imageSourceOf(url: string, type: ElementType): string {
  if (type !== 'sticker') return url;
  try {
    return convertFileSrc(url);
  } catch (err) {
    console.error('转换图片路径失败:', err);
    return url;
  }
}

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`图片加载失败: ${src}`));
    img.src = src;
  });
}

// Where a new image goes: at most half the board each way, centred.
export function placeImage(board: { width: number; height: number }, w0: number, h0: number) {
  let w = Math.min(board.width / 2, w0);
  let h = (w / w0) * h0;
  if (h > board.height / 2) {
    h = board.height / 2;
    w = (h / h0) * w0;
  }
  return { x: (board.width - w) / 2, y: (board.height - h) / 2, width: w, height: h };
}

export interface Renderers {
  renderScaled(settings: TextSettings, scale: number): Promise<string>;
}

export function GifEditProvider({ children, renderScaled }: { children: ReactNode } & Renderers) {
  const [activeTab, setActiveTab] = useState<Tab>('text');
  const [speed, setSpeed] = useState(1);
  const [isInfiniteLoop, setLoopMode] = useState(true);
  const [loopCount, setLoopCount] = useState(0);
  const [playMode, setPlayMode] = useState('normal');
  const [resolution, setResolution] = useState('320');

  const [elements, setElements] = useState<BoardElement[]>([]);
  const [activeElementId, setActiveId] = useState<string | null>(null);
  const boardRef = useRef<HTMLDivElement>(null);
  const clipboardElement = useRef<BoardElement | null>(null);
  const [textConfigForm, setTextConfigForm] = useState<TextSettings>(() => cloneSettings(DEFAULT_TEXT_SETTINGS));
  const [textElements, setTextElements] = useState<SavedTextSettings[]>([]);
  // The latest lists, for callbacks that run after an await.
  const elementsRef = useRef(elements);
  const textRef = useRef(textElements);
  const activeRef = useRef(activeElementId);
  useLayoutEffect(() => {
    elementsRef.current = elements;
    textRef.current = textElements;
    activeRef.current = activeElementId;
  }, [elements, textElements, activeElementId]);

  const addElement = useCallback((e: Omit<BoardElement, 'createdAt'>) => {
    setElements((list) => [...list, { ...e, createdAt: Date.now() }]);
  }, []);
  const updateElement = useCallback((id: string, changes: Partial<BoardElement>) => {
    setElements((list) => list.map((e) => (e.id === id ? { ...e, ...changes } : e)));
  }, []);
  const deleteElement = useCallback((id: string) => {
    setElements((list) => list.filter((e) => e.id !== id));
    setTextElements((list) => list.filter((t) => t.id !== id));
  }, []);
  const duplicateElement = useCallback((id: string, newId?: string) => {
    const source = elementsRef.current.find((e) => e.id === id);
    if (!source) return null;
    const copy = { ...source, id: newId ?? generateId(), x: source.x + 20, y: source.y + 20, createdAt: Date.now() };
    setElements((list) => [...list, copy]);
    return copy.id;
  }, []);
  const addActiveElement = useCallback((e: BoardElement | null) => setActiveId(e ? e.id : null), []);

  const handleAddImage = useCallback(async (url: string, type: ElementType = 'text') => {
    const img = await loadImage(imageSourceOf(url, type));
    const d = window.devicePixelRatio || 1;
    const w0 = img.naturalWidth / d;
    const h0 = img.naturalHeight / d;
    const { renderWidth, renderHeight } = useVideoStore.getState();
    const place = placeImage({ width: renderWidth, height: renderHeight }, w0, h0);
    const id = generateId();
    addElement({ id, imageUrl: url, ...place, originalWidth: w0, originalHeight: h0, rotation: 0, type, scale: 1 });
    return id;
  }, [addElement]);

  const addTextElement = useCallback((s: SavedTextSettings) => setTextElements((list) => [...list, cloneSettings(s)]), []);
  const duplicateTextElement = useCallback((id: string, newId: string) => {
    const source = textRef.current.find((t) => t.id === id);
    if (source) setTextElements((list) => [...list, { ...cloneSettings(source), id: newId }]);
  }, []);
  const restoreTextElement = useCallback((id: string, s: TextSettings) => {
    setTextElements((list) => list.map((t) => (t.id === id ? { ...cloneSettings(s), id } : t)));
  }, []);
  const updateTextConfig = useCallback((s: TextSettings) => setTextConfigForm(cloneSettings(s)), []);
  const resetTextForm = useCallback(() => setTextConfigForm(cloneSettings(DEFAULT_TEXT_SETTINGS)), []);

  const updateTextElement = useCallback(async (s: TextSettings) => {
    const id = activeRef.current;
    const element = elementsRef.current.find((e) => e.id === id);
    if (!id || !element || !textRef.current.some((t) => t.id === id)) return;
    const settings = cloneSettings(s);
    const scale = element.scale || 1;
    try {
      const url = await renderScaled(settings, scale);
      const img = await loadImage(url);
      const d = window.devicePixelRatio || 1;
      const width = img.naturalWidth / d;
      const height = img.naturalHeight / d;
      updateElement(id, { imageUrl: url, width, height, originalWidth: width / scale, originalHeight: height / scale });
      restoreTextElement(id, settings);
    } catch (err) {
      console.error('生成文本图片失败:', err);
    }
  }, [renderScaled, updateElement, restoreTextElement]);

  const selectElement = useCallback((id: string | null) => {
    setActiveId(id);
    const saved = id ? textRef.current.find((t) => t.id === id) : undefined;
    if (saved) {
      const settings: TextSettings & { id?: string } = cloneSettings(saved);
      delete settings.id;
      setTextConfigForm(settings);
    } else {
      setTextConfigForm(cloneSettings(DEFAULT_TEXT_SETTINGS));
    }
  }, []);

  const activeElement = useMemo(() => elements.find((e) => e.id === activeElementId) ?? null, [elements, activeElementId]);

  const value: GifEditValue = {
    activeTab, speed, isInfiniteLoop, loopCount, playMode, resolution,
    setActiveTab, setSpeed, setLoopMode, setLoopCount, setPlayMode, setResolution,
    elements, activeElementId, activeElement, boardRef, clipboardElement,
    addElement, updateElement, deleteElement, duplicateElement, generateId, handleAddImage, addActiveElement,
    textConfigForm, textElements, addTextElement, duplicateTextElement, restoreTextElement, updateTextConfig,
    updateTextElement, resetTextForm, selectElement,
  };
  return <GifEditContext.Provider value={value}>{children}</GifEditContext.Provider>;
}
