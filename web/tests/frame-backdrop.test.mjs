// Where the window is painted without composited layers, the page's backdrop is kept from under a
// shown tool frame. That the look stays is for the client's screenshots (chromium composites its
// own layers, whose blending differs in the last bits around translucent panels).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { useBrowserRig } from './lib/index.mjs';
import { openToolHost } from './support/tool-host.mjs';
import { cutRect } from '../js/frame-backdrop.js';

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

  test('leaves the shown frame out of the backdrop, which the frame covers', async () => {
    const { page, frameId } = await open({ prepare: withoutLayers });
    await page.waitForFunction(() => document.documentElement.classList.contains('backdrop-around-frame'));
    const seen = await page.evaluate((id) => {
      const frame = document.getElementById(id).getBoundingClientRect();
      const glows = getComputedStyle(document.querySelector('.atmosphere'));
      const px = (name) => parseFloat(glows.getPropertyValue(name));
      return {
        frame: { left: frame.left, top: frame.top, right: frame.right, bottom: frame.bottom },
        cut: { left: px('--frame-cut-left'), top: px('--frame-cut-top'), right: px('--frame-cut-right'), bottom: px('--frame-cut-bottom') },
        frameBackground: getComputedStyle(document.getElementById(id)).backgroundColor,
        frameRadius: getComputedStyle(document.getElementById(id)).borderRadius,
        backdrop: glows.backgroundImage,
        rootBackdrop: (() => {
          document.documentElement.classList.remove('backdrop-around-frame');
          const image = getComputedStyle(document.body).backgroundImage;
          document.documentElement.classList.add('backdrop-around-frame');
          return image;
        })(),
      };
    }, frameId);
    assert.deepEqual(seen.cut, cutRect(seen.frame));
    assert.equal(seen.backdrop, seen.rootBackdrop);
    // What hides the cut: an opaque, square frame.
    assert.match(seen.frameBackground, /^rgb\(/);
    assert.equal(seen.frameRadius, '0px');
  });

  test('paints the backdrop whole again without a shown frame, or once the page scrolls', async () => {
    const { page } = await open({ prepare: withoutLayers });
    await page.waitForFunction(() => document.documentElement.classList.contains('backdrop-around-frame'));
    await page.click('.mode-item[data-mode="自由生成"]');
    await page.waitForFunction(() => !document.documentElement.classList.contains('backdrop-around-frame'));
    assert.equal(await page.evaluate(() => document.querySelector('.atmosphere').style.backgroundImage), '');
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
});
