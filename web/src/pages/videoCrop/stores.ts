import { create } from 'zustand';

import type { OverlayRecord, PlayOrder, RecordingFormat } from './model';

// The editor's two stores. Sizes are CSS pixels unless a name says device pixels.

interface Fields<T> {
  setField<K extends keyof T>(field: K, value: T[K]): void;
  reset(): void;
}

export interface VideoFields {
  // No usable video yet: the whole page shows a spinner.
  loading: boolean;
  // While the recording is being finished: the share done (0 to 100), none before it says.
  finishing: number | null;
  // Why the recording could not be finished; empty while it may still come.
  failure: string;
  outputPath: string;
  format: RecordingFormat;
  // Seconds, 2 decimals.
  totalDuration: number;
  speedDuration: number;
  currentTime: number;
  percent: number;
  renderWidth: number;
  renderHeight: number;
  // The recording, device pixels.
  width: number;
  height: number;
}

export const VIDEO_INITIAL: VideoFields = {
  loading: true,
  finishing: null,
  failure: '',
  outputPath: '',
  format: 'mp4',
  totalDuration: 0,
  speedDuration: 0,
  currentTime: 0,
  percent: 0,
  renderWidth: 0,
  renderHeight: 0,
  width: 0,
  height: 0,
};

export interface EditFields {
  // A play-order variant is being made: the side panel is busy, both buttons disabled.
  loading: boolean;
  resolution: string;
  playOrder: PlayOrder;
  speed: number;
  loopCount: number;
  isInfiniteLoop: boolean;
  // Board images in board pixels.
  overlay: OverlayRecord[];
}

export const EDIT_INITIAL: EditFields = {
  loading: false,
  resolution: '320',
  playOrder: 'normal',
  speed: 1,
  loopCount: 1,
  isInfiniteLoop: true,
  overlay: [],
};

export const useVideoStore = create<VideoFields & Fields<VideoFields>>()((set) => ({
  ...VIDEO_INITIAL,
  setField: (field, value) => set({ [field]: value } as Partial<VideoFields>),
  reset: () => set(VIDEO_INITIAL),
}));

export const useEditStore = create<EditFields & Fields<EditFields>>()((set) => ({
  ...EDIT_INITIAL,
  setField: (field, value) => set({ [field]: value } as Partial<EditFields>),
  reset: () => set(EDIT_INITIAL),
}));
