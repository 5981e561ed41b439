// Item nodes in the built editor's 3D view: catalogue models drawn where their items stand, a
// model that cannot be read shown as an editor-only stand-in, and exports that carry the models
// but not the stand-in. Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { BridgeStub, useBrowserRig, WEB_ROOT } from '../../tests/lib/index.mjs';
import { storeFile } from './surface-pictures.mjs';
import { EDITOR_BUILT as built, emptyScene, openEditor, openTab, stubPointerLock, walledScene } from './editor-page.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';

const rig = useBrowserRig();
const SOFA = 'item_00000000000000sofa';
const LAMP = 'item_00000000000000lamp';
const BROKEN = 'item_000000000000broken';
const asset = (id) => structuredClone(CATALOG_ITEMS.find((e) => e.id === id));

function itemScene({ broken = true, walls = true } = {}) {
  const build = (s) => {
    const add = (id, a, position, rotation = [0, 0, 0]) => {
      s.nodes[id] = { object: 'node', id, type: 'item', parentId: s.levelId, children: [], position, rotation, scale: [1, 1, 1], asset: a };
      s.nodes[s.levelId].children.push(id);
    };
    add(SOFA, asset('sofa'), [-2, 0, 0], [0, Math.PI / 2, 0]);
    add(LAMP, asset('floor-lamp'), [2, 0, 0]);
    if (broken) add(BROKEN, { ...asset('sofa'), id: 'missing', src: '/AIModel2/items/missing-model/model.glb' }, [0, 0, 2]);
  };
  if (walls) return walledScene(build);
  const s = { ...emptyScene(), levelId: 'level_0000000000000001' };
  build(s);
  const { levelId, ...stored } = s;
  return stored;
}


const differ = (a, b) => a.slice(0, 3).reduce((n, x, i) => n + Math.abs(x - b[i]), 0);

describe('building editor items', { skip: !built && 'the editor is not built' }, () => {
  test('catalogue items are drawn where they stand and resolve to their nodes', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene: itemScene({ broken: false, walls: false }) });
    await frame.waitForFunction(() => Object.values(window.__editorProbe.items()).filter((i) => i.meshes > 0).length === 2);
    // Seen from the front at sofa height, against the sky.
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 0.5, 10], [0, 0.5, 0]));
    const pixel = (p) => frame.evaluate((q) => window.__editorProbe.pixelAt(q), p);
    // The sofa is turned a quarter: 1.01 m along x, 2.06 m along z; the lamp 1.86 m tall, 0.69 deep.
    const points = { sofaFront: [-2, 0.4, 1.03], sofaOff: [-3.5, 0.4, 1.03], lampFront: [2, 1.55, 0.345] };
    const withItems = {};
    for (const [name, p] of Object.entries(points)) withItems[name] = await pixel(p);
    // Each finish of a stand-in is a slot of its own: the sofa's arm is its fabric, the lamp's head its shade.
    assert.deepEqual(await frame.evaluate((p) => window.__editorProbe.hitAt(p), points.sofaFront), { nodeId: SOFA, type: 'item', slot: 'sofa-fabric' });
    assert.deepEqual(await frame.evaluate((p) => window.__editorProbe.hitAt(p), points.lampFront), { nodeId: LAMP, type: 'item', slot: 'floor-lamp-shade' });
    const items = await frame.evaluate(() => window.__editorProbe.items());
    assert.ok(items[SOFA].meshes >= 3, JSON.stringify(items[SOFA]));
    assert.deepEqual(items[SOFA], { meshes: items[SOFA].meshes, solid: items[SOFA].meshes, placeholder: null });
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.itemLoadFailures()), {});

    // The same view without the items: where they stood the floor shows, beside them nothing changed.
    await frame.evaluate((doc) => window.__editorProbe.setScene(doc), emptyScene());
    await frame.waitForFunction(() => Object.keys(window.__editorProbe.items()).length === 0);
    const without = {};
    for (const [name, p] of Object.entries(points)) without[name] = await pixel(p);
    assert.ok(differ(withItems.sofaFront, without.sofaFront) > 24, `sofa ${withItems.sofaFront} vs floor ${without.sofaFront}`);
    assert.ok(differ(withItems.lampFront, without.lampFront) > 24, `lamp ${withItems.lampFront} vs floor ${without.lampFront}`);
    assert.ok(differ(withItems.sofaOff, without.sofaOff) <= 6, `beside the sofa ${withItems.sofaOff} vs ${without.sofaOff}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a model that cannot be read leaves a stand-in and a failure, and no trace in a GLB export', async () => {
    const bridge = new BridgeStub();
    const files = [];
    const sessions = new Map();
    bridge.handle('start_model_export_save', (args) => {
      sessions.set(args.sessionId, []);
      return { cancelled: false, sessionId: args.sessionId, fileName: args.suggestedName, filePath: `/chosen/${args.suggestedName}` };
    });
    bridge.handle('append_model_export_chunk', (args) => {
      sessions.get(args.sessionId).push(Buffer.from(args.chunkBase64, 'base64'));
      return { bytesWritten: 0 };
    });
    bridge.handle('finish_model_export_save', (args) => {
      const bytes = Buffer.concat(sessions.get(args.sessionId));
      files.push(bytes);
      return { fileName: 'model.glb', filePath: '/chosen/model.glb', size: bytes.length, format: 'glb' };
    });
    const { context, frame } = await openEditor(rig, { scene: itemScene(), bridge });
    await frame.waitForFunction((id) => window.__editorProbe.itemLoadFailures()[id], BROKEN);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.items()).filter((i) => i.meshes > 0).length === 2);
    const failures = await frame.evaluate(() => window.__editorProbe.itemLoadFailures());
    assert.deepEqual(Object.keys(failures), [BROKEN]);
    assert.ok(failures[BROKEN].length > 0);
    assert.deepEqual((await frame.evaluate(() => window.__editorProbe.items()))[BROKEN], { meshes: 0, solid: 0, placeholder: true });
    // The stand-in shows in the editor, and not while an export runs.
    await frame.evaluate(() => window.__editorProbe.setExporting(true));
    await frame.waitForFunction((id) => window.__editorProbe.items()[id].placeholder === false, BROKEN);
    await frame.evaluate(() => window.__editorProbe.setExporting(false));
    await frame.waitForFunction((id) => window.__editorProbe.items()[id].placeholder === true, BROKEN);
    // Nor in a capture: the view hides it around the render.
    const aroundCapture = await frame.evaluate((id) => {
      window.dispatchEvent(new CustomEvent('thumbnail:before-capture'));
      const during = window.__editorProbe.items()[id].placeholder;
      window.dispatchEvent(new CustomEvent('thumbnail:after-capture'));
      return [during, window.__editorProbe.items()[id].placeholder];
    }, BROKEN);
    assert.deepEqual(aroundCapture, [false, true]);

    await openTab(frame, 'model-share');
    await frame.click('[data-format="glb"]');
    await frame.waitForFunction(() => document.querySelector('[data-panel="export"] .dock-status').textContent.startsWith('已保存：'));
    const glb = files[0];
    const json = JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString());
    const names = json.nodes.map((n) => n.name);
    assert.ok(names.includes(SOFA) && names.includes(LAMP), names.join(', '));
    assert.ok(!names.includes(BROKEN) && !names.includes('item-placeholder'), names.join(', '));
    const sofa = json.nodes.find((n) => n.name === SOFA);
    assert.deepEqual(sofa.extras, { mostrelId: SOFA, kind: 'item', label: 'Sofa' });
    // The model's mesh under the item's node.
    const under = (n) => [n, ...(n.children ?? []).flatMap((c) => under(json.nodes[c]))];
    assert.ok(under(sofa).some((n) => n.mesh !== undefined));
    // And no light of a lamp travels in the file.
    assert.equal(json.extensionsUsed?.includes('KHR_lights_punctual') ?? false, false);
    await context.close();
  });

  test('the walker stops at a sofa', async () => {
    const scene = itemScene();
    const level = 'level_0000000000000001';
    // Facing −z towards the sofa (its long side runs along z, from −1.03 to 1.03).
    const spawn = { object: 'node', id: 'spawn_0000000000000001', type: 'spawn', parentId: level, children: [], position: [-2, 0, 2.6], rotation: 0 };
    scene.nodes[spawn.id] = spawn;
    scene.nodes[level].children.push(spawn.id);
    const { context, page, frame } = await openEditor(rig, { scene, prepare: (p) => p.addInitScript(stubPointerLock) });
    await frame.waitForFunction(() => Object.values(window.__editorProbe.items()).filter((i) => i.meshes > 0).length === 2);
    await openTab(frame, 'roam');
    await frame.locator('[data-action="walk"]').click();
    await frame.waitForFunction(() => window.__editorProbe.walk?.().grounded);
    await page.keyboard.down('KeyW');
    await page.waitForTimeout(2500);
    await page.keyboard.up('KeyW');
    const body = await frame.evaluate(() => window.__editorProbe.walk().body);
    assert.ok(body[2] > 1.03 && body[2] < 2, `stopped at z ${body[2]}`);
    await context.close();
  });

  test('a lamp that is on lights the table beside it; off, or dimmed to 0, it does not', async () => {
    const scene = (value, dial) => {
      const { levelId, ...base } = { ...emptyScene(), levelId: 'level_0000000000000001' };
      const lamp = asset('floor-lamp');
      lamp.interactive.controls[0].value = value;
      lamp.interactive.controls[1].value = dial;
      const add = (id, a, position) => {
        base.nodes[id] = { object: 'node', id, type: 'item', parentId: levelId, children: [], position, rotation: [0, 0, 0], scale: [1, 1, 1], asset: a };
        base.nodes[levelId].children.push(id);
      };
      add(LAMP, lamp, [0, 0, 0]);
      add(SOFA, asset('bedside-table'), [0.65, 0, 0]);
      return base;
    };
    const { context, frame } = await openEditor(rig, { scene: scene(true, 100) });
    const top = [0.75, 0.48, 0];
    const read = async (doc) => {
      await frame.evaluate((d) => window.__editorProbe.setScene(d), doc);
      await frame.waitForFunction(() => Object.values(window.__editorProbe.items()).filter((i) => i.meshes > 0).length === 2);
      await frame.evaluate(() => window.__editorProbe.setCamera([0.75, 6, 3], [0.75, 0.48, 0]));
      return frame.evaluate((p) => window.__editorProbe.pixelAt(p), top);
    };
    const on = await read(scene(true, 100));
    const off = await read(scene(false, 100));
    const dark = await read(scene(true, 0));
    const sum = (c) => c[0] + c[1] + c[2];
    assert.ok(sum(on) - sum(off) >= 9, `on ${on} off ${off}`);
    assert.ok(Math.abs(sum(dark) - sum(off)) <= 3, `dimmed ${dark} off ${off}`);
    await context.close();
  });

  test('models from the asset store and from blob addresses are drawn too', async () => {
    const { context, frame } = await openEditor(rig, { scene: emptyScene() });
    await storeFile(frame, 'asset://stored-sofa', readFileSync(path.join(WEB_ROOT, 'dist', 'AIModel2', 'items', 'sofa', 'model.glb')), 'model/gltf-binary');
    const sources = await frame.evaluate(async () => {
      const bytes = await (await fetch('/AIModel2/items/sofa/model.glb')).blob();
      return { stored: 'asset://stored-sofa', blob: URL.createObjectURL(bytes) };
    });
    const { levelId, ...doc } = { ...emptyScene(), levelId: 'level_0000000000000001' };
    const add = (id, src, x) => {
      doc.nodes[id] = { object: 'node', id, type: 'item', parentId: levelId, children: [], position: [x, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], asset: { ...asset('sofa'), src } };
      doc.nodes[levelId].children.push(id);
    };
    add(SOFA, sources.stored, -2);
    add(LAMP, sources.blob, 2);
    add(BROKEN, 'asset://not-stored', 0);
    await frame.evaluate((d) => window.__editorProbe.setScene(d), doc);
    await frame.waitForFunction((id) => window.__editorProbe.itemLoadFailures()[id], BROKEN);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.items()).filter((i) => i.meshes > 0).length === 2);
    assert.deepEqual(Object.keys(await frame.evaluate(() => window.__editorProbe.itemLoadFailures())), [BROKEN]);
    await context.close();
  });
});
