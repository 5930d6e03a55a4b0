import { asBytes, toBase64 } from './bytes';
import { invoke } from './core';

// Raw pixels: 4 bytes per pixel, rows top first, width * height * 4 bytes in all.
export interface RgbaImage {
  rgba: Uint8Array | ArrayBuffer;
  width: number;
  height: number;
}

function imageArg(image: Uint8Array | ArrayBuffer | RgbaImage) {
  if (image instanceof Uint8Array || image instanceof ArrayBuffer) {
    return { png: toBase64(asBytes(image)) };
  }
  const { rgba, width, height } = image ?? ({} as RgbaImage);
  if (!Number.isInteger(width) || !Number.isInteger(height) || width <= 0 || height <= 0) {
    throw `writeImage: width and height must be positive whole numbers, got ${width} by ${height}`;
  }
  const bytes = asBytes(rgba);
  if (bytes.length !== width * height * 4) {
    throw `writeImage: ${width} by ${height} pixels need ${width * height * 4} bytes, got ${bytes.length}`;
  }
  return { rgba: toBase64(bytes), width, height };
}

// Puts an image on the clipboard: encoded PNG bytes, or raw RGBA pixels.
export async function writeImage(image: Uint8Array | ArrayBuffer | RgbaImage): Promise<void> {
  await invoke('plugin:clipboard-manager|write_image', { image: imageArg(image) });
}
