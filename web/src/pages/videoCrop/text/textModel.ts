// Text settings of the editor's text images, the built-in fonts and preset styles, and the
// rules that do not need a canvas.

export interface Gradient {
  angle: number;
  startColor: string;
  endColor: string;
}

export interface Paint {
  color: string;
  // "gradient" paints `gradient`; anything else the plain colour.
  mode?: string;
  gradient?: Gradient;
}

export interface TextSettings {
  text: string;
  fontFamily: string;
  // CSS pixels at scale 1.
  fontSize: number;
  fontWeight: string;
  letterSpacing: number;
  fill: Paint;
  enableStroke: boolean;
  stroke: Paint & { width: number };
  enableShadow: boolean;
  shadow: { color: string; opacity?: number; offsetX: number; offsetY: number; blur: number };
  enableBackground: boolean;
  background: Paint & { opacity?: number; paddingHorizontal: number; paddingVertical: number; borderRadius: number };
  autoSize: boolean;
  width?: number;
  height?: number;
}

export type SavedTextSettings = TextSettings & { id: string };

export const DEFAULT_TEXT_SETTINGS: TextSettings = {
  text: '',
  fontFamily: '思源黑体',
  fontSize: 32,
  fontWeight: 'Regular',
  letterSpacing: 0,
  fill: { color: '#000000' },
  enableStroke: true,
  stroke: { color: '#ffffff', width: 2 },
  enableShadow: false,
  shadow: { color: '#00000080', offsetX: 4, offsetY: 4, blur: 10 },
  enableBackground: false,
  background: { color: '#00000080', paddingHorizontal: 8, paddingVertical: 8, borderRadius: 8 },
  autoSize: true,
};

export function cloneSettings<T extends TextSettings>(s: T): T {
  return JSON.parse(JSON.stringify(s)) as T;
}

export const FONT_WEIGHTS: Record<string, number> = {
  Thin: 100,
  ExtraLight: 200,
  Light: 300,
  Normal: 400,
  Regular: 400,
  Medium: 500,
  SemiBold: 600,
  Bold: 700,
  ExtraBold: 800,
  Heavy: 900,
  Black: 900,
};

export function cssWeightOf(name: string): number {
  return Object.prototype.hasOwnProperty.call(FONT_WEIGHTS, name) ? FONT_WEIGHTS[name] : 400;
}

export const FONT_SIZES = [10, 11, 12, 13, 14, 15, 16, 18, 20, 22, 24, 36, 48, 64, 72, 96, 144, 288];

export interface FontDescriptor {
  path: string;
  name: string;
  weights: string[];
  style: string;
  suffix: string;
  value: string;
  // "Multiple": one file per weight, `value`-`weight`.`suffix`; "Single": the one file `path`.
  weightType: string;
}

function font(name: string, path: string, value: string, weights: string[], weightType = 'Multiple'): FontDescriptor {
  return { name, path, value, weights, weightType, style: 'normal', suffix: path.slice(path.lastIndexOf('.') + 1) };
}

export const BUILT_IN_FONTS: FontDescriptor[] = [
  font('思源黑体', 'SourceHanSansCN-Regular.otf', 'SourceHanSansCN', ['ExtraLight', 'Light', 'Normal', 'Regular', 'Medium', 'Bold', 'Heavy']),
  font('思源宋体', 'SourceHanSerifCN-Regular.otf', 'SourceHanSerifCN', ['ExtraLight', 'Light', 'Regular', 'Medium', 'SemiBold', 'Bold', 'Heavy']),
  font('阿里巴巴普惠体', 'Alibaba-PuHuiTi-Regular.otf', 'Alibaba-PuHuiTi', ['Light', 'Regular', 'Medium', 'Bold', 'Heavy']),
  font('DIN', 'DIN-Regular.otf', 'DIN', ['Light', 'Regular', 'Medium', 'Bold', 'Black']),
  font('Merchant', 'Merchant-Regular.ttf', 'Merchant', ['Light', 'Regular', 'Medium', 'Bold', 'Black']),
  font('Poppins', 'Poppins-Regular.ttf', 'Poppins', ['Light', 'Regular', 'Medium', 'SemiBold', 'Bold']),
  font('Roboto', 'Roboto-Regular.ttf', 'Roboto', ['Thin', 'Light', 'Regular', 'Medium', 'Bold', 'Black']),
  font('淘宝买菜体', 'TaoBaoMaiCaiTi-Regular.otf', 'TaoBaoMaiCaiTi', ['Regular'], 'Single'),
  font('Aa剑豪体', 'Aa剑豪体.ttf', 'AaJianHaoTi', ['Regular'], 'Single'),
  font('阿里妈妈刀隶体', 'alimamadaoliti.ttf', 'alimamadaoliti', ['Regular'], 'Single'),
];

// The file of one weight of a family.
export function fontFileOf(f: FontDescriptor, weight: string): string {
  return f.weightType === 'Multiple' ? `${f.value}-${weight}.${f.suffix}` : f.path;
}

// The weight a font change lands on: "Regular" when offered, else the family's first.
export function weightAfterFontChange(f: FontDescriptor | undefined): string {
  if (!f || f.weights.length === 0) return 'Regular';
  return f.weights.includes('Regular') ? 'Regular' : f.weights[0];
}

export interface PresetStyle {
  name: string;
  path: string;
  key: string;
  fontOptions: TextSettings;
}

function preset(n: number, fill: string, effect: string, group: 'stroke' | 'background' | 'shadow'): PresetStyle {
  const base: TextSettings = {
    text: '',
    fontFamily: '思源黑体',
    fontSize: 32,
    fontWeight: 'Regular',
    letterSpacing: 0,
    autoSize: true,
    fill: { color: fill },
    enableStroke: group === 'stroke',
    stroke: { color: group === 'stroke' ? effect : group === 'background' ? '#a74f5a' : '#ffffff', width: 2 },
    enableShadow: group === 'shadow',
    shadow: group === 'shadow' ? { color: effect, opacity: 1, offsetX: 2, offsetY: 2, blur: 5 } : { color: '#00000080', offsetX: 2, offsetY: 2, blur: 5 },
    enableBackground: group === 'background',
    background:
      group === 'background'
        ? { color: effect, opacity: 1, paddingHorizontal: 8, paddingVertical: 8, borderRadius: 8 }
        : { color: '#00000080', paddingHorizontal: 8, paddingVertical: 8, borderRadius: 8 },
  };
  return { key: `T${n}`, name: `T${n}.png`, path: '', fontOptions: base };
}

const PRESET_COLOURS: Array<[string, string]> = [
  ['#ffffff', '#000000'], ['#000000', '#ffffff'], ['#ffff00', '#000000'], ['#ffffff', '#fd8a80'],
  ['#b7dcf6', '#000000'], ['#fed9e8', '#fc76aa'], ['#c0f1f5', '#469df3'], ['#c3cf47', '#3c5c37'],
  ['#90c2cd', '#465773'], ['#ffffff', '#ff0000'], ['#ab4a37', '#ffffff'], ['#f9f3c4', '#4a4238'],
  ['#fed9c6', '#a74f5a'],
  ['#ffffff', '#000000'], ['#000000', '#ffffff'], ['#000000', '#ffde00'], ['#ffffff', '#a74f5a'],
  ['#69f0ae', '#000000'],
  ['#ffffff', '#469df3'], ['#ffffff', '#fc76aa'], ['#f9f3c4', '#ab4a37'], ['#febf17', '#a74f5a'],
  ['#000000', '#69f0ae'],
];

// T2 to T24; preview images are the files of the same names in the local preview folder.
export const BUILT_IN_PRESETS: PresetStyle[] = PRESET_COLOURS.map(([fill, effect], i) => {
  const n = i + 2;
  return preset(n, fill, effect, n <= 14 ? 'stroke' : n <= 19 ? 'background' : 'shadow');
});

// "rgba(r, g, b, a)": alpha from `opacity`, else from eight-digit colours, else 1.
export function hexToRgba(hex: string, opacity?: number): string {
  const h = hex.replace('#', '');
  const r = parseInt(h.slice(0, 2), 16);
  const g = parseInt(h.slice(2, 4), 16);
  const b = parseInt(h.slice(4, 6), 16);
  const a = opacity !== undefined ? opacity : h.length === 8 ? parseInt(h.slice(6, 8), 16) / 255 : 1;
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}

// Settings of a text image at scale s: size rounded, every length of the effects scaled.
export function scaledSettings(s: TextSettings, scale: number): TextSettings {
  const c = cloneSettings(s);
  c.text = cleanText(c.text);
  c.autoSize = true;
  c.letterSpacing = 0;
  c.fontSize = Math.round(c.fontSize * scale);
  c.letterSpacing *= scale;
  c.stroke.width *= scale;
  c.background.paddingHorizontal *= scale;
  c.background.paddingVertical *= scale;
  c.background.borderRadius *= scale;
  c.shadow.blur *= scale;
  c.shadow.offsetX *= scale;
  c.shadow.offsetY *= scale;
  return c;
}

export const MAX_TEXT_LENGTH = 100;

// What the text field keeps of what is typed: everything, blanks too, up to the length limit.
export function typedText(value: string): string {
  return value.slice(0, MAX_TEXT_LENGTH);
}

// The text an image shows: without blanks at its ends, up to the length limit.
export function cleanText(value: string): string {
  return value.trim().slice(0, MAX_TEXT_LENGTH);
}

// Letter spacing actually drawn: an outline of width W pushes characters 0.9 W apart.
export function effectiveSpacing(s: TextSettings): number {
  const w = s.stroke?.width ?? 0;
  return s.enableStroke && w > 0 ? Math.max(s.letterSpacing, 0.9 * w) : s.letterSpacing;
}

// Colour fields: six hexadecimal digits in upper case and the alpha in per cent.
export function splitColour(hex: string): { digits: string; alpha: number } {
  const h = hex.replace('#', '');
  const alpha = h.length === 8 ? Math.round((parseInt(h.slice(6, 8), 16) / 255) * 100) : 100;
  return { digits: h.slice(0, 6).toUpperCase(), alpha };
}
