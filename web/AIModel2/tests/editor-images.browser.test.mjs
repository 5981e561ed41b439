// Image upload in the editor: a 360° picture becomes the panorama backdrop and its controls act
// on the view at once; a plain picture becomes a guide image on the selected level. The orbit
// camera flies to a place asked for on the bus.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT as built, emptyScene, openEditor } from './editor-page.mjs';
import { pngRgb } from '../../../scripts/generate-editor-assets.mjs';

const rig = useBrowserRig();

// A 64 × 32 picture: the left half red, the right half blue.
const halvesPng = (w = 64, h = 32) => pngRgb(w, h, (x) => (x < w / 2 ? [220, 20, 20] : [20, 20, 220]));
const PNG = { name: 'sky.png', mimeType: 'image/png', buffer: halvesPng() };

const redish = ([r, g, b]) => r > b + 60 && r > g + 60;
const blueish = ([r, g, b]) => b > r + 60 && b > g + 60;

async function openImagePanel(frame, mode) {
  await frame.click('[data-action="image-upload"]');
  await frame.click(`[data-panel="image-upload"] [data-mode="${mode}"]`);
}
const statusText = (frame) => frame.evaluate(() => document.querySelector('[data-panel="image-upload"] [role="status"]')?.textContent ?? '');
const setSlider = (frame, name, value) => frame.evaluate(([n, v]) => {
  const input = document.querySelector(`[data-panel="image-upload"] [data-control="${n}"] input`);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, String(v));
  input.dispatchEvent(new Event('input', { bubbles: true }));
}, [name, value]);

describe('building editor image upload', { skip: !built && 'the editor is not built' }, () => {
  test('a panorama becomes the backdrop; opacity, rotation, the switch and removal act at once', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: emptyScene() });
    const probe = (fn, arg) => frame.evaluate(fn, arg);
    await probe(() => window.__editorProbe.setCamera([0, 2, 0.01], [0, 2, -10]));
    // A point above the horizon straight ahead: the theme's background until a backdrop shows.
    const sky = () => probe(() => window.__editorProbe.pixelAt([0, 5, -10]));
    const before = await sky();
    assert.ok(!redish(before) && !blueish(before), `background: ${before}`);

    await openImagePanel(frame, 'panorama');
    assert.equal(await frame.textContent('[data-action="upload-image"]'), '上传360°全景图');
    assert.equal(await frame.getAttribute('[data-input="image-upload"]', 'accept'), 'image/jpeg,image/png,image/webp');
    await frame.setInputFiles('[data-input="image-upload"]', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hi') });
    assert.equal(await statusText(frame), '请选择 JPG、PNG 或 WebP 图片。');
    assert.equal(await probe(() => window.__editorProbe.panorama()), null);

    await frame.setInputFiles('[data-input="image-upload"]', PNG);
    await frame.waitForFunction(() => window.__editorProbe.panorama() !== null);
    const shown = await probe(() => window.__editorProbe.panorama());
    assert.deepEqual({ radius: shown.radius, opacity: shown.opacity }, { radius: 120, opacity: 0.85 });
    await frame.waitForSelector('[data-action="remove-panorama"]');
    const ahead = await sky();
    assert.ok(blueish(ahead), `the picture's right half straight ahead: ${ahead}`);

    await setSlider(frame, 'rotation', 180);
    await frame.waitForFunction(() => Math.abs(window.__editorProbe.panorama().rotationY - Math.PI) < 1e-6);
    const turned = await sky();
    assert.ok(redish(turned), `turned half way round, the left half: ${turned}`);

    await setSlider(frame, 'opacity', 0.3);
    await frame.waitForFunction(() => window.__editorProbe.panorama().opacity === 0.3);
    const faint = await sky();
    assert.ok(faint[0] > turned[0] - 10 && faint[1] > turned[1] + 60, `faint red over the background: ${faint} (was ${turned})`);

    await setSlider(frame, 'height', 10);
    await frame.waitForFunction(() => window.__editorProbe.panorama().y === 12);

    await frame.click('[data-panel="image-upload"] [data-control="enabled"]');
    await frame.waitForFunction(() => window.__editorProbe.panorama() === null);
    assert.deepEqual(await sky(), before, 'switched off');
    await frame.click('[data-panel="image-upload"] [data-control="enabled"]');
    await frame.waitForFunction(() => window.__editorProbe.panorama() !== null);

    await frame.click('[data-action="remove-panorama"]');
    await frame.waitForFunction(() => window.__editorProbe.panorama() === null);
    assert.deepEqual(await sky(), before, 'removed');
    assert.equal(await frame.isDisabled('[data-panel="image-upload"] [data-control="enabled"]'), true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an image model needs a level; with one it is a guide image on it, selected and drawn', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: emptyScene() });
    const probe = (fn, arg) => frame.evaluate(fn, arg);
    const guides = () => probe(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'guide'));
    await openImagePanel(frame, 'model');
    assert.equal(await frame.textContent('[data-action="upload-image"]'), '上传图片模型');

    const levelId = await probe(() => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'level').id);
    await probe(() => window.__editorProbe.setLevel(null));
    await frame.setInputFiles('[data-input="image-upload"]', PNG);
    await frame.waitForFunction(() => document.querySelector('[data-panel="image-upload"] [role="status"]'));
    assert.equal(await statusText(frame), '请先选择一个楼层后再上传普通图片。');
    assert.deepEqual(await guides(), []);

    await probe((id) => window.__editorProbe.setLevel(id), levelId);
    await probe(() => window.__editorProbe.select(['nothing_0000000000000001']));
    await setSlider(frame, 'guide-height', 2);
    await frame.setInputFiles('[data-input="image-upload"]', PNG);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'guide'));
    const [guide] = await guides();
    assert.deepEqual(
      { name: guide.name, parentId: guide.parentId, position: guide.position, scale: guide.scale, opacity: guide.opacity, metadata: guide.metadata },
      { name: 'sky', parentId: levelId, position: [0, 2, 0], scale: 1, opacity: 70, metadata: { displayMode: 'image-model' } },
    );
    assert.match(guide.url, /^asset:\/\//);
    assert.equal(await probe(() => window.__editorProbe.selectedReference()), guide.id);
    assert.deepEqual((await probe(() => window.__editorProbe.editor())).selectedIds, []);

    // Drawn 10 m wide at its height, the picture's halves either side of the middle.
    await frame.waitForFunction((id) => window.__editorProbe.placed(`guide:${id}`), guide.id);
    const placed = await probe((id) => window.__editorProbe.placed(`guide:${id}`), guide.id);
    assert.ok(placed.shown && Math.abs(placed.minY - 2) < 1e-6, JSON.stringify(placed));
    await probe(() => window.__editorProbe.setCamera([0, 20, 0.01], [0, 0, 0]));
    const left = await probe(() => window.__editorProbe.pixelAt([-2.5, 2, 0]));
    const right = await probe(() => window.__editorProbe.pixelAt([2.5, 2, 0]));
    assert.ok(redish(left) && blueish(right), `left ${left}, right ${right}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('camera:go-to-position moves the orbit camera there over a moment', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: emptyScene() });
    const start = await frame.evaluate(() => window.__editorProbe.cameraPosition());
    await frame.evaluate(() => window.dispatchEvent(new CustomEvent('camera:go-to-position', { detail: { position: [5, 6, 7], target: [1, 0, 1] } })));
    const early = await frame.evaluate(() => window.__editorProbe.cameraPosition());
    assert.notDeepEqual(early, [5, 6, 7], 'not there at once');
    await frame.waitForFunction(() => window.__editorProbe.cameraPosition().every((v, i) => Math.abs(v - [5, 6, 7][i]) < 1e-6));
    // Looking at the target: the target projects to the middle of the view.
    const middle = await frame.evaluate(() => {
      const p = window.__editorProbe.toScreen([1, 0, 1]);
      const r = document.querySelector('canvas').getBoundingClientRect();
      return [p.x - (r.left + r.width / 2), p.y - (r.top + r.height / 2)];
    });
    assert.ok(Math.hypot(...middle) < 2, `target in the middle: ${middle}`);
    // A malformed request leaves the camera where it is.
    await frame.evaluate(() => window.dispatchEvent(new CustomEvent('camera:go-to-position', { detail: { position: [1, 'x', 2] } })));
    await frame.evaluate(() => window.__editorProbe.drawFrame());
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.cameraPosition()), [5, 6, 7]);
    assert.notDeepEqual(start, [5, 6, 7]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
