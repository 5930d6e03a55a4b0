import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { isEmit, openRoute, shot } from './noticeFixture';
import { launchBrowser, type Browser, type OpenedPage } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;

beforeAll(async () => {
  server = await serveDist(DIST_DIR);
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

// A store whose `update_info` is the given value (absent when undefined) and which keeps what
// the page writes.
function storeWith(updateInfo: unknown): string {
  return `(() => {
    const data = ${JSON.stringify(updateInfo === undefined ? {} : { update_info: updateInfo })};
    return (cmd, payload) => {
      if (cmd === 'plugin:store|get') {
        const has = Object.prototype.hasOwnProperty.call(data, payload.key);
        return { ok: true, value: [has ? data[payload.key] : null, has] };
      }
      if (cmd === 'plugin:store|set') { data[payload.key] = payload.value; return { ok: true, value: null }; }
      return undefined;
    };
  })()`;
}

const openAbout = (updateInfo?: unknown, scheme: 'light' | 'dark' = 'light') =>
  openRoute(browser, server.origin, '/about', 'about_window', { width: 420, height: 260 }, { scheme, mock: { handler: storeWith(updateInfo) } });

const link = (a: OpenedPage) => a.page.getByRole('button', { name: '发现新版本' });

async function writes(a: OpenedPage) {
  const calls = await a.calls();
  return {
    stored: calls.filter((c) => c.cmd === 'plugin:store|set').map((c) => c.payload as { key: string; value: unknown }),
    synced: calls.filter((c) => c.cmd === 'plugin:event|emit_to').map((c) => c.payload),
    opened: calls.filter((c) => c.cmd === 'create_window').map((c) => c.payload),
  };
}

async function fits(a: OpenedPage) {
  return a.page.evaluate(() => {
    const root = document.querySelector('[data-view]') as HTMLElement;
    const body = root.lastElementChild as HTMLElement;
    const inner = body.firstElementChild as HTMLElement;
    return {
      fits: inner.getBoundingClientRect().bottom <= root.getBoundingClientRect().bottom - 18 + 0.5,
      noScroll: document.documentElement.scrollHeight <= window.innerHeight && document.documentElement.scrollWidth <= window.innerWidth,
    };
  });
}

describe('about page', () => {
  it('shows the logo, the version and no link while no update is known', async () => {
    const a = await openAbout(null);
    await expect.poll(() => a.page.locator('[data-version]').innerText()).toBe('版本号1.3.0（intel）');
    expect(await link(a).count()).toBe(0);
    expect(await a.page.locator('header').innerText()).toBe('关于KelvoAI截图');
    const logo = await a.page.locator('.k-screenshot-about-logo').evaluate((el) => {
      const r = el.getBoundingClientRect();
      const divider = document.querySelector('.k-screenshot-divider')?.getBoundingClientRect();
      return { width: r.width, height: r.height, centre: r.x + r.width / 2, gap: divider ? r.top - divider.bottom : -1, loaded: (el as HTMLImageElement).naturalWidth > 0 };
    });
    expect(logo).toMatchObject({ width: 72, height: 72, centre: 210, loaded: true });
    expect(Math.round(logo.gap)).toBe(18);
    expect(await fits(a)).toEqual({ fits: true, noScroll: true });
    await shot(a.page, 'about');
    expect(a.errors).toEqual([]);
  });

  it('marks an unseen update with a dot, and the first click clears it, syncs main and opens the update window', async () => {
    const info = { version: '1.4.0', show_dot: true, notes: '修复若干问题' };
    const a = await openAbout(info);
    await expect.poll(() => link(a).count()).toBe(1);
    expect(await a.page.locator('[data-dot]').count()).toBe(1);
    const dot = await a.page.locator('[data-dot]').evaluate((el) => {
      const d = el.getBoundingClientRect();
      const l = el.parentElement!.getBoundingClientRect();
      return { dx: d.x + d.width / 2 - l.right, dy: d.y + d.height / 2 - l.top };
    });
    expect([Math.round(dot.dx), Math.round(dot.dy)]).toEqual([5, 2]);
    expect(await fits(a)).toEqual({ fits: true, noScroll: true });
    await shot(a.page, 'about-update');

    await link(a).click();
    await expect.poll(async () => (await writes(a)).opened.length).toBe(1);
    let w = await writes(a);
    expect(w.stored).toEqual([{ rid: 1, key: 'update_info', value: { version: '1.4.0', show_dot: false, notes: '修复若干问题' } }]);
    expect(w.synced).toEqual([{ target: 'main', event: 'sync_setting', payload: {} }]);
    expect(w.opened).toEqual([{ label: 'update_window' }]);
    expect(await a.page.locator('[data-dot]').count()).toBe(0);

    await link(a).click();
    await expect.poll(async () => (await writes(a)).opened.length).toBe(2);
    w = await writes(a);
    expect(w.stored).toHaveLength(1);
    expect(w.synced).toHaveLength(1);
  });

  it('with the update already seen only opens the update window', async () => {
    const a = await openAbout({ version: '1.4.0', show_dot: false }, 'dark');
    await expect.poll(() => link(a).count()).toBe(1);
    expect(await a.page.locator('[data-dot]').count()).toBe(0);
    await shot(a.page, 'about-dark');
    await link(a).click();
    await expect.poll(async () => (await writes(a)).opened.length).toBe(1);
    const w = await writes(a);
    expect(w.stored).toEqual([]);
    expect(w.synced).toEqual([]);
    expect((await a.calls()).filter((c) => isEmit(c, 'sync_setting'))).toEqual([]);
  });
});

describe('join-community page', () => {
  it.each(['light', 'dark'] as const)('shows the invitation and the QR code inside its window (%s)', async (scheme) => {
    const c = await openRoute(browser, server.origin, '/joinCommunity', 'join_community_window', { width: 340, height: 366 }, { scheme });
    expect(await c.page.locator('header').innerText()).toBe('加入微信社群');
    expect(await c.page.locator('.k-screenshot-community-lead').innerText()).toBe('微信扫码关注，回复【社群】加入');
    expect(await c.page.locator('.k-screenshot-community-note').innerText()).toBe('群内有专业运营人员服务支持');
    const qr = await c.page.locator('.k-screenshot-community-qr').evaluate(async (el) => {
      const img = el as HTMLImageElement;
      await img.decode();
      const r = img.getBoundingClientRect();
      return { width: r.width, height: r.height, centre: r.x + r.width / 2, loaded: img.naturalWidth > 0 };
    });
    expect(qr).toEqual({ width: 200, height: 200, centre: 170, loaded: true });
    expect(await fits(c)).toEqual({ fits: true, noScroll: true });
    await shot(c.page, `community-${scheme}`);
    expect(c.errors).toEqual([]);
  });
});
