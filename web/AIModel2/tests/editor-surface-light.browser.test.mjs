// Light on the built editor's surfaces: floors, ceilings and items painted with a textured
// material draw its maps (and go back to clay with textures off), the surroundings light textured
// faces more on a light theme than on a dark one, an ambient-occlusion map darkens, a lamp lights
// the clay walls near it, and a ceiling fan turns its blade while on.
// Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, walledScene } from './editor-page.mjs';
import { sceneThemeById } from '../src/app/scene/scene-themes.js';
import { CATALOG_ITEMS } from '../src/items/library.js';
import { bladeGlb, colours, storeFile, storeUploads } from './surface-pictures.mjs';

const rig = useBrowserRig();
const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);
const gap = (a, b) => Math.max(...a.slice(0, 3).map((v, i) => Math.abs(v - b[i])));
const luminance = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
const drawnFrames = (frame) => frame.evaluate(() => window.__editorProbe.renderer().render.frame);
const asset = (id) => structuredClone(CATALOG_ITEMS.find((e) => e.id === id));

const ROOM = [[-3.85, -2.85], [3.85, -2.85], [3.85, 2.85], [-3.85, 2.85]];
const sceneMaterial = (maps, props = {}) => ({ name: 'Test', material: { preset: 'custom', pbr: { maps, mapProperties: { color: '#ffffff', roughness: 1, metalness: 0, ...props } } } });

function addNode(s, node, parentId) {
  s.nodes[node.id] = { object: 'node', children: [], parentId, ...node };
  s.nodes[parentId].children.push(node.id);
}

const levelOf = (s) => Object.values(s.nodes).find((n) => n.type === 'level').id;

// Green and blue squares alternating along a row of points, one per square.
function assertChecker(shown, what) {
  const green = shown.filter(([r, g, b]) => g > r + 30 && g > b + 15).length;
  const blue = shown.filter(([r, g, b]) => b > r + 30 && b > g + 15).length;
  assert.ok(green >= 4 && blue >= 4, `${what}: ${JSON.stringify(shown.map((c) => c.map(Math.round)))}`);
  for (let k = 1; k < shown.length; k += 1) assert.ok(gap(shown[k], shown[k - 1]) > 30, `${what}: squares ${k - 1} and ${k} differ`);
}

// Points at the middle of a row of 12.5 cm squares (1 m repeat) along x, at height y.
const row = (y, z = 0.0625) => Array.from({ length: 12 }, (_, k) => [-0.75 + 0.0625 + 0.125 * k, y, z]);

describe('light on surfaces', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a textured floor, ceiling and item surface draw their maps; with textures off they are clay', async () => {
    const checker = 'asset://checker_0002';
    const scene = walledScene((s) => {
      const level = levelOf(s);
      addNode(s, { id: 'slab_0000000000000001', type: 'slab', polygon: ROOM, elevation: 0.05, slots: { surface: 'scene:mat_checker' } }, level);
      addNode(s, { id: 'ceiling_00000000000001', type: 'ceiling', polygon: ROOM, height: 2.8, slots: { surface: 'scene:mat_checker' } }, level);
      addNode(s, { id: 'item_00000000000000sofa', type: 'item', position: [-2, 0.05, 1.5], rotation: [0, 0, 0], scale: [1, 1, 1], asset: asset('sofa'), slots: { 'sofa-fabric': 'scene:mat_checker' } }, level);
    });
    scene.materials = { mat_checker: sceneMaterial({ albedoMap: checker }) };
    const { context, frame, errors } = await openEditor(rig, { scene: walledScene() });
    await storeUploads(frame, { [checker]: 'checker' });
    await probe(frame, 'setScene', scene);
    const floor = 'floor-texture:slab_0000000000000001:surface';
    const ceiling = 'ceiling-texture:ceiling_00000000000001:surface';
    await frame.waitForFunction((names) => names.every((n) => window.__editorProbe.texture(n)?.width === 64), [floor, ceiling]);
    assert.equal((await probe(frame, 'shading', floor)).type, 'MeshStandardMaterial');
    const placed = await probe(frame, 'placed', ceiling);
    assert.ok(Math.abs(placed.minY - 2.8) < 1e-6 && Math.abs(placed.maxY - 2.8) < 1e-6, JSON.stringify(placed));

    await probe(frame, 'setCamera', [0, 2.2, 0.8], [0, 0, 0.0625]);
    assertChecker(await colours(frame, row(0.05)), 'floor');
    await probe(frame, 'setCamera', [0, 0.6, 0.8], [0, 2.8, 0.0625]);
    assertChecker(await colours(frame, row(2.8)), 'ceiling');
    // The item's painted surface takes the same lit, textured material.
    await frame.waitForFunction(() => window.__editorProbe.shading('sofa-fabric')?.maps.includes('map'));
    assert.equal((await probe(frame, 'shading', 'sofa-fabric')).type, 'MeshStandardMaterial');

    await probe(frame, 'setTextures', false);
    await frame.waitForFunction((names) => names.every((n) => window.__editorProbe.object(n) === null), [floor, ceiling]);
    const clay = await colours(frame, row(2.8));
    for (const c of clay) assert.ok(gap(c, clay[0]) <= 3, `one flat clay colour: ${c} vs ${clay[0]}`);
    await frame.waitForFunction(() => window.__editorProbe.shading('sofa-fabric')?.maps.length === 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an upper storey\'s textured floor is drawn on that storey', async () => {
    const checker = 'asset://checker_0003';
    const upper = 'level_0000000000000002';
    const scene = walledScene((s) => {
      const building = Object.values(s.nodes).find((n) => n.type === 'building');
      s.nodes[upper] = { object: 'node', id: upper, type: 'level', parentId: building.id, children: [], level: 1, height: 3 };
      building.children.push(upper);
      addNode(s, { id: 'slab_0000000000000009', type: 'slab', polygon: ROOM, elevation: 0.05, slots: { surface: 'scene:mat_checker' } }, upper);
    });
    scene.materials = { mat_checker: sceneMaterial({ albedoMap: checker }) };
    const { context, frame, errors } = await openEditor(rig, { scene: walledScene() });
    await storeUploads(frame, { [checker]: 'checker' });
    await probe(frame, 'setScene', scene);
    const name = 'floor-texture:slab_0000000000000009:surface';
    await frame.waitForFunction((n) => window.__editorProbe.texture(n)?.width === 64, name);
    const levels = await probe(frame, 'levels');
    assert.ok(Math.abs((await probe(frame, 'placed', name)).maxY - (levels[upper].y + 0.05)) < 1e-6);
    await probe(frame, 'setLevelMode', 'exploded');
    await frame.waitForFunction((n) => window.__editorProbe.placed(n).minY > 3.5, name);
    assert.ok(Math.abs((await probe(frame, 'placed', name)).maxY - ((await probe(frame, 'levels'))[upper].y + 0.05)) < 1e-6);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the surroundings light a textured face more on a light theme than on a dark one; an AO map darkens it', async () => {
    const black = 'asset://black_0001';
    const face = [0, 1.5, -2.85];
    const surface = 'wall-texture:wall_0000000000000001:interior';
    const lifts = {};
    for (const theme of ['studio', 'night']) {
      // An upload in the theme's own clay colour, so the surroundings are all that differ.
      const plain = `asset://plain_${theme}`;
      const { context, frame, errors } = await openEditor(rig, { storage: { 'viewer-preferences': { sceneTheme: theme } } });
      await probe(frame, 'setCamera', [0, 1.5, 0], face);
      const clay = await probe(frame, 'pixelAt', face);
      await storeUploads(frame, { [plain]: sceneThemeById(theme).wall, [black]: '#000000' });
      const textured = (maps) => ({
        ...walledScene((s, ids) => { s.nodes[ids[0]].slots = { interior: 'scene:mat_plain' }; }),
        materials: { mat_plain: sceneMaterial(maps) },
      });
      await probe(frame, 'setScene', textured({ albedoMap: plain }));
      await frame.waitForFunction((n) => window.__editorProbe.texture(n)?.width === 64, surface);
      assert.equal((await probe(frame, 'shading', surface)).environment, theme === 'studio' ? 0.6 : 0.2);
      const lit = await probe(frame, 'pixelAt', face);
      lifts[theme] = luminance(lit) - luminance(clay);

      if (theme === 'studio') {
        // The same face occluded everywhere: only the sun's direct light is left.
        await probe(frame, 'setScene', textured({ albedoMap: plain, aoMap: black }));
        await frame.waitForFunction((n) => window.__editorProbe.shading(n)?.maps.includes('aoMap'), surface);
        const occluded = await probe(frame, 'pixelAt', face);
        assert.ok(luminance(occluded) < luminance(lit) - 25, `AO: ${occluded} vs ${lit}`);
      }
      assert.deepEqual(errors, []);
      await context.close();
    }
    assert.ok(lifts.studio > 8, `a light theme's surroundings lift the face: ${JSON.stringify(lifts)}`);
    assert.ok(lifts.night > 0 && lifts.night < lifts.studio, `a dark theme's less: ${JSON.stringify(lifts)}`);
  });

  test('a lamp that is on lights the clay walls near it, not those out of its reach', async () => {
    // A ceiling lamp in the room's corner, by the top corners of two walls.
    const lampScene = (on) => walledScene((s) => {
      const lamp = asset('ceiling-lamp');
      lamp.interactive.controls[0].value = on;
      addNode(s, { id: 'item_00000000000000lamp', type: 'item', position: [3.45, 2.6, -2.45], rotation: [0, 0, 0], scale: [1, 1, 1], asset: lamp }, levelOf(s));
    });
    // Beside the lamp on the −z wall, and on the −x wall at the room's far end (over 7 m away).
    const near = { camera: [[0, 1.5, 1.5], [0, 2, -3]], point: [3.75, 2.2, -2.85] };
    const far = { camera: [[0, 1.5, 0], [-4, 1.5, -1]], point: [-3.85, 1.5, -1.5] };
    const look = async ({ camera, point }) => {
      await probe(frame, 'setCamera', ...camera);
      return luminance((await colours(frame, [point]))[0]);
    };
    const { context, frame, errors } = await openEditor(rig, { scene: lampScene(false) });
    await frame.waitForFunction(() => window.__editorProbe.items().item_00000000000000lamp?.meshes > 0);
    const off = { near: await look(near), far: await look(far) };
    await probe(frame, 'setScene', lampScene(true));
    // The lamp's light arrives with the new scene's first frames: each look draws a fresh one.
    let lit = await look(near);
    for (let k = 0; k < 100 && lit <= off.near + 6; k += 1) lit = await look(near);
    const on = { near: await look(near), far: await look(far) };
    assert.ok(on.near > off.near + 6, `near the lamp: ${JSON.stringify({ off, on })}`);
    assert.ok(Math.abs(on.far - off.far) <= 2, `out of its reach: ${JSON.stringify({ off, on })}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a ceiling fan that is on turns its blade over frames; paused it stands still, off it stops', async () => {
    const address = 'asset://fan_0001';
    const fanScene = (on) => walledScene((s) => {
      const fan = { ...asset('ceiling-fan'), src: address };
      fan.interactive = structuredClone(fan.interactive);
      fan.interactive.controls[0].value = on;
      addNode(s, { id: 'item_000000000000000fan', type: 'item', position: [0, 2.5, 0], rotation: [0, 0, 0], scale: [1, 1, 1], asset: fan }, levelOf(s));
    });
    const { context, frame, errors } = await openEditor(rig, { scene: walledScene() });
    await storeFile(frame, address, bladeGlb(), 'model/gltf-binary');
    await probe(frame, 'setScene', fanScene(false));
    await frame.waitForFunction(() => window.__editorProbe.pose('blade') !== null);
    const rest = await probe(frame, 'pose', 'blade');
    assert.deepEqual(rest, [0, 0, 0, 1]);

    await probe(frame, 'setScene', fanScene(true));
    const turned = (from) => frame.waitForFunction((q) => {
      const p = window.__editorProbe.pose('blade');
      return p && p.some((x, i) => Math.abs(x - q[i]) > 1e-3) ? p : null;
    }, from);
    const first = await (await turned(rest)).jsonValue();
    const second = await (await turned(first)).jsonValue();
    assert.notDeepEqual(first, second, 'the blade keeps turning');

    // Paused rendering draws no frames, so the clip does not advance. A frame asked for before the
    // pause reached the view may still come: the pose is read once the toolbar shows the pause and
    // two animation frames have passed.
    await probe(frame, 'setRenderPaused', true);
    await frame.locator('button[aria-pressed="true"]', { hasText: '恢复3D渲染' }).waitFor();
    await frame.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const held = await probe(frame, 'pose', 'blade');
    const frames = await drawnFrames(frame);
    await frame.waitForTimeout(300);
    assert.deepEqual(await probe(frame, 'pose', 'blade'), held);
    assert.equal(await drawnFrames(frame), frames);
    await probe(frame, 'setRenderPaused', false);
    await turned(held);

    // Off: the blade goes back to rest and the view stops asking for frames.
    await probe(frame, 'setScene', fanScene(false));
    await frame.waitForFunction((q) => window.__editorProbe.pose('blade')?.every((x, i) => Math.abs(x - q[i]) < 1e-6), rest);
    const quiet = await drawnFrames(frame);
    await frame.waitForTimeout(300);
    assert.ok(await drawnFrames(frame) - quiet <= 2, 'no frames once the clip stops');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
