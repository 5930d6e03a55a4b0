import { describe, expect, it } from 'vitest';

import {
  buildInstallFolder,
  FORBIDDEN_FOLDERS,
  isForbiddenFolder,
  nextPercent,
  shouldDeletePrevious,
} from '../../../src/pages/setupWizard/installer';

describe('installer page rules', () => {
  it('removes the previous folder only when it is another one, and neither holds the other', () => {
    const cases: [string | null, string, boolean][] = [
      [null, '/opt/KelvoAI截图/', false],
      ['', '/opt/KelvoAI截图/', false],
      ['D:\\Apps\\KelvoAI截图', 'D:\\Apps\\KelvoAI截图\\', false],
      ['D:\\Apps\\KelvoAI截图', 'E:\\KelvoAI截图\\', true],
      ['D:\\Apps\\KelvoAI截图', 'd:/apps/kelvoai截图/', false],
      ['D:\\Apps\\KelvoAI截图', 'D:\\Apps\\KelvoAI截图\\KelvoAI截图\\', false],
      ['/srv/apps/KelvoAI截图/', '/srv/apps/KelvoAI截图/', false],
      ['/srv/apps/KelvoAI截图/', '/srv/apps/KelvoAI截图2/', true],
      ['/srv/apps/KelvoAI截图/', '/srv/KelvoAI截图/', true],
    ];
    for (const [previous, next, expected] of cases) {
      expect(shouldDeletePrevious(previous, next), `${previous} -> ${next}`).toBe(expected);
    }
  });

  it('refuses the system folders themselves and accepts what lies inside them', () => {
    expect(FORBIDDEN_FOLDERS).toHaveLength(26 + 33);
    for (const folder of ['C:\\', 'c:/windows', 'C:\\System Volume Information\\', '/', '/usr', '/etc/', '/home']) {
      expect(isForbiddenFolder(folder), folder).toBe(true);
    }
    for (const folder of ['C:\\Windows\\System32', 'D:\\', '/opt', '/home/user', '/usr/local']) {
      expect(isForbiddenFolder(folder), folder).toBe(false);
    }
  });

  it('puts the product folder below the chosen one without doubling the separator', () => {
    expect(buildInstallFolder('/opt')).toBe('/opt/KelvoAI截图/');
    expect(buildInstallFolder('/')).toBe('/KelvoAI截图/');
    expect(buildInstallFolder('/home/u/')).toBe('/home/u/KelvoAI截图/');
  });

  it('never moves the bar backwards, except to 100', () => {
    const shown: number[] = [];
    let percent = 0;
    for (const incoming of [10, 30, 20, 50, 0]) {
      percent = nextPercent(percent, incoming);
      shown.push(percent);
    }
    expect(shown).toEqual([10, 30, 30, 50, 50]);
    expect(nextPercent(150, 100)).toBe(100);
  });
});
