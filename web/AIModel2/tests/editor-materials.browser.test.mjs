// The wall material editor and the paint panel in the built page: a textured wall surface shows
// its size, angle and offset in the view, an edit becomes the surface's own material, a plain
// colour has no size; "Reset all" and the scopes follow the selection. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, emptyScene, openEditor, openTab, pagePoint, recordTones, toneOf, visibleTexts, walledScene } from './editor-page.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';

const rig = useBrowserRig();
const HAN = /[\u3400-\u9fff]/;
const BRICK = 'library:flooring-rusticbrick';
const TEXTURE = 'wall-texture:wall_0000000000000001:interior';

// A range input moved as a user would: value set, then input and change events.
const setRange = (locator, value) => locator.evaluate((el, v) => {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, String(v));
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
}, value);

const probe = (frame, name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);

// Pixels of the whole frame that differ between two reads.
const changedPixels = (a, b) => {
  let n = 0;
  for (let i = 0; i < a.pixels.length; i += 4) if (Math.abs(a.pixels[i] - b.pixels[i]) + Math.abs(a.pixels[i + 1] - b.pixels[i + 1]) > 6) n += 1;
  return n;
};


const brickScene = () => walledScene((scene, ids) => { scene.nodes[ids[0]].slots = { interior: BRICK }; });

describe('building editor materials', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('the wall material editor changes a textured surface and the view shows its transform', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, { scene: brickScene() });
    await probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.width > 0, TEXTURE);
    assert.deepEqual((await probe(frame, 'texture', TEXTURE)).repeat, [1.5, 1.5]);
    const before = await probe(frame, 'readPixels');

    await frame.locator('.view-toolbar button', { hasText: '墙面材质' }).click();
    await frame.locator('[data-panel="wall-material"]', { hasText: '请点击需要调整的墙面' }).waitFor();
    const at = await pagePoint(page, frameId, frame, [0, 1.5, -2.85]);
    await page.mouse.click(at.x, at.y);
    const panel = frame.locator('[data-panel="wall-material"]');
    await panel.locator('[data-material-name]', { hasText: '仿古砖墙' }).waitFor();
    assert.match(await panel.textContent(), /内墙面/);
    assert.equal(await panel.locator('[data-control="widthMm"]').inputValue(), '667');
    assert.equal((await probe(frame, 'editor')).mode, 'select', 'editing picks the surface instead of moving');

    // Linked size: 500 mm sets both repeats to 2 and makes the surface its own scene material.
    await panel.locator('[data-control="widthMm"]').fill('500');
    await panel.locator('[data-control="widthMm"]').press('Enter');
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.repeat[1] === 2, TEXTURE);
    const wall = (await probe(frame, 'nodes')).wall_0000000000000001;
    const ref = wall.slots.interior;
    assert.match(ref, /^scene:mat_/);
    const material = (await probe(frame, 'materials'))[ref.slice(6)];
    assert.equal(material.name, 'Rustic Brick - 内墙面');
    assert.equal(material.material.baseMaterialRef, BRICK);
    // The view's texture and the panel's fields update in separate renders.
    await frame.waitForFunction(() => document.querySelector('[data-panel="wall-material"] [data-control="heightMm"]').value === '500');

    // Unlinked, the height alone changes.
    await panel.locator('[data-action="link-size"]').click();
    await panel.locator('[data-control="heightMm"]').fill('250');
    await panel.locator('[data-control="heightMm"]').press('Enter');
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.repeat[1] === 4, TEXTURE);
    assert.equal((await probe(frame, 'texture', TEXTURE)).repeat[0], 2);

    await setRange(panel.locator('[data-control="rotationDeg"]'), 45);
    await setRange(panel.locator('[data-control="offsetXPct"]'), 25);
    await frame.waitForFunction((name) => Math.abs(window.__editorProbe.texture(name)?.rotation - Math.PI / 4) < 1e-9, TEXTURE);
    const shown = await probe(frame, 'texture', TEXTURE);
    assert.equal(shown.offset[0], 0.25);
    assert.equal(Object.keys(await probe(frame, 'materials')).length, 1, 'later edits change the surface material in place');
    const after = await probe(frame, 'readPixels');
    assert.ok(changedPixels(before, after) > 500, 'the textured wall looks different');

    // Restore puts the library brick's parameters back on the surface material.
    await panel.locator('[data-action="restore-material"]').click();
    await frame.waitForFunction((name) => window.__editorProbe.texture(name)?.repeat[0] === 1.5 && window.__editorProbe.texture(name)?.rotation === 0, TEXTURE);

    // A plain colour surface: no texture size.
    await probe(frame, 'setCamera', [0, 1.5, 0], [-3, 1.5, 0]);
    const side = await pagePoint(page, frameId, frame, [-3.85, 1.5, 0]);
    await page.mouse.click(side.x, side.y);
    await panel.locator('[data-plain-note]').waitFor();
    assert.equal(await panel.locator('[data-control="widthMm"]').isDisabled(), true);

    // Copy and paint: a copy becomes the active paint material and the paint panel opens.
    await panel.locator('[data-action="copy-and-paint"]').click();
    await frame.locator('.side-panel.paint').waitFor();
    const state = await probe(frame, 'editor');
    assert.equal(state.mode, 'material-paint');
    assert.equal(state.wallMaterialEditing, false);
    const copy = (await probe(frame, 'materials'))[state.activePaintMaterial.materialPreset.slice(6)];
    assert.equal(copy.name, 'White - 复制');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the paint panel: Reset all for one selected node, and the scopes it offers', async () => {
    const scene = walledScene((s, ids) => {
      s.nodes[ids[0]].slots = { interior: BRICK, exterior: BRICK };
      s.nodes[ids[0]].materialPreset = BRICK;
      for (const [id, asset] of [['item_0000000000000001', 'chair'], ['item_0000000000000002', 'chair']]) {
        s.nodes[id] = { object: 'node', id, type: 'item', parentId: s.levelId, children: [], position: [0, 0, 0], asset: { id: asset, category: 'furniture', name: asset, thumbnail: '/x.webp', src: '/x.glb' } };
        s.nodes[s.levelId].children.push(id);
      }
    });
    const { context, page, frame, frameId } = await openEditor(rig, { scene });
    await probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    await openTab(frame, 'material-paint');
    const reset = frame.locator('[data-action="reset-materials"]');
    assert.equal(await reset.isDisabled(), true, 'nothing selected');
    const scopes = () => frame.locator('[data-scope]').evaluateAll((els) => els.map((e) => e.dataset.scope));
    assert.deepEqual(await scopes(), ['single', 'object', 'room']);

    // A click on the wall in select mode selects it; the paint tab then offers its reset.
    await frame.locator('[data-tool="select"]').click();
    const at = await pagePoint(page, frameId, frame, [0, 1.5, -2.85]);
    await page.mouse.click(at.x, at.y);
    assert.deepEqual((await probe(frame, 'editor')).selectedIds, ['wall_0000000000000001']);
    await openTab(frame, 'material-paint');
    assert.equal(await reset.isDisabled(), false);
    await reset.click();
    const wall = (await probe(frame, 'nodes')).wall_0000000000000001;
    assert.equal(wall.slots, undefined);
    assert.equal(wall.materialPreset, undefined);

    // An item with an asset offers "matching"; with nothing under the pointer Shift returns to "single".
    await probe(frame, 'select', ['item_0000000000000001']);
    await frame.locator('[data-scope="matching"]').waitFor();
    assert.deepEqual(await scopes(), ['single', 'matching']);
    await frame.locator('[data-scope="matching"]').click();
    assert.equal((await probe(frame, 'editor')).paintScope, 'matching');
    await page.keyboard.press('Shift');
    assert.equal((await probe(frame, 'editor')).paintScope, 'single');
    assert.equal((await probe(frame, 'editor')).activePaintTarget, 'item', 'the target follows the selection');
    await context.close();
  });

  test('the wall material editor reads in English', async () => {
    const { context, page, frame, frameId } = await openEditor(rig, { language: 'en', scene: brickScene() });
    await probe(frame, 'setCamera', [0, 1.5, 0], [0, 1.5, -3]);
    await frame.locator('.view-toolbar button', { hasText: 'Wall material' }).click();
    const at = await pagePoint(page, frameId, frame, [0, 1.5, -2.85]);
    await page.mouse.click(at.x, at.y);
    const panel = frame.locator('[data-panel="wall-material"]');
    await panel.locator('[data-control="widthMm"]').fill('500');
    await panel.locator('[data-control="widthMm"]').press('Enter');
    await panel.locator('[data-material-name]', { hasText: 'Rustic Brick - Interior face' }).waitFor();
    const texts = await visibleTexts(frame);
    assert.deepEqual(texts.filter((t) => HAN.test(t)), []);
    for (const t of ['Texture size', 'Unlink texture width and height', 'Rotation', 'Horizontal offset', 'Bump strength', 'Restore original material', 'Copy and paint']) {
      assert.ok(texts.includes(t), `shows "${t}"`);
    }
    await context.close();
  });

  test('paint mode previews the material under the pointer, and Shift grows it to the whole wall', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, { language: 'en' });
    await probe(frame, 'setCamera', [0, 4, 1], [0, 1.5, -3]);
    await openTab(frame, 'material-paint');
    const cursor = () => frame.evaluate(() => document.querySelector('.editor-canvas canvas').style.cursor);
    const preview = () => probe(frame, 'object', 'paint-preview');
    const face = [0, 1.5, -2.85];
    const top = [0, 3, -3];
    const at = await pagePoint(page, frameId, frame, face);

    // Nothing to apply yet: not allowed, nothing drawn.
    await page.mouse.move(at.x, at.y);
    await frame.waitForFunction(() => document.querySelector('.editor-canvas canvas').style.cursor === 'not-allowed');
    assert.equal(await preview(), null);

    await frame.locator('[data-material="preset-tomato"]').click();
    const baseFace = await probe(frame, 'pixelAt', face);
    const baseTop = await probe(frame, 'pixelAt', top);
    await page.mouse.move(at.x, at.y);
    await frame.waitForFunction(() => window.__editorProbe.object('paint-preview')?.children === 1);
    assert.equal(await cursor(), 'crosshair');
    const paint = frame.locator('.side-panel.paint');
    const hovered = paint.locator('[data-paint-hover]');
    assert.deepEqual(await hovered.locator('span').allTextContents(), ['Wall', 'Interior face']);
    assert.deepEqual((await probe(frame, 'editor')).paintHover.scopes, ['single', 'object', 'room']);
    const shownFace = await probe(frame, 'pixelAt', face);
    assert.ok(shownFace[0] > shownFace[2] + 40 && Math.abs(shownFace[0] - baseFace[0]) + Math.abs(shownFace[2] - baseFace[2]) > 40, `tomato over the face: ${baseFace} → ${shownFace}`);
    assert.deepEqual(await probe(frame, 'pixelAt', top), baseTop, 'the wall top is not in a single-surface hover');

    // Shift: the hovered wall's next scope is the whole wall.
    await page.keyboard.press('Shift');
    assert.equal((await probe(frame, 'editor')).paintScope, 'object');
    await frame.waitForFunction(() => window.__editorProbe.object('paint-preview')?.children > 1);
    assert.notDeepEqual(await probe(frame, 'pixelAt', top), baseTop, 'the wall top shows the preview too');
    assert.deepEqual((await probe(frame, 'nodes')).wall_0000000000000001.slots, undefined, 'a hover paints nothing');

    // Off the wall: the preview and the hover go.
    const ground = await pagePoint(page, frameId, frame, [0, 0, -1]);
    await page.mouse.move(ground.x, ground.y);
    await frame.waitForFunction(() => window.__editorProbe.object('paint-preview') === null);
    assert.equal((await probe(frame, 'editor')).paintHover, null);
    assert.equal(await cursor(), '');
    assert.deepEqual(await probe(frame, 'pixelAt', face), baseFace);
    assert.ok((await visibleTexts(frame)).includes('Point at a surface to paint'));

    // Leaving paint mode clears a hover too.
    await page.mouse.move(at.x, at.y);
    await frame.waitForFunction(() => window.__editorProbe.object('paint-preview') !== null);
    await probe(frame, 'setMode', 'select');
    await frame.waitForFunction(() => window.__editorProbe.object('paint-preview') === null);
    assert.equal((await probe(frame, 'editor')).paintHover, null);
    assert.deepEqual(errors, []);
    await context.close();
  });
  test('paint mode previews on a slab and a roof, a click paints the slab, Shift reaches the whole room', async () => {
    // A small raised slab in the room, and a gable roof standing on the ground in front of it.
    const scene = walledScene((doc) => {
      const level = 'level_0000000000000001';
      const add = (node, parentId = level) => {
        doc.nodes[node.id] = { object: 'node', parentId, children: [], ...node };
        doc.nodes[parentId].children.push(node.id);
      };
      add({ id: 'slab_small0000000001', type: 'slab', polygon: [[1, -2.5], [3, -2.5], [3, -0.5], [1, -0.5]], elevation: 0.1 });
      add({ id: 'roof_0000000000000001', type: 'roof', position: [0, 0, 7] });
      add({ id: 'rseg_0000000000000001', type: 'roof-segment', roofType: 'gable', width: 4, depth: 3, pitch: 40 }, 'roof_0000000000000001');
    });
    const { context, page, frame, frameId, errors } = await openEditor(rig, { language: 'en', scene, prepare: (c) => c.addInitScript(recordTones) });
    await probe(frame, 'setCamera', [-3.5, 24, 18], [-3.5, 0, 1]);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'slab').length === 2);
    const floorId = Object.values(await probe(frame, 'nodes')).find((n) => n.type === 'slab' && n.id !== 'slab_small0000000001').id;
    await openTab(frame, 'material-paint');
    await frame.locator('[data-material="preset-navy"]').click();
    const floor = [-1, 0.05, -1];
    const small = [2, 0.1, -1.5];
    // On the gable's west face.
    const roofTop = [-1, 1.69, 7];
    const base = { floor: await probe(frame, 'pixelAt', floor), small: await probe(frame, 'pixelAt', small), roof: await probe(frame, 'pixelAt', roofTop) };
    const navy = (px) => px[2] > px[0] + 20;
    for (const [name, px] of Object.entries(base)) assert.ok(!navy(px), `${name} is not navy yet: ${px}`);
    const hovered = frame.locator('.side-panel.paint [data-paint-hover] span');
    const moveTo = async (point) => {
      const at = await pagePoint(page, frameId, frame, point);
      await page.mouse.move(at.x, at.y);
      return at;
    };

    // The floor: its preview, alone, and the slab's scopes.
    const onFloor = await moveTo(floor);
    await frame.waitForFunction(() => window.__editorProbe.object('paint-surface-preview')?.children === 1);
    assert.deepEqual(await hovered.allTextContents(), ['Slab', 'Surface']);
    assert.deepEqual((await probe(frame, 'editor')).paintHover.scopes, ['single', 'room']);
    assert.ok(navy(await probe(frame, 'pixelAt', floor)), 'the floor shows the preview');
    assert.deepEqual(await probe(frame, 'pixelAt', small), base.small, 'the other slab is not in a single hover');
    assert.equal((await probe(frame, 'nodes'))[floorId].slots, undefined, 'a hover paints nothing');

    // The roof: its top face previews.
    await moveTo(roofTop);
    await frame.waitForFunction(() => window.__editorProbe.editor().paintHover?.nodeNoun === '屋顶');
    assert.deepEqual(await hovered.allTextContents(), ['Roof', 'Roof face']);
    assert.deepEqual((await probe(frame, 'editor')).paintHover.scopes, ['single']);
    assert.ok(navy(await probe(frame, 'pixelAt', roofTop)), `the roof top shows the preview: ${await probe(frame, 'pixelAt', roofTop)}`);
    assert.ok(!navy(await probe(frame, 'pixelAt', floor)), 'the floor preview went');

    // A click paints the floor, with the paint cue.
    assert.ok(!(await frame.evaluate(() => window.__tones)).includes(toneOf('sfx:paint-apply')), 'no paint cue before painting');
    await page.mouse.click(onFloor.x, onFloor.y);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].slots?.surface === 'library:preset-navy', floorId);
    await frame.waitForFunction((f) => window.__tones.includes(f), toneOf('sfx:paint-apply'));
    assert.equal((await probe(frame, 'nodes')).slab_small0000000001.slots, undefined);

    // Shift on the floor: "room" reaches the small slab too; a click paints it.
    await page.keyboard.press('Shift');
    assert.equal((await probe(frame, 'editor')).paintScope, 'room');
    await frame.waitForFunction((f) => window.__tones.includes(f), toneOf('sfx:grid-snap'));
    await frame.waitForFunction(() => window.__editorProbe.object('paint-surface-preview')?.children === 2);
    assert.ok(navy(await probe(frame, 'pixelAt', small)), 'the small slab shows the preview');
    await page.mouse.click(onFloor.x, onFloor.y);
    await frame.waitForFunction(() => window.__editorProbe.nodes().slab_small0000000001.slots?.surface === 'library:preset-navy');

    // Leaving paint mode takes the previews away; the floor stays painted.
    await probe(frame, 'setMode', 'select');
    await frame.waitForFunction(() => window.__editorProbe.object('paint-surface-preview') === null);
    assert.ok(navy(await probe(frame, 'pixelAt', floor)), 'the painted floor shows its material');
    assert.ok(!navy(await probe(frame, 'pixelAt', roofTop)), 'the roof is unpainted');
    assert.deepEqual(errors, []);
    await context.close();
  });
  test('paint mode on items: the hovered surface previews, "matching" reaches every copy, a click paints them', async () => {
    const SOFA_A = 'item_0000000000000sofa1';
    const SOFA_B = 'item_0000000000000sofa2';
    const LAMP = 'item_00000000000000lamp';
    const scene = emptyScene();
    const level = 'level_0000000000000001';
    const add = (id, asset, position) => {
      scene.nodes[id] = { object: 'node', id, type: 'item', parentId: level, children: [], position, rotation: [0, Math.PI / 2, 0], scale: [1, 1, 1], asset: structuredClone(CATALOG_ITEMS.find((e) => e.id === asset)) };
      scene.nodes[level].children.push(id);
    };
    add(SOFA_A, 'sofa', [0, 0, 0]);
    add(SOFA_B, 'sofa', [2, 0, 0]);
    add(LAMP, 'floor-lamp', [3.5, 0, 0]);
    const { context, page, frame, frameId, errors } = await openEditor(rig, { language: 'en', scene });
    await frame.waitForFunction(() => Object.values(window.__editorProbe.items()).filter((i) => i.meshes > 0).length === 3);
    await probe(frame, 'setCamera', [-1, 1.5, 9], [-1, 0.4, 0]);
    await openTab(frame, 'material-paint');
    await frame.locator('[data-material="preset-navy"]').click();
    const a = [0, 0.4, 1.03];
    const b = [2, 0.4, 1.03];
    // The stand-in sofa's fabric is a blue-grey itself: navy is told by the ratio of blue to red.
    const navy = (px) => px[2] > px[0] * 1.6 + 10;
    const base = { a: await probe(frame, 'pixelAt', a), b: await probe(frame, 'pixelAt', b) };
    assert.ok(!navy(base.a) && !navy(base.b), `sofas are not navy yet: ${base.a} ${base.b}`);
    const at = await pagePoint(page, frameId, frame, a);
    await page.mouse.move(at.x, at.y);
    await frame.waitForFunction(() => window.__editorProbe.editor().paintHover?.nodeNoun === '物品');
    assert.deepEqual(await frame.locator('.side-panel.paint [data-paint-hover] span').allTextContents(), ['Item', 'sofa-fabric']);
    assert.deepEqual((await probe(frame, 'editor')).paintHover.scopes, ['single', 'matching']);
    await frame.waitForFunction((p) => { const px = window.__editorProbe.pixelAt(p); return px[2] > px[0] * 1.6 + 10; }, a);
    assert.deepEqual(await probe(frame, 'pixelAt', b), base.b, 'the other sofa is not in a single hover');

    // Shift: every sofa of the same model.
    await page.keyboard.press('Shift');
    assert.equal((await probe(frame, 'editor')).paintScope, 'matching');
    await frame.waitForFunction((p) => { const px = window.__editorProbe.pixelAt(p); return px[2] > px[0] * 1.6 + 10; }, b);
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction((id) => window.__editorProbe.nodes()[id].slots?.['sofa-fabric'] === 'library:preset-navy', SOFA_B);
    const nodes = await probe(frame, 'nodes');
    assert.deepEqual(nodes[SOFA_A].slots, { 'sofa-fabric': 'library:preset-navy' });
    assert.equal(nodes[LAMP].slots, undefined, 'another model is not matched');

    // Out of paint mode the previews go; both sofas show their painted surface, the lamp its own.
    const lamp = [3.5, 1.2, 0.345];
    const lampBefore = await probe(frame, 'pixelAt', lamp);
    await probe(frame, 'setMode', 'select');
    await frame.waitForFunction(() => window.__editorProbe.editor().paintHover === null);
    for (const p of [a, b]) assert.ok(navy(await probe(frame, 'pixelAt', p)), `painted sofa at ${p}`);
    assert.deepEqual(await probe(frame, 'pixelAt', lamp), lampBefore);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
