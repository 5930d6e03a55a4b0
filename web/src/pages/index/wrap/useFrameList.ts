import { useEffect, useState } from 'react';

import { convertFileSrc } from '../../../bridge/core';
import { readDir } from '../../../bridge/fs';
import { appLocalDataDir, join } from '../../../bridge/path';
import { STATIC_BASE_URL } from '../../../common/settings';
import { builtInEntries, localEntries, type FrameEntry } from './frames';

const OFFLINE_TEXT = '网络连接失败，访问本地资源';

// The frame files of `Wrappers` in the local application data, or none (after a console error)
// when the folder cannot be listed.
export async function loadLocalFrames(): Promise<FrameEntry[]> {
  try {
    const dir = await join(await appLocalDataDir(), 'Wrappers');
    const listed = await readDir(dir);
    if (!Array.isArray(listed)) throw new Error('no listing');
    return localEntries(
      listed.map((e) => e.name),
      (name) => convertFileSrc(`${dir}/${name}`),
    );
  } catch (err) {
    console.error('读取Wrappers目录失败:', err);
    return [];
  }
}

// The chooser's list: the built-in models while the browser says it is online, the frame files
// on disk while it is offline. Starts empty in local mode and follows `online` and `offline`.
export function useFrameList(): { entries: FrameEntry[]; online: boolean } {
  const [state, setState] = useState<{ entries: FrameEntry[]; online: boolean }>({ entries: [], online: false });

  useEffect(() => {
    // A listing that finishes after the page went online again is dropped.
    let generation = 0;
    const goOnline = () => {
      generation += 1;
      setState({ entries: builtInEntries(STATIC_BASE_URL), online: true });
    };
    const goOffline = () => {
      const mine = ++generation;
      console.error(OFFLINE_TEXT);
      setState((s) => ({ entries: s.online ? [] : s.entries, online: false }));
      void loadLocalFrames().then((entries) => {
        if (mine === generation) setState({ entries, online: false });
      });
    };
    if (navigator.onLine) goOnline();
    else goOffline();
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    return () => {
      generation += 1;
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
    };
  }, []);

  return state;
}
