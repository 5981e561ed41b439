// Where the window is painted without composited layers, the page's backdrop is kept from under a
// shown tool frame; where layers are composited, the glows are painted into the root's layer. That
// the look stays is checked on the client's own screenshots: chromium composites its own layers,
// so its pictures would not tell.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { useBrowserRig } from './lib/index.mjs';
import { openToolHost } from './support/tool-host.mjs';
import { bandsAround, cutRect } from '../js/frame-backdrop.js';

const fixture = mkdtempSync(path.join(tmpdir(), 'corvane-frame-backdrop-'));
// A tool whose document paints nothing of its own: only the frame's background covers the cut.
writeFileSync(path.join(fixture, 'index.html'), '<!doctype html><html><body style="margin:0"></body></html>');
const rig = useBrowserRig({ tools: { AIModel2: fixture } });

const withoutLayers = (context) =>
  context.addInitScript(() => Object.defineProperty(window, '__corvaneShellTraits', { value: Object.freeze({ pointerLockPaints: false, composited: false }) }));
const open = (options = {}) => openToolHost(rig.browser, rig.server, { mode: 'AI建模2', ...options });
const cutOn = (page) => page.evaluate(() => document.documentElement.classList.contains('backdrop-around-frame'));

describe('the backdrop around a tool frame', () => {
  test('cuts on whole pixels inside the frame box', () => {
    assert.deepEqual(cutRect({ left: 248.23, top: 119.23, right: 1192.33, bottom: 957.19 }), { left: 249, top: 120, right: 1192, bottom: 957 });
    assert.deepEqual(cutRect({ left: 10.2, top: 10, right: 20.9, bottom: 30.4 }, 2), { left: 10.5, top: 10, right: 20.5, bottom: 30 });
  });

  test('bands the window around the cut', () => {
    const bands = bandsAround({ left: 249, top: 120, right: 1192, bottom: 957 }, 1680, 980);
    assert.deepEqual(bands, [
      { left: 0, top: 0, width: 1680, height: 120 },
      { left: 0, top: 957, width: 1680, height: 23 },
      { left: 0, top: 120, width: 249, height: 837 },
      { left: 1192, top: 120, width: 488, height: 837 },
    ]);
    assert.equal(bands.reduce((sum, b) => sum + b.width * b.height, 0), 1680 * 980 - 943 * 837);
  });

  test('leaves the shown frame out of the backdrop, which the frame covers', async () => {
    const { page, frameId } = await open({ prepare: withoutLayers });
    await page.waitForFunction(() => document.documentElement.classList.contains('backdrop-around-frame'));
    const seen = await page.evaluate((id) => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height }; };
      const frame = document.getElementById(id);
      const bands = [...document.querySelectorAll('.backdrop-band')];
      const root = document.documentElement;
      root.classList.remove('backdrop-around-frame');
      const rootBackdrop = getComputedStyle(document.body).backgroundImage;
      root.classList.add('backdrop-around-frame');
      return {
        frame: frame.getBoundingClientRect().toJSON(),
        window: [root.clientWidth, root.clientHeight],
        bands: bands.map(box),
        // Each copy spans the whole window, whichever band shows it.
        copies: bands.map((b) => box(b.firstElementChild)),
        copyBackdrops: bands.map((b) => getComputedStyle(b.firstElementChild).backgroundImage),
        rootBackdrop,
        whole: getComputedStyle(document.querySelector('body > .atmosphere')).display,
        frameBackground: getComputedStyle(frame).backgroundColor,
        frameRadius: getComputedStyle(frame).borderRadius,
      };
    }, frameId);
    const [width, height] = seen.window;
    assert.deepEqual(seen.bands, bandsAround(cutRect(seen.frame), width, height));
    for (const copy of seen.copies) assert.deepEqual(copy, { left: 0, top: 0, width, height });
    for (const image of seen.copyBackdrops) assert.equal(image, seen.rootBackdrop);
    assert.equal(seen.whole, 'none');
    // What hides the cut: an opaque, square frame.
    assert.match(seen.frameBackground, /^rgb\(/);
    assert.equal(seen.frameRadius, '0px');
  });

  test('paints the backdrop whole again without a shown frame, or once the page scrolls', async () => {
    const { page } = await open({ prepare: withoutLayers });
    await page.waitForFunction(() => document.documentElement.classList.contains('backdrop-around-frame'));
    await page.click('.mode-item[data-mode="自由生成"]');
    await page.waitForFunction(() => !document.documentElement.classList.contains('backdrop-around-frame'));
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('body > .atmosphere')).display), 'block');
    await page.click('.mode-item[data-mode="AI建模2"]');
    await page.waitForFunction(() => document.documentElement.classList.contains('backdrop-around-frame'));
    await page.setViewportSize({ width: 900, height: 420 });
    await page.waitForFunction(() => !document.documentElement.classList.contains('backdrop-around-frame'));
  });

  test('stays off where layers are composited', async () => {
    const { page } = await open();
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await cutOn(page), false);
  });

  test('paints the glows into the root where layers are composited, while the page does not scroll', async () => {
    const { page } = await open();
    const glows = () => page.evaluate(() => getComputedStyle(document.querySelector('body > .atmosphere')).position);
    const inRoot = () => document.documentElement.classList.contains('glows-in-root');
    await page.waitForFunction(inRoot);
    assert.equal(await glows(), 'absolute');
    assert.equal(await cutOn(page), false);
    await page.click('.mode-item[data-mode="自由生成"]');
    await page.waitForFunction(() => !document.documentElement.classList.contains('glows-in-root'));
    assert.equal(await glows(), 'fixed');
    await page.click('.mode-item[data-mode="AI建模2"]');
    await page.waitForFunction(inRoot);
    await page.setViewportSize({ width: 900, height: 420 });
    await page.waitForFunction(() => !document.documentElement.classList.contains('glows-in-root'));
    assert.equal(await glows(), 'fixed');
  });
});
