// The preview's arithmetic, free of the page: zoom steps, the zoom slider, fitting, placing the
// picture, its CSS transform with the pixel operations that reproduce it, and path rules.
// Sizes are CSS pixels unless a name says otherwise.

export const MIN_SCALE = 0.1;
export const MAX_SCALE = 8;
export const SCALE_STEP = 0.1;
export const TITLE_BAR_HEIGHT = 48;
// A picture narrower (lower) than these is centred when it opens; wider ones start at the left
// (top) so that their first pixels are on screen.
export const CENTRE_WIDTH_LIMIT = 1277;
export const CENTRE_HEIGHT_LIMIT = 679;
// Widest edit copy on screen; a wider picture is shown scaled down and its mask scaled up.
export const EDIT_COPY_MAX_WIDTH = 1277;

export interface Size {
  width: number;
  height: number;
}

export function round2(v: number): number {
  return Math.round(v * 100) / 100;
}

export function clampScale(v: number): number {
  return Math.min(MAX_SCALE, Math.max(MIN_SCALE, v));
}

export function enlarged(scale: number): number {
  return clampScale(round2(scale + SCALE_STEP));
}

// Null at the smallest scale: nothing changes.
export function reduced(scale: number): number | null {
  if (scale <= MIN_SCALE) return null;
  return clampScale(round2(scale - SCALE_STEP));
}

// ---- the zoom slider: half of the track for 0..1, the other half for 1..8 ------------------

export const SLIDER_TRACK_WIDTH = 120;

// Where knob and fill stand, in percent of the track.
export function sliderPercent(scale: number): number {
  return scale <= 1 ? 50 * scale : 50 + 7.14 * (scale - 1);
}

// The scale at the fraction f (0..1) of the track.
export function scaleAtFraction(f: number): number {
  const x = Math.min(1, Math.max(0, f));
  return clampScale(round2(x <= 0.5 ? 2 * x : 1 + 14 * (x - 0.5)));
}

export function zoomLabel(scale: number): string {
  return `${Math.floor(100 * scale + 1e-9)}%`;
}

// ---- fitting and placing -------------------------------------------------------------------

// The factor that fits the picture into the area: by width when the picture is relatively wider
// than the area, else by height. May enlarge as well as shrink; 1 without sizes.
export function fitFactor(picture: Size, area: Size): number {
  if (!(picture.width > 0 && picture.height > 0 && area.width > 0 && area.height > 0)) return 1;
  return picture.width / picture.height > area.width / area.height
    ? area.width / picture.width
    : area.height / picture.height;
}

// "initial": the rule of a picture as it opens (by its own size); "fit": centred in each
// direction in which the area is larger than the picture.
export type Centring = 'initial' | 'fit';

export interface Placement {
  left: number;
  top: number;
}

export function placement(shown: Size, natural: Size, area: Size, centring: Centring): Placement {
  const centreX = centring === 'initial' ? natural.width < CENTRE_WIDTH_LIMIT : area.width > shown.width;
  const centreY = centring === 'initial' ? natural.height < CENTRE_HEIGHT_LIMIT : area.height > shown.height;
  return {
    left: centreX ? Math.max(0, (area.width - shown.width) / 2) : 0,
    top: centreY ? Math.max(0, (area.height - shown.height) / 2) : 0,
  };
}

// The edit copy on screen: at most 1277 wide, its own aspect ratio.
export function editCopySize(naturalDevice: Size, devicePixelRatio: number): Size {
  const width = Math.min(naturalDevice.width / devicePixelRatio, EDIT_COPY_MAX_WIDTH);
  const height = naturalDevice.width > 0 ? (width * naturalDevice.height) / naturalDevice.width : 0;
  return { width, height };
}

// ---- orientation -----------------------------------------------------------------------------

// 0..359: one counter-clockwise turn (-90) is 270.
export function normalizedRotation(degrees: number): number {
  return ((degrees % 360) + 360) % 360;
}

export function rotationOperation(degrees: number): string | null {
  switch (normalizedRotation(degrees)) {
    case 90:
      return 'rotate90';
    case 180:
      return 'rotate180';
    case 270:
      return 'rotate270';
    default:
      return null;
  }
}

export interface Orientation {
  rotate: number;
  scaleX: number;
  scaleY: number;
}

// What the picture shows: its CSS transform and the pixel operations, in order, that give a
// copy looking the same. CSS applies the rightmost function first.
export interface PictureTransform {
  css: string;
  operations: string[];
}

export const RESET_TRANSFORM: PictureTransform = { css: 'translate(0%, 0%) scale(1)', operations: [] };
export const FLAT_TRANSFORM: PictureTransform = { css: 'translateZ(0)', operations: [] };

function flips(o: Orientation): string[] {
  const out: string[] = [];
  if (o.scaleX === -1) out.push('fliph');
  if (o.scaleY === -1) out.push('flipv');
  return out;
}

// Written by the flips and the window fit: the picture is turned first, then mirrored on the
// screen's axes.
export function mirroredTransform(o: Orientation): PictureTransform {
  const turn = rotationOperation(o.rotate);
  return {
    css: `translate(0%, 0%) scaleX(${o.scaleX}) scaleY(${o.scaleY}) rotate(${o.rotate}deg)`,
    operations: [...(turn ? [turn] : []), ...flips(o)],
  };
}

// Written by the rotations: the picture is mirrored on its own axes first, then turned.
export function turnedTransform(o: Orientation): PictureTransform {
  const turn = rotationOperation(o.rotate);
  return {
    css: `translate(0%, 0%) rotate(${o.rotate}deg) scaleX(${o.scaleX}) scaleY(${o.scaleY})`,
    operations: [...flips(o), ...(turn ? [turn] : [])],
  };
}

// ---- paths --------------------------------------------------------------------------------

// Only such paths use the backslash as a separator; elsewhere it is a character of a name.
export function isWindowsPath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\');
}

// The folder of a capture's full path with a trailing "/", or "" when it has none.
export function folderOf(realPath: string): string {
  const p = isWindowsPath(realPath) ? realPath.replace(/\\/g, '/') : realPath;
  const i = p.lastIndexOf('/');
  return i < 0 ? '' : p.slice(0, i + 1);
}

export { isPlainFileName } from '../../common/fileNames';

// The pin window of a capture: its name without the first ".png".
export function pinLabelOf(imageName: string): string {
  return `pin_panel_${imageName.replace('.png', '')}`;
}
