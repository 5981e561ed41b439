// The editor's view across a window resize: the canvas is drawn at its new size in the task that
// resized it (before any animation frame), and the view shows the room afterwards with nothing
// else happening; at the client's minimum window size the items dock leaves most of the view
// free. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor } from './editor-page.mjs';

const rig = useBrowserRig();
const DEFAULT_WINDOW = { width: 1600, height: 1000 };
const MIN_WINDOW = { width: 1180, height: 760 };

// Notes, in order, each change of the canvas's buffer height, each draw call and each animation
// frame, from now on.
const watchView = (frame) => frame.evaluate(() => {
  const log = [];
  window.__viewLog = log;
  for (const name of ['drawElements', 'drawArrays']) {
    const draw = WebGL2RenderingContext.prototype[name];
    WebGL2RenderingContext.prototype[name] = function (...args) {
      if (log.at(-1) !== 'draw') log.push('draw');
      return draw.apply(this, args);
    };
  }
  const height = Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, 'height');
  Object.defineProperty(HTMLCanvasElement.prototype, 'height', {
    ...height,
    set(value) {
      log.push(`size ${value}`);
      height.set.call(this, value);
    },
  });
  const tick = () => {
    if (log.at(-1) !== 'frame') log.push('frame');
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});

// The share of the view's middle that shows the page behind the canvas (a view with no picture).
async function blankShare(page, frame) {
  const box = await frame.evaluate(() => {
    const r = document.querySelector('canvas').getBoundingClientRect();
    // The colour the page shows where the canvas has nothing: the first opaque one behind it.
    let behind = 'rgb(255, 255, 255)';
    for (let el = document.querySelector('canvas').parentElement; el; el = el.parentElement) {
      const colour = getComputedStyle(el).backgroundColor;
      if (!/rgba\(.*, 0\)$|transparent/.test(colour)) {
        behind = colour;
        break;
      }
    }
    return { x: r.left + r.width * 0.3, y: r.top + r.height * 0.35, width: r.width * 0.4, height: r.height * 0.3, behind };
  });
  const frameBox = await (await frame.frameElement()).boundingBox();
  const shot = await page.screenshot({ clip: { x: frameBox.x + box.x, y: frameBox.y + box.y, width: box.width, height: box.height } });
  return frame.evaluate(async ({ png, behind }) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const [r, g, b] = behind.match(/\d+/g).map(Number);
    let same = 0;
    for (let i = 0; i < data.length; i += 4) if (Math.abs(data[i] - r) + Math.abs(data[i + 1] - g) + Math.abs(data[i + 2] - b) < 6) same += 1;
    return same / (data.length / 4);
  }, { png: shot.toString('base64'), behind: box.behind });
}

describe('editor view across a resize', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a resize draws the new size at once, and the view shows the room without any other event', async () => {
    const { context, page, frame } = await openEditor(rig);
    await page.setViewportSize(DEFAULT_WINDOW);
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 9, 11], [0, 0, 0]));
    await frame.waitForFunction(() => document.documentElement.dataset.firstFrameAt);
    for (const size of [MIN_WINDOW, DEFAULT_WINDOW]) {
      const before = await frame.evaluate(() => document.querySelector('canvas').height);
      await watchView(frame);
      await page.setViewportSize(size);
      await frame.waitForFunction((h) => document.querySelector('canvas').height !== h && window.__viewLog.includes('frame'), before);
      const log = await frame.evaluate(() => window.__viewLog);
      const resized = log.findLastIndex((e) => e.startsWith('size'));
      assert.equal(log[resized + 1], 'draw', `drawn before the next animation frame: ${log.join(', ')}`);
      // The picture stays: nothing but the resize has happened when it is read.
      await frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.ok(await blankShare(page, frame) < 0.2, `the view shows the room at ${size.width} × ${size.height}`);
    }
    await context.close();
  });

  for (const language of ['zh-CN', 'en']) {
    test(`${language}: at the minimum window size the open items dock leaves the room in sight`, async () => {
      const { context, page, frame } = await openEditor(rig, { language });
      await page.setViewportSize(MIN_WINDOW);
      await frame.click('[data-tab="items"]');
      await frame.locator('[data-panel="items"] .items-tile').first().waitFor();
      const share = await frame.evaluate(() => {
        const view = document.querySelector('canvas').getBoundingClientRect();
        const dock = document.querySelector('.dock').getBoundingClientRect();
        return { width: dock.width / view.width, area: (dock.width * dock.height) / (view.width * view.height), dockPx: dock.width, viewPx: view.width, editorPx: document.querySelector('.editor')?.getBoundingClientRect().width };
      });
      assert.ok(share.width <= 0.35, `the dock takes ${Math.round(share.width * 100)} % of the view's width (${JSON.stringify(share)})`);
      assert.ok(share.area <= 0.18, `the dock covers ${Math.round(share.area * 100)} % of the view`);
      await context.close();
    });
  }
});
