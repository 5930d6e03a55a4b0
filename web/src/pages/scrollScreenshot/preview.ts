import { create } from 'zustand';

import { loopbackFileSrc } from '../../bridge/core';
import { appLocalDataDir, join } from '../../bridge/path';
import type { Rect } from '../screenshot/geometry';
import { previewPlacement } from './geometry';
import { onReset, useScroll } from './state';

// The stitched image growing beside the selection. Each update gets an address of its own (the
// file is rewritten in place), is decoded off-screen and only then replaces the shown one, so
// the preview never flickers; an image that fails to load leaves the previous one.

interface PreviewState {
  src: string | null;
  pos: Rect;
}

export const usePreview = create<PreviewState>(() => ({ src: null, pos: { x: 0, y: 0, width: 0, height: 0 } }));

// Decoded images by address; the shown one and the one on its way are all that is kept.
const cache = new Map<string, HTMLImageElement>();
let pending: string | null = null;

onReset(() => {
  pending = null;
  cache.clear();
  usePreview.setState({ src: null, pos: { x: 0, y: 0, width: 0, height: 0 } });
});

function load(src: string): Promise<HTMLImageElement> {
  const hit = cache.get(src);
  if (hit) return Promise.resolve(hit);
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`无法加载预览图: ${src}`));
    img.src = src;
  });
}

// The work image is tens of megabytes, loaded again after every step: it comes over the
// loopback server.
export async function workImageAddress(now = Date.now()): Promise<string> {
  const path = await join(await appLocalDataDir(), 'ScrollScreenshot', 'screen_scroll.png');
  return `${loopbackFileSrc(path)}?timestamp=${now}`;
}

// `scroll_screenshot_image_update_event`.
export async function reloadPreview(): Promise<void> {
  const src = await workImageAddress();
  pending = src;
  let img: HTMLImageElement;
  try {
    img = await load(src);
  } catch (err) {
    console.warn(String(err));
    return;
  }
  // A newer update (or the end of the capture) came meanwhile.
  if (pending !== src) return;
  const { bounds, width, height } = useScroll.getState();
  if (!bounds || !(img.naturalHeight > 0)) return;
  const pos = previewPlacement(bounds, { width, height }, img.naturalWidth / img.naturalHeight);
  const shown = usePreview.getState().src;
  cache.clear();
  if (shown) cache.set(shown, img);
  cache.set(src, img);
  useScroll.setState({ imagePos: pos });
  usePreview.setState({ src, pos });
}
