// The view state's drawing choices on screen: an orthographic camera keeps parallel walls
// parallel and its captures say so, the walk borrows a perspective lens and gives it back,
// solid shading drops the sun's shadow, colour presets recolour the clay, strong edges draw dark
// creases, hidden guides vanish and the wall tool's length reads in the chosen unit.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { captureFrame, EDITOR_BUILT as built, emptyScene, openEditor, openTab, pagePoint, stubPointerLock, walledScene } from './editor-page.mjs';
import { addWall, baseScene } from './scene-fixtures.mjs';

const rig = useBrowserRig();

const probe = (frame, fn, arg) => frame.evaluate(fn, arg);
const camera = (frame) => probe(frame, () => window.__editorProbe.camera());
const setView = (frame, setter, value) => probe(frame, ([s, v]) => window.__editorProbe.setView(s, v), [setter, value]);
const pixel = (frame, p) => probe(frame, (q) => window.__editorProbe.pixelAt(q), p);
const display = async (frame, field, value) => {
  if (!(await frame.locator('[data-panel="display"]').count())) await frame.click('[data-action="display"]');
  await frame.click(`[data-display="${field}"] [data-value="${value}"]`);
};
const sum = (c) => c[0] + c[1] + c[2];

// The angle in degrees between two screen segments.
const angleBetween = ([a, b], [c, d]) => {
  const u = Math.atan2(b.y - a.y, b.x - a.x);
  const v = Math.atan2(d.y - c.y, d.x - c.x);
  const diff = Math.abs(u - v) % Math.PI;
  return (Math.min(diff, Math.PI - diff) * 180) / Math.PI;
};

// One wall with a floor plate beside it: the default sun throws its shadow towards −x and −z.
function sunScene() {
  const scene = baseScene();
  addWall(scene, 'wall_0000000000000001', [-3, 0], [3, 0], { thickness: 0.2, height: 2.5 });
  const { levelId, ...stored } = scene;
  return stored;
}

describe('view state drawing choices', { skip: !built && 'the editor is not built' }, () => {
  test('orthographic: parallel walls, the same target and framing, orbiting, captures and the walk', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, { prepare: (c) => c.addInitScript(stubPointerLock) });
    const toScreen = (points) => probe(frame, (ps) => ps.map((p) => window.__editorProbe.toScreen(p)), points);
    // Top edges of the two long walls of the 8 × 6 room, and the orbit target.
    const edges = [[[-4, 3, -3], [4, 3, -3]], [[-4, 3, 3], [4, 3, 3]]];
    const read = async () => {
      const [a, b, c, d, target] = await toScreen([...edges.flat(), [0, 0, 0]]);
      return { angle: angleBetween([a, b], [c, d]), target };
    };
    const perspective = await read();
    assert.equal((await camera(frame)).type, 'PerspectiveCamera');
    assert.ok(perspective.angle > 2, `perspective walls converge: ${perspective.angle}°`);
    const wallBefore = await pixel(frame, [0, 1.5, 3.15]);

    await display(frame, 'cameraMode', 'orthographic');
    await frame.waitForFunction(() => window.__editorProbe.camera().type === 'OrthographicCamera');
    assert.equal(await frame.getAttribute('[data-display="cameraMode"] [data-value="orthographic"]', 'aria-pressed'), 'true');
    const ortho = await read();
    await page.screenshot({ path: '/tmp/editorui-scratch/view-orthographic.png' });
    assert.ok(ortho.angle < 0.05, `orthographic walls stay parallel: ${ortho.angle}°`);
    assert.ok(Math.hypot(ortho.target.x - perspective.target.x, ortho.target.y - perspective.target.y) < 1, 'the target stays where it was on screen');
    const wallOrtho = await pixel(frame, [0, 1.5, 3.15]);
    assert.ok(Math.abs(sum(wallOrtho) - sum(wallBefore)) < 30, `the wall is drawn where it projects: ${wallOrtho} vs ${wallBefore}`);
    const { zoom } = await camera(frame);
    assert.ok(zoom > 1 && Number.isFinite(zoom), `zoom ${zoom}`);

    // A right-button drag orbits about the same target.
    const at = await pagePoint(page, frameId, frame, [0, 0, 0]);
    const before = await probe(frame, () => window.__editorProbe.cameraPosition());
    await page.mouse.move(at.x, at.y);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(at.x + 120, at.y + 10, { steps: 6 });
    await page.mouse.up({ button: 'right' });
    const after = await probe(frame, () => window.__editorProbe.cameraPosition());
    assert.ok(Math.hypot(...after.map((v, i) => v - before[i])) > 1, 'the camera moved round');
    const orbited = await camera(frame);
    assert.deepEqual([orbited.type, orbited.target], ['OrthographicCamera', [0, 0, 0]]);

    for (const captureMode of ['standard', 'viewport']) {
      const shot = await captureFrame(frame, { requestId: `ortho-${captureMode}`, captureMode, standardSize: { w: 320, h: 180 } });
      assert.equal(shot.error, undefined);
      assert.deepEqual([shot.camera.type, shot.camera.zoom, shot.camera.target], ['orthographic', orbited.zoom, [0, 0, 0]], captureMode);
    }

    // The walk looks through a 60° perspective lens; leaving gives the orthographic view back.
    await openTab(frame, 'roam');
    await frame.locator('[data-action="walk"]').click();
    await frame.waitForFunction(() => window.__editorProbe.walk?.());
    const walking = await camera(frame);
    assert.deepEqual([walking.type, walking.fov], ['PerspectiveCamera', 60]);
    await frame.locator('canvas').press('Escape');
    await frame.waitForFunction(() => window.__editorProbe.camera().type === 'OrthographicCamera');
    const back = await camera(frame);
    assert.ok(Math.abs(back.zoom - orbited.zoom) < 1e-6, `zoom back: ${back.zoom} vs ${orbited.zoom}`);
    const restored = await probe(frame, () => window.__editorProbe.cameraPosition());
    assert.ok(Math.hypot(...restored.map((v, i) => v - after[i])) < 1e-3, 'position back');

    // Back to perspective: the framing of the target holds.
    await display(frame, 'cameraMode', 'perspective');
    await frame.waitForFunction(() => window.__editorProbe.camera().type === 'PerspectiveCamera');
    const shot = await captureFrame(frame, { requestId: 'persp', captureMode: 'viewport' });
    assert.deepEqual([shot.camera.type, 'zoom' in shot.camera], ['perspective', false]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('solid shading has no shadow; presets recolour the walls; strong edges draw dark creases', async () => {
    const { context, page, frame, errors } = await openEditor(rig, { scene: sunScene() });
    await probe(frame, () => window.__editorProbe.setCamera([2, 22, 0.01], [2, 0, 0]));
    const lit = [0, -0.01, 1.2];
    const shadowed = [0, -0.01, -0.7];
    const [sunRendered, shadeRendered] = [await pixel(frame, lit), await pixel(frame, shadowed)];
    assert.ok(sum(sunRendered) - sum(shadeRendered) > 40, `rendered: the wall's shadow darkens the ground (${sunRendered} vs ${shadeRendered})`);
    await display(frame, 'shading', 'solid');
    await frame.waitForFunction(() => document.querySelector('[data-display="shading"] [data-value="solid"]').getAttribute('aria-pressed') === 'true');
    const [sunSolid, shadeSolid] = [await pixel(frame, lit), await pixel(frame, shadowed)];
    assert.ok(sunSolid.slice(0, 3).every((v, i) => Math.abs(v - shadeSolid[i]) <= 2), `solid: no shadow (${sunSolid} vs ${shadeSolid})`);
    assert.deepEqual(await probe(frame, () => window.__editorProbe.view().sceneTheme), 'studio');
    await display(frame, 'shading', 'rendered');

    // The wall's long face, straight on.
    await probe(frame, () => window.__editorProbe.setCamera([0, 1.2, 8], [0, 1.2, 0]));
    const face = [0, 1.2, 0.1];
    const colours = {};
    for (const preset of ['clay', 'white', 'mono', 'blueprint']) {
      await display(frame, 'colorPreset', preset);
      colours[preset] = await pixel(frame, face);
    }
    const spread = (c) => Math.max(...c.slice(0, 3)) - Math.min(...c.slice(0, 3));
    assert.ok(sum(colours.white) > sum(colours.clay) && spread(colours.white) < spread(colours.clay), `white: ${colours.white} vs clay ${colours.clay}`);
    assert.ok(spread(colours.mono) <= 3 && sum(colours.mono) < sum(colours.white) - 60, `mono: ${colours.mono}`);
    assert.ok(colours.blueprint[2] > colours.blueprint[0] + 15, `blueprint: ${colours.blueprint}`);
    await display(frame, 'colorPreset', 'clay');

    // From above: the crease between the wall's top and its face.
    await probe(frame, () => window.__editorProbe.setCamera([0, 12, 6], [0, 0, 0]));
    const darkest = async () => Math.min(...(await probe(frame, () => window.__editorProbe.pixelsAround([0, 2.5, 0.1], 3))).map(sum));
    const plain = await darkest();
    await display(frame, 'edges', 'strong');
    const strong = await darkest();
    await page.screenshot({ path: '/tmp/editorui-scratch/view-edges-strong.png' });
    assert.ok(strong < plain - 150 && strong < 250, `strong edges: ${strong} vs ${plain}`);
    // Edge lines are part of the look: a capture shows them too, and they never export.
    const withEdges = await captureFrame(frame, { requestId: 'edges', captureMode: 'viewport' });
    assert.equal(withEdges.error, undefined);
    await display(frame, 'edges', 'off');
    assert.ok(Math.abs((await darkest()) - plain) <= 6, 'off draws no lines');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('hidden guides vanish from the view', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: emptyScene() });
    const levelId = await probe(frame, () => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'level').id);
    await probe(frame, (id) => window.__editorProbe.setLevel(id), levelId);
    await frame.click('[data-action="image-upload"]');
    await frame.click('[data-panel="image-upload"] [data-mode="model"]');
    // A red picture, handed to the file input as a chosen file would be.
    await probe(frame, async () => {
      const canvas = new OffscreenCanvas(32, 32);
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#e01010';
      ctx.fillRect(0, 0, 32, 32);
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      const input = document.querySelector('[data-input="image-upload"]');
      const files = new DataTransfer();
      files.items.add(new File([blob], 'red.png', { type: 'image/png' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'guide'));
    const guide = await probe(frame, () => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'guide'));
    await frame.waitForFunction((id) => window.__editorProbe.placed(`guide:${id}`)?.shown, guide.id);
    await probe(frame, () => window.__editorProbe.setCamera([0, 20, 0.01], [0, 0, 0]));
    const redish = ([r, g, b]) => r > g + 60 && r > b + 60;
    const shown = await pixel(frame, [0, 1, 0]);
    assert.ok(redish(shown), `guide drawn: ${shown}`);
    await setView(frame, 'setShowGuides', false);
    await frame.waitForFunction((id) => window.__editorProbe.placed(`guide:${id}`)?.shown === false, guide.id);
    const hidden = await pixel(frame, [0, 1, 0]);
    assert.ok(!redish(hidden), `guide hidden: ${hidden}`);
    // A capture hides guides around its render; hidden ones stay hidden after it.
    assert.equal((await captureFrame(frame, { requestId: 'no-guides', captureMode: 'viewport' })).error, undefined);
    assert.equal((await probe(frame, (id) => window.__editorProbe.placed(`guide:${id}`), guide.id)).shown, false);
    await setView(frame, 'setShowGuides', true);
    await frame.waitForFunction((id) => window.__editorProbe.placed(`guide:${id}`)?.shown, guide.id);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a transparent background leaves the view and its captures see-through', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: emptyScene() });
    // Looking up: nothing but background in the middle.
    await probe(frame, () => window.__editorProbe.setCamera([0, 1, 0], [0, 100, 0.01]));
    const alphas = async () => {
      const shots = [];
      for (const [captureMode, sharpRender] of [['standard', false], ['standard', true], ['viewport', true]]) {
        const shot = await captureFrame(frame, { requestId: `${captureMode}-${sharpRender}`, captureMode, sharpRender, standardSize: { w: 160, h: 90 } });
        shots.push(shot.error ?? shot.centre[3]);
      }
      return { view: (await pixel(frame, [0, 100, 0.01]))[3], shots };
    };
    assert.deepEqual(await alphas(), { view: 255, shots: [255, 255, 255] });
    await setView(frame, 'setTransparentBackground', true);
    assert.deepEqual(await alphas(), { view: 0, shots: [0, 0, 0] });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the wall tool\'s length label reads in millimetres, metres or feet and inches', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, { scene: emptyScene() });
    await probe(frame, () => window.__editorProbe.setCamera([0, 18, 9], [0, 0, 0]));
    const label = () => probe(frame, () => window.__editorProbe.object('draft-length')?.text ?? null);
    const start = await pagePoint(page, frameId, frame, [0, 0, 0]);
    await page.mouse.click(start.x, start.y);
    const end = await pagePoint(page, frameId, frame, [3.05, 0, 0.1]);
    await page.mouse.move(end.x, end.y, { steps: 4 });
    // The editor page shows millimetres; the grid puts the end at 3 m.
    await frame.waitForFunction(() => window.__editorProbe.object('draft-length')?.text === '3000 mm');
    const cases = [['imperial', '9\' 10"'], ['meters', '3.00 m'], ['millimeters', '3000 mm']];
    for (const [choice, want] of cases) {
      await display(frame, 'units', choice);
      await frame.waitForFunction((w) => window.__editorProbe.object('draft-length')?.text === w, want);
    }
    await setView(frame, 'setShowMeasurements', false);
    await frame.waitForFunction(() => !window.__editorProbe.object('draft-length'));
    assert.equal(await label(), null);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
