import { platformName } from '../../../common/platform';
import { fetchFontList, loadFontFace } from './fonts';
import { cleanText, cloneSettings, cssWeightOf, effectiveSpacing, fontFileOf, hexToRgba, scaledSettings, type Paint, type TextSettings } from './textModel';

// Renders text settings into a PNG: one line, characters drawn one by one so that letter
// spacing, outline and shadow stay the same in every webview. Canvas sizes are device pixels;
// drawing happens in CSS pixels on a canvas scaled by the device pixel ratio.

type Ctx = CanvasRenderingContext2D;

function paintOf(ctx: Ctx, paint: Paint, cx: number, cy: number, half: number): string | CanvasGradient {
  if (paint.mode !== 'gradient' || !paint.gradient) return paint.color;
  const { angle, startColor, endColor } = paint.gradient;
  const rad = (angle * Math.PI) / 180;
  const dx = Math.cos(rad) * half;
  const dy = Math.sin(rad) * half;
  const pts = [cx - dx, cy - dy, cx + dx, cy + dy];
  if (!pts.every(Number.isFinite)) return paint.color;
  const g = ctx.createLinearGradient(pts[0], pts[1], pts[2], pts[3]);
  g.addColorStop(0, startColor);
  g.addColorStop(1, endColor);
  return g;
}

function roundedBox(ctx: Ctx, x: number, y: number, w: number, h: number, radius: number): void {
  const r = Math.max(0, Math.min(radius, Math.min(w, h) / 2));
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

function toPng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('生成文本图片失败'))), 'image/png'));
}

export const TextImageRenderer = {
  hexToRgba,

  async generateTextImage(input: TextSettings): Promise<Blob> {
    const s = cloneSettings(input);
    const d = window.devicePixelRatio || 1;
    const weight = cssWeightOf(s.fontWeight);
    const fonts = await fetchFontList();
    const family = fonts.find((f) => f.name === s.fontFamily);
    if (family) await loadFontFace({ ...family, path: fontFileOf(family, s.fontWeight) }, s.fontWeight);

    const L = effectiveSpacing(s);
    const chars = Array.from({ length: s.text.length }, (_, i) => s.text[i]);
    const canvas = document.createElement('canvas');
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('生成文本图片失败');
    const fontAt = (size: number) => `${weight} ${size}px "${s.fontFamily}"`;
    ctx.font = fontAt(s.fontSize * d);
    ctx.textBaseline = 'middle';
    const widths = chars.map((c) => ctx.measureText(c).width);
    const whole = ctx.measureText(s.text);
    const T = widths.reduce((a, b) => a + b, 0) + Math.max(0, chars.length - 1) * L * d;
    const S = Math.max(s.fontSize * d, 1.2 * (whole.actualBoundingBoxAscent + whole.actualBoundingBoxDescent));

    const sx = s.enableShadow ? Math.abs(s.shadow.offsetX) / 2 : 0;
    const sy = s.enableShadow ? Math.abs(s.shadow.offsetY) / 2 : 0;
    const W = s.stroke.width;
    const o = s.enableStroke && W > 0 ? W : 0;
    const bh = s.enableBackground ? s.background.paddingHorizontal : 0;
    const bv = s.enableBackground ? s.background.paddingVertical : 0;
    if (s.autoSize) {
      const mx = Math.max(sx * d, bh * d);
      const my = Math.max(sy * d, bv * d);
      canvas.width = Math.ceil(T + 2 * mx + o * d);
      canvas.height = Math.ceil(S + 2 * my + o * d);
    } else {
      canvas.width = Math.ceil((s.width ?? 0) * d);
      canvas.height = Math.ceil((s.height ?? 0) * d);
    }
    if (canvas.width === 0 || canvas.height === 0) throw new Error('生成文本图片失败');

    ctx.scale(d, d);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.font = fontAt(s.fontSize);
    ctx.textBaseline = 'middle';
    const cw = canvas.width / d;
    const ch = canvas.height / d;
    let x0: number;
    let y0: number;
    if (platformName === 'macos') {
      x0 = (cw - T / d) / 2;
      y0 = (ch - S / d) / 2 + S / d / 2;
    } else {
      x0 = Math.max(sx, bh) + (o * d) / 2 / d;
      y0 = Math.max(sy, bv) + (o * d) / 2 / d + S / d / 2;
    }

    if (s.enableBackground) {
      if (s.background.opacity !== undefined) ctx.globalAlpha = s.background.opacity;
      const bw = T / d + 2 * bh + o;
      const bhh = S / d + 2 * bv + o;
      const bx = (cw - bw) / 2;
      const by = (ch - bhh) / 2;
      roundedBox(ctx, bx, by, bw, bhh, s.background.borderRadius);
      ctx.fillStyle = paintOf(ctx, s.background, bx + bw / 2, by + bhh / 2, Math.max(bw, bhh) / 2);
      ctx.fill();
      ctx.globalAlpha = 1;
    }

    let x = x0;
    chars.forEach((c, i) => {
      const cwid = widths[i] / d;
      const half = Math.max(cwid, s.fontSize) / 2;
      const cx = x + cwid / 2;
      const cy = y0 + s.fontSize / 2;
      const fill = paintOf(ctx, s.fill, cx, cy, half);
      if (s.enableShadow) {
        ctx.save();
        ctx.shadowColor = hexToRgba(s.shadow.color, s.shadow.opacity);
        ctx.shadowBlur = s.shadow.blur;
        ctx.shadowOffsetX = s.shadow.offsetX;
        ctx.shadowOffsetY = s.shadow.offsetY;
        ctx.fillStyle = fill;
        ctx.fillText(c, x, y0);
        ctx.restore();
      }
      if (s.enableStroke && W > 0) {
        ctx.lineWidth = W;
        ctx.lineJoin = 'round';
        ctx.strokeStyle = paintOf(ctx, s.stroke, cx, cy, half);
        ctx.strokeText(c, x, y0);
      }
      ctx.fillStyle = fill;
      ctx.fillText(c, x, y0);
      x += cwid + L;
    });
    return toPng(canvas);
  },
};

export async function createTextImage(settings: TextSettings): Promise<{ url: string; options: TextSettings }> {
  const options = cloneSettings(settings);
  options.text = cleanText(options.text);
  options.autoSize = true;
  options.letterSpacing = 0;
  const blob = await TextImageRenderer.generateTextImage(options);
  return { url: URL.createObjectURL(blob), options };
}

export async function renderScaledTextImage(settings: TextSettings, scale: number): Promise<string> {
  const blob = await TextImageRenderer.generateTextImage(scaledSettings(settings, scale));
  return URL.createObjectURL(blob);
}
