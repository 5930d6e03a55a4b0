// The device frames as the chooser lists them: the built-in list of the 15 models, and the
// rules by which frame files found on disk become entries.

export interface FrameEntry {
  // Shown under the tile.
  name: string;
  // The frame file name, sent as `wrapName`.
  wrapName: string;
  // Address of the preview picture; none when no address is known.
  preview?: string;
  // Phone or tablet frame; absent for the computer models of the built-in list.
  isMobile?: boolean;
}

// Chooser order, which is not the native table's: Dell XPS comes before Dell. The names are
// shown exactly as written (the trailing double quote is the inch mark).
export const BUILT_IN_FRAMES: ReadonlyArray<{ name: string; wrapName: string; isMobile?: true }> = [
  { name: 'MacBook Pro 13"', wrapName: 'MacBookPro13.png' },
  { name: 'MacBook Pro 14"', wrapName: 'MacBookPro14.png' },
  { name: 'MacBook Pro 15"', wrapName: 'MacBookPro15.png' },
  { name: 'MacBook Pro 16"', wrapName: 'MacBookPro16.png' },
  { name: 'iMac 24"', wrapName: 'iMac24.png' },
  { name: 'iMac 27"', wrapName: 'iMac27.png' },
  { name: 'XDR', wrapName: 'XDR.png' },
  { name: 'iPhone 13 ProMax', wrapName: 'iPhone13ProMax.png', isMobile: true },
  { name: 'iPhone 16 ProMax', wrapName: 'iPhone16ProMax.png', isMobile: true },
  { name: 'ipad Pro 11', wrapName: 'ipadPro11.png', isMobile: true },
  { name: 'ipad Pro 13', wrapName: 'ipadPro13.png', isMobile: true },
  { name: 'Dell XPS', wrapName: 'DellXPS.png' },
  { name: 'Dell', wrapName: 'Dell.png' },
  { name: 'Lenovo', wrapName: 'Lenovo.png' },
  { name: '华为MateBook', wrapName: 'HWMateBook.png' },
];

// "MacBookPro13.png" -> "MacBookPro13_preview.png"
export function previewName(wrapName: string): string {
  return wrapName.replace(/\.png$/, '_preview.png');
}

// The built-in list with previews from the static resource server ("" when the page has no
// address: then no preview is requested at all).
export function builtInEntries(staticBaseUrl: string): FrameEntry[] {
  return BUILT_IN_FRAMES.map((f) => ({
    ...f,
    preview: staticBaseUrl ? `${staticBaseUrl}/wrappers/${previewName(f.wrapName)}` : undefined,
  }));
}

const FRAME_FILE = /\.(png|jpg|jpeg)$/;
const PHONE_WORDS = ['iphone', 'ipad', 'mobile'];

// Frame files found in `Wrappers`, in listing order: names ending in ".png", ".jpg" or ".jpeg"
// (letter case counts); shown by the name up to its first "."; a phone frame when that name,
// in lower case, holds "iphone", "ipad" or "mobile". `source` gives each file's preview address.
export function localEntries(names: readonly string[], source: (name: string) => string): FrameEntry[] {
  return names
    .filter((n) => FRAME_FILE.test(n))
    .map((n) => {
      const name = n.split('.')[0];
      const lower = name.toLowerCase();
      return { name, wrapName: n, preview: source(n), isMobile: PHONE_WORDS.some((w) => lower.includes(w)) };
    });
}

// The usage report's `page_args`: `isMobile` only when the entry has one.
export function pageArgs(entry: FrameEntry): string {
  return JSON.stringify(entry.isMobile === undefined ? { wrapName: entry.wrapName } : { wrapName: entry.wrapName, isMobile: entry.isMobile });
}

// Milliseconds between hiding the chooser and asking for the frame: none for a phone frame,
// whose window the user places; for a computer frame, time for the chooser to leave the screen
// before the whole monitor is captured.
export function chooseDelay(entry: FrameEntry, platform: string): number {
  if (entry.isMobile) return 0;
  return platform === 'macos' ? 50 : 200;
}

// The cursor in the units the native side looks monitors up in: physical pixels divided by the
// primary monitor's scale factor, whatever monitor the cursor is on.
export function cursorArgs(x: number, y: number, primaryScale: number): { cursorX: number; cursorY: number } {
  const s = Number.isFinite(primaryScale) && primaryScale > 0 ? primaryScale : 1;
  return { cursorX: Math.floor(x / s), cursorY: Math.floor(y / s) };
}
