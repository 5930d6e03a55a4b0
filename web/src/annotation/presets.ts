import { Tool, type ArrowHead, type HighLightStroke } from './types';

// Preset tables indexed by `size` or `fontSize` (0, 1, 2). Values are CSS pixels.
const STROKE_WIDTHS = [3, 6, 9];
const FONT_SIZES = [14, 24, 36];
const CIRCLE_DIAMETERS = [24, 48, 60];

function pick(table: number[], index: number, missing: number): number {
  return table[index] ?? missing;
}

export const strokeWidthOf = (size: number) => pick(STROKE_WIDTHS, size, 6);
export const fontSizeOf = (index: number) => pick(FONT_SIZES, index, 24);
// The missing-index fallback differs between drawing (30) and restyling (24).
export const circleDiameterOf = (size: number, restyling = false) =>
  pick(CIRCLE_DIAMETERS, size, restyling ? 24 : 30);

export const PALETTE = ['#F22B24', '#027FFF', '#05A532', '#FFBE00', '#000000', '#999999', '#FFFFFF'] as const;

// Text is created with the first stack and takes the second while and after it is edited. The
// named families are what the captures were designed with; the Noto family behind them is what
// renders Chinese on this platform.
export const TEXT_FONT_FAMILY = 'Segoe UI, Microsoft YaHei, PingFang SC, "Noto Sans CJK SC", "Noto Sans SC", sans-serif';
export const EDIT_FONT_FAMILY = 'Heiti SC, "Noto Sans CJK SC", "Noto Sans SC", sans-serif';

export interface ArrowHeadChoice {
  value: string;
  icon: string;
  start: ArrowHead;
  end: ArrowHead;
}

export const ARROW_HEAD_CHOICES: readonly ArrowHeadChoice[] = [
  { value: 'triangle', icon: 'icon-a-Arrowstyle1', start: 'none', end: 'triangle' },
  { value: 'doubleTriangle', icon: 'icon-a-Arrowstyle2', start: 'triangle', end: 'triangle' },
  { value: 'arrow', icon: 'icon-a-Arrowstyle7', start: 'none', end: 'arrow' },
  { value: 'angle', icon: 'icon-a-Arrowstyle8', start: 'none', end: 'angle' },
  { value: 'doubleAngle', icon: 'icon-a-Arrowstyle6', start: 'angle', end: 'angle' },
  { value: 'doubleMark', icon: 'icon-a-Arrowstyle5', start: 'mark', end: 'mark' },
];

// The choice whose pair of heads is the current one; "triangle" when none is.
export function arrowHeadValue(start: ArrowHead, end: ArrowHead): string {
  return ARROW_HEAD_CHOICES.find((c) => c.start === start && c.end === end)?.value ?? 'triangle';
}

export const DASH_CHOICES: readonly { value: string; icon: string }[] = [
  { value: '[]', icon: 'icon-a-Linestyle1' },
  { value: '[10,5,10,5]', icon: 'icon-a-Linestyle2' },
  { value: '[5,5]', icon: 'icon-a-Linestyle3' },
  { value: '[10,5,5,5]', icon: 'icon-a-Linestyle4' },
  { value: '[5,5,5,5,10,5,5,5,5,5]', icon: 'icon-a-Linestyle5' },
];

export const HIGHLIGHT_SHAPES: readonly { value: HighLightStroke; icon: string }[] = [
  { value: 'rect', icon: 'icon-Square_Tools_Outlined' },
  { value: 'ellipse', icon: 'icon-Circle_Tools_Outlined' },
  { value: 'roundRect', icon: 'icon-Rectangle_Tools_Outlined' },
];

// Keys a tool shortcut may take, in the order offered.
export { TOOLBAR_KEYS as SHORTCUT_KEY_CHOICES } from '../shortcuts/config';

export type OptionPanel = 'rect' | 'ellipse' | 'arrow' | 'thickness' | 'mosaic' | 'font' | 'highlight' | 'serialNumber';

export interface ToolButtonSpec {
  title: string;
  icon: string;
  shortcutType: string;
  tool: Tool;
  option: OptionPanel;
}

// The drawing-tool buttons, in toolbar order.
export const TOOL_BUTTONS: readonly ToolButtonSpec[] = [
  { title: '矩形', icon: 'icon-Rectangle_Tools_Outlined', shortcutType: 'tools_shortcut_rectangle', tool: Tool.Rect, option: 'rect' },
  { title: '椭圆', icon: 'icon-Circle_Tools_Outlined', shortcutType: 'tools_shortcut_ellipse', tool: Tool.Ellipse, option: 'ellipse' },
  { title: '箭头', icon: 'icon-Arrow_Tools_Outlined', shortcutType: 'tools_shortcut_arrow', tool: Tool.Arrow, option: 'arrow' },
  { title: '画笔', icon: 'icon-Paintbrush_Tools_Outlined', shortcutType: 'tools_shortcut_brush', tool: Tool.Pen, option: 'thickness' },
  { title: '马赛克', icon: 'icon-Mosaic_Tools_Outlined', shortcutType: 'tools_shortcut_mosaic', tool: Tool.Mosaic, option: 'mosaic' },
  { title: '文字', icon: 'icon-Text_Tools_Outlined', shortcutType: 'tools_shortcut_text', tool: Tool.Text, option: 'font' },
  { title: '高亮', icon: 'icon-Highlight_Tools_Outlined', shortcutType: 'tools_shortcut_highlight', tool: Tool.HighLight, option: 'highlight' },
  { title: '序号', icon: 'icon-Numbering_Tools_Outlined', shortcutType: 'tools_shortcut_serial_number', tool: Tool.SerialNumber, option: 'serialNumber' },
];

export const MAX_SERIAL_NUMBER = 99;
