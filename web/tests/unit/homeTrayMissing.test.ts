import { describe, expect, it } from 'vitest';

import { trayMissingText } from '../../src/pages/index/home/trayMissing';

describe('the line for a desktop without a tray', () => {
  const head = '未找到系统托盘，托盘图标无法显示。';
  it.each<[string, unknown, unknown, string]>([
    ['both shortcuts', 'Ctrl+Shift+X', 'Alt+Z', `${head}关闭主界面后，按 Ctrl+Shift+X 可再次打开，按 Alt+Z 截图。`],
    ['the main window only', 'Ctrl+Shift+X', '', `${head}关闭主界面后，按 Ctrl+Shift+X 可再次打开。`],
    ['the capture only', '', 'Alt+Z', `${head}按 Alt+Z 截图；在“快捷键设置”中设置“主界面”快捷键，关闭主界面后用它再次打开。`],
    ['none', undefined, 'first_registry', `${head}请在“快捷键设置”中设置“主界面”快捷键，关闭主界面后用它再次打开。`],
    ['a stored value that is no text', 42, null, `${head}请在“快捷键设置”中设置“主界面”快捷键，关闭主界面后用它再次打开。`],
  ])('%s', (_name, openMain, screenshot, text) => {
    expect(trayMissingText(openMain, screenshot)).toBe(text);
  });
});
