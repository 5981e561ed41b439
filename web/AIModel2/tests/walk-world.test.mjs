// The walk mode's world around the building: ground plates and terrain, where storeys stand,
// elevators and their buttons, the floors cut around their shafts, and the level and zone the
// walker is in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { buildCollisionWorld, groundBelow, worldFromGeometries } from '../src/walk/collision-world.js';
import {
  GROUND_PLATE_THICKNESS, levelGroundPlates, plateGeometry, sitePlate, terrainColliderGeometry, terrainStride,
} from '../src/walk/world-ground.js';
import { createCapsuleController } from '../src/walk/capsule-controller.js';
import { EYE_HEIGHT } from '../src/walk/walk-pose.js';
import { EXPLODED_GAP, levelElevations, levelLayout } from '../src/geometry/level-layout.js';
import {
  cabBoxes, createElevatorRun, elevatorButtons, elevatorColliderGeometry, elevatorFrame, elevatorStops, insideCab, ELEVATOR_DOOR_SECONDS, ELEVATOR_HOLD_SECONDS,
} from '../src/walk/elevators.js';
import { placeText, walkPlace } from '../src/walk/walk-place.js';
import { openingToggleTarget, otherWayToggleTarget, doorLeafShape } from '../src/app/scene/scene-meshes.js';
import { mergedPlates } from '../src/app/scene/merged-scene.js';
import { mergedParts } from '../src/app/scene/merged-parts.js';
import { createSceneStore } from '../src/scene/store.js';
import { signedArea } from '../src/geometry/polygons.js';

const near = (a, b, eps = 1e-6) => Math.abs(a - b) <= eps;

test('a storey at ground height without slabs gets a plate 4 m larger than its content, at least 30 m', () => {
  const cases = [
    ['small room: the minimum', { base: 0, hasSlabs: false, extent: { minX: -4, maxX: 4, minZ: -3, maxZ: 3 } }, { centre: [0, 0], size: [30, 30] }],
    ['long building: 4 m more', { base: 0, hasSlabs: false, extent: { minX: 10, maxX: 50, minZ: 0, maxZ: 8 } }, { centre: [30, 4], size: [44, 30] }],
    ['an empty storey', { base: 0, hasSlabs: false, extent: null }, { centre: [0, 0], size: [30, 30] }],
    ['with slabs: none', { base: 0, hasSlabs: true, extent: { minX: 0, maxX: 1, minZ: 0, maxZ: 1 } }, null],
    ['upstairs: none', { base: 3, hasSlabs: false, extent: { minX: 0, maxX: 1, minZ: 0, maxZ: 1 } }, null],
  ];
  for (const [name, level, expected] of cases) {
    const [plate] = levelGroundPlates([level]);
    if (!expected) {
      assert.equal(plate, undefined, name);
      continue;
    }
    assert.deepEqual([plate.centre[0], plate.centre[2]], expected.centre, name);
    assert.deepEqual([plate.size[0], plate.size[2]], expected.size, name);
    assert.ok(near(plate.centre[1] + plate.size[1] / 2, 0) && plate.size[1] === GROUND_PLATE_THICKNESS, `${name}: top at the storey's base`);
  }
});

test('a site without terrain is a plate of at least 2,000 m; the walker stands on it far from the house', () => {
  const plain = sitePlate({ polygon: { type: 'polygon', points: [[-15, -15], [15, -15], [15, 15], [-15, 15]] } });
  assert.deepEqual(plain.size, [2000, GROUND_PLATE_THICKNESS, 2000]);
  const huge = sitePlate({ polygon: { type: 'polygon', points: [[0, 0], [3000, 0], [3000, 10], [0, 10]] } });
  assert.deepEqual([huge.size[0], huge.size[2], huge.centre[0]], [3000, 2000, 1500]);
  const world = worldFromGeometries([plateGeometry([plain])]);
  assert.ok(near(groundBelow(world, 900, -900, 10).y, 0));
});

// A field rising 0.1 m per column, as the editor decodes it.
function slopedField(cols, rows) {
  const heights = new Int16Array(cols * rows);
  for (let r = 0; r < rows; r += 1) for (let c = 0; c < cols; c += 1) heights[r * cols + c] = c * 10;
  return { origin: [-10, -10], spacing: 0.5, cols, rows, step: 0.01, heights };
}

test('terrain collides as its mesh, sampled to at most 66,000 cells, with 1,000 m skirts at the edge heights', () => {
  for (const [cols, rows, stride] of [[257, 257, 1], [300, 300, 2], [1000, 10, 1], [1000, 100, 2]]) {
    assert.equal(terrainStride(cols, rows), stride, `${cols} × ${rows}`);
  }
  const field = slopedField(300, 300);
  const { geometry, cells } = terrainColliderGeometry(field);
  assert.ok(cells <= 66000, `${cells} cells`);
  const world = worldFromGeometries([geometry]);
  const cases = [
    ['on the field', [-10 + 4 * 0.5, 0, 0], 0.4],
    ['at the last column', [-10 + 299 * 0.5, 0, 0], 29.9],
    ['900 m beyond the far edge', [-10 + 299 * 0.5 + 900, 0, 5], 29.9],
    ['900 m before the first column', [-910, 0, 5], 0],
    ['beyond a corner', [-500, 0, -500], 0],
  ];
  for (const [name, [x, , z], y] of cases) {
    const hit = groundBelow(world, x, z, 100);
    assert.ok(hit && near(hit.y, y, 1e-3), `${name}: ${hit?.y}`);
  }
});

test('the walker steps out of the storey onto its plate instead of falling', () => {
  const root = new THREE.Group();
  const room = new THREE.Mesh(new THREE.BoxGeometry(0.2, 3, 0.2), new THREE.MeshBasicMaterial());
  room.position.set(0, 1.5, 0);
  room.userData.solid = true;
  root.add(room);
  const plates = plateGeometry(levelGroundPlates([{ base: 0, hasSlabs: false, extent: { minX: -1, maxX: 1, minZ: -1, maxZ: 1 } }]));
  const world = buildCollisionWorld(root, [plates]);
  const body = createCapsuleController(world, { eye: [2, EYE_HEIGHT, 0], heading: -Math.PI / 2 });
  for (let i = 0; i < 60 * 5; i += 1) body.step(1 / 60, { forward: 1 });
  assert.ok(body.position.x > 10, `walked to ${body.position.x}`);
  assert.ok(body.grounded && near(body.eye.y, EYE_HEIGHT, 0.05), `still standing at ${body.eye.y}`);
});

test('meshes named "cutout" or "collision-mesh", and hidden ones, are not in the world', () => {
  const root = new THREE.Group();
  const box = (name, visible = true) => {
    const m = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshBasicMaterial());
    m.name = name;
    m.visible = visible;
    m.userData.solid = true;
    root.add(m);
  };
  box('cutout');
  box('collision-mesh');
  box('hidden', false);
  assert.equal(buildCollisionWorld(root), null);
});

// A building of three storeys; the second sets its own base.
function building() {
  const nodes = {
    b: { id: 'b', type: 'building', children: ['l0', 'l1', 'l2', 'lm1'] },
    l0: { id: 'l0', type: 'level', parentId: 'b', level: 0, baseElevation: 0, height: 3, children: ['z0', 'w0', 'w0b'] },
    l1: { id: 'l1', type: 'level', parentId: 'b', level: 1, baseElevation: 0, children: ['w1', 'w1b'] },
    l2: { id: 'l2', type: 'level', parentId: 'b', level: 2, baseElevation: 7, height: 2.5, children: [] },
    lm1: { id: 'lm1', type: 'level', parentId: 'b', level: -1, baseElevation: 0, height: 2.4, children: [] },
    w0: { id: 'w0', type: 'wall', parentId: 'l0', start: [0, 0], end: [6, 0], height: 3 },
    w0b: { id: 'w0b', type: 'wall', parentId: 'l0', start: [6, 0], end: [6, 4], height: 3 },
    w1b: { id: 'w1b', type: 'wall', parentId: 'l1', start: [6, 0], end: [6, 4], height: 3.5 },
    w1: { id: 'w1', type: 'wall', parentId: 'l1', start: [0, 0], end: [6, 0], height: 3.5 },
    z0: { id: 'z0', type: 'zone', parentId: 'l0', name: 'Hall', polygon: [[0, 0], [3, 0], [3, 4], [0, 4]] },
  };
  return nodes;
}

test('storeys stand at their bases in each level mode', () => {
  const nodes = building();
  const e = levelElevations(nodes);
  assert.deepEqual(['lm1', 'l0', 'l1', 'l2'].map((id) => [e.get(id).base, e.get(id).height]), [[-2.4, 2.4], [0, 3], [3, 3.5], [7, 2.5]]);
  const ys = (options) => {
    const layout = levelLayout(nodes, options);
    return ['lm1', 'l0', 'l1', 'l2'].map((id) => (layout.get(id).visible ? layout.get(id).y : null));
  };
  const cases = [
    ['stacked', { mode: 'stacked' }, [-2.4, 0, 3, 7]],
    ['exploded', { mode: 'exploded' }, [-2.4, EXPLODED_GAP, 3 + 2 * EXPLODED_GAP, 7 + 3 * EXPLODED_GAP]],
    ['solo, the chosen level', { mode: 'solo', levelId: 'l1' }, [null, null, 3, null]],
    ['solo without a chosen level: the ground storey', { mode: 'solo', levelId: 'nope' }, [null, 0, null, null]],
    ['manual offsets, the others true', { mode: 'manual', manual: { l2: 12 } }, [-2.4, 0, 3, 12]],
  ];
  for (const [name, options, expected] of cases) assert.deepEqual(ys(options), expected, name);
});

test('the overlay names the level around the eye and the zone around the point', () => {
  const nodes = building();
  const e = levelElevations(nodes);
  const cases = [
    ['in the hall', [1, 1.6, 1], 'Level 0 · Hall'],
    ['on level 0 outside the zone but within its walls', [5, 1.6, 1], 'Level 0'],
    ['upstairs', [5, 3 + 1.6, 1], 'Level 1'],
    ['outside every outline', [50, 1.6, 50], null],
    ['far above every storey', [1, 30, 1], null],
  ];
  for (const [name, eye, expected] of cases) assert.equal(placeText(walkPlace(nodes, e, eye)), expected, name);
  nodes.l1.name = 'First floor';
  assert.equal(placeText(walkPlace(nodes, e, [5, 4.6, 1])), 'First floor');
});

test('E opens and closes either way; T opens the other way where there is one', () => {
  const hinged = { type: 'door', doorType: 'hinged' };
  const sliding = { type: 'door', doorType: 'sliding' };
  const pocket = { type: 'door', doorType: 'pocket' };
  const casement = { type: 'window', windowType: 'casement' };
  const hung = { type: 'window', windowType: 'double-hung' };
  const opening = { type: 'door', doorType: 'hinged', openingKind: 'opening' };
  const q = Math.PI / 2;
  const cases = [
    [hinged, 0, q, -q], [hinged, q, 0, -q], [hinged, -q, 0, 0], [hinged, -0.2, q, -q],
    [sliding, 0, 1, -1], [sliding, -1, 0, 0], [pocket, 0, 1, null], [pocket, 0.7, 0, null],
    [casement, 0, 1, -1], [casement, -0.6, 0, 0], [hung, 0, 1, null], [opening, 0, q, null],
  ];
  for (const [node, shown, e, t] of cases) {
    const name = `${node.doorType ?? node.windowType}${node.openingKind ? ' opening' : ''} at ${shown}`;
    assert.equal(openingToggleTarget(node, shown), e, `E: ${name}`);
    assert.equal(otherWayToggleTarget(node, shown), t, `T: ${name}`);
  }
});

test('door leaves block the walker until an operated one is mostly open; a garage door only where still closed', () => {
  const opening = { u0: 0, u1: 2.4, v0: 0, v1: 2.1 };
  const cases = [
    [{ doorType: 'hinged' }, Math.PI / 2, { solid: true, height: 2.1 }],
    [{ doorType: 'sliding' }, 0.84, { solid: true, height: 2.1 }],
    [{ doorType: 'sliding' }, -0.9, { solid: false, height: 2.1 }],
    [{ doorType: 'garage-rollup' }, 0.5, { solid: true, height: 1.05 }],
    [{ doorType: 'garage-sectional' }, 0.95, { solid: false, height: 0.105 }],
  ];
  for (const [door, shown, expected] of cases) {
    const shape = doorLeafShape(door, opening, shown);
    assert.equal(shape.solid, expected.solid, `${door.doorType} at ${shown}`);
    assert.ok(near(shape.size[1], expected.height), `${door.doorType} at ${shown}: ${shape.size[1]}`);
  }
});

// An elevator serving the three storeys above ground of the building.
function liftScene() {
  const nodes = building();
  nodes.e = { id: 'e', type: 'elevator', parentId: 'b', position: [10, 0, 0], rotation: [0, 0, 0] };
  return nodes;
}

test('an elevator stops at its building\'s storeys above its foot and rises to the top one', () => {
  const nodes = liftScene();
  const { stops, height } = elevatorStops(nodes, nodes.e, levelElevations(nodes));
  assert.deepEqual(stops.map((s) => [s.levelId, s.y]), [['l0', 0], ['l1', 3], ['l2', 7]]);
  assert.equal(height, 9.5);
  const buttons = elevatorButtons(nodes.e, stops);
  assert.deepEqual(buttons.map((b) => `${b.frame}:${b.kind}:${b.stop}`), ['shaft:call:0', 'shaft:call:1', 'shaft:call:2', 'cab:door:null', 'cab:cab:0', 'cab:cab:1', 'cab:cab:2']);
});

const runFor = (run, seconds, dt = 0.05) => {
  let last = run.state;
  for (let t = 0; t < seconds - 1e-9; t += dt) last = run.step(dt);
  return last;
};

test('a call at the cab\'s stop opens its door; a call elsewhere closes it, travels and opens there', () => {
  const stops = [{ y: 0 }, { y: 3 }, { y: 7 }];
  const run = createElevatorRun(stops, { speed: 1.5 });
  run.press({ kind: 'call', stop: 0 });
  assert.equal(runFor(run, ELEVATOR_DOOR_SECONDS + 0.05).door, 1);
  run.press({ kind: 'cab', stop: 2 });
  // Held open, then closed, then on the way.
  assert.equal(runFor(run, ELEVATOR_HOLD_SECONDS - 0.5).door, 1);
  let state = runFor(run, 0.5 + ELEVATOR_DOOR_SECONDS + 0.1);
  assert.equal(state.door, 0);
  state = runFor(run, 2);
  assert.equal(state.at, null);
  assert.ok(state.cabY > 2 && state.cabY < 4, `moving at ${state.cabY}`);
  state = runFor(run, 7 / 1.5 - 2 + ELEVATOR_DOOR_SECONDS + 0.2);
  assert.deepEqual([state.at, state.cabY, state.door], [2, 7, 1]);
  // The door button keeps it open; a button that names no stop does nothing.
  run.press({ kind: 'door' });
  run.press({ kind: 'cab', stop: 9 });
  assert.equal(runFor(run, ELEVATOR_HOLD_SECONDS - 0.2).door, 1);
  // A call back down while closing: first it finishes, then it goes.
  run.press({ kind: 'call', stop: 0 });
  state = runFor(run, 0.2 + ELEVATOR_DOOR_SECONDS + 7 / 1.5 + ELEVATOR_DOOR_SECONDS + 0.5);
  assert.deepEqual([state.at, state.cabY, state.door], [0, 0, 1]);
});

test('the cab carries the walker up, its doors and the landing doors block the way while closed', () => {
  const nodes = liftScene();
  const elevations = levelElevations(nodes);
  const { stops, height } = elevatorStops(nodes, nodes.e, elevations);
  const elevator = nodes.e;
  const floor = plateGeometry([
    ...levelGroundPlates([{ base: 0, hasSlabs: false, extent: null }]),
    { centre: [10, 3 - GROUND_PLATE_THICKNESS / 2, 4.5], size: [10, GROUND_PLATE_THICKNESS, 7] },
  ]);
  const world = worldFromGeometries([floor]);
  const run = createElevatorRun(stops);
  const inverse = elevatorFrame(elevator).invert();
  const movers = () => worldFromGeometries([elevatorColliderGeometry([{ elevator, stops, height, run: run.state }])]);
  // Standing in the cab.
  const body = createCapsuleController(world, { eye: [10, 0.08 + EYE_HEIGHT, 0], heading: 0 });
  body.movers = movers();
  let lag = 0;
  const advance = (seconds, input = {}) => {
    for (let t = 0; t < seconds; t += 1 / 60) {
      const before = run.state;
      const next = run.step(1 / 60);
      if (next.moved && insideCab(elevator, inverse, before.cabY, body.position.toArray())) body.carry(0, next.moved, 0);
      body.movers = movers();
      body.step(1 / 60, input);
      if (next.moved) lag = Math.max(lag, Math.abs(body.eye.y - (next.cabY + 0.08 + EYE_HEIGHT)));
    }
  };
  advance(1);
  assert.ok(body.grounded && insideCab(elevator, inverse, 0, body.position.toArray()));
  // Walking towards the closed doors (+z) stops at them.
  advance(2, { forward: -1 });
  assert.ok(body.position.z < 0.5, `held by the doors at z ${body.position.z}`);
  run.press({ kind: 'cab', stop: 1 });
  advance(3 / 1.5 + 1.5);
  assert.ok(near(body.eye.y, 3 + 0.08 + EYE_HEIGHT, 0.06), `carried up to ${body.eye.y}`);
  // Carried, not dragged behind by the float spring.
  assert.ok(lag < 0.02, `lagged ${lag} m behind the cab`);
  // Doors open at level 1: the walker can step out.
  advance(ELEVATOR_DOOR_SECONDS);
  advance(2, { forward: -1 });
  assert.ok(body.position.z > 1.2, `out of the cab at z ${body.position.z}`);
  assert.ok(cabBoxes(elevator, 1).some((b) => b.part === 'cab-door'));
});

// Both storeys floored right across the lift core: the floors are cut around the shaft.
function flooredLiftScene() {
  const nodes = liftScene();
  const store = createSceneStore({ logger: { error() {} } });
  const floor = (id, levelId) => {
    nodes[id] = { id, type: 'slab', parentId: levelId, polygon: [[-2, -4], [14, -4], [14, 6], [-2, 6]], holes: [], holeMetadata: [], elevation: 0.05 };
    nodes[levelId].children.push(id);
  };
  floor('s0', 'l0');
  floor('s1', 'l1');
  floor('s2', 'l2');
  store.getState().setScene(nodes, ['b']);
  return store.getState().nodes;
}

// The floors as the view draws them: each storey's plates at its base.
function floorWorld(nodes) {
  const elevations = levelElevations(nodes);
  const plates = [...elevations].map(([id, e]) => {
    const g = mergedPlates(Object.values(nodes).filter((n) => n.type === 'slab' && n.parentId === id), 'slab', { colour: '#ffffff', heightOf: () => 0 })?.geometry;
    g?.translate(0, e.base, 0);
    return g;
  });
  return worldFromGeometries(plates);
}

test('the cab\'s shaft column is free of slab triangles; the floors around it are whole', () => {
  const nodes = flooredLiftScene();
  const world = floorWorld(nodes);
  // The shaft of the default lift core, 1.8 m each way.
  const w = 1.8;
  const d = 1.8;
  const hitsAt = (x, z) => world.bvh.raycast(new THREE.Ray(new THREE.Vector3(x, 20, z), new THREE.Vector3(0, -1, 0)), THREE.DoubleSide).map((h) => Math.round(h.point.y * 100) / 100);
  // A grid over the shaft, up to a millimetre from its walls: only the foot's floor below.
  for (let i = 0; i <= 6; i += 1) {
    for (let k = 0; k <= 6; k += 1) {
      const x = 10 - w / 2 + 0.001 + (i / 6) * (w - 0.002);
      const z = -d / 2 + 0.001 + (k / 6) * (d - 0.002);
      assert.deepEqual([...new Set(hitsAt(x, z))].sort((a, b) => a - b), [0, 0.05], `shaft at ${x.toFixed(3)}, ${z.toFixed(3)}`);
    }
  }
  // Beside the shaft every storey's floor is there.
  assert.deepEqual([...new Set(hitsAt(10, 1.5))].sort((a, b) => a - b), [0, 0.05, 3, 3.05, 7, 7.05]);
  // The floor's area is its outline less the shaft on each upper storey.
  const upper = nodes.s1;
  assert.deepEqual(upper.holeMetadata, [{ source: 'elevator', elevatorId: 'e' }]);
  assert.ok(near(Math.abs(signedArea(upper.polygon)) - Math.abs(signedArea(upper.holes[0])), 160 - w * d, 1e-6));
});

test('the walker climbs a straight stair to the upper floor; without the stair it stays below', () => {
  // A 12-step flight up +z from the ground to a floor 2.5 m up that starts where the flight ends.
  const levelId = 'level_0000000000000001';
  const upperId = 'level_0000000000000002';
  const nodes = {
    [levelId]: { id: levelId, type: 'level', level: 0, height: 2.5, children: ['stair_0000000000000001'] },
    [upperId]: { id: upperId, type: 'level', level: 1, height: 2.5, children: ['slab_0000000000000002'] },
    stair_0000000000000001: { id: 'stair_0000000000000001', type: 'stair', parentId: levelId, position: [0, 0, 0], rotation: 0, railingMode: 'both', children: ['sseg_0000000000000001'] },
    sseg_0000000000000001: { id: 'sseg_0000000000000001', type: 'stair-segment', parentId: 'stair_0000000000000001', segmentType: 'stair', width: 1.2, length: 3.6, height: 2.5, stepCount: 12, fillToFloor: true, thickness: 0.25 },
    slab_0000000000000002: { id: 'slab_0000000000000002', type: 'slab', parentId: upperId, polygon: [[-3, 3.6], [3, 3.6], [3, 10], [-3, 10]], elevation: 0 },
  };
  const world = (withStair) => {
    const root = new THREE.Group();
    const ground = new THREE.Group();
    const parts = withStair ? mergedParts([nodes.stair_0000000000000001], nodes, () => '#ffffff') : null;
    if (parts) ground.add(Object.assign(new THREE.Mesh(parts.geometry), { userData: { solid: true } }));
    const upper = new THREE.Group();
    upper.position.y = 2.5;
    const floor = mergedPlates([nodes.slab_0000000000000002], 'slab', { colour: '#ffffff' });
    upper.add(Object.assign(new THREE.Mesh(floor.geometry), { userData: { solid: true } }));
    root.add(ground, upper);
    const plates = plateGeometry(levelGroundPlates([{ base: 0, hasSlabs: false, extent: { minX: -3, maxX: 3, minZ: -2, maxZ: 10 } }]));
    return buildCollisionWorld(root, [plates]);
  };
  for (const [name, withStair, eyeAbove] of [['with the stair', true, 2.5], ['without it', false, 0]]) {
    // Facing +z; the clock is the test's: fixed 1/60 s frames.
    const body = createCapsuleController(world(withStair), { eye: [0, EYE_HEIGHT, -1.5], heading: Math.PI });
    let highest = -Infinity;
    for (let i = 0; i < 60 * 6 && body.position.z < 6; i += 1) {
      body.step(1 / 60, { forward: 1 });
      highest = Math.max(highest, body.eye.y);
    }
    assert.ok(near(body.eye.y, eyeAbove + EYE_HEIGHT, 0.08), `${name}: eye at ${body.eye.y.toFixed(3)}`);
    assert.ok(highest < eyeAbove + EYE_HEIGHT + 0.3, `${name}: no bounce past the floor (${highest.toFixed(3)})`);
    if (withStair) assert.ok(body.position.z > 4.5 && body.grounded, `${name}: on the upper floor at z ${body.position.z.toFixed(2)}`);
    else assert.ok(body.position.z > 5, `${name}: walks on under the upper floor`);
  }
});
