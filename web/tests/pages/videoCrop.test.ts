import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { launchBrowser, type Browser } from './support/browser';
import { DIST_DIR } from './support/paths';
import { serveDist } from './support/staticServer';
import { invoked, makeClip, openEditor, sendRecording, startServices, videoReady, WORK, type Services } from './videoCropFixture';

let browser: Browser;
let server: Awaited<ReturnType<typeof serveDist>>;
let services: Services;
let clip: Buffer;
const SHOTS = process.env.KELVO_PAGE_SHOTS ?? '/tmp';

beforeAll(async () => {
  clip = makeClip();
  server = await serveDist(DIST_DIR);
  services = await startServices();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
  await services?.close();
});

describe('video editor', () => {
  it('smoke', async () => {
    const o = await openEditor(browser, server.origin, services, clip);
    await sendRecording(o, { width: 1920, height: 1080 });
    await videoReady(o.page);
    await o.page.screenshot({ path: `${SHOTS}/video-crop-smoke.png` });
    console.log(o.errors, JSON.stringify(await o.commands()).slice(0, 2000));
    expect(invoked(await o.calls(), 'x')).toEqual([]);
    void WORK;
  });
});
