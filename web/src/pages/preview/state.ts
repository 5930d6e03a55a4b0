import { create } from 'zustand';

import type { OverlayRequest } from '../../shortcuts';
import { RESET_TRANSFORM, type Centring, type PictureTransform, type Size } from './model';

// The preview page's records. Sizes are CSS pixels unless a name says device pixels.

export type Mode = 'preview' | 'edit';

// The working copy in `Previews` that edit mode draws over.
export interface EditCopy {
  path: string;
  // In-memory address of the copy's bytes (or its local-file address when they could not be
  // read); revoked when the copy is dropped.
  url: string;
}

export interface PreviewState {
  imgUrl: string;
  imageName: string;
  realPath: string;
  fromPin: boolean;
  mode: Mode;
  // The mode the last `set_preview_data` asked for.
  requestedMode: Mode;
  // The edit copy was prepared for a new name and is used as it is on entering edit mode.
  preparedByName: boolean;
  editCopy: EditCopy | null;
  // Set while no edit copy could be made for the current request.
  editCopyFailed: boolean;
  transform: PictureTransform;
  // Width of the picture; null: its own width (imageSize.width).
  pictureWidth: number | null;
  centring: Centring;
  // Changes with every request: the editor is made anew, without annotations or history.
  editorGeneration: number;
  // The picture area (the window below the title bar).
  area: Size;
}

export const INITIAL_PREVIEW: PreviewState = {
  imgUrl: '',
  imageName: '',
  realPath: '',
  fromPin: false,
  mode: 'preview',
  requestedMode: 'preview',
  preparedByName: false,
  editCopy: null,
  editCopyFailed: false,
  transform: RESET_TRANSFORM,
  pictureWidth: null,
  centring: 'initial',
  editorGeneration: 0,
  area: { width: 0, height: 0 },
};

export const usePreviewState = create<PreviewState>(() => ({ ...INITIAL_PREVIEW }));

// The view of the current picture, reset for each picture.
export interface ViewState {
  // 0.1 .. 8, two decimals.
  scale: number;
  // Degrees, by ±90 per click, unbounded.
  rotate: number;
  scaleX: number;
  scaleY: number;
  imageName: string;
  // (edit copy's natural width / devicePixelRatio) / its shown width: what the mask is scaled by.
  editorRatio: number;
  // The picture's natural size divided by devicePixelRatio.
  imageSize: Size;
}

export const useViewState = create<ViewState>(() => ({
  scale: 1,
  rotate: 0,
  scaleX: 1,
  scaleY: 1,
  imageName: '',
  editorRatio: 1,
  imageSize: { width: 0, height: 0 },
}));

// The title bar's ten actions.
export type PreviewAction =
  | 'enlarge'
  | 'reduce'
  | 'originalSize'
  | 'windowSize'
  | 'horizontalFlip'
  | 'verticalFlip'
  | 'rotateCounterclockwise'
  | 'rotateClockwise'
  | 'previous'
  | 'next';

// `seq` counts the clicks: a click that comes before the previous one was withdrawn carries the
// same action and must still count.
export const useToolbarAction = create<{ action: PreviewAction | null; seq: number }>(() => ({ action: null, seq: 0 }));

// Edit mode's one-shot requests (the overlay's `screenshotEvent` values).
export const useActionRequest = create<{ screenshotEvent: OverlayRequest | null }>(() => ({ screenshotEvent: null }));
