// The view toolbar under a slow answer: a button shows itself pressed in the frame its click is
// handled in, and a second press made while the first one's action runs, however late the busy
// page hands it over, does not run the action again. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor } from './editor-page.mjs';

const rig = useBrowserRig();

function historyBridge() {
  const bridge = new BridgeStub();
  bridge.handle('save_3d_captures_to_history', (args) => args.captures.map((c, n) => ({
    id: `c${n}`, fileName: c.fileName, filePath: `/out/p1/${c.fileName}`, path: `/out/p1/${c.fileName}`, mime: 'image/png', name: c.fileName, size: 1,
  })));
  return bridge;
}

// The centre of an element of the frame, in page coordinates.
async function centreOf(page, frameId, frame, selector) {
  const box = await (await page.$(`#${frameId}`)).boundingBox();
  const r = await frame.locator(selector).evaluate((el) => {
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
  });
  return { x: box.x + r.x, y: box.y + r.y };
}

// Two presses sent to the browser at once: the second waits in the page's queue while the
// first one's work holds the page.
async function doublePress(page, { x, y }) {
  const cdp = await page.context().newCDPSession(page);
  const event = (type) => cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount: 1 });
  await Promise.all([event('mousePressed'), event('mouseReleased'), event('mousePressed'), event('mouseReleased')]);
  await cdp.detach();
}

const settle = (frame) => frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(r)))));

describe('view toolbar presses', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a pressed button shows so in the frame of its click; a double press under load switches the view once', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, {});
    // What the first frame after each click shows of the button pressed.
    await frame.evaluate(() => {
      window.__pressFrames = [];
      window.addEventListener('click', (e) => {
        const button = e.target.closest?.('[data-action="view-mode"]');
        if (!button) return;
        requestAnimationFrame(() => window.__pressFrames.push(button.hasAttribute('data-pressing') && button.getAttribute('aria-busy') === 'true'));
      });
    });
    const at = await centreOf(page, frameId, frame, '[data-action="view-mode"]');
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(() => window.__pressFrames.length === 1);
    assert.deepEqual(await frame.evaluate(() => window.__pressFrames), [true]);
    assert.equal(await frame.getAttribute('.editor', 'data-view'), '2d');
    // Pressed only while its action runs.
    await frame.waitForFunction(() => !document.querySelector('[data-action="view-mode"]').hasAttribute('data-pressing'));

    // A slow view switch: each change of view holds the page for a moment, as a loaded machine does.
    await frame.evaluate(() => {
      window.__views = [];
      const editor = document.querySelector('.editor');
      new MutationObserver(() => {
        window.__views.push(editor.dataset.view);
        const until = performance.now() + 700;
        while (performance.now() < until) { /* busy */ }
      }).observe(editor, { attributes: true, attributeFilter: ['data-view'] });
    });
    await doublePress(page, at);
    await settle(frame);
    await frame.waitForFunction(() => !document.querySelector('[data-action="view-mode"]').hasAttribute('data-pressing'));
    await settle(frame);
    assert.deepEqual(await frame.evaluate(() => window.__views), ['split'], 'one step from 2D, not two');
    // A press after the switch has shown is a new press.
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(() => document.querySelector('.editor').dataset.view === '3d');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('"拍照" twice: one photo, also when the second press reaches the page after the first photo was saved', async () => {
    const bridge = historyBridge();
    const { context, page, frame, frameId, errors } = await openEditor(rig, { bridge });
    const saved = () => bridge.callsTo('save_3d_captures_to_history').length;
    const at = await centreOf(page, frameId, frame, '.view-toolbar [data-action="photo"]');
    await doublePress(page, at);
    await frame.waitForFunction(() => !document.querySelector('.view-toolbar [data-action="photo"]').hasAttribute('data-pressing'));
    await settle(frame);
    assert.equal(saved(), 1, 'two presses at once make one photo');

    // A press made while the photo is taken, handed to the page only once it is saved.
    await frame.evaluate(() => {
      const button = document.querySelector('.view-toolbar [data-action="photo"]');
      button.click();
      window.__late = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    });
    await frame.waitForFunction(() => !document.querySelector('.view-toolbar [data-action="photo"]').hasAttribute('data-pressing'));
    assert.equal(saved(), 2);
    await frame.evaluate(() => document.querySelector('.view-toolbar [data-action="photo"]').dispatchEvent(window.__late));
    await settle(frame);
    await frame.waitForFunction(() => !document.querySelector('.view-toolbar [data-action="photo"]').hasAttribute('data-pressing'));
    assert.equal(saved(), 2, 'the late press makes no photo');
    // A press made now is a new photo.
    await frame.click('.view-toolbar [data-action="photo"]');
    await frame.waitForFunction(() => !document.querySelector('.view-toolbar [data-action="photo"]').hasAttribute('data-pressing'));
    assert.equal(saved(), 3);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
