import { useCallback, useEffect, useRef, useState } from 'react';

import { STATIC_BASE_URL } from '../../../common/settings';
import { builtInEntries, type FrameEntry } from './frames';
import { loadLocalFrames, OFFLINE_TEXT } from './reach';

export interface FrameList {
  entries: FrameEntry[];
  online: boolean;
  // Gone to the frame files on disk (the browser went offline, or no preview could be had).
  offline: boolean;
  // A tile's preview did not load.
  previewFailed(wrapName: string): void;
}

// The chooser's list: the built-in models while the browser says it is online, the frame files
// on disk while it is offline. Starts empty in local mode and follows `online` and `offline`.
// A built-in list none of whose previews loads is out of reach as well: the chooser goes to the
// files on disk as if the browser had gone offline.
export function useFrameList(): FrameList {
  const [state, setState] = useState<{ entries: FrameEntry[]; online: boolean; offline: boolean }>({
    entries: [],
    online: false,
    offline: false,
  });
  const goOfflineRef = useRef<() => void>(() => {});
  const failed = useRef(new Set<string>());

  useEffect(() => {
    // A listing that finishes after the page went online again is dropped.
    let generation = 0;
    const goOnline = () => {
      generation += 1;
      failed.current = new Set();
      setState({ entries: builtInEntries(STATIC_BASE_URL), online: true, offline: false });
    };
    const goOffline = () => {
      const mine = ++generation;
      console.error(OFFLINE_TEXT);
      setState((s) => ({ entries: s.online ? [] : s.entries, online: false, offline: true }));
      void loadLocalFrames().then((entries) => {
        if (mine === generation) setState({ entries, online: false, offline: true });
      });
    };
    goOfflineRef.current = goOffline;
    if (navigator.onLine) goOnline();
    else goOffline();
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    return () => {
      generation += 1;
      goOfflineRef.current = () => {};
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
    };
  }, []);

  const { online, entries } = state;
  const previewFailed = useCallback(
    (wrapName: string) => {
      if (!online) return;
      failed.current.add(wrapName);
      if (entries.every((e) => failed.current.has(e.wrapName))) goOfflineRef.current();
    },
    [online, entries],
  );

  return { ...state, previewFailed };
}
