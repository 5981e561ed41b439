// Stairs, fences, columns and shelves in the built editor's 3D view: they appear on their storey,
// move with the level layout, painting a stair's tread changes only its treads, and the walker
// climbs a stair to the floor above.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, emptyScene, openEditor, openTab, pagePoint, stubPointerLock } from './editor-page.mjs';

const rig = useBrowserRig();
const LEVEL = 'level_0000000000000001';
const STAIR = 'stair_0000000000000001';
const FENCE = 'fence_0000000000000001';
const NAVY = 'library:preset-navy';

const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);
const navy = (px) => px[2] > px[0] + 20;
const differs = (a, b) => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) > 30;

// A 10-step flight 1.2 m wide up +z from the origin, and a dark green board fence beside it.
function partsScene(scene = emptyScene()) {
  const add = (node, parentId = LEVEL) => {
    scene.nodes[node.id] = { object: 'node', parentId, children: [], ...node };
    scene.nodes[parentId].children.push(node.id);
  };
  add({ id: STAIR, type: 'stair', position: [0, 0, 0], rotation: 0, stairType: 'straight', railingMode: 'none' });
  add({ id: 'sseg_0000000000000001', type: 'stair-segment', segmentType: 'stair', width: 1.2, length: 3, height: 2.5, stepCount: 10, attachmentSide: 'front', fillToFloor: true, thickness: 0.25 }, STAIR);
  add({ id: FENCE, type: 'fence', start: [2, 3], end: [5, 3], height: 1.5, style: 'privacy', color: '#1f5f3a' });
  return scene;
}

// On the sixth tread, on the stair's +x side, on the fence's panel.
const TREAD = [0, 1.5, 1.65];
const SIDE = [0.6, 0.6, 1.95];
const PANEL = [3.5, 0.9, 2.97];

describe('building editor parts', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a stair and a fence appear, and painting a tread changes only the treads', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, { language: 'en', scene: emptyScene() });
    await probe(frame, 'setCamera', [7, 6, -6], [2, 0.8, 1.5]);
    await frame.waitForFunction((n) => window.__editorProbe.object(n) === null, `parts:${LEVEL}`);
    const empty = { tread: await probe(frame, 'pixelAt', TREAD), side: await probe(frame, 'pixelAt', SIDE), panel: await probe(frame, 'pixelAt', PANEL) };

    await probe(frame, 'setScene', partsScene());
    await frame.waitForFunction((n) => window.__editorProbe.object(n)?.visible === true, `parts:${LEVEL}`);
    const placed = await probe(frame, 'placed', `parts:${LEVEL}`);
    assert.ok(Math.abs(placed.minY) < 1e-3 && Math.abs(placed.maxY - 2.5) < 1e-3, `the parts stand on the ground storey: ${JSON.stringify(placed)}`);
    await frame.waitForFunction(([p, before]) => {
      const now = window.__editorProbe.pixelAt(p);
      return Math.abs(now[0] - before[0]) + Math.abs(now[1] - before[1]) + Math.abs(now[2] - before[2]) > 30;
    }, [PANEL, empty.panel]);
    const drawn = { tread: await probe(frame, 'pixelAt', TREAD), side: await probe(frame, 'pixelAt', SIDE), panel: await probe(frame, 'pixelAt', PANEL) };
    assert.ok(drawn.panel[1] > drawn.panel[0] + 15, `the fence shows its green: ${drawn.panel}`);
    assert.ok(differs(drawn.side, empty.side) || differs(drawn.tread, empty.tread), `the stair shows: ${drawn.tread} ${drawn.side} over ${empty.tread} ${empty.side}`);
    assert.ok(differs(drawn.tread, drawn.side), 'treads face up, the side faces the sun differently');
    for (const [name, px] of Object.entries(drawn)) assert.ok(!navy(px), `${name} is not navy yet: ${px}`);

    // Paint mode: the tread under the pointer previews navy, alone; a click paints the stair's treads.
    await openTab(frame, 'material-paint');
    await frame.locator('[data-material="preset-navy"]').click();
    const at = await pagePoint(page, frameId, frame, TREAD);
    await page.mouse.move(at.x, at.y);
    await frame.waitForFunction(() => window.__editorProbe.editor().paintHover?.nodeNoun === '楼梯');
    await frame.waitForFunction(() => window.__editorProbe.object('paint-surface-preview')?.children === 1);
    assert.deepEqual((await probe(frame, 'editor')).paintHover.scopes, ['single']);
    assert.ok(navy(await probe(frame, 'pixelAt', TREAD)), 'the tread previews navy');
    assert.ok(!navy(await probe(frame, 'pixelAt', SIDE)), 'the side is not in the preview');
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].treadMaterialPreset === 'library:preset-navy', STAIR);
    const stair = (await probe(frame, 'nodes'))[STAIR];
    assert.equal(stair.sideMaterialPreset, undefined);
    assert.equal(stair.railingMaterialPreset, undefined);

    // Out of paint mode the painted treads stay navy; the side and the fence keep their colours.
    await probe(frame, 'setMode', 'select');
    await frame.waitForFunction(() => window.__editorProbe.object('paint-surface-preview') === null);
    await frame.waitForFunction((p) => { const px = window.__editorProbe.pixelAt(p); return px[2] > px[0] + 20; }, TREAD);
    assert.deepEqual(await probe(frame, 'pixelAt', SIDE), drawn.side, 'the side is unchanged');
    assert.deepEqual(await probe(frame, 'pixelAt', PANEL), drawn.panel, 'the fence is unchanged');
    assert.equal(NAVY, stair.treadMaterialPreset);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the fence tool in its curved run draws one smooth fence through the clicked points', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, { scene: emptyScene() });
    // Looked at from above the curve's first piece; clicked from where the build tests click.
    const look = () => probe(frame, 'setCamera', [-1.25, 12, 1.3], [-1.25, 0, 1.25]);
    await look();
    // Halfway between its first two points the curve stands out past their chord.
    const CURVE = [-1.25, 1.8, 1.25];
    const CHORD = [-1, 1.8, 1];
    const empty = { curve: await probe(frame, 'pixelAt', CURVE), chord: await probe(frame, 'pixelAt', CHORD) };
    await openTab(frame, 'build');
    await frame.click('.build-palette [data-tool="fence"]');
    await frame.click('[data-tab="build"]');
    await frame.waitForSelector('[data-build-hint="fence"]');
    await frame.click('[data-fence-continuation="curved"]');
    await frame.waitForFunction(() => document.querySelector('[data-fence-continuation="curved"]').getAttribute('aria-pressed') === 'true');
    const steps = await probe(frame, 'undoSteps');
    await probe(frame, 'setCamera', [0, 20, 7], [0, 0, -0.5]);
    const clicks = [[-2, 0], [0, 2], [2, 0], [0, -2], [-2.1, 0.1]];
    for (const [x, z] of clicks) {
      const at = await pagePoint(page, frameId, frame, [x, 0, z]);
      await page.mouse.click(at.x, at.y);
    }
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'fence' && n.path?.length === 5));
    const fences = Object.values(await probe(frame, 'nodes')).filter((n) => n.type === 'fence');
    assert.equal(fences.length, 1, 'one fence for the whole run');
    const [fence] = fences;
    assert.deepEqual(fence.path, [[-2, 0], [0, 2], [2, 0], [0, -2], [-2, 0]], 'closed on its first point');
    assert.deepEqual(fence.tangents, [[0, 2], [2, 0], [0, -2], [-2, 0], [0, 2]], 'tangents from the neighbours, round the loop');
    assert.equal(await probe(frame, 'undoSteps'), steps + 4, 'one undo step a piece');
    await look();
    await frame.waitForFunction((n) => window.__editorProbe.object(n)?.visible === true, `parts:${LEVEL}`);
    // Dark green, to tell it from the pale ground.
    const nodes = await probe(frame, 'nodes');
    await probe(frame, 'setScene', { ...emptyScene(), nodes: { ...nodes, [fence.id]: { ...fence, color: '#1f5f3a' } } });
    await frame.waitForFunction((p) => { const px = window.__editorProbe.pixelAt(p); return px[1] > px[0] + 15; }, CURVE);
    assert.ok(!differs(await probe(frame, 'pixelAt', CHORD), empty.chord), 'nothing on the straight chord');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('parts go with their storey in the exploded layout; a stair without segments draws nothing', async () => {
    const scene = partsScene();
    const upper = 'level_0000000000000002';
    scene.nodes[upper] = { object: 'node', id: upper, type: 'level', parentId: 'building_000000000000001', children: [], level: 1, height: 2.5 };
    scene.nodes.building_000000000000001.children.push(upper);
    const column = { object: 'node', id: 'column_000000000000001', type: 'column', parentId: upper, children: [], position: [-2, 0, 0] };
    scene.nodes[column.id] = column;
    scene.nodes[upper].children.push(column.id);
    scene.nodes.stair_0000000000000002 = { object: 'node', id: 'stair_0000000000000002', type: 'stair', parentId: upper, children: [] };
    scene.nodes[upper].children.push('stair_0000000000000002');
    const { context, frame, errors } = await openEditor(rig, { scene });
    const name = `parts:${upper}`;
    await frame.waitForFunction((n) => window.__editorProbe.placed(n) !== null, name);
    // The column alone: the empty stair adds nothing above its 2.5 m.
    const stacked = await probe(frame, 'placed', name);
    assert.ok(Math.abs(stacked.minY - 2.5) < 1e-3 && Math.abs(stacked.maxY - 5) < 1e-3, JSON.stringify(stacked));
    await probe(frame, 'setLevelMode', 'exploded');
    await frame.waitForFunction((id) => window.__editorProbe.levels()[id].y > 2.5, upper);
    const exploded = await probe(frame, 'placed', name);
    const y = (await probe(frame, 'levels'))[upper].y;
    assert.ok(Math.abs(exploded.minY - y) < 1e-3 && Math.abs(exploded.maxY - y - 2.5) < 1e-3, `with its storey at ${y}: ${JSON.stringify(exploded)}`);
    await probe(frame, 'setLevelMode', 'solo');
    await probe(frame, 'setLevel', LEVEL);
    await frame.waitForFunction((n) => window.__editorProbe.placed(n)?.shown === false, name);
    assert.equal((await probe(frame, 'placed', `parts:${LEVEL}`)).shown, true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('in walk mode the stair carries the walker up to the floor above', async () => {
    const scene = partsScene();
    const upper = 'level_0000000000000002';
    scene.nodes[upper] = { object: 'node', id: upper, type: 'level', parentId: 'building_000000000000001', children: ['slab_0000000000000002'], level: 1, height: 2.5 };
    scene.nodes.building_000000000000001.children.push(upper);
    // The upper floor starts where the flight ends.
    scene.nodes.slab_0000000000000002 = { object: 'node', id: 'slab_0000000000000002', type: 'slab', parentId: upper, children: [], polygon: [[-3, 3], [3, 3], [3, 9], [-3, 9]], holes: [], holeMetadata: [] };
    scene.nodes.spawn_0000000000000001 = { object: 'node', id: 'spawn_0000000000000001', type: 'spawn', parentId: LEVEL, children: [], position: [0, 0, -1.5], rotation: Math.PI };
    scene.nodes[LEVEL].children.push('spawn_0000000000000001');
    const { context, frame, page, errors } = await openEditor(rig, { scene, prepare: (c) => c.addInitScript(stubPointerLock) });
    await openTab(frame, 'roam');
    await frame.locator('[data-action="walk"]').click();
    await frame.waitForFunction(() => window.__editorProbe.walk?.().grounded);
    const start = await frame.evaluate(() => window.__editorProbe.walk());
    assert.ok(Math.abs(start.eye[1] - 1.65) < 0.1, `at the foot: ${start.eye}`);
    await frame.evaluate(() => window.__editorProbe.lookAt([0, 1.65, 6]));
    await frame.locator('canvas').focus();
    await page.keyboard.down('KeyW');
    await frame.waitForFunction(() => window.__editorProbe.walk().body[2] > 4.5);
    await page.keyboard.up('KeyW');
    await frame.waitForFunction(() => window.__editorProbe.walk().grounded);
    const up = await frame.evaluate(() => window.__editorProbe.walk());
    assert.ok(Math.abs(up.eye[1] - (2.5 + 0.05 + 1.65)) < 0.12, `on the upper floor: ${up.eye}`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
