// The 3D view's editing aids on screen: the ground grid lies on the selected storey where it is
// laid out, shows with `showGrid` and never in a capture; zones are translucent floors of their
// colour that show with `showZones` and never in a capture. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT as built, emptyScene, openEditor } from './editor-page.mjs';
import { baseScene } from './scene-fixtures.mjs';

const rig = useBrowserRig();
const probe = (frame, fn, arg) => frame.evaluate(fn, arg);
const setView = (frame, setter, value) => probe(frame, ([s, v]) => window.__editorProbe.setView(s, v), [setter, value]);
const levelIds = (frame) => probe(frame, () => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'level').map((n) => n.id).sort());
// The square of view pixels around a world point, in a fresh frame.
const around = (frame, point, radius) => probe(frame, ([p, r]) => window.__editorProbe.pixelsAround(p, r), [point, radius]);
const differing = (a, b) => a.filter((c, i) => Math.abs(c[0] - b[i][0]) + Math.abs(c[1] - b[i][1]) + Math.abs(c[2] - b[i][2]) > 12).length;

// A capture's pixels, summed per channel and counted by colour: equal pictures give equal digests.
function captureDigest(frame, detail) {
  return frame.evaluate((request) => new Promise((resolve) => {
    const onReady = async (event) => {
      window.removeEventListener('camera-controls:thumbnail-error', onError);
      const bitmap = await createImageBitmap(event.detail.blob);
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const { data } = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
      let hash = 0;
      for (let i = 0; i < data.length; i += 1) hash = (hash * 31 + data[i]) >>> 0;
      const centre = ((bitmap.height >> 1) * bitmap.width + (bitmap.width >> 1)) * 4;
      resolve({ hash, centre: [...data.subarray(centre, centre + 4)] });
    };
    const onError = (event) => {
      window.removeEventListener('camera-controls:thumbnail-ready', onReady);
      resolve({ error: event.detail.message });
    };
    window.addEventListener('camera-controls:thumbnail-ready', onReady, { once: true });
    window.addEventListener('camera-controls:thumbnail-error', onError, { once: true });
    window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: request }));
  }), detail);
}

// Two storeys, the upper one 3 m up; a red zone on the ground storey.
function twoStoreys() {
  const scene = baseScene();
  const building = Object.values(scene.nodes).find((n) => n.type === 'building');
  const upper = { object: 'node', id: 'level_0000000000000002', type: 'level', parentId: building.id, children: [], level: 1, height: 3 };
  scene.nodes[upper.id] = upper;
  building.children.push(upper.id);
  scene.nodes[scene.levelId].height = 3;
  const zone = {
    object: 'node', id: 'zone_0000000000000001', type: 'zone', parentId: scene.levelId, children: [], name: 'Red',
    polygon: [[-2, -2], [2, -2], [2, 2], [-2, 2]], color: '#ff0000',
  };
  scene.nodes[zone.id] = zone;
  scene.nodes[scene.levelId].children.push(zone.id);
  const { levelId, ...stored } = scene;
  return stored;
}

describe('editing aids in the 3D view', { skip: !built && 'the editor is not built' }, () => {
  test('the ground grid shows with showGrid, lies on the selected storey and stays out of captures', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: emptyScene() });
    const [levelId] = await levelIds(frame);
    await probe(frame, (id) => window.__editorProbe.setLevel(id), levelId);
    await probe(frame, () => window.__editorProbe.setCamera([0, 12, 0.01], [0, 0, 0]));
    // Half a metre each way of the origin crosses major and minor lines.
    const on = await around(frame, [0.25, 0, 0.25], 40);
    await setView(frame, 'setShowGrid', false);
    await frame.waitForFunction(() => window.__editorProbe.object('view-grid')?.visible === false);
    const off = await around(frame, [0.25, 0, 0.25], 40);
    const lines = differing(on, off);
    assert.ok(lines > 80, `grid pixels: ${lines}`);
    // Without the grid the ground is even: nothing in the square differs from its centre.
    const centre = off[(off.length - 1) / 2];
    assert.equal(differing(off, off.map(() => centre)), 0);

    // Captures never see it, and it shows again after one.
    const request = { requestId: 'grid', captureMode: 'standard', standardSize: { w: 320, h: 180 } };
    const without = await captureDigest(frame, request);
    await setView(frame, 'setShowGrid', true);
    await frame.waitForFunction(() => window.__editorProbe.object('view-grid')?.visible === true);
    const withGrid = await captureDigest(frame, request);
    assert.equal(without.error, undefined);
    assert.equal(withGrid.hash, without.hash);
    assert.equal((await probe(frame, () => window.__editorProbe.object('view-grid'))).visible, true);
    assert.ok(differing(await around(frame, [0.25, 0, 0.25], 40), off) > 80, 'drawn again after the capture');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the grid follows the selected storey where the level mode puts it', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: twoStoreys() });
    const [ground, upper] = await levelIds(frame);
    const gridAt = () => probe(frame, () => window.__editorProbe.placed('view-grid'));
    const cases = [
      // level, mode → the storey the grid lies on
      [ground, 'stacked', ground],
      [upper, 'stacked', upper],
      [upper, 'exploded', upper],
      [upper, 'solo', upper],
    ];
    for (const [levelId, mode, on] of cases) {
      await probe(frame, (id) => window.__editorProbe.setLevel(id), levelId);
      await probe(frame, (m) => window.__editorProbe.setLevelMode(m), mode);
      await frame.waitForFunction(([id]) => window.__editorProbe.levels()[id], [on]);
      const y = (await probe(frame, () => window.__editorProbe.levels()))[on].y;
      await frame.waitForFunction((want) => Math.abs(window.__editorProbe.placed('view-grid').minY - want) < 0.01, y + 0.004);
      const grid = await gridAt();
      assert.ok(grid.shown && Math.abs(grid.minY - y - 0.004) < 1e-6, `${mode} ${levelId === upper ? 'upper' : 'ground'}: ${JSON.stringify(grid)} vs ${y}`);
    }
    assert.ok((await probe(frame, () => window.__editorProbe.levels()))[upper].y >= 3);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('zones are translucent floors of their colour, shown with showZones and never captured', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: twoStoreys() });
    const [ground] = await levelIds(frame);
    await probe(frame, (id) => window.__editorProbe.setLevel(id), ground);
    await setView(frame, 'setShowGrid', false);
    await probe(frame, () => window.__editorProbe.setCamera([0, 12, 0.01], [0, 0, 0]));
    const reddish = ([r, g, b]) => r > g + 25 && r > b + 25;
    const pixel = () => probe(frame, () => window.__editorProbe.pixelAt([0.5, 0.01, 0.5]));
    const shown = await pixel();
    assert.ok(reddish(shown), `zone drawn: ${shown}`);
    // Translucent: the floor shows through, so it is no pure red.
    assert.ok(shown[1] > 60 && shown[2] > 60, `see-through: ${shown}`);
    const captured = await captureDigest(frame, { requestId: 'zones', captureMode: 'standard', standardSize: { w: 320, h: 180 } });
    assert.ok(!reddish(captured.centre), `not in the capture: ${captured.centre}`);
    assert.ok(reddish(await pixel()), 'shown again after the capture');
    await setView(frame, 'setShowZones', false);
    await frame.waitForFunction(() => window.__editorProbe.object('zone-fills')?.visible === false);
    const hidden = await pixel();
    assert.ok(!reddish(hidden), `zone hidden: ${hidden}`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
