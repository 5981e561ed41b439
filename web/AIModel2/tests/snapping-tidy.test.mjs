import { test } from 'node:test';
import assert from 'node:assert/strict';
import { snapWallDraftPointDetailed, snapPointAlongAngleRay, chainEndJoinsExistingWall } from '../src/geometry/snapping.js';
import { buildWallIntersectionSplitPlan, buildWallCleanupPlan, describeWallTidyUp } from '../src/geometry/tidy.js';
import { mergeCadWalls, splitCadWallsAtJunctions } from '../src/geometry/cad-walls.js';
import { fixedId } from './scene-fixtures.mjs';

const close = (a, b, eps = 1e-9) => Math.abs(a[0] - b[0]) < eps && Math.abs(a[1] - b[1]) < eps;
const deg = (d) => (d * Math.PI) / 180;
const wall = (id, start, end, extra = {}) => ({ id, type: 'wall', parentId: 'level_a', children: [], start, end, thickness: 0.2, ...extra });

test('snapping a drafted point', () => {
  const walls = [wall('wall_a', [0, 0], [4, 0]), wall('wall_b', [4, 0], [4, 4]), wall('wall_x', [2, -1], [2, 1])];
  const at14 = [2 * Math.cos(deg(14)), 2 * Math.sin(deg(14))];
  const cases = [
    ['grid with step 0.5', { point: [1.26, 0.74], step: 0.5, magnetic: false }, [1.5, 0.5], null],
    ['angle ray: 14° to 15°', { point: at14, start: [0, 0], angleSnap: true, magnetic: false, gridSnap: false }, [null, null], null],
    ['nearest wall end within 0.7 m', { point: [3.5, 0.4], walls, step: 0.5 }, [4, 0], 'endpoint'],
    ['midpoint before the grid', { point: [4.3, 2.1], walls, step: 0.5 }, [4, 2], 'midpoint'],
    ['crossing of two walls', { point: [2.3, 0.3], walls: [walls[0], walls[2]], step: 0.5 }, [2, 0], 'intersection'],
    ['onto a wall within 0.35 m', { point: [1.2, 0.3], walls: [walls[0]], step: 0.1 }, [1.2, 0], 'wall'],
    ['off: as clicked away from walls', { point: [1.26, 0.74], walls, magnetic: false, gridSnap: false }, [1.26, 0.74], null],
    ['off: a wall within 0.05 m still catches', { point: [1.26, 0.04], walls, magnetic: false, gridSnap: false }, [1.26, 0], 'wall'],
    ['bypass', { point: [3.9, 0.1], walls, bypassSnap: true }, [3.9, 0.1], null],
  ];
  for (const [name, input, expected, snap] of cases) {
    const result = snapWallDraftPointDetailed(input);
    if (expected[0] === null) {
      const angle = Math.atan2(result.point[1], result.point[0]);
      assert.ok(Math.abs(angle - deg(15)) < 1e-12, name);
    } else assert.ok(close(result.point, expected), `${name}: ${result.point}`);
    assert.equal(result.snap, snap, name);
  }
  assert.deepEqual(snapWallDraftPointDetailed({ point: [1.2, 0.3], walls: [walls[0]], step: 0.1 }).targetWallIds, ['wall_a']);
  const ray = snapPointAlongAngleRay([0, 0], [1.26 * Math.cos(deg(14)), 1.26 * Math.sin(deg(14))], deg(15), 0.5);
  assert.ok(close(ray, [1.5 * Math.cos(deg(15)), 1.5 * Math.sin(deg(15))]), 'length rounded by the grid step');
  assert.equal(chainEndJoinsExistingWall([2, 0], walls, ['wall_x']), true);
  assert.equal(chainEndJoinsExistingWall([3, 0.01], walls), false);
});

function scene(...nodes) {
  return Object.fromEntries(nodes.map((n) => [n.id, n]));
}

test('tidy-up splits at X and T crossings, never through a door', () => {
  const x = buildWallIntersectionSplitPlan(scene(wall('wall_h', [0, 0], [4, 0]), wall('wall_v', [2, -2], [2, 2])), fixedId);
  assert.equal(x.intersectionCount, 1);
  assert.equal(x.splitWallCount, 2);
  assert.equal(x.createdWallCount, 2, 'an X gives four walls');

  const t = buildWallIntersectionSplitPlan(scene(wall('wall_h', [0, 0], [4, 0]), wall('wall_s', [2, 0], [2, 3])), fixedId);
  assert.equal(t.splitWallCount, 1, 'a T splits only the through wall');
  assert.deepEqual(t.creates.map((c) => [c.node.start, c.node.end]), [[[2, 0], [4, 0]]]);
  assert.deepEqual(t.updates, [{ id: 'wall_h', data: { start: [0, 0], end: [2, 0], children: [] } }]);

  const door = { id: 'door_a', type: 'door', parentId: 'wall_h', wallId: 'wall_h', position: [2.1, 1.05, 0], width: 0.9 };
  const blocked = buildWallIntersectionSplitPlan(scene(wall('wall_h', [0, 0], [4, 0], { children: ['door_a'] }), wall('wall_s', [2, 0], [2, 3]), door), fixedId);
  assert.equal(blocked.splitWallCount, 0, 'a crossing inside the door opening does not split');

  const moved = { ...door, position: [3.2, 1.05, 0], wallT: 0.8 };
  const plan = buildWallIntersectionSplitPlan(scene(wall('wall_h', [0, 0], [4, 0], { children: ['door_a'] }), wall('wall_s', [1, 0], [1, 3]), moved), fixedId);
  assert.deepEqual(plan.updates.find((u) => u.id === 'wall_h').data, { start: [1, 0], end: [4, 0], children: ['door_a'] },
    'the piece holding the door keeps the id');
  assert.deepEqual(plan.creates.map((c) => [c.node.start, c.node.end, c.node.children]), [[[0, 0], [1, 0], []]]);
  const doorUpdate = plan.updates.find((u) => u.id === 'door_a').data;
  assert.ok(Math.abs(doorUpdate.position[0] - 2.2) < 1e-12 && Math.abs(doorUpdate.wallT - 2.2 / 3) < 1e-12, 're-based along its piece');
});

test('the tidy-up dialog: counts when there is work, the no-op text otherwise, skipped walls noted', () => {
  const cases = [
    ['an X and a continued run', [wall('wall_h', [0, 0], [4, 0]), wall('wall_v', [2, -2], [2, 2]), wall('wall_c', [0, 10], [2, 10]), wall('wall_d', [2, 10], [5, 10])],
      ['确认整理墙面', '检测到 1 个墙身交点和 1 组可合并墙面。交叉墙会在交点拆分为独立墙段，重叠墙会按交点区间整理。', ['取消', '开始整理'], null]],
    ['a tidy corner and a curved wall', [wall('wall_h', [0, 0], [4, 0]), wall('wall_v', [4, 0], [4, 3]), wall('wall_k', [0, 5], [4, 5], { curveOffset: 0.5 })],
      ['墙面无需整理', '没有检测到可安全整理的墙身交点、共线重叠或连续墙面。不同材质、曲面和倾斜墙不会被自动修改。', ['知道了'], '已跳过 1 面曲线或倾斜墙；穿过门窗洞口的交点也不会拆分。']],
  ];
  for (const [name, walls, [title, text, buttons, note]] of cases) {
    const dialog = describeWallTidyUp(scene(...walls));
    assert.deepEqual([dialog.title, dialog.text, dialog.buttons, dialog.note], [title, text, buttons, note], name);
  }
});

test('tidy-up merges collinear walls with equal properties', () => {
  const door = { id: 'door_a', type: 'door', parentId: 'wall_b', position: [0.5, 1, 0], width: 0.9 };
  const plan = buildWallCleanupPlan(scene(wall('wall_a', [0, 0], [2, 0]), wall('wall_b', [2, 0], [4, 0], { children: ['door_a'] }), door));
  assert.deepEqual(plan.deleteIds, ['wall_a'], 'the wall with the door is kept');
  assert.deepEqual(plan.updates.find((u) => u.id === 'wall_b').data, { start: [0, 0], end: [4, 0], children: ['door_a'] });
  assert.deepEqual(plan.updates.find((u) => u.id === 'door_a').data.position, [2.5, 1, 0]);

  const table = [
    ['different materials stay apart', [wall('wall_a', [0, 0], [2, 0], { interiorMaterialPreset: 'library:a' }), wall('wall_b', [2, 0], [4, 0])], 0],
    ['a reversed wall with sides swapped merges', [
      wall('wall_a', [0, 0], [2, 0], { interiorMaterialPreset: 'library:a', frontSide: 'interior', backSide: 'exterior', slots: { startCap: 'x' } }),
      wall('wall_b', [4, 0], [2, 0], { exteriorMaterialPreset: 'library:a', frontSide: 'exterior', backSide: 'interior', slots: { endCap: 'x' } }),
    ], 1],
    ['a gap wider than 5 mm stays', [wall('wall_a', [0, 0], [2, 0]), wall('wall_b', [2.01, 0], [4, 0])], 0],
    ['overlapping pieces merge', [wall('wall_a', [0, 0], [3, 0]), wall('wall_b', [2, 0], [4, 0])], 1],
    ['a curved wall is skipped', [wall('wall_a', [0, 0], [2, 0]), wall('wall_b', [2, 0], [4, 0], { curveOffset: 0.5 })], 0],
  ];
  for (const [name, walls, groups] of table) assert.equal(buildWallCleanupPlan(scene(...walls)).mergedGroupCount, groups, name);
  assert.equal(buildWallCleanupPlan(scene(...table[4][1])).skippedCurvedOrTilted, 1);

  // Freshly split pieces are kept apart by the crossing wall.
  const split = scene(wall('wall_a', [0, 0], [2, 0]), wall('wall_b', [2, 0], [4, 0]), wall('wall_s', [2, 0], [2, 3]));
  assert.equal(buildWallCleanupPlan(split).mergedGroupCount, 0);
});

const cad = (id, sx, sy, ex, ey, extra = {}) => ({
  id, startMm: { x: sx, y: sy }, endMm: { x: ex, y: ey }, thicknessMm: 120, heightMm: 2800, status: 'candidate', confidence: 0.5, sourceMode: 'paired', ...extra,
});

test('CAD walls merge at 3° and stay apart at 4°; T junctions split the through wall', () => {
  for (const [angle, count] of [[3, 1], [4, 2]]) {
    const r = deg(angle);
    const walls = [cad('a', 0, 0, 200, 0), cad('b', 0, 10, 200 * Math.cos(r), 10 + 200 * Math.sin(r))];
    assert.equal(mergeCadWalls(walls).length, count, `${angle}°`);
  }
  const [merged] = mergeCadWalls([cad('a', 0, 0, 1000, 0), cad('b', 1010, 0, 2000, 0, { status: 'confirmed' })]);
  assert.deepEqual([merged.startMm, merged.endMm, merged.status, merged.id], [{ x: 0, y: 0 }, { x: 2000, y: 0 }, 'confirmed', 'b']);
  assert.equal(mergeCadWalls([cad('a', 0, 0, 1000, 0), cad('b', 1030, 0, 2000, 0)]).length, 2, 'a 30 mm gap');
  const region = mergeCadWalls([cad('r', 0, 0, 1000, 0, { sourceMode: 'region', heightMm: 2000 }), cad('p', 0, 2, 1000, 2, { heightMm: 3000 })]);
  assert.deepEqual([region.length, region[0].id, region[0].heightMm], [1, 'r', 3000], 'the region wall wins unchanged');

  const pieces = splitCadWallsAtJunctions([cad('t', 0, 0, 4000, 0), cad('s', 2000, 0, 2000, 3000)]);
  assert.deepEqual(pieces.map((p) => p.id), ['t::junction-1', 't::junction-2', 's']);
  assert.deepEqual(pieces[0].endMm, { x: 2000, y: 0 });
});

test('CAD fill: an enclosed area becomes solid blocks; an open one or no lines fail with the user texts', async () => {
  const { fillEnclosedArea, cadPointToPlan, FILL_NOT_ENCLOSED, FILL_NO_LINES } = await import('../src/geometry/cad-walls.js');
  const square = [[[0, 0], [1000, 0]], [[1000, 0], [1000, 600]], [[1000, 600], [0, 600]], [[0, 600], [0, 0]]];
  const bounds = { minX: 0, minY: 0, maxX: 1000, maxY: 600 };
  const filled = fillEnclosedArea({ segments: square, bounds, click: { x: 500, y: 300 } });
  assert.equal(filled.cell, 10);
  assert.equal(filled.walls.length, 1);
  const [block] = filled.walls;
  assert.equal(block.sourceMode, 'region');
  assert.ok(Math.abs(block.startMm.x - 0) <= 15 && Math.abs(block.endMm.x - 1000) <= 15, JSON.stringify(block));
  assert.ok(Math.abs(block.thicknessMm - 600) <= 30);
  assert.equal(filled.message, '已按CAD原始线填充 1 个无重叠实心墙块，精度 10 mm。');
  assert.deepEqual(fillEnclosedArea({ segments: square.slice(0, 3), bounds, click: { x: 500, y: 300 } }), { error: FILL_NOT_ENCLOSED });
  assert.deepEqual(fillEnclosedArea({ segments: [], bounds, click: { x: 1, y: 1 } }), { error: FILL_NO_LINES });
  assert.deepEqual(cadPointToPlan({ x: 40000 + 1000, y: 30000 }, { minX: 20000, minY: 20000, maxX: 60000, maxY: 40000 }), [1, -0]);
});

test('tidy-up applied to the store is one undo step for walls and hosted nodes', async () => {
  const { applyWallTidyUp } = await import('../src/geometry/tidy.js');
  const { createSceneStore } = await import('../src/scene/store.js');
  const { parseNode } = await import('../src/scene/schema.js');
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const w = (id, start, end) => ({ node: parseNode({ id, type: 'wall', start, end }).output, parentId: levelId });
  store.getState().createNodes([w('wall_h1', [0, 0], [2, 0]), w('wall_h2', [2, 0], [4, 0]), w('wall_x', [3, -1], [3, 1])]);
  store.getState().createNode(parseNode({ id: 'door_1', type: 'door', position: [1, 1.05, 0], width: 0.8 }).output, 'wall_h1');
  store.history.clear();
  let detected = 0;
  const { split, merge } = applyWallTidyUp(store, { makeId: fixedId, detect: () => { detected += 1; } });
  assert.equal(split.intersectionCount, 1);
  const walls = () => Object.values(store.getState().nodes).filter((n) => n.type === 'wall');
  assert.equal(merge.mergedGroupCount, 1, 'the two touching pieces before the crossing merge');
  assert.deepEqual(walls().map((x) => [x.start, x.end]).sort(), [[[0, 0], [3, 0]], [[3, -1], [3, 0]], [[3, 0], [3, 1]], [[3, 0], [4, 0]]].sort());
  assert.equal(store.getState().nodes.door_1.parentId, 'wall_h1');
  assert.equal(detected, 1);
  assert.equal(store.history.steps(), 1);
  store.history.undo();
  assert.deepEqual(walls().map((x) => x.id).sort(), ['wall_h1', 'wall_h2', 'wall_x']);
  assert.deepEqual(store.getState().nodes.wall_h1.children, ['door_1']);
});

test('CAD walls become wall nodes centred on the plan origin', async () => {
  const { cadWallNodeFields } = await import('../src/geometry/cad-walls.js');
  const document = {
    bounds: { minX: 100000, minY: 50000, maxX: 140000, maxY: 80000 },
    walls: [
      cad('w1', 100000, 50000, 140000, 50000, { kind: 'exterior', status: 'confirmed' }),
      cad('w2', 120000, 50000, 120000, 80000, { kind: 'interior' }),
      cad('w0', 0, 0, 0.5, 0),
    ],
  };
  const fields = cadWallNodeFields(document, { heightMm: 3000, sourceFile: 'plan.dxf' });
  assert.deepEqual(fields.map((f) => [f.name, f.start, f.end]), [
    ['CAD墙体 1', [-20, 15], [0, 15]], ['CAD墙体 2', [0, 15], [20, 15]], ['CAD墙体 3', [0, 15], [0, -15]],
  ]);
  assert.deepEqual([fields[0].frontSide, fields[0].backSide, fields[2].frontSide, fields[2].backSide], ['exterior', 'interior', 'interior', 'unknown']);
  assert.deepEqual([fields[0].height, fields[0].thickness, fields[0].metadata.cadWallId, fields[0].metadata.appliedHeightMm], [3, 0.12, 'w1::junction-1', 3000]);
});
