// The CAD section in the built editor against the real host area: a picked drawing shows as an
// underlay with red walls and statistics; delete, undo and a brush stroke edit the red walls;
// the toolbars rest meanwhile; generating makes scene walls once. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { BridgeStub, useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, emptyScene, openEditor, openTab, pagePoint } from './editor-page.mjs';

const rig = useBrowserRig();
// An 8 m × 6 m room of 240 mm paired walls, far from the drawing's origin.
function drawing() {
  const [x0, y0, x1, y1] = [500000, 200000, 508000, 206000];
  const wall = (id, a, b) => ({
    id, startMm: { x: a[0], y: a[1] }, endMm: { x: b[0], y: b[1] }, thicknessMm: 240, heightMm: 3000, kind: 'exterior', status: 'confirmed',
    confidence: 0.9, sourceEntityIds: ['e1'], sourceMode: 'paired', kindSource: 'layer-exterior',
  });
  return {
    source: { fileName: '一层.dxf', format: 'dxf', cadVersion: 'AC1027' },
    bounds: { minX: x0, minY: y0, maxX: x1, maxY: y1, width: x1 - x0, height: y1 - y0 },
    layers: [{ name: 'A-WALL' }],
    entities: [{ id: 'e1', type: 'LWPOLYLINE', layer: 'A-WALL', colorIndex: 7, points: [[x0, y0], [x1, y0], [x1, y1], [x0, y1], [x0, y0]].map(([x, y]) => ({ x, y })), ignored: false }],
    walls: [wall('w1', [x0, y0], [x1, y0]), wall('w2', [x1, y0], [x1, y1]), wall('w3', [x1, y1], [x0, y1]), wall('w4', [x0, y1], [x0, y0])],
    diagnostics: [],
  };
}

const redWalls = async (frame) => Number(await frame.locator('[data-stats] dd').first().textContent());
const status = (frame) => frame.locator('[data-panel="cad"] .dock-status').textContent();
// The panel renders a pointer's result after the event: wait for it, then compare for a clear diff.
const settled = async (frame, probe, read, expected) => {
  await frame.waitForFunction(probe, expected).catch(() => {});
  assert.equal(await read(frame), expected);
};
const expectStatus = (frame, text) => settled(frame, (t) => document.querySelector('[data-panel="cad"] .dock-status')?.textContent === t, status, text);
const expectRedWalls = (frame, n) => settled(frame, (k) => Number(document.querySelector('[data-stats] dd')?.textContent) === k, redWalls, n);
// A wall tool listens once the canvas names it.
const chooseTool = async (frame, tool) => {
  await frame.click(`[data-cad-tool="${tool}"]`);
  await frame.waitForFunction((t) => document.querySelector('canvas')?.dataset.cadTool === t, tool);
};

describe('CAD section', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('preview, edit the red walls, generate', async () => {
    const bridge = new BridgeStub();
    bridge.handle('tarvik_pick_cad', () => ({ path: '/d/一层.dxf', fileName: '一层.dxf', format: 'dxf', size: 2048 }));
    bridge.handle('tarvik_analyze_cad', (args) => ({ documentRef: 'doc-1', sourceRef: '/d/一层.dxf', echoed: args }));
    bridge.handle('tarvik_load_cad_document', () => drawing());
    bridge.handle('tarvik_chat_completion', () => ({ choices: [{ message: { content: 'ok' } }] }));
    bridge.handle('client_status', () => ({ success: true, data: {} }));
    const { context, page, frame, frameId } = await openEditor(rig, { bridge, scene: emptyScene() });
    await page.evaluate(async () => {
      (await import('/js/state.js')).state.modelSettings = { analysisModels: ['OrmvelCAD-3D分析模型'], analysisModel: 'OrmvelCAD-3D分析模型' };
    });
    await openTab(frame, 'cad-import');
    await frame.selectOption('[data-setting="unit"]', 'cm');
    await frame.check('[data-setting="single-line"]');
    await frame.click('[data-action="pick-cad"]');
    await frame.waitForFunction(() => document.querySelector('[data-panel="cad"] .dock-status').textContent === 'CAD结构底图已显示，尚未生成墙体');
    const [analyze] = bridge.callsTo('tarvik_analyze_cad');
    assert.deepEqual(analyze.args.request.options, { sourceUnit: 'cm', singleWallThicknessMm: 120, wallHeightMm: 2800, includeSingleLineWalls: true });
    assert.match(await frame.locator('[data-file-card]').textContent(), /一层\.dxf · DXF · 2\.0 KB/);
    assert.deepEqual(await frame.evaluate(() => window.__editorProbe.object('cad-overlay')), { visible: true, children: 2 });
    assert.equal(await redWalls(frame), 4);
    assert.equal(await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'wall').length), 0);

    // From above, the room in the left half of the view, clear of the dock.
    await frame.evaluate(() => window.__editorProbe.setCamera([2, 16, 0.01], [2, 0, 0]));
    // Editing rests the toolbars; delete takes the wall under the click, undo brings it back.
    await frame.click('[data-action="edit-walls"]');
    assert.equal(await frame.getAttribute('.tool-bar', 'aria-disabled'), 'true');
    await chooseTool(frame, 'delete');
    const top = await pagePoint(page, frameId, frame, [-4, 0.103, 0]);
    await page.mouse.click(top.x, top.y);
    await expectStatus(frame, '已删除选中的红色墙段。');
    await expectRedWalls(frame, 3);
    await frame.click('[data-action="undo-walls"]');
    await expectRedWalls(frame, 4);

    // A brush stroke across the room adds one wall; the same stroke again adds nothing.
    await chooseTool(frame, 'brush');
    const a = await pagePoint(page, frameId, frame, [-2, 0.103, -3]);
    const b = await pagePoint(page, frameId, frame, [-2, 0.103, 3]);
    for (let i = 0; i < 2; i += 1) {
      await page.mouse.move(a.x, a.y);
      await page.mouse.down();
      await page.mouse.move(b.x, b.y, { steps: 4 });
      await page.mouse.up();
    }
    await expectStatus(frame, '该画笔墙段过短或已经存在。');
    assert.ok(await redWalls(frame) >= 5);

    await frame.click('[data-action="edit-walls"]');
    assert.equal(await frame.getAttribute('.tool-bar', 'aria-disabled'), null);
    const count = await redWalls(frame);
    await frame.click('[data-action="generate-cad"]');
    await frame.waitForFunction(() => /^已生成墙体/.test(document.querySelector('[data-panel="cad"] .dock-status').textContent));
    const walls = await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'wall'));
    assert.ok(walls.length >= count, `${walls.length} walls from ${count} red ones (cut at junctions)`);
    assert.ok(walls.every((w) => w.metadata.cadImport && /^CAD墙体 \d+$/.test(w.name)));
    await frame.click('[data-action="generate-cad"]');
    await bridge.waitForCalls('tarvik_chat_completion', 2);
    await frame.waitForTimeout(500);
    assert.equal(await frame.evaluate(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'wall').length), walls.length, 'a second generation replaces the first');
    await context.close();
  });

  test('English mode: the analysis models read in English, their values stay the service\'s names', async () => {
    const { context, page, frame } = await openEditor(rig, { language: 'en', bridge: new BridgeStub(), scene: emptyScene() });
    await page.evaluate(async () => {
      (await import('/js/state.js')).state.modelSettings = { analysisModels: ['OrmvelCAD-3D分析模型', '分析模型-全能模型-快速版'], analysisModel: 'OrmvelCAD-3D分析模型' };
    });
    await openTab(frame, 'cad-import');
    await frame.waitForSelector('[data-setting="model"] option', { state: 'attached' });
    const options = await frame.$$eval('[data-setting="model"] option', (all) => all.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [['OrmvelCAD-3D分析模型', 'OrmvelCAD-3D analysis model'], ['分析模型-全能模型-快速版', 'Analysis model-All-round-Fast']]);
    assert.equal(await frame.inputValue('[data-setting="model"]'), 'OrmvelCAD-3D分析模型');
    await context.close();
  });
});
