// Cabinet runs: how a run splits into modules, the sizes of each tier, a run drawn along a wall
// sitting on its face with its back to it, one undo step per run, single and continuous drawing,
// and solids that are closed and stay inside the run's box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildCabinetModuleSolid, buildCabinetSolid, cabinetPieces, CABINET_TIERS, modulePieces, splitRun,
} from '../src/geometry/cabinet-solid.js';
import { CABINET_MESSAGES, createCabinetDrawing, createCabinetRun, planCabinetRun } from '../src/tools/cabinet-tool.js';
import { partSolid } from '../src/geometry/part-solids.js';
import { createWallOnCurrentLevel } from '../src/tools/wall-tool.js';
import { createSceneStore } from '../src/scene/store.js';
import { fixedId, solidBounds } from './scene-fixtures.mjs';

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

// A level with one 0.3 m wall along x at z = −3, from x = −4 to 4.
function level({ wall = true } = {}) {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  if (wall) createWallOnCurrentLevel(store, levelId, [-4, -3], [4, -3], { settings: { thickness: 0.3 } });
  const ofType = (type) => Object.values(store.getState().nodes).filter((n) => n.type === type);
  return { store, levelId, ofType };
}

// Closed and consistently wound: every edge a → b is met by as many edges b → a.
function assertClosed(solid, name) {
  const key = (p) => p.map((v) => Math.round(v * 1e5)).join(',');
  const edges = new Map();
  for (let t = 0; t < solid.roles.length; t += 1) {
    const corners = [0, 1, 2].map((c) => key(solid.positions.subarray(t * 9 + c * 3, t * 9 + c * 3 + 3)));
    for (let c = 0; c < 3; c += 1) {
      const e = `${corners[c]}>${corners[(c + 1) % 3]}`;
      edges.set(e, (edges.get(e) ?? 0) + 1);
    }
  }
  for (const [e, n] of edges) {
    const [a, b] = e.split('>');
    assert.equal(edges.get(`${b}>${a}`) ?? 0, n, `${name}: edge ${e}`);
  }
}

// The run and its modules' solids, from the store.
const runSolids = (store, cabinet) => {
  const { nodes } = store.getState();
  return [partSolid(nodes[cabinet.id], nodes), ...cabinet.children.map((id) => partSolid(nodes[id], nodes))];
};

test('a run splits into standard widths; the rest is a module of its own or joins the last one', () => {
  const cases = [
    [0.2, []], [0.3, [0.3]], [0.45, [0.45]], [0.6, [0.6]], [1.2, [0.6, 0.6]], [1.5, [0.6, 0.6, 0.3]],
    [1.35, [0.6, 0.75]], [2, [0.6, 0.6, 0.8]], [2.15, [0.6, 0.6, 0.6, 0.35]], [0.8, [0.8]], [NaN, []],
  ];
  for (const [length, want] of cases) {
    const got = splitRun(length);
    assert.equal(got.length, want.length, `${length}: ${got}`);
    got.forEach((w, i) => assert.ok(near(w, want[i]), `${length}: module ${i} is ${w}`));
    if (want.length) assert.ok(near(got.reduce((a, b) => a + b, 0), length), `${length}: the modules fill the run`);
    assert.ok(got.every((w) => w >= 0.3 - 1e-9 && w <= 0.9 + 1e-9), `${length}: within the module limits`);
  }
});

test('each tier has its height, depth and height above the floor; only the base run has a worktop', () => {
  const cases = [
    ['base', { y: [0, 0.87], z: [0, 0.62], carcass: [0.1, 0.83], worktop: true }],
    ['wall', { y: [1.45, 2.17], z: [0, 0.35], carcass: [1.45, 2.17], worktop: false }],
    ['tall', { y: [0, 2.1], z: [0, 0.6], carcass: [0.1, 2.1], worktop: false }],
  ];
  const { store, levelId } = level({ wall: false });
  let x = 0;
  for (const [tier, want] of cases) {
    const made = createCabinetRun(store, levelId, [x, 0], [x + 1.2, 0], { settings: { tier } });
    x += 5;
    assert.equal(made.cabinet.runTier, tier);
    assert.equal(made.cabinet.height, CABINET_TIERS[tier].height, tier);
    const box = solidBounds(runSolids(store, made.cabinet));
    assert.ok(near(box.min[1], want.y[0]) && near(box.max[1], want.y[1]), `${tier}: heights ${box.min[1]}..${box.max[1]}`);
    assert.ok(near(box.min[2], want.z[0]) && near(box.max[2], want.z[1]), `${tier}: depth ${box.min[2]}..${box.max[2]}`);
    const [carcass] = modulePieces(made.cabinet, made.modules[0]);
    assert.deepEqual([carcass.kind, near(carcass.min[1], want.carcass[0]), near(carcass.max[1], want.carcass[1])], ['carcass', true, true], tier);
    assert.equal(cabinetPieces(made.cabinet).some((p) => p.kind === 'worktop'), want.worktop, `${tier}: worktop`);
  }
});

test('a run drawn along a wall sits on the face on the pointer side, its back to the wall', () => {
  // Wall face on the room side at z = −2.85, on the far side at z = −3.15.
  const cases = [
    { name: 'room side', a: [-2, -3], b: [0, -3], raw: [[-2, -2.8], [0, -2.8]], z: [-2.85, -2.23], x: [-2, 0] },
    { name: 'room side, drawn the other way', a: [0, -3], b: [-2, -3], raw: [[0, -2.8], [-2, -2.8]], z: [-2.85, -2.23], x: [-2, 0] },
    { name: 'far side', a: [-2, -3], b: [0, -3], raw: [[-2, -3.2], [0, -3.2]], z: [-3.77, -3.15], x: [-2, 0] },
    { name: 'on the centre line: left of the drawing direction', a: [-2, -3], b: [0, -3], raw: [[-2, -3], [0, -3]], z: [-2.85, -2.23], x: [-2, 0] },
    { name: 'beside the wall: free, fronts to the left', a: [-2, 0], b: [0, 0], z: [0, 0.62], x: [-2, 0], free: true },
  ];
  for (const c of cases) {
    const { store, levelId } = level();
    const frame = planCabinetRun(store.getState().nodes, levelId, c.a, c.b, c.raw);
    assert.equal(frame.wallId !== null, !c.free, `${c.name}: on a wall`);
    const made = createCabinetRun(store, levelId, c.a, c.b, { raw: c.raw });
    const box = solidBounds(runSolids(store, made.cabinet));
    assert.ok(near(box.min[2], c.z[0], 1e-5) && near(box.max[2], c.z[1], 1e-5), `${c.name}: z ${box.min[2]}..${box.max[2]}`);
    assert.ok(near(box.min[0], c.x[0], 1e-5) && near(box.max[0], c.x[1], 1e-5), `${c.name}: x ${box.min[0]}..${box.max[0]}`);
  }
});

test('a run is one undo step: the run under the level, its modules under it, side by side', () => {
  const { store, levelId, ofType } = level({ wall: false });
  const steps = store.history.steps();
  const made = createCabinetRun(store, levelId, [0, 0], [1.5, 0]);
  assert.equal(store.history.steps(), steps + 1);
  assert.match(made.cabinet.id, /^cabinet_[0-9a-z]{16}$/);
  assert.equal(made.cabinet.parentId, levelId);
  assert.ok(store.getState().nodes[levelId].children.includes(made.cabinet.id));
  assert.deepEqual(made.modules.map((m) => [m.type, m.parentId, m.offset, m.front]),
    [['cabinet-module', made.cabinet.id, 0, 'drawer-door'], ['cabinet-module', made.cabinet.id, 0.6, 'drawer-door'], ['cabinet-module', made.cabinet.id, 1.2, 'drawers']]);
  assert.ok(made.modules.every((m) => /^cabinet-module_[0-9a-z]{16}$/.test(m.id)));
  assert.deepEqual(made.cabinet.children, made.modules.map((m) => m.id));
  store.history.undo();
  assert.deepEqual([ofType('cabinet'), ofType('cabinet-module')], [[], []]);

  // Too short: refused, nothing recorded.
  assert.deepEqual(createCabinetRun(store, levelId, [0, 0], [0.2, 0]), { error: CABINET_MESSAGES.tooShort });
  assert.equal(store.history.steps(), steps);
  assert.deepEqual(createCabinetRun(store, 'level_missing', [0, 0], [1, 0]), { error: CABINET_MESSAGES.noLevel });
});

test('bar ledge and waterfall: the ledge only on a free base run, the waterfall ends inside the run', () => {
  const { store, levelId } = level();
  const free = createCabinetRun(store, levelId, [-2, 0], [0, 0], { settings: { barLedge: true, waterfall: true } });
  assert.deepEqual([free.cabinet.barLedge, free.cabinet.waterfall, free.notice], [true, true, undefined]);
  const kinds = cabinetPieces(free.cabinet).map((p) => p.kind);
  assert.deepEqual(kinds, ['plinth', 'worktop', 'waterfall', 'waterfall', 'riser', 'ledge']);
  // The waterfall ends take 2 × 4 cm: 1.92 m of modules.
  assert.ok(near(free.modules.reduce((s, m) => s + m.width, 0), 1.92), 'modules inside the waterfall ends');
  const box = solidBounds(runSolids(store, free.cabinet));
  assert.ok(near(box.max[1], 1.07) && near(box.min[2], -0.3), `ledge: ${box.max[1]}, ${box.min[2]}`);
  const onWall = createCabinetRun(store, levelId, [-2, -3], [0, -3], { raw: [[-2, -2.8], [0, -2.8]], settings: { barLedge: true } });
  assert.deepEqual([onWall.cabinet.barLedge, onWall.notice], [false, CABINET_MESSAGES.ledgeOnWall]);
  const hung = createCabinetRun(store, levelId, [2, 0], [3, 0], { settings: { tier: 'wall', barLedge: true, waterfall: true } });
  assert.deepEqual([hung.cabinet.barLedge, hung.cabinet.waterfall, hung.notice], [false, false, undefined], 'a wall run has no worktop');
});

test('single drawing ends after a run; continuous goes on from its end until cancelled', () => {
  const cases = [
    { continuation: 'single', clicks: [[0, 0], [1.2, 0], [1.2, 1.2]], runs: 1, drafting: true },
    { continuation: 'continuous', clicks: [[0, 0], [1.2, 0], [1.2, 1.8]], runs: 2, drafting: true },
  ];
  for (const c of cases) {
    const { store, levelId, ofType } = level({ wall: false });
    const drawing = createCabinetDrawing(store, levelId, { continuation: c.continuation });
    const results = c.clicks.map((p) => drawing.click(p));
    assert.equal(ofType('cabinet').length, c.runs, c.continuation);
    assert.equal(drawing.drafting, c.drafting, `${c.continuation}: drafting`);
    assert.equal(results[1].finished, c.continuation === 'single');
    if (c.continuation === 'continuous') {
      assert.deepEqual(drawing.start, [1.2, 1.8], 'chains from the last end');
      assert.ok(near(results[2].cabinet.length, 1.8));
    }
    drawing.cancel();
    assert.equal(drawing.drafting, false);
  }
  // A too-short second click keeps the start for another try.
  const { store, levelId } = level({ wall: false });
  const drawing = createCabinetDrawing(store, levelId);
  drawing.click([0, 0]);
  assert.equal(drawing.click([0.1, 0]).error, CABINET_MESSAGES.tooShort);
  assert.equal(drawing.drafting, true);
  assert.equal(drawing.click([0.005, 0]).ignored, true);
});

test('solids are closed, stay inside the run and carry their surfaces; a module without its run draws nothing', () => {
  const { store, levelId } = level({ wall: false });
  const settings = [{ tier: 'base', barLedge: true, waterfall: true }, { tier: 'wall' }, { tier: 'tall' }, { tier: 'base' }];
  settings.forEach((s, i) => {
    const made = createCabinetRun(store, levelId, [0, i * 3], [2.15, i * 3 + 0.4], { settings: s });
    const { nodes } = store.getState();
    const run = buildCabinetSolid(nodes[made.cabinet.id]);
    const modules = made.modules.map((m) => buildCabinetModuleSolid(nodes, nodes[m.id]));
    for (const [k, solid] of [run, ...modules].entries()) if (solid.roles.length) assertClosed(solid, `${s.tier} ${k}`);
    assert.ok(modules.every((m) => m.roles.includes('carcass') && m.roles.includes('front')), `${s.tier}: carcass and fronts`);
    // Inside the run's box around its back line (the worktop overhangs, the ledge reaches back).
    const box = solidBounds([run, ...modules]);
    const reach = 0.62 + 0.3 + 0.05;
    assert.ok(box.min[0] >= -reach && box.max[0] <= 2.15 + reach && box.min[1] >= -1e-9 && box.max[1] <= 2.2, `${s.tier}: ${JSON.stringify(box)}`);
    // Fronts stand apart by the gap, never over each other.
    const fronts = modulePieces(made.cabinet, made.modules[0]).filter((p) => p.role === 'front');
    for (let a = 0; a < fronts.length; a += 1) {
      for (let b = a + 1; b < fronts.length; b += 1) {
        const overlap = [0, 1].every((k) => fronts[a].min[k] < fronts[b].max[k] - 1e-9 && fronts[b].min[k] < fronts[a].max[k] - 1e-9);
        assert.equal(overlap, false, `${s.tier}: fronts ${a} and ${b}`);
      }
    }
  });
  assert.equal(buildCabinetModuleSolid({}, { type: 'cabinet-module', parentId: 'cabinet_gone' }).roles.length, 0);
  assert.equal(partSolid({ type: 'cabinet', length: NaN, position: [NaN, 0, 0] }).roles.length > 0, true, 'bad numbers fall back');
});

test('paint: a module\'s carcass and fronts and a run\'s worktop are surfaces of their own', async () => {
  const { BUILT_IN_PAINT_CAPABILITIES } = await import('../src/app/surfaces/paint-capability.js');
  const { resolvePaintHover } = await import('../src/app/surfaces/paint-hover.js');
  const { partColour } = await import('../src/app/surfaces/part-colours.js');
  const { paintTargetOf } = await import('../src/app/surfaces/surfaces.js');
  const { store, levelId } = level({ wall: false });
  const made = createCabinetRun(store, levelId, [0, 0], [1.2, 0]);
  const { nodes } = store.getState();
  const editorState = { activePaintMaterial: { materialPreset: 'library:preset-navy' }, paintScope: 'single' };
  const cases = [
    [made.modules[0], 'front', 'front'], [made.modules[0], 'carcass', 'carcass'], [made.modules[0], 'worktop', 'carcass'],
    [made.cabinet, 'worktop', 'worktop'], [made.cabinet, 'ledge', 'ledge'], [made.cabinet, 'front', 'worktop'],
  ];
  for (const [node, hitRole, role] of cases) {
    assert.equal(paintTargetOf(node), 'cabinet');
    const hover = resolvePaintHover({ editorState, nodes, hit: { nodeId: node.id, role: hitRole } });
    assert.deepEqual([hover.allowed, hover.targets], [true, [{ nodeId: node.id, role }]], `${node.type} ${hitRole}`);
    const cap = BUILT_IN_PAINT_CAPABILITIES[node.type];
    const painted = { ...node, ...cap.buildPatch(node, role, { materialPreset: 'library:preset-navy' }) };
    assert.deepEqual(painted.slots, { [role]: 'library:preset-navy' });
    const theme = { wall: '#eeeeee', floor: '#dddddd' };
    assert.notEqual(partColour(painted, role, { theme }), partColour(node, role, { theme }), `${node.type} ${role}: the paint shows`);
  }
});

test('a run into a corner stops at the other wall\'s face, and an L of runs meets without overlap', () => {
  const { store, levelId } = level({ wall: false });
  // Two walls meeting at [−4, −3]: along x, and along z.
  createWallOnCurrentLevel(store, levelId, [-4, -3], [4, -3], { settings: { thickness: 0.3 } });
  createWallOnCurrentLevel(store, levelId, [-4, 3], [-4, -3], { settings: { thickness: 0.3 } });
  const first = createCabinetRun(store, levelId, [-4, -3], [-1, -3], { raw: [[-3.9, -2.9], [-1, -2.9]] });
  const box = solidBounds(runSolids(store, first.cabinet));
  assert.ok(near(box.min[0], -3.85, 1e-5) && near(box.max[0], -1, 1e-5), `stops at the side wall's face: ${box.min[0]}..${box.max[0]}`);
  assert.ok(near(first.cabinet.length, 2.85, 1e-9));
  // Along the side wall into the same corner: it stops at the first run's front.
  const second = createCabinetRun(store, levelId, [-4, -3], [-4, -0.5], { raw: [[-3.9, -2.9], [-3.9, -0.5]] });
  const side = solidBounds(runSolids(store, second.cabinet));
  assert.ok(near(side.min[2], -2.25, 1e-5) && near(side.max[2], -0.5, 1e-5), `meets the first run's front: ${side.min[2]}..${side.max[2]}`);
  assert.ok(near(side.min[0], -3.85, 1e-5), `its back on the side wall's face: ${side.min[0]}`);
  // A wall run over the base runs is not held back by them.
  const hung = createCabinetRun(store, levelId, [-4, -3], [-1, -3], { raw: [[-3.9, -2.9], [-1, -2.9]], settings: { tier: 'wall' } });
  assert.ok(near(hung.cabinet.length, 2.85, 1e-9), `wall run: ${hung.cabinet.length}`);
});
