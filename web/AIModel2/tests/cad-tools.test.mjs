// The CAD section's wall tools and state: brush strokes (too short, repeated), delete within
// 60 mm, fill of an enclosed room falling back to all lines, the undo list of 50, editing and
// overlay toggles remembering the tool, the manual document and the statistics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  brushWall, cadStatistics, clampBrushWidth, createCadImportState, fillAt, freshWalls, manualCadDocument, nearestWallIndex, planToCad, thicknessText,
  DEFAULT_BRUSH_MM, HISTORY_LIMIT,
} from '../src/app/panels/cad-state.js';
import { cadPointToPlan, FILL_NOT_ENCLOSED, FILL_NO_LINES } from '../src/geometry/cad-walls.js';

const P = (x, y) => ({ x, y });
const line = (id, pts, extra = {}) => ({ id, type: 'LINE', layer: 'A-WALL', colorIndex: 7, points: pts.map(([x, y]) => P(x, y)), ignored: false, ...extra });

// A 4 m × 3 m room outline (one closed polyline) and an open L elsewhere; one detected wall from e-room.
function roomDrawing({ sourced = true } = {}) {
  return {
    bounds: { minX: 0, minY: 0, maxX: 10000, maxY: 6000, width: 10000, height: 6000 },
    entities: [
      line('e-room', [[1000, 1000], [5000, 1000], [5000, 4000], [1000, 4000], [1000, 1000]], { ignored: !sourced }),
      line('e-other', [[6000, 1000], [9000, 1000], [9000, 5000]]),
    ],
    walls: [{ ...brushWall(P(1000, 1000), P(5000, 1000), 120, 'w1'), sourceEntityIds: sourced ? ['e-room'] : ['e-other'] }],
    layers: [{ name: 'A-WALL' }], diagnostics: [],
  };
}

test('brush strokes: too short, repeated or reversed strokes add nothing; widths are clamped', () => {
  const walls = [brushWall(P(0, 0), P(3000, 0), 120, 'a')];
  const cases = [
    ['a new stroke', brushWall(P(0, 1000), P(3000, 1000), 120, 'b'), 1],
    ['15 mm long', brushWall(P(0, 1000), P(15, 1000), 120, 'c'), 0],
    ['the same ends reversed, 10 mm off', brushWall(P(3010, 0), P(0, 10), 120, 'd'), 0],
    ['same ends but much thicker', brushWall(P(0, 0), P(3000, 0), 400, 'e'), 1],
  ];
  for (const [name, wall, n] of cases) assert.equal(freshWalls(walls, [wall]).length, n, name);
  assert.deepEqual([clampBrushWidth(''), clampBrushWidth(0), clampBrushWidth(5), clampBrushWidth(5000), clampBrushWidth('240')], [DEFAULT_BRUSH_MM, DEFAULT_BRUSH_MM, 20, 1000, 240]);
  assert.deepEqual(Object.fromEntries(['kind', 'status', 'confidence', 'sourceMode', 'heightMm'].map((k) => [k, walls[0][k]])),
    { kind: 'exterior', status: 'confirmed', confidence: 1, sourceMode: 'single', heightMm: 2800 });
});

test('delete picks the nearest band within 60 mm', () => {
  const walls = [brushWall(P(0, 0), P(3000, 0), 200, 'a'), brushWall(P(0, 500), P(3000, 500), 100, 'b')];
  const cases = [[P(1500, 150), 0], [P(1500, 400), 1], [P(1500, 250), -1], [P(1500, 440), 1], [P(1500, 700), -1], [P(-200, 0), -1]];
  for (const [p, want] of cases) assert.equal(nearestWallIndex(walls, p), want, JSON.stringify(p));
});

test('fill: an enclosed room becomes blocks; an open area fails; all lines are tried when the sourced ones do not close', () => {
  let n = 0;
  const id = () => `f${(n += 1)}`;
  const room = fillAt(roomDrawing(), P(3000, 2500), id);
  assert.equal(room.error, undefined);
  assert.ok(room.walls.length >= 1);
  assert.ok(room.walls.every((w) => w.sourceMode === 'region' && w.kindSource === 'default-exterior'));
  assert.match(room.message, /^已按CAD原始线填充 \d+ 个无重叠实心墙块，精度 \d+ mm。$/);
  assert.equal(fillAt(roomDrawing(), P(7500, 3000), id).error, FILL_NOT_ENCLOSED);
  // The detected wall came from the open L only: the room still fills from all live lines.
  const fallback = roomDrawing();
  fallback.walls[0].sourceEntityIds = ['e-other'];
  assert.equal(fillAt(fallback, P(3000, 2500), id).error, undefined);
  assert.equal(fillAt({ ...roomDrawing(), entities: [] }, P(3000, 2500), id).error, FILL_NO_LINES);
  // A second fill of the same room adds nothing new.
  assert.equal(freshWalls(room.walls, fillAt(roomDrawing(), P(3000, 2500), id).walls).length, 0);
});

test('state: a result is kept merged; edits keep 50 undo steps; editing and overlay remember the tool', () => {
  const cad = createCadImportState();
  const s = () => cad.getState();
  s().setTool('brush');
  assert.equal(s().activeTool, 'none', 'no tool while editing is off');
  const duplicate = brushWall(P(0, 0), P(3000, 0), 120, 'a');
  s().setResult({ document: { ...manualCadDocument().document, walls: [duplicate, { ...duplicate, id: 'b', startMm: P(2990, 5), endMm: P(6000, 5) }] } });
  assert.equal(s().result.document.walls.length, 1, 'continuing walls merge');
  assert.equal(s().visible, true);
  s().setEditing(true);
  s().setTool('delete');
  s().setEditing(false);
  assert.equal(s().activeTool, 'none');
  s().setEditing(true);
  assert.equal(s().activeTool, 'delete');
  s().setVisible(false);
  assert.equal(s().activeTool, 'none');
  s().setVisible(true);
  assert.equal(s().activeTool, 'delete');
  for (let i = 0; i < HISTORY_LIMIT + 5; i += 1) s().replaceWalls([...s().result.document.walls, brushWall(P(0, 1000 * (i + 1)), P(3000, 1000 * (i + 1)), 120, `w${i}`)]);
  assert.equal(s().history.length, HISTORY_LIMIT);
  assert.equal(s().result.document.walls.length, HISTORY_LIMIT + 6);
  assert.equal(s().undo(), true);
  assert.equal(s().result.document.walls.length, HISTORY_LIMIT + 5);
  s().setResult(null);
  assert.deepEqual([s().result, s().visible, s().history.length, s().undo()], [null, false, 0, false]);
});

test('the manual document and plan conversions', () => {
  const m = manualCadDocument();
  assert.deepEqual([m.sourceRef, m.documentRef, m.summary], ['manual://wall-editor', 'manual://wall-editor/document', { manual: true }]);
  assert.deepEqual(m.document.source, { fileName: '手工墙体', format: 'manual', cadVersion: '' });
  assert.deepEqual(m.document.coordinateSystem, { unit: 'mm', sourceUnit: 'Millimeters', confirmed: true });
  const bounds = { minX: 500000, minY: 200000, maxX: 540000, maxY: 230000 };
  for (const p of [P(500000, 200000), P(521234, 215678)]) {
    const back = planToCad(cadPointToPlan(p, bounds), bounds);
    assert.ok(Math.abs(back.x - p.x) < 1e-6 && Math.abs(back.y - p.y) < 1e-6);
  }
});

test('statistics of a drawing', () => {
  const wall = (kind, mode, kindSource, t) => ({ ...brushWall(P(0, 0), P(1000, 0), 120, 'x'), kind, sourceMode: mode, kindSource, thicknessMm: t });
  const doc = {
    bounds: { minX: 0, minY: 0, maxX: 12000.04, maxY: 8000 }, layers: [{}, {}, {}], entities: [{}, {}],
    walls: [wall('interior', 'paired', 'layer-inner', 100), wall('interior', undefined, 'layer-inner', 120.06), wall('exterior', 'region', 'default-exterior', 240),
      wall('exterior', 'single', 'layer-exterior', 240)],
  };
  const s = cadStatistics(doc);
  assert.deepEqual(s, {
    total: 4, paired: 2, region: 1, single: 1, interior: 2, exterior: 2, fromLayers: 3, defaultExterior: 1, layers: 3, entities: 2,
    size: { w: 12000, h: 8000 }, interiorThickness: { min: 100, max: 120.1 }, exteriorThickness: { min: 240, max: 240 },
  });
  assert.deepEqual([thicknessText(s.interiorThickness), thicknessText(s.exteriorThickness), thicknessText(null)], ['100 - 120.1 毫米', '240 毫米', '未识别']);
});
