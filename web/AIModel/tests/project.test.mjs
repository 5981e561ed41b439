// The AI modelling tool's pure steps: the cleanup summary and decision, solution choice, undo
// history, record ranges, material plans, wall sections and export names, and the host channel.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyCorrectionDecision, buildTarvikProject, chooseRenderModel, commitCorrectionDecision, createUndoHistory, normalizeMaterialPlan, normalizeTravel,
  offeredTextModels, projectFromSolution, summarizeWallsForCorrection, validCamera,
} from '../src/project.js';
import { kindExportNames, sanitizeExportName, splitWallSections, structureBounds, wallExportNames } from '../src/walls.js';
import { analysisImageLayout, fitTransform, wallHitTolerancePx } from '../src/canvas-editor.js';
import { createTarvikHost, HOST_TIMEOUT_MESSAGE, NOT_FRAMED_MESSAGE } from '../src/bridge.js';

const wall = (id, a, b, extra = {}) => ({
  id, startMm: { x: a[0], y: a[1] }, endMm: { x: b[0], y: b[1] }, thicknessMm: 120, heightMm: 2800, kind: 'interior', status: 'candidate', visible: true, ...extra,
});

describe('online cleanup on the tool side', () => {
  test('the summary leaves out manual, hidden and rejected walls and counts connections within 80 mm', () => {
    const walls = [
      wall('a', [0, 0], [1000.4, 0]), wall('b', [1050, 60], [1050, 2000]), wall('c', [5000, 5000], [6000, 5000]),
      wall('m', [0, 0], [0, 500], { status: 'manual' }), wall('manual-1', [0, 0], [0, 400]),
      wall('h', [0, 0], [10, 10], { visible: false }), wall('r', [0, 0], [10, 10], { status: 'rejected' }),
    ];
    const summary = summarizeWallsForCorrection(walls);
    assert.deepEqual(summary.map((w) => w.id), ['a', 'b', 'c']);
    assert.deepEqual(summary[0].endMm, [1000, 0]);
    assert.deepEqual(summary.map((w) => w.connectionCount), [1, 1, 0]);
    assert.equal(summary[0].confidence, 0);
  });

  test('a decision marks walls, and committing keeps locked and manual walls as they were', () => {
    const project = { walls: [wall('keep', [0, 0], [1, 0]), wall('drop', [0, 0], [2, 0]), wall('locked', [0, 0], [3, 0], { locked: true }), wall('manual-7', [0, 0], [4, 0], { status: 'manual' })] };
    const decision = { keepWallIds: ['keep'], rejectWallIds: ['drop', 'locked', 'manual-7'], protectedWallIds: ['keep'], addWalls: [] };
    const counts = applyCorrectionDecision(project, decision);
    assert.deepEqual(counts, { keep: 1, reject: 3, uncertain: 0, add: 0 });
    const stats = commitCorrectionDecision(project, decision, { model: 'm', now: new Date(0) });
    assert.deepEqual(project.walls.map((w) => w.status), ['confirmed', 'rejected', 'candidate', 'manual']);
    assert.equal(stats.counts.protected, 2);
    assert.equal(stats.retained, 3);
    assert.equal(stats.rejected, 1);
    assert.ok(project.walls.every((w) => !('aiDecision' in w)));
    assert.equal(project.generation.aiStructureCorrection.model, 'm');
  });

  test('after a first choice, manual walls, assets and settings carry over to the other solution', () => {
    const local = buildTarvikProject({ walls: [wall('w1', [0, 0], [1000, 0])], bounds: { minX: 0 } });
    const online = structuredClone(local);
    online.walls[0].status = 'confirmed';
    const current = projectFromSolution(online, null, false);
    current.walls.push(wall('manual-5', [0, 0], [0, 900], { status: 'manual' }));
    current.assets.push({ id: 'a1', builtinType: 'bed' });
    current.settings.exteriorWidthMm = 300;
    const switched = projectFromSolution(local, current, true);
    assert.deepEqual(switched.walls.map((w) => w.id), ['w1', 'manual-5']);
    assert.equal(switched.walls[0].status, 'candidate');
    assert.deepEqual(switched.assets.map((a) => a.id), ['a1']);
    assert.equal(switched.settings.exteriorWidthMm, 300);
    assert.deepEqual(local.walls.map((w) => w.id), ['w1'], 'the stored solution is not touched');
  });
});

describe('undo history', () => {
  test('forty-one edits and forty undos restore the state after the first edit, then nothing is left', () => {
    const project = { walls: [], openings: [] };
    const history = createUndoHistory();
    for (let i = 0; i < 41; i += 1) {
      history.push(project);
      project.walls.push(wall(`w${i}`, [0, 0], [i + 1, 0]));
    }
    assert.equal(history.size, 40);
    for (let i = 0; i < 40; i += 1) assert.equal(history.undo(project), true);
    assert.deepEqual(project.walls.map((w) => w.id), ['w0']);
    assert.equal(history.size, 0);
    assert.equal(history.undo(project), false);
  });
});

describe('record values', () => {
  test('travel settings are clamped; a camera needs three position and four quaternion numbers', () => {
    assert.deepEqual(normalizeTravel({ mode: 'run', speed: 99, eyeHeight: 0, collisionRadius: 'x', startPosition: [1, 2] }),
      { mode: 'walk', speed: 8, eyeHeight: 1.2, collisionRadius: 0.25, startPosition: null });
    const cases = [
      [{ position: [1, 2, 3], quaternion: [0, 0, 0, 1] }, true], [{ position: [1, 2, 3], quaternion: [0, 0, 1] }, false],
      [{ mode: 'top', position: [1, 2, 3], quaternion: [0, 0, 0, 1] }, false], [{ position: [1, NaN, 3], quaternion: [0, 0, 0, 1] }, false], [null, false],
    ];
    for (const [camera, ok] of cases) assert.equal(validCamera(camera) !== null, ok, JSON.stringify(camera));
    assert.deepEqual(validCamera({ position: [1, 2, 3], quaternion: [0, 0, 0, 1], fov: 500 }).target, [0, 1, 0]);
    assert.equal(validCamera({ position: [1, 2, 3], quaternion: [0, 0, 0, 1], fov: 500 }).fov, 100);
  });

  test('a material plan takes only #RRGGBB colours and fills every asset in inventory order', () => {
    const plan = normalizeMaterialPlan({
      floor: { name: 'F', color: '#FFF', roughness: 5 }, walls: { exterior: { color: '#ABCDEF', name: 'x'.repeat(60) } },
      assets: [{ assetId: 'b', color: '#112233' }],
    }, { assets: [{ id: 'a', name: '床' }, { id: 'b', name: '' }] });
    assert.equal(plan.floor.color, '#b69f82');
    assert.equal(plan.floor.roughness, 1);
    assert.equal(plan.walls.exterior.color, '#abcdef');
    assert.equal(plan.walls.exterior.name.length, 40);
    assert.deepEqual(plan.assets.map((a) => [a.assetId, a.color, a.name]), [['a', '#6f8794', '床材质'], ['b', '#112233', '模型材质']]);
  });
});

describe('wall sections and export names', () => {
  const base = wall('w', [0, 0], [3000, 0]);
  test('a door splits its wall into three sections; a window past the end is cut there', () => {
    assert.deepEqual(splitWallSections(base, [{ wallId: 'w', offsetMm: 600, widthMm: 900, sillHeightMm: 0, heightMm: 2100 }]), [
      { start: 0, end: 600, bottom: 0, height: 2800 }, { start: 600, end: 1500, bottom: 2100, height: 700 }, { start: 1500, end: 3000, bottom: 0, height: 2800 },
    ]);
    assert.deepEqual(splitWallSections(base, [{ WallId: 'w', OffsetMm: 2500, WidthMm: 900, SillHeightMm: 900, HeightMm: 1200 }]), [
      { start: 0, end: 2500, bottom: 0, height: 2800 }, { start: 2500, end: 3000, bottom: 0, height: 900 }, { start: 2500, end: 3000, bottom: 2100, height: 700 },
    ]);
    assert.deepEqual(splitWallSections(base, [{ wallId: 'other', offsetMm: 0, widthMm: 900, heightMm: 2000 }]), [{ start: 0, end: 3000, bottom: 0, height: 2800 }]);
  });

  test('structure bounds are the shown walls widened by half the thickest wall', () => {
    const b = structureBounds({ walls: [base, wall('v', [0, 0], [0, 2000], { thicknessMm: 240 }), wall('x', [0, 0], [9e4, 0], { status: 'rejected' })] });
    assert.deepEqual(b, { minX: -120, minY: -120, maxX: 3120, maxY: 2120 });
  });

  test('two walls of two sections each export as Wall_01_1 .. Wall_02_2; a single floor as Floor', () => {
    const sections = [{ wallId: 'a' }, { wallId: 'a' }, { wallId: 'b' }, { wallId: 'b' }, { wallId: 'c' }];
    assert.deepEqual(wallExportNames(sections), ['Wall_01_1', 'Wall_01_2', 'Wall_02_1', 'Wall_02_2', 'Wall_03']);
    assert.deepEqual(kindExportNames('Floor', 1), ['Floor']);
    assert.deepEqual(kindExportNames('Roof', 2), ['Roof_01', 'Roof_02']);
    assert.equal(sanitizeExportName(' a/b:\u0001c  d ', 'x'), 'a b c d');
    assert.equal(sanitizeExportName('***', '导入模型'), '导入模型');
  });
});

describe('canvas geometry', () => {
  test('the wall picture of a 10000 x 100 mm drawing is 1600 by 320 px', () => {
    const layout = analysisImageLayout({ minX: 0, minY: 0, maxX: 10000, maxY: 100 });
    assert.deepEqual([layout.width, layout.height], [1600, 320]);
    assert.deepEqual(layout.map({ x: 0, y: 100 }), { x: 56, y: 56 });
  });

  test('fit puts the top-left corner at the padding; a wall is hit within half its thickness', () => {
    const t = fitTransform({ minX: 1000, minY: 0, maxX: 11000, maxY: 5000, width: 10000, height: 5000 }, { width: 1092, height: 800 });
    assert.equal(t.scale, 0.1);
    assert.deepEqual(t.offset, { x: 46 - 100, y: 46 + 500 });
    assert.equal(fitTransform({ minX: 0, minY: 0, maxX: 0, maxY: 0, width: 0, height: 0 }, { width: 500, height: 500 }), null);
    assert.equal(wallHitTolerancePx({ thicknessMm: 300 }, 1) / 1, 150);
    assert.equal(wallHitTolerancePx({ thicknessMm: 300 }, 0.01) / 0.01, 1200);
  });
});

describe('host channel', () => {
  function fakeWindow() {
    const listeners = [];
    const timers = [];
    const parent = { posted: [], postMessage(m, origin) { this.posted.push({ m, origin }); } };
    const win = {
      parent, location: { origin: 'app://x' },
      addEventListener: (t, fn) => listeners.push(fn), removeEventListener: () => {},
      setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; }, clearTimeout: (id) => { timers[id - 1].fn = null; },
      deliver: (data, source = parent, origin = 'app://x') => listeners.forEach((fn) => fn({ data, source, origin })),
      fire: (ms) => timers.filter((t) => t.ms === ms && t.fn).forEach((t) => { const f = t.fn; t.fn = null; f(); }),
    };
    return win;
  }

  test('time limits by request; a late reply is dropped; other windows and origins are ignored', async () => {
    const win = fakeWindow();
    let n = 0;
    const host = createTarvikHost({ win, randomUUID: () => `r${(n += 1)}` });
    const saving = host.request('tarvik:save-project', { project: {} });
    const correcting = host.request('tarvik:ai-correct-structure', {});
    assert.deepEqual(win.parent.posted.map((p) => p.origin), ['app://x', 'app://x']);
    win.fire(30_000);
    await assert.rejects(saving, { message: HOST_TIMEOUT_MESSAGE });
    win.deliver({ type: 'tarvik:save-project:result', requestId: 'r1', payload: 1 });
    win.deliver({ type: 'tarvik:ai-correct-structure:result', requestId: 'r2', payload: 'foreign' }, {}, 'app://x');
    win.deliver({ type: 'tarvik:ai-correct-structure:result', requestId: 'r2', payload: 'other origin' }, win.parent, 'app://y');
    win.deliver({ type: 'host:error', requestId: 'r2', payload: {} });
    await assert.rejects(correcting, { message: '宿主操作失败' });
    const analysing = host.request('tarvik:analyze-cad', {});
    win.fire(120_000);
    win.deliver({ type: 'tarvik:analyze-cad:result', requestId: 'r3', payload: { ok: 1 } });
    assert.deepEqual(await analysing, { ok: 1 });
  });

  test('outside a frame every request fails at once', async () => {
    const win = fakeWindow();
    win.parent = win;
    await assert.rejects(createTarvikHost({ win }).request('tarvik:pick-cad'), { message: NOT_FRAMED_MESSAGE });
  });
});

describe('material plan text models', () => {
  test('the accepted text models of the context, as gateway ids, each once', () => {
    const table = [
      [{ textModels: ['gpt-5', '智能文字'], models: ['seedream-4', 'gpt-5'] }, ['gpt-5', '智能文字']],
      [{ textModels: ['Doravudi-推理快速5.5', 'gpt-5.5', 'grok-4.5', 'Grok-composer'] }, ['gpt-5.5', 'grok-4.5', 'Grok-composer']],
      // Image models and names outside the shared rule are not offered.
      [{ textModels: ['gpt-5 turbo', 'grok-imagine-image', 'gpt-image-2', '文字模型'] }, []],
      [{ models: ['文字模型-A', 42, null] }, ['文字模型-A']],
      [null, []],
    ];
    for (const [context, expected] of table) assert.deepEqual(offeredTextModels(context), expected, JSON.stringify(context));
  });

  test('the stored model when still offered, else the first offered, else the stored one', () => {
    const table = [
      ['gpt-5.6', ['gpt-5.5', 'gpt-5.6'], 'gpt-5.6'],
      ['Doravudi-推理质量5.6', ['gpt-5.5', 'gpt-5.6'], 'gpt-5.6'],
      ['gone-model', ['gpt-5.5'], 'gpt-5.5'],
      ['', ['智能文字'], '智能文字'],
      ['Doravudi-推理快速5.5', [], 'gpt-5.5'],
      [undefined, [], ''],
    ];
    for (const [stored, offered, expected] of table) assert.equal(chooseRenderModel(stored, offered), expected, String(stored));
  });
});
