import { command } from '../../../bridge/commands';
import { writeImage } from '../../../bridge/clipboard';
import { exists, readFile, remove } from '../../../bridge/fs';
import { BaseDirectory } from '../../../bridge/path';
import { UsageEventName, usage_reporter } from '../../../report/usageReporter';
import { dropItem, itemImageUrl, loadGallery, useGallery } from './gallery';
import { kindWord, pinLabelOf, type GalleryItem } from './galleryItem';
import { confirm, notice } from './notices';

// What a gallery tile's menu does with its item. Every action but delete refuses while the
// gallery is being moved to another folder.

const LOCAL = { baseDir: BaseDirectory.AppLocalData };

export type OpenMode = 'preview' | 'edit';

function refusedWhileMigrating(text = '迁移中，请勿操作'): boolean {
  if (!useGallery.getState().migrating) return false;
  notice.warning(text);
  return true;
}

// The capture of the item is gone: say so and drop its thumbnail.
async function forgetMissing(item: GalleryItem): Promise<void> {
  notice.warning(`该${kindWord(item)}已被删除`);
  try {
    await remove(item.thumbnailPath, LOCAL);
    await loadGallery();
  } catch (err) {
    console.error('删除缩略图失败:', err);
  }
}

export async function openItem(item: GalleryItem, mode: OpenMode): Promise<void> {
  if (refusedWhileMigrating()) return;
  let url: string | undefined;
  try {
    url = await itemImageUrl(item, false);
  } catch (err) {
    // Not knowing whether the capture is there is no reason to forget its thumbnail.
    console.error('打开文件失败:', err);
    notice.error('打开文件失败');
    return;
  }
  if (!url) {
    await forgetMissing(item);
    return;
  }
  if (item.fileType === 'png') {
    command('show_preview_window', { imgUrl: url, imageName: item.fileName, mode, realPath: item.rootPath }).catch(
      (err: unknown) => {
        console.error('打开预览窗口失败:', err);
      },
    );
    return;
  }
  if (mode === 'edit') {
    try {
      await command('open_recording_edit_window', { format: item.fileType, realPath: item.rootPath });
    } catch (err) {
      console.error('打开编辑窗口失败:', err);
    }
    return;
  }
  try {
    const reply = await command('open_file_with_system', { filePath: item.rootPath });
    if (reply?.status) return;
    console.error('打开文件失败:', reply?.message);
  } catch (err) {
    console.error('打开文件失败:', err);
  }
  notice.error('打开文件失败');
}

export async function copyItem(item: GalleryItem): Promise<void> {
  if (refusedWhileMigrating()) return;
  try {
    if (item.fileType === 'png') await writeImage(await readFile(item.rootPath));
    else await command('copy_file_to_clipboard', { path: item.rootPath });
    notice.success('复制成功');
  } catch (err) {
    console.error('复制失败:', err);
    notice.error('复制失败');
  }
}

export async function pinItem(item: GalleryItem): Promise<void> {
  if (refusedWhileMigrating()) return;
  usage_reporter({ event_name: UsageEventName.PIN_IMAGE, content: { from: 'home_pin' } });
  let present: boolean;
  try {
    present = await exists(item.rootPath);
  } catch (err) {
    console.error('贴图失败:', err);
    return;
  }
  if (!present) {
    await forgetMissing(item);
    return;
  }
  if (item.fileType !== 'png') {
    notice.info('Pin功能仅支持PNG图片');
    return;
  }
  try {
    await command('show_pin_window', { label: pinLabelOf(item), imgUrl: item.rootPath });
  } catch (err) {
    console.error('贴图失败:', err);
  }
}

// Removes the capture file; true once it is gone (also when something else removed it first).
async function removeCaptureFile(item: GalleryItem): Promise<boolean> {
  try {
    await remove(item.rootPath);
    return true;
  } catch (err) {
    console.error('删除文件失败:', err);
    try {
      return !(await exists(item.rootPath));
    } catch {
      return false;
    }
  }
}

// Asks first. When the capture cannot be removed the item and its thumbnail stay and the user
// is told: the gallery then still shows what is still on disk.
export async function deleteItem(item: GalleryItem): Promise<void> {
  if (refusedWhileMigrating('迁移中，请勿删除图片')) return;
  const sure = await confirm({
    title: '确认删除',
    content: `确定要删除这${item.fileType === 'mp4' ? '条视频' : '张图片'}吗？`,
    okText: '确定',
    cancelText: '取消',
  });
  if (!sure) return;
  if (!(await removeCaptureFile(item))) {
    notice.error('删除失败');
    return;
  }
  if (item.fileType === 'png') {
    command('close_panel', { label: pinLabelOf(item) }).catch((err: unknown) =>
      console.error('该图片没有对应的贴图窗口或窗口已关闭:', err),
    );
  }
  try {
    await remove(item.thumbnailPath, LOCAL);
  } catch (err) {
    console.error('当前文件没有缩略', err);
  }
  dropItem(item);
  notice.success('删除成功');
}
