// The AI modelling tool in the real main document's frame, against the bridge stand-in: a
// 10 x 8 m flat to analyse, the stand-in answers, and helpers that drive the tool's steps.
import { BridgeStub } from '../../tests/lib/index.mjs';
import { openToolHost } from '../../tests/support/tool-host.mjs';

export const SETTINGS = { analysisModels: ['OrmvelCAD-3D分析模型'], analysisModel: 'OrmvelCAD-3D分析模型', textModels: ['gpt-5'], models: [], imageModels: [] };

// A 10 x 8 m flat: four exterior walls, one partition with a door, one stray line the cleanup
// calls furniture.
export function cadDocument({ extraWalls = 0 } = {}) {
  const w = (id, a, b, kind = 'exterior', thicknessMm = 240) => ({
    id, startMm: { x: a[0], y: a[1] }, endMm: { x: b[0], y: b[1] }, thicknessMm, heightMm: 2800, kind, status: 'candidate', confidence: 0.8, visible: true, locked: false,
  });
  const walls = [
    w('w1', [0, 0], [10000, 0]), w('w2', [10000, 0], [10000, 8000]), w('w3', [10000, 8000], [0, 8000]), w('w4', [0, 8000], [0, 0]),
    w('w5', [5000, 0], [5000, 3000], 'interior', 120), w('w6', [2000, 5000], [3500, 5000], 'interior', 120),
  ];
  for (let i = 0; i < extraWalls; i += 1) walls.push(w(`x${i}`, [1000 + i, 2000], [1000 + i, 4000], 'interior', 120));
  return {
    source: { fileName: 'plan.dxf', format: 'dxf' }, coordinateSystem: { unit: 'mm' },
    bounds: { minX: 0, minY: 0, maxX: 10000, maxY: 8000, width: 10000, height: 8000 },
    entities: walls.map((x) => ({ id: `e-${x.id}`, points: [x.startMm, x.endMm], ignored: false })),
    walls, rooms: [], openings: [{ id: 'd1', type: 'door', wallId: 'w5', offsetMm: 600, widthMm: 900, heightMm: 2100, sillHeightMm: 0 }],
  };
}

export function standIn({ document = cadDocument(), chat } = {}) {
  const bridge = new BridgeStub();
  const written = [];
  bridge.handle('tarvik_pick_cad', () => ({ path: '/d/plan.dxf', fileName: 'plan.dxf', format: 'dxf', size: 20480 }));
  bridge.handle('tarvik_analyze_cad', () => ({ documentRef: 'doc-1' }));
  bridge.handle('tarvik_load_cad_document', () => document);
  bridge.handle('tarvik_chat_completion', chat ?? (() => ({ choices: [{ message: { content: '{"rejectWallIds":["w6","w1"]}' } }] })));
  bridge.handle('tarvik_save_project', () => ({ saved: true }));
  bridge.handle('tarvik_pick_glb_export_path', () => ({ path: '/out/p1/plan.glb', fileName: 'plan.glb' }));
  bridge.handle('tarvik_write_glb', (args) => { written.push(args.request); return { path: args.request.targetPath }; });
  return { bridge, written };
}

export async function openTool(rig, options = {}) {
  const { bridge, written } = standIn(options);
  options.prepareBridge?.(bridge);
  const opened = await openToolHost(rig.browser, rig.server, { mode: 'ZIda', bridge, language: options.language, viewport: options.viewport });
  await opened.page.evaluate(async (settings) => {
    (await import('/js/state.js')).state.modelSettings = settings;
    (await import('/js/areas/ai-modelling-area.js')).sendTarvikContext();
  }, SETTINGS);
  await opened.frame.waitForFunction(() => document.getElementById('analysisModelSelect').value !== '');
  return { ...opened, written };
}

export const statusText = (frame) => frame.locator('#statusText').textContent();
export const tool = (frame, fn, arg) => frame.evaluate(fn, arg);

export async function analyse(frame) {
  await frame.click('#pickButton');
  await frame.waitForFunction(() => !document.getElementById('analyzeButton').disabled);
  await frame.click('#analyzeButton');
  // The state word is read from its data attribute, which stays Chinese in every language.
  await frame.waitForFunction(() => ['待校对', '错误'].includes(document.getElementById('statusState').dataset.state));
}

