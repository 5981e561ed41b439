// The built editor in the main document's frame: it announces itself, shows the stored scene's
// walls in WebGL, captures frames at exact sizes and follows the host's visibility and language.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { captureFrame, EDITOR_BUILT as built, openEditor as openIn } from './editor-page.mjs';

const rig = useBrowserRig();
const openEditor = (options) => openIn(rig, options);

// Share of sampled canvas pixels that are the wall's light colour rather than the background.
const wallPixels = (frame) => frame.evaluate(() => {
  // A fresh frame read back in the same task: the canvas keeps no drawing between frames.
  const { pixels } = window.__editorProbe.readPixels();
  let differs = 0;
  for (let i = 0; i < pixels.length; i += 4 * 97) {
    if (Math.abs(pixels[i] - 251) + Math.abs(pixels[i + 1] - 251) + Math.abs(pixels[i + 2] - 250) > 24) differs += 1;
  }
  return differs / (pixels.length / (4 * 97));
});

describe('building editor page', { skip: !built && 'the editor is not built' }, () => {
  test('announces itself to the host and draws the stored walls', async () => {
    const { context, frame, errors } = await openEditor();
    await frame.waitForTimeout(500);
    const withWalls = await wallPixels(frame);
    assert.ok(withWalls > 0.05, `walls cover ${withWalls}`);
    assert.equal(await frame.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await frame.locator('.view-toolbar button').first().textContent(), '停止3D渲染');
    assert.deepEqual(errors, []);
    await context.close();
  });

  // Back to back, while the host has not yet answered the first photo's save: the renderer is
  // free once the PNG exists.
  test('captures frames at the exact requested sizes with their camera, one after another', async () => {
    const { context, frame } = await openEditor();
    const sizes = [{ w: 1920, h: 1080 }, { w: 1440, h: 2560 }];
    for (const size of sizes) {
      const result = await captureFrame(frame, { requestId: 'r1', standardSize: size });
      assert.equal(result.error, undefined);
      assert.equal(result.type, 'image/png');
      assert.deepEqual({ w: result.w, h: result.h }, size);
      assert.deepEqual(result.camera.resolution, size);
      assert.equal(result.camera.requestId, 'r1');
      assert.equal(result.camera.position.length, 3);
      // The camera looks at the room: its centre is not the empty background.
      assert.notDeepEqual(result.centre, [251, 251, 250, 255]);
    }
    await context.close();
  });

  test('a second capture while one runs is refused', async () => {
    const { context, frame } = await openEditor();
    const message = await frame.evaluate(() => new Promise((resolve) => {
      window.addEventListener('camera-controls:thumbnail-error', (event) => resolve(event.detail), { once: true });
      const ask = (requestId) => window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { requestId } }));
      ask('a');
      ask('b');
    }));
    assert.deepEqual(message, { requestId: 'b', message: '渲染器正在处理其他任务，请稍后重试' });
    await context.close();
  });

  test('follows the host\'s language switch in place: the same document and view, its texts and address in the new language', async () => {
    const { context, page, frame, errors } = await openEditor();
    const pause = frame.locator('.view-toolbar button').first();
    assert.equal(await pause.textContent(), '停止3D渲染');
    await frame.evaluate(() => { window.__sameDocument = true; });
    const canvas = await frame.evaluate(() => { window.__canvas = document.querySelector('canvas'); return !!window.__canvas; });
    assert.ok(canvas);
    for (const [language, text] of [['en', 'Stop 3D rendering'], ['zh-CN', '停止3D渲染'], ['en', 'Stop 3D rendering']]) {
      await page.evaluate((next) => window.cvI18n.setLanguage(next), language);
      await frame.waitForFunction((next) => document.documentElement.lang === next, language);
      assert.equal(await pause.textContent(), text);
      assert.deepEqual(await frame.evaluate(() => [
        window.__sameDocument, window.__canvas === document.querySelector('canvas'), new URL(location.href).searchParams.get('ui_language'),
      ]), [true, true, language]);
    }
    // Texts React writes after the switch come in the new language too.
    await pause.click();
    assert.equal(await pause.textContent(), 'Resume 3D rendering');
    await pause.click();
    assert.equal(await pause.textContent(), 'Stop 3D rendering');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a document that leaves the frame gives back its WebGL context as it leaves', async () => {
    const { context, page, frame, frameId } = await openEditor();
    // The host keeps the view's context (the frame is same-origin) to look at it as the document
    // leaves: a listener added now runs after the editor's own (a browser may lose the context of
    // a gone document by itself later).
    assert.equal(await frame.evaluate(() => {
      const canvas = document.querySelector('canvas');
      parent.__editorGl = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
      window.addEventListener('pagehide', () => { parent.__lostAtLeave = parent.__editorGl.isContextLost(); });
      return parent.__editorGl.isContextLost();
    }), false);
    await page.evaluate((id) => new Promise((resolve) => {
      const el = document.getElementById(id);
      el.addEventListener('load', resolve, { once: true });
      el.src = 'about:blank';
    }), frameId);
    assert.deepEqual(await page.evaluate(() => [window.__lostAtLeave, window.__editorGl.isContextLost()]), [true, true]);
    await context.close();
  });

  test('English mode shows its texts; the pause button and the host pause rendering', async () => {
    const { context, page, frame } = await openEditor({ language: 'en' });
    assert.equal(await frame.evaluate(() => document.documentElement.lang), 'en');
    const pause = frame.locator('.view-toolbar button').first();
    assert.equal(await pause.textContent(), 'Stop 3D rendering');
    await pause.click();
    assert.equal(await pause.textContent(), 'Resume 3D rendering');
    await pause.click();
    assert.equal(await pause.textContent(), 'Stop 3D rendering');
    await page.screenshot({ path: path.join(process.env.EDITOR_SHOTS ?? '/tmp', 'editor-en.png') });
    await context.close();
  });
});
