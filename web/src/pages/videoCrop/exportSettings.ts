import { nanoid } from 'nanoid';

import { command } from '../../bridge/commands';
import { writeFile } from '../../bridge/fs';
import { usage_reporter, UsageEventName } from '../../report/usageReporter';
import { ensureFolder, inWorkFolder } from './folders';
import { extensionOfType, sizeFactor, toOutputOverlay, type OverlayRecord } from './model';
import { useEditStore, useVideoStore } from './stores';

export interface ExportSettings {
  resolution: string;
  loopCount: number;
  isInfiniteLoop: boolean;
  // In pixels of the output video; images that lived only in the page are files now.
  overlay: OverlayRecord[];
}

// Turns the board's images into overlays of the output video. Images that exist only as blob
// URLs (text images, the user's own images) are written into the work folder's `overlays`.
export async function getExportSettings(): Promise<ExportSettings> {
  const { resolution, loopCount, isInfiniteLoop, overlay } = useEditStore.getState();
  const { outputPath, width, height, renderWidth } = useVideoStore.getState();
  const folder = inWorkFolder(outputPath, 'overlays');
  await ensureFolder(folder);
  const f = sizeFactor(resolution, width, height);
  const out: OverlayRecord[] = [];
  for (const o of overlay) {
    const scaled = toOutputOverlay(o, width, renderWidth, f);
    if (o.path.startsWith('blob:')) {
      const blob = await (await fetch(o.path)).blob();
      const file = `${folder}/${nanoid(21)}${extensionOfType(blob.type)}`;
      await writeFile(file, new Uint8Array(await blob.arrayBuffer()));
      scaled.path = file;
    }
    out.push(scaled);
  }
  return { resolution, loopCount, isInfiniteLoop, overlay: out };
}

export interface Selection {
  startTime: number;
  endTime: number;
  cropAdjusted: boolean;
}

// One finishing action: prepare, report what was changed, render and copy or export.
export async function finishEdit(actionType: 'copy' | 'export', selection: Selection): Promise<void> {
  const prepared = await getExportSettings();
  const { format, outputPath } = useVideoStore.getState();
  const { playOrder, speed } = useEditStore.getState();
  if (prepared.overlay.length > 0 || selection.cropAdjusted || speed !== 1) {
    usage_reporter({
      event_name: UsageEventName.SCREEN_RECORDING,
      content: {
        from: format,
        page_args: JSON.stringify({
          cropAdjusted: selection.cropAdjusted,
          speed,
          overlayImage: prepared.overlay.some((o) => o.path.includes('Assets')),
          overlayText: prepared.overlay.some((o) => o.path.includes('ScreenRecordings')),
          loopCount: prepared.loopCount,
          isInfiniteLoop: prepared.isInfiniteLoop,
          resolution: prepared.resolution,
        }),
      },
    });
  }
  await command('edited_recording_event', {
    actionType,
    format,
    startTime: selection.startTime,
    endTime: selection.endTime,
    outputPath,
    cropAdjusted: selection.cropAdjusted,
    playOrder,
    speed,
    loopCount: prepared.loopCount,
    isInfiniteLoop: prepared.isInfiniteLoop,
    resolution: prepared.resolution,
    overlay: prepared.overlay,
  });
}
