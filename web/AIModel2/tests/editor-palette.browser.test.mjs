// The build palette's plug-in cells in the built page: a loaded plug-in's tools appear after
// "Shelf", place their node by one click, and a tool the floor-plan mode holds back shows the
// expert-mode notice instead of starting; the side tab last opened is marked after a reload
// and opens when the side bar unfolds. Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, openTab, pagePoint, TEST_PLUGIN } from './editor-page.mjs';
import { PREFERENCES_KEY } from '../src/project/editor-state.js';
import { EXPERT_NOTICE } from '../src/tools/palette-tools.js';

const rig = useBrowserRig();

// Plug-in kinds drawn by their geometry hook: a red box (a walk solid), a hook that throws, and
// a helper kind that exports leave out. Built in the page, where the hooks must live.
const loadDrawnPlugin = (frame) => frame.evaluate(() => {
  const box = (colour) => (node, { THREE }) => {
    window.__hookBuilds = (window.__hookBuilds ?? 0) + 1;
    const mesh = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshBasicMaterial({ color: colour, toneMapped: false }));
    mesh.position.set(node.position[0], 0.5, node.position[2]);
    mesh.userData.solid = true;
    return mesh;
  };
  window.__editorProbe.loadPlugin({
    id: 'test:drawn', apiVersion: 1, nodes: [
      { kind: 'test-box', schemaVersion: 1, structureTool: { label: 'Box', paletteOrder: 3 }, geometry: box(0xff0000) },
      { kind: 'test-broken', schemaVersion: 1, structureTool: { label: 'Broken', paletteOrder: 4 }, geometry: () => { throw new Error('hook failed'); } },
      { kind: 'test-marker', schemaVersion: 1, bake: 'strip', structureTool: { label: 'Marker', paletteOrder: 5 }, geometry: box(0x00ff00) },
    ],
  });
});

// GLB save sessions as the native side keeps them, gathered whole.
function glbSessions(bridge) {
  const sessions = new Map();
  const files = [];
  bridge.handle('start_model_export_save', (args) => {
    sessions.set(args.sessionId, []);
    return { cancelled: false, sessionId: args.sessionId, fileName: args.suggestedName, filePath: `/chosen/${args.suggestedName}` };
  });
  bridge.handle('append_model_export_chunk', (args) => {
    const parts = sessions.get(args.sessionId);
    parts.push(Buffer.from(args.chunkBase64, 'base64'));
    return { bytesWritten: parts.reduce((n, p) => n + p.length, 0) };
  });
  bridge.handle('finish_model_export_save', (args) => {
    const bytes = Buffer.concat(sessions.get(args.sessionId));
    sessions.delete(args.sessionId);
    files.push(bytes);
    return { fileName: 'model.glb', filePath: '/chosen/model.glb', size: bytes.length, format: args.format };
  });
  bridge.handle('cancel_model_export_save', (args) => { sessions.delete(args.sessionId); return null; });
  return files;
}

const isRed = ([r, g, b]) => r > 200 && g < 60 && b < 60;
const BUILT_IN = ['wall', 'fence', 'slab', 'ceiling', 'roof', 'stair', 'elevator', 'door', 'window', 'column', 'shelf'];

const loadPlugin = (frame) => frame.evaluate((plugin) => window.__editorProbe.loadPlugin(plugin), TEST_PLUGIN);
const tool = (frame) => frame.evaluate(() => window.__editorProbe.tool());
const notice = (frame) => frame.evaluate(() => document.querySelector('[data-tool-notice] p')?.textContent ?? null);
const setting = async (frame, value) => {
  await openTab(frame, 'settings');
  await frame.click(`[data-setting="floorplan-mode"] [data-value="${value}"]`);
};
const marked = (frame) => frame.evaluate(() => ({
  marked: [...document.querySelectorAll('[data-tab][data-marked]')].map((b) => b.dataset.tab),
  open: document.querySelector('[data-tab][aria-selected="true"]')?.dataset.tab ?? null,
}));

describe('building editor plug-in palette tools', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a plug-in tool appears after Shelf, places its node by one click; an expert tool shows the notice in basic mode', async () => {
    const { context, page, frame, frameId, errors } = await openEditor(rig, {});
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 20, 7], [0, 0, -0.5]));
    await loadPlugin(frame);
    await openTab(frame, 'build');
    const cells = () => frame.locator('.build-palette button').evaluateAll((list) => list.map((b) => `${b.dataset.tool}${b.getAttribute('aria-disabled') === 'true' ? '?' : ''}`));
    assert.deepEqual(await cells(), [...BUILT_IN, 'test-post', 'test-brace?', 'mep']);

    await frame.click('.build-palette [data-tool="test-post"]');
    assert.deepEqual(await tool(frame), { mode: 'build', tool: 'test-post', viewMode: '3d' });
    await frame.click('[data-tab="build"]');
    const steps = await frame.evaluate(() => window.__editorProbe.undoSteps());
    const at = await pagePoint(page, frameId, frame, [1, 0, 1]);
    await page.mouse.click(at.x, at.y);
    await frame.waitForFunction(() => Object.values(window.__editorProbe.nodes()).some((n) => n.type === 'test-post'));
    const post = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'test-post'));
    const level = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).find((n) => n.type === 'level').id);
    assert.deepEqual([post.parentId, post.position], [level, [1, 0, 1]]);
    assert.equal(await frame.evaluate(() => window.__editorProbe.undoSteps()), steps + 1);

    // Held back in basic mode: the cell says why and the tool does not start (it is marked
    // aria-disabled, which the pointer still reaches).
    await openTab(frame, 'build');
    await frame.click('.build-palette [data-tool="test-brace"]', { force: true });
    await frame.waitForFunction(() => document.querySelector('[data-tool-notice]'));
    assert.equal(await notice(frame), EXPERT_NOTICE);
    assert.notEqual((await tool(frame)).tool, 'test-brace');

    // Offered in expert mode: it starts in its preferred view and the notice goes.
    await setting(frame, 'expert');
    await openTab(frame, 'build');
    assert.deepEqual(await cells(), [...BUILT_IN, 'test-post', 'test-brace', 'mep']);
    await frame.click('.build-palette [data-tool="test-brace"]');
    assert.deepEqual(await tool(frame), { mode: 'build', tool: 'test-brace', viewMode: 'split' });
    assert.equal(await notice(frame), null);

    // Opening the settings panel puts the running tool down, as any other panel does.
    await openTab(frame, 'settings');
    assert.equal((await tool(frame)).mode, 'select');
    // Back to basic mode while it runs (preferences restored elsewhere): the expert tool stops, with the notice.
    await openTab(frame, 'build');
    await frame.click('.build-palette [data-tool="test-brace"]');
    assert.equal((await tool(frame)).tool, 'test-brace');
    await frame.evaluate(() => window.__editorProbe.setFloorplanMode('basic'));
    await frame.waitForFunction(() => document.querySelector('[data-tool-notice]'));
    assert.equal((await tool(frame)).mode, 'select');
    await frame.click('[data-action="dismiss-tool-notice"]');
    assert.equal(await notice(frame), null);
    const stored = await frame.evaluate((key) => JSON.parse(localStorage.getItem(key)).floorplanMode, PREFERENCES_KEY);
    assert.equal(stored, 'basic');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a stored plug-in tool the mode offers stays chosen when the build tab first opens', async () => {
    const prefs = { phase: 'structure', mode: 'build', structureLayer: 'elements', tool: 'test-post' };
    const { context, frame, errors } = await openEditor(rig, { storage: { [PREFERENCES_KEY]: JSON.stringify(prefs) } });
    await loadPlugin(frame);
    await openTab(frame, 'build');
    assert.equal(await frame.locator('.build-palette [data-tool="test-post"]').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await tool(frame), { mode: 'build', tool: 'test-post', viewMode: '3d' });
    assert.equal(await notice(frame), null);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a stored tool the mode holds back shows the notice; the last side tab is marked after a reload and opens on unfolding', async () => {
    const prefs = { phase: 'structure', mode: 'build', structureLayer: 'elements', tool: 'test-brace', activeSidebarPanel: 'items' };
    const { context, frame, errors } = await openEditor(rig, { storage: { [PREFERENCES_KEY]: JSON.stringify(prefs) } });
    await loadPlugin(frame);
    await frame.waitForFunction(() => document.querySelector('[data-tool-notice]'));
    assert.equal(await notice(frame), EXPERT_NOTICE);
    assert.equal((await tool(frame)).mode, 'select');

    // Folded at start, the stored tab marked; unfolding opens it, folding closes it again.
    assert.deepEqual(await marked(frame), { marked: ['items'], open: null });
    await frame.click('[data-action="toggle-sidebar"]');
    await frame.waitForFunction(() => document.querySelector('[data-tab="items"]').getAttribute('aria-selected') === 'true');
    assert.equal(await frame.locator('.dock').getAttribute('data-open'), 'items');
    await frame.click('[data-action="toggle-sidebar"]');
    await frame.waitForFunction(() => !document.querySelector('.dock').dataset.open);

    await openTab(frame, 'settings');
    await frame.waitForFunction((key) => JSON.parse(localStorage.getItem(key)).activeSidebarPanel === 'settings', PREFERENCES_KEY);
    await Promise.all([frame.waitForNavigation(), frame.evaluate(() => setTimeout(() => location.reload(), 0))]);
    await frame.waitForFunction(() => document.documentElement.dataset.viewReady === 'true');
    assert.deepEqual(await marked(frame), { marked: ['settings'], open: null });
    await frame.click('[data-action="toggle-sidebar"]');
    await frame.waitForFunction(() => document.querySelector('[data-tab="settings"]').getAttribute('aria-selected') === 'true');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('plug-in nodes are drawn by their geometry hook, a throwing hook draws nothing, exports name them unless stripped', async () => {
    const bridge = new BridgeStub();
    const files = glbSessions(bridge);
    const { context, page, frame, frameId, errors } = await openEditor(rig, { bridge });
    await frame.evaluate(() => window.__editorProbe.setCamera([0, 20, 7], [0, 0, -0.5]));
    await loadDrawnPlugin(frame);
    const place = async (kind, point) => {
      await openTab(frame, 'build');
      await frame.click(`.build-palette [data-tool="${kind}"]`);
      await frame.click('[data-tab="build"]');
      const at = await pagePoint(page, frameId, frame, point);
      await page.mouse.click(at.x, at.y);
      await frame.waitForFunction((k) => Object.values(window.__editorProbe.nodes()).some((n) => n.type === k), kind);
      return frame.evaluate((k) => Object.values(window.__editorProbe.nodes()).find((n) => n.type === k).id, kind);
    };
    const drawn = (id) => frame.evaluate((name) => window.__editorProbe.object(name), `plugin-node:${id}`);
    const pixel = (point) => frame.evaluate((p) => window.__editorProbe.pixelAt(p), point);

    assert.equal(isRed(await pixel([1, 1, 1])), false);
    const boxId = await place('test-box', [1, 0, 1]);
    await frame.waitForFunction(([p]) => { const [r, g, b] = window.__editorProbe.pixelAt(p); return r > 200 && g < 60 && b < 60; }, [[1, 1, 1]]);
    assert.equal(await frame.evaluate(() => window.__hookBuilds), 1);

    // The throwing hook leaves its node undrawn; the box stays, not rebuilt, and frames still draw.
    const brokenId = await place('test-broken', [-1, 0, 1]);
    assert.equal(await drawn(brokenId), null);
    assert.deepEqual(await drawn(boxId), { visible: true, children: 1 });
    assert.equal(await frame.evaluate(() => window.__hookBuilds), 1);
    assert.ok(isRed(await pixel([1, 1, 1])));
    assert.equal(isRed(await pixel([-1, 0.5, 1])), false);

    const markerId = await place('test-marker', [1, 0, -1]);
    assert.deepEqual(await drawn(markerId), { visible: true, children: 1 });

    // The GLB names the box by its node; the helper kind's object stays out.
    await openTab(frame, 'model-share');
    await frame.click('[data-format="glb"]');
    await frame.waitForFunction(() => document.querySelector('[data-panel="export"] .dock-status').textContent.startsWith('已保存：'));
    const glb = files[0];
    const json = JSON.parse(glb.subarray(20, 20 + glb.readUInt32LE(12)).toString());
    const box = json.nodes.find((n) => n.name === boxId);
    assert.equal(box?.extras?.kind, 'test-box');
    const meshOf = (n) => n.mesh !== undefined || (n.children ?? []).some((i) => meshOf(json.nodes[i]));
    assert.ok(meshOf(box));
    assert.equal(json.nodes.some((n) => n.name === markerId || n.extras?.kind === 'test-marker'), false);
    assert.equal(json.nodes.some((n) => n.name === brokenId && n.mesh !== undefined), false);

    // Undone, the box leaves the view.
    await frame.evaluate(() => { window.__editorProbe.undo(); window.__editorProbe.undo(); window.__editorProbe.undo(); });
    await frame.waitForFunction((id) => !window.__editorProbe.nodes()[id], boxId);
    assert.equal(await drawn(boxId), null);
    assert.equal(isRed(await pixel([1, 1, 1])), false);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
