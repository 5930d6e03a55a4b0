import { create } from 'zustand';

import type { Rect } from '../../overlay/region';
import type { Proportion } from './geometry';

export interface MicrophoneDevice {
  index: number;
  // What a recording names its input: the sound server's source name.
  name: string;
  is_default?: boolean;
  // What the list shows: the server's description of the source ("USB Mic"), when it has one.
  description?: string;
}

export interface RecordingSettings {
  proportion: Proportion;
  aspectRatio: number | null;
  clarity: '1080P' | '720P' | '480P';
  format: 'mp4' | 'gif';
  microphone: number;
  speaker: boolean;
}

export const INITIAL_SETTINGS: RecordingSettings = {
  proportion: '自定义',
  aspectRatio: null,
  clarity: '1080P',
  format: 'mp4',
  microphone: -1,
  speaker: true,
};

export interface WindowEntry extends Rect {
  title: string;
  level: number;
}

export interface OverlayState {
  label: string;
  width: number;
  height: number;
  bounds: Rect | null;
  canDraw: boolean;
  cursor: string;
  isMove: boolean;
  isRecording: boolean;
  showCountdown: boolean;
  microphoneDevices: MicrophoneDevice[];
  windows: WindowEntry[];
  underCursor: WindowEntry | null;
  settings: RecordingSettings;
}

export const INITIAL_OVERLAY: Omit<OverlayState, 'windows'> = {
  label: '',
  width: 0,
  height: 0,
  bounds: null,
  canDraw: true,
  cursor: 'crosshair',
  isMove: true,
  isRecording: false,
  showCountdown: false,
  microphoneDevices: [],
  underCursor: null,
  settings: INITIAL_SETTINGS,
};

export const useOverlay = create<OverlayState>(() => ({ ...INITIAL_OVERLAY, windows: [] }));

// Back to nothing drawn: the settings and the selection go (the window list stays until the
// next opening sends a new one).
export function clearOverlay(): void {
  useOverlay.setState({ ...INITIAL_OVERLAY, settings: { ...INITIAL_SETTINGS } });
}

export function hasRegion(bounds: Rect | null): bounds is Rect {
  return !!bounds && bounds.width > 0;
}
