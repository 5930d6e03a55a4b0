import { convertFileSrc } from '../../../bridge/core';
import { readDir } from '../../../bridge/fs';
import { appLocalDataDir, join } from '../../../bridge/path';
import { STATIC_BASE_URL } from '../../../common/settings';
import { BUILT_IN_FRAMES, localEntries, previewName, type FrameEntry } from './frames';

// Where device frames come from: the frame files on disk and the static resource server.

export const OFFLINE_TEXT = '网络连接失败，访问本地资源';

// How long the server may take to give a preview before it counts as out of reach.
export const ANSWER_WAIT_MS = 3000;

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

// Whether the static resource server gives the first model's preview within the wait; never
// asked while the browser says it is offline or without an address.
export function serverAnswers(base = STATIC_BASE_URL, waitMs = ANSWER_WAIT_MS): Promise<boolean> {
  if (!base || !navigator.onLine) return Promise.resolve(false);
  return new Promise((resolve) => {
    const img = new Image();
    const done = (answered: boolean) => {
      window.clearTimeout(timer);
      img.onload = null;
      img.onerror = null;
      resolve(answered);
    };
    const timer = window.setTimeout(() => done(false), waitMs);
    img.onload = () => done(true);
    img.onerror = () => done(false);
    img.src = `${base}/wrappers/${previewName(BUILT_IN_FRAMES[0].wrapName)}`;
  });
}

// Whether a frame can be had now: a frame file on disk, or a server that answers.
export async function framesAtHand(): Promise<boolean> {
  if ((await loadLocalFrames()).length > 0) return true;
  return serverAnswers();
}
