// Floors and ceilings cut by the stairs and lift cores that pass through them: the holes follow
// every change of their source in the same undo step, and holes drawn by hand stay as they are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSceneStore } from '../src/scene/store.js';
import { clipToPlate, managedHoleUpdates, stairOpening } from '../src/geometry/shaft-holes.js';
import { signedArea } from '../src/geometry/polygons.js';

const square = (x0, z0, x1, z1) => [[x0, z0], [x1, z0], [x1, z1], [x0, z1]];
const MANUAL = square(8, 8, 9, 9);

// Two storeys of 3 m over a 10 × 10 m plan: each with a floor, the ground one with a ceiling that
// already has a hand-cut hole.
function building() {
  return {
    b: { id: 'b', type: 'building', children: ['l0', 'l1'] },
    l0: { id: 'l0', type: 'level', parentId: 'b', level: 0, height: 3, children: ['s0', 'c0'] },
    l1: { id: 'l1', type: 'level', parentId: 'b', level: 1, height: 3, children: ['s1', 'c1'] },
    s0: { id: 's0', type: 'slab', parentId: 'l0', polygon: square(0, 0, 10, 10), holes: [], holeMetadata: [] },
    c0: { id: 'c0', type: 'ceiling', parentId: 'l0', polygon: square(0, 0, 10, 10), holes: [MANUAL], holeMetadata: [{ source: 'manual' }] },
    s1: { id: 's1', type: 'slab', parentId: 'l1', polygon: square(0, 0, 10, 10), holes: [], holeMetadata: [] },
    c1: { id: 'c1', type: 'ceiling', parentId: 'l1', polygon: square(0, 0, 10, 10), holes: [], holeMetadata: [] },
  };
}

function opened(extra = {}) {
  const store = createSceneStore({ logger: { error() {} } });
  const nodes = { ...building(), ...extra };
  for (const n of Object.values(extra)) if (n.parentId && nodes[n.parentId]) nodes[n.parentId].children.push(n.id);
  store.getState().setScene(nodes, ['b']);
  store.history.clear();
  return { store, s: () => store.getState(), n: () => store.getState().nodes };
}

const lift = (position = [5, 0, 5], extra = {}) => ({ id: 'e', type: 'elevator', parentId: 'b', position, rotation: [0, 0, 0], ...extra });
const STAIR = 'stair_0000000000000001';
const stair = (extra = {}) => ({
  id: STAIR, type: 'stair', parentId: 'l0', position: [2, 0, 2], rotation: 0, stairType: 'straight', width: 1, slabOpeningMode: 'destination',
  children: [], ...extra,
});
// A plate's holes by source: "manual", "elevator:e", "stair:st" → the hole's bounding box.
function holesOf(plate) {
  return (plate.holes ?? []).map((h, i) => {
    const m = plate.holeMetadata?.[i] ?? { source: 'manual' };
    const xs = h.map((p) => p[0]);
    const zs = h.map((p) => p[1]);
    const key = m.source === 'manual' ? 'manual' : m.source === 'stair' ? `stair:${m.stairId === STAIR ? 'st' : m.stairId}` : `elevator:${m.elevatorId}`;
    return `${key} ${Math.min(...xs)},${Math.min(...zs)}..${Math.max(...xs)},${Math.max(...zs)}`;
  });
}

test('a lift core cuts the floors above its foot and the ceilings below its top; a stair its destination', () => {
  const cases = [
    ['a lift of the default 1.8 m serving both storeys', { e: lift() }, {
      s0: [], c0: ['manual 8,8..9,9', 'elevator:e 4.1,4.1..5.9,5.9'], s1: ['elevator:e 4.1,4.1..5.9,5.9'], c1: [],
    }],
    ['a lift at the plan\'s edge: the hole is what lies on the plate', { e: lift([9.5, 0, 5]) }, {
      s0: [], c0: ['manual 8,8..9,9', 'elevator:e 8.6,4.1..10,5.9'], s1: ['elevator:e 8.6,4.1..10,5.9'], c1: [],
    }],
    ['a lift beside the building cuts nothing', { e: lift([20, 0, 5]) }, { s0: [], c0: ['manual 8,8..9,9'], s1: [], c1: [] }],
    ['a lift turned a quarter swaps its width and depth', { e: lift([5, 0, 5], { width: 2, depth: 1.2, rotation: [0, Math.PI / 2, 0] }) }, {
      s0: [], c0: ['manual 8,8..9,9', 'elevator:e 4.4,4..5.6,6'], s1: ['elevator:e 4.4,4..5.6,6'], c1: [],
    }],
    ['a lift only one storey high stops under the upper floor', { e: lift([5, 0, 5], { height: 2.9 }) }, { s0: [], c0: ['manual 8,8..9,9'], s1: [], c1: [] }],
    ['a straight stair opens the floor it reaches and the ceiling it leaves', { [STAIR]: stair() }, {
      s0: [], c0: ['manual 8,8..9,9', 'stair:st 1.5,2..2.5,5'], s1: ['stair:st 1.5,2..2.5,5'], c1: [],
    }],
    ['a stair that opens nothing cuts nothing', { [STAIR]: stair({ slabOpeningMode: 'none' }) }, { s0: [], c0: ['manual 8,8..9,9'], s1: [], c1: [] }],
    ['the opening offset widens the opening', { [STAIR]: stair({ openingOffset: 0.2 }) }, {
      s0: [], c0: ['manual 8,8..9,9', 'stair:st 1.3,1.8..2.7,5.2'], s1: ['stair:st 1.3,1.8..2.7,5.2'], c1: [],
    }],
  ];
  for (const [name, extra, expected] of cases) {
    const { n } = opened(extra);
    for (const [id, holes] of Object.entries(expected)) assert.deepEqual(holesOf(n()[id]), holes, `${name}: ${id}`);
  }
});

test('moving, changing and deleting the source keep its holes in step, one undo step each, hand-cut holes untouched', () => {
  const { store, s, n } = opened({ e: lift(), [STAIR]: stair() });
  const cases = [
    ['the lift moves', () => s().updateNode('e', { position: [6, 0, 6] }), {
      c0: ['manual 8,8..9,9', 'elevator:e 5.1,5.1..6.9,6.9', 'stair:st 1.5,2..2.5,5'], s1: ['elevator:e 5.1,5.1..6.9,6.9', 'stair:st 1.5,2..2.5,5'],
    }],
    ['the stair turns a quarter', () => s().updateNode(STAIR, { rotation: Math.PI / 2 }), {
      c0: ['manual 8,8..9,9', 'elevator:e 5.1,5.1..6.9,6.9', 'stair:st 2,1.5..5,2.5'], s1: ['elevator:e 5.1,5.1..6.9,6.9', 'stair:st 2,1.5..5,2.5'],
    }],
    ['a hand-cut hole is added to the upper floor', () => s().updateNode('s1', { holes: [...n().s1.holes, square(0, 0, 1, 1)], holeMetadata: [...n().s1.holeMetadata, { source: 'manual' }] }), {
      s1: ['manual 0,0..1,1', 'elevator:e 5.1,5.1..6.9,6.9', 'stair:st 2,1.5..5,2.5'],
    }],
    ['the lift is deleted', () => s().deleteNode('e'), { c0: ['manual 8,8..9,9', 'stair:st 2,1.5..5,2.5'], s1: ['manual 0,0..1,1', 'stair:st 2,1.5..5,2.5'] }],
    ['the stair stops opening its destination', () => s().updateNode(STAIR, { slabOpeningMode: 'none' }), { c0: ['manual 8,8..9,9'], s1: ['manual 0,0..1,1'] }],
  ];
  const seen = [];
  for (const [name, act, expected] of cases) {
    const steps = store.history.steps();
    act();
    assert.equal(store.history.steps(), steps + 1, `${name}: one undo step`);
    for (const [id, holes] of Object.entries(expected)) assert.deepEqual(holesOf(n()[id]), holes, `${name}: ${id}`);
    seen.push(structuredClone({ c0: n().c0, s1: n().s1 }));
  }
  // Undo takes each change back with its holes.
  for (let i = cases.length - 2; i >= 0; i -= 1) {
    store.history.undo();
    assert.deepEqual({ c0: n().c0, s1: n().s1 }, seen[i], `undo back to: ${cases[i][0]}`);
  }
});

test('the holes are planned once: a scene in step asks for nothing, and an edit elsewhere changes no plate', () => {
  const { s, n } = opened({ e: lift(), [STAIR]: stair() });
  assert.deepEqual(managedHoleUpdates(n()), []);
  const before = n();
  s().updateNode('l1', { name: 'Upper' });
  for (const id of ['s0', 'c0', 's1', 'c1']) assert.equal(n()[id], before[id], `${id} is the same object`);
  // A hole claiming a lift that is gone is dropped; one without metadata counts as drawn by hand.
  const stale = { ...n().s0, holes: [square(1, 1, 2, 2), square(3, 3, 4, 4)], holeMetadata: [{ source: 'elevator', elevatorId: 'gone' }] };
  const [update] = managedHoleUpdates({ ...n(), s0: stale });
  assert.deepEqual(update, { id: 's0', data: { holes: [square(3, 3, 4, 4)], holeMetadata: [{ source: 'manual' }] } });
});

test('stair openings: straight flights turn with their segments, curved and spiral stairs sweep their band', () => {
  const seg = (id, extra) => ({ id, type: 'stair-segment', parentId: 'st', width: 1, length: 2, ...extra });
  const box = (ring) => {
    const xs = ring.map((p) => p[0]);
    const zs = ring.map((p) => p[1]);
    return [Math.min(...xs), Math.min(...zs), Math.max(...xs), Math.max(...zs)].map((v) => Math.round(v * 1000) / 1000 + 0);
  };
  const nodes = {
    a: seg('a', { segmentType: 'stair' }), b: seg('b', { segmentType: 'landing', length: 1, attachmentSide: 'front' }),
    c: seg('c', { attachmentSide: 'left' }),
  };
  const at = { position: [0, 0, 0], rotation: 0, slabOpeningMode: 'destination' };
  const cases = [
    ['one flight along its run', { ...at, children: ['a'] }, [-0.5, 0, 0.5, 2]],
    ['a flight and a landing', { ...at, children: ['a', 'b'] }, [-0.5, 0, 0.5, 3]],
    ['turning left off the landing', { ...at, children: ['a', 'b', 'c'] }, [-0.5, 0, 2.5, 3]],
    ['spiral: the whole disc', { ...at, stairType: 'spiral', innerRadius: 0.2, width: 0.8 }, [-1, -1, 1, 1]],
    ['curved: a quarter band', { ...at, stairType: 'curved', innerRadius: 1, width: 1, sweepAngle: Math.PI / 2 }, [0, 0, 2, 2]],
  ];
  for (const [name, s, expected] of cases) {
    const ring = stairOpening(nodes, { id: 'st', type: 'stair', ...s });
    assert.deepEqual(box(ring), expected, name);
  }
  assert.equal(stairOpening(nodes, { id: 'st', type: 'stair', ...at, slabOpeningMode: 'none' }), null);
});

test('an opening is clipped to the plate: inside kept, across the edge cut back, outside gone', () => {
  const plate = square(0, 0, 4, 4);
  const cases = [
    ['inside', square(1, 1, 2, 2), 1],
    ['across the edge', square(3, 1, 5, 2), 1],
    ['outside', square(5, 5, 6, 6), 0],
    ['a sliver under 1 cm²', square(3.9999, 1, 4.5, 1.1), 0],
  ];
  for (const [name, ring, area] of cases) {
    const parts = clipToPlate(plate, ring);
    assert.ok(Math.abs(parts.reduce((s, r) => s + Math.abs(signedArea(r)), 0) - area) < 1e-6, name);
  }
});
