// Roof items: a pointer ray finds the roof segment and the point on its faces, each kind goes
// where a click puts it (on the slope, along the nearest eave, at an eave corner, along the
// ridge), places off a roof are refused, and every kind is a closed, bounded solid where it
// was placed on a turned, tilted segment, rebuilt when its segment changes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  accessoryFromHit, ACCESSORY_MESSAGES, buildRoofAccessorySolid, hitRoofSegment, ridgeLine, ROOF_ACCESSORY_TYPES,
  roofAccessoryLocalSolid, roofSurfaceAt, roofTopTriangles,
} from '../src/geometry/roof-accessories.js';
import { partSolid, PART_TYPES } from '../src/geometry/part-solids.js';
import { partInputs, sameInputs } from '../src/app/scene/merged-parts.js';
import { placeRoofAccessory } from '../src/tools/roof-feature-tool.js';
import { createSceneStore } from '../src/scene/store.js';
import { createRoofOnLevel } from '../src/tools/build-tools.js';
import { fixedId, solidBounds } from './scene-fixtures.mjs';
import { BUILT_IN_PAINT_CAPABILITIES } from '../src/app/surfaces/paint-capability.js';
import { partColour } from '../src/app/surfaces/part-colours.js';
import { surfaceGeometry } from '../src/app/surfaces/paint-preview.js';

const near = (x, y, tol = 1e-6) => Math.abs(x - y) <= tol;
const TAN = (deg) => Math.tan((deg * Math.PI) / 180);

// A gable roof 8 × 6 m (body ±4.3 × ±3.3 over a 0.3 m overhang, deck top at 0.6) on 3 m walls,
// the roof and the segment each moved and turned.
function scene({ roofType = 'gable', pitch = 40, width = 8, depth = 6, turned = true } = {}) {
  const segment = {
    id: 'rseg_1', type: 'roof-segment', parentId: 'roof_1', roofType, pitch, width, depth, wallHeight: 0.5, deckThickness: 0.1,
    overhang: 0.3, position: turned ? [1, 0, 0.5] : [0, 0, 0], rotation: turned ? 0.3 : 0, children: [],
  };
  const roof = { id: 'roof_1', type: 'roof', parentId: 'level_1', position: turned ? [5, 3, -2] : [0, 3, 0], rotation: turned ? 0.4 : 0, children: ['rseg_1'] };
  return { nodes: { roof_1: roof, rseg_1: segment }, roof, segment };
}

// Segment frame → level frame, as the roof solid turns its points.
const turn = ([x, y, z], a) => [x * Math.cos(a) + z * Math.sin(a), y, -x * Math.sin(a) + z * Math.cos(a)];
const toLevel = ({ roof, segment }, p) => turn(turn(p, segment.rotation).map((v, k) => v + segment.position[k]), roof.rotation).map((v, k) => v + roof.position[k]);

test('a ray finds the roof segment and the point on its faces, through every turn and the level height', () => {
  const s = scene();
  const local = [-2, 0, 1];
  const expectedY = 0.6 + TAN(40) * 2.3;
  const target = toLevel(s, [local[0], expectedY, local[2]]);
  const cases = [
    { name: 'straight down', origin: [target[0], 30, target[2]], dir: [0, -1, 0] },
    { name: 'slanting, level drawn 2 m up', origin: [target[0] - 6, target[1] + 2 + 9, target[2] + 3], dir: [6, -9, -3], levelY: 2 },
  ];
  for (const c of cases) {
    const hit = hitRoofSegment(s.nodes, { origin: c.origin, direction: c.dir }, { levelY: () => c.levelY ?? 0 });
    assert.equal(hit?.segment.id, 'rseg_1', c.name);
    assert.ok(near(hit.point[0], local[0], 1e-6) && near(hit.point[2], local[2], 1e-6) && near(hit.point[1], expectedY, 1e-6), `${c.name}: ${hit.point}`);
    assert.ok(hit.normal[0] < 0 && hit.normal[1] > 0, `${c.name}: the left slope faces out and up`);
  }
  const misses = [
    { name: 'beside the roof', origin: [40, 30, 40], dir: [0, -1, 0] },
    { name: 'pointing away', origin: [target[0], 30, target[2]], dir: [0, 1, 0] },
    { name: 'its level hidden', origin: [target[0], 30, target[2]], dir: [0, -1, 0], levelY: null },
  ];
  for (const c of misses) assert.equal(hitRoofSegment(s.nodes, { origin: c.origin, direction: c.dir }, { levelY: () => c.levelY }), null, c.name);
  // Of two segments under the ray, the upper one.
  const two = scene({ turned: false });
  two.nodes.rseg_2 = { ...two.segment, id: 'rseg_2', position: [0, 2, 0] };
  two.nodes.roof_1.children = ['rseg_1', 'rseg_2'];
  assert.equal(hitRoofSegment(two.nodes, { origin: [0.5, 50, 0], direction: [0, -1, 0] }).segment.id, 'rseg_2');
});

test('each kind goes where the click puts it, and places off a roof are refused', () => {
  const at = (over, point) => {
    const s = scene({ turned: false, ...over });
    return accessoryFromHit(over.type, { segment: s.segment, point });
  };
  const slopeY = 0.6 + TAN(40) * 2.3;
  const cases = [
    // On the left slope the downhill direction is −x: the item turns +z onto it.
    { type: 'skylight', point: [-2, slopeY, 1], fields: { position: [-2, slopeY, 1], rotation: -Math.PI / 2 } },
    { type: 'solar-panel', point: [2, slopeY, -1], fields: { position: [2, slopeY, -1], rotation: Math.PI / 2 } },
    { type: 'gutter', point: [-3.9, 0.9, 2.9], fields: { edge: 'left', position: [-4.3, 0.6, 0], profile: 'half-round' } },
    { type: 'gutter', point: [3, 1.6, -0.4], fields: { edge: 'right', position: [4.3, 0.6, 0] } },
    // A hip's eaves go all round: near the front, the front one.
    { type: 'gutter', roofType: 'hip', point: [0.5, 2, 3], fields: { edge: 'front', position: [0, 0.6, 3.3] } },
    { type: 'downspout', point: [-3, 1.7, -2.5], fields: { edge: 'left', end: -1, position: [-4.3, 0.6, -3.3] } },
    { type: 'downspout', point: [3.5, 1.2, 2.9], fields: { edge: 'right', end: 1, position: [4.3, 0.6, 3.3] } },
    { type: 'ridge-vent', point: [1, 3, 2], fields: { position: [0, 0.6 + TAN(40) * 4.3, 0] } },
    // A hip over 8 × 6 m: the ridge runs along x over its middle 2 m.
    { type: 'ridge-vent', roofType: 'hip', point: [1, 3, 2], fields: { position: [0, 0.6 + TAN(40) * 3.3, 0] } },
    { type: 'ridge-vent', roofType: 'shed', point: [0, 1, 0], error: ACCESSORY_MESSAGES.noRidge },
    { type: 'ridge-vent', roofType: 'hip', width: 6, point: [0, 1, 0], error: ACCESSORY_MESSAGES.noRidge },
    { type: 'dormer', roofType: 'flat', point: [0, 0.6, 0], error: ACCESSORY_MESSAGES.tooFlat },
    { type: 'chimney', point: [9, 0, 0], error: ACCESSORY_MESSAGES.offRoof },
    { type: 'chimney', point: null, error: ACCESSORY_MESSAGES.offRoof },
  ];
  for (const c of cases) {
    const name = `${c.type} ${c.roofType ?? 'gable'} at ${c.point}`;
    const placed = at({ type: c.type, roofType: c.roofType, width: c.width }, c.point);
    if (c.error) { assert.deepEqual(placed, { error: c.error }, name); continue; }
    assert.equal(placed.parentId, 'rseg_1', name);
    for (const [k, v] of Object.entries(c.fields)) {
      if (Array.isArray(v)) assert.ok(v.every((x, i) => near(placed.fields[k][i], x, 1e-3)), `${name}: ${k} ${placed.fields[k]}`);
      else if (typeof v === 'number') assert.ok(near(placed.fields[k], v, 1e-3), `${name}: ${k} ${placed.fields[k]}`);
      else assert.equal(placed.fields[k], v, `${name}: ${k}`);
    }
  }
  assert.deepEqual(accessoryFromHit('skylight', null), { error: ACCESSORY_MESSAGES.offRoof });
});

// Closed and wound outward: every edge as often one way as the other, and a positive volume.
function closedVolume({ positions }) {
  const key = (i) => [positions[i], positions[i + 1], positions[i + 2]].map((x) => x.toFixed(4)).join(',');
  const edges = new Map();
  let volume = 0;
  for (let t = 0; t < positions.length; t += 9) {
    const k = [key(t), key(t + 3), key(t + 6)];
    for (let e = 0; e < 3; e += 1) {
      const f = `${k[e]}>${k[(e + 1) % 3]}`;
      const r = `${k[(e + 1) % 3]}>${k[e]}`;
      edges.set(f, (edges.get(f) ?? 0) + 1);
      edges.set(r, (edges.get(r) ?? 0) - 1);
    }
    const [a, b, c] = [0, 3, 6].map((o) => [positions[t + o], positions[t + o + 1], positions[t + o + 2]]);
    volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0])) / 6;
  }
  return { open: [...edges.values()].filter((n) => n !== 0).length, volume };
}

test('every kind is a closed, bounded solid where it was placed on a turned, tilted segment', () => {
  const s = scene({ pitch: 35 });
  const tris = roofTopTriangles(s.segment);
  const slope = [-2, 0, 1];
  slope[1] = roofSurfaceAt(tris, slope[0], slope[2]).y;
  const click = { segment: s.segment, point: slope };
  for (const type of ROOF_ACCESSORY_TYPES) {
    const placed = accessoryFromHit(type, click);
    assert.ok(!placed.error, `${type}: ${placed.error}`);
    const node = { id: `${type}_1`, type, parentId: 'rseg_1', ...placed.fields };
    const solid = buildRoofAccessorySolid(node, s.nodes);
    assert.ok(solid.roles.length > 0 && solid.roles.length <= 400, `${type}: ${solid.roles.length} triangles`);
    assert.equal(solid.positions.length, solid.roles.length * 9);
    const { open, volume } = closedVolume(solid);
    assert.equal(open, 0, `${type}: closed`);
    assert.ok(volume > 1e-5, `${type}: wound outward (${volume})`);
    // In the segment's frame, where it belongs.
    const local = solidBounds(roofAccessoryLocalSolid(node, s.segment, { floorY: -3 }));
    const mid = [0, 1, 2].map((k) => (local.min[k] + local.max[k]) / 2);
    const ridge = ridgeLine(s.segment);
    if (type === 'gutter') {
      assert.ok(local.max[0] < -4.3 + 0.01 && local.min[0] > -4.3 - 0.2, `${type}: outside the left fascia`);
      assert.ok(near(local.min[2], -3.3, 1e-3) && near(local.max[2], 3.3, 1e-3), `${type}: the eave's length`);
      assert.ok(local.max[1] <= 0.6 && local.min[1] > 0.3, `${type}: just under the eave`);
    } else if (type === 'downspout') {
      assert.ok(near(local.min[1], -3, 0.05) && local.max[1] < 0.6, `${type}: from the gutter down to the floor (${local.min[1]}, ${local.max[1]})`);
      assert.ok(local.min[0] < -4.3 && mid[2] > 2.5, `${type}: at the left eave's front corner`);
    } else if (type === 'ridge-vent') {
      assert.ok(near(mid[0], 0, 1e-6) && local.min[1] < ridge.from[1] && local.max[1] > ridge.from[1], `${type}: over the ridge`);
      assert.ok(local.max[2] - local.min[2] > 6, `${type}: along the ridge`);
    } else {
      assert.ok(Math.hypot(mid[0] - slope[0], mid[2] - slope[2]) < 1.6, `${type}: over the point clicked (${mid})`);
      assert.ok(local.min[1] < slope[1] && local.max[1] > slope[1], `${type}: meets the roof face (${local.min[1]}..${local.max[1]})`);
    }
    // The level-frame solid is the local one turned and moved with its segment and roof.
    const lv = solidBounds(solid);
    assert.ok(near(lv.min[1], local.min[1] + 3, 1e-4), `${type}: lifted with its roof`);
    const localFirst = roofAccessoryLocalSolid(node, s.segment, { floorY: -3 }).positions.subarray(0, 3);
    const moved = toLevel(s, [...localFirst]);
    assert.ok(moved.every((v, k) => near(v, solid.positions[k], 1e-4)), `${type}: turned with its segment and roof`);
    // The generic dispatch and the storey's part list both take it.
    assert.ok(PART_TYPES.includes(type));
    assert.equal(partSolid(node, s.nodes).roles.length, solid.roles.length);
  }
  // A box-profile gutter is closed too.
  const boxGutter = { id: 'gutter_2', type: 'gutter', parentId: 'rseg_1', edge: 'right', profile: 'box' };
  assert.equal(closedVolume(buildRoofAccessorySolid(boxGutter, s.nodes)).open, 0);
  assert.ok(closedVolume(buildRoofAccessorySolid(boxGutter, s.nodes)).volume > 0);
  // Without its host, nothing is drawn.
  assert.equal(buildRoofAccessorySolid({ id: 'chimney_1', type: 'chimney', parentId: 'missing' }, s.nodes).roles.length, 0);
  const placed = accessoryFromHit('chimney', click);
  const chimney = { id: 'chimney_1', type: 'chimney', parentId: 'rseg_1', ...placed.fields };
  // A steeper roof raises it with the face: the item follows its segment.
  const steeper = { ...s.nodes, rseg_1: { ...s.segment, pitch: 50 } };
  assert.ok(solidBounds(buildRoofAccessorySolid(chimney, steeper)).max[1] > solidBounds(buildRoofAccessorySolid(chimney, s.nodes)).max[1] + 0.3);
  assert.equal(sameInputs(partInputs([chimney], s.nodes), partInputs([chimney], steeper)), false, 'a changed segment redraws its items');
  assert.equal(sameInputs(partInputs([chimney], s.nodes), partInputs([chimney], { ...s.nodes })), true);
});

test('a placed item is a child of its roof segment, made and undone in one step', () => {
  const store = createSceneStore({ makeId: fixedId });
  store.getState().loadScene();
  const levelId = Object.values(store.getState().nodes).find((n) => n.type === 'level').id;
  const { roof, segment } = createRoofOnLevel(store, levelId, [-4, -3], [4, 3]);
  const steps = store.history.steps();
  const nodes = store.getState().nodes;
  const hit = hitRoofSegment(nodes, { origin: [-2, 30, 1], direction: [0, -1, 0] });
  assert.equal(hit.roof.id, roof.id);
  const { node } = placeRoofAccessory(store, 'skylight', hit);
  assert.match(node.id, /^skylight_/);
  assert.equal(node.parentId, segment.id);
  assert.deepEqual(store.getState().nodes[segment.id].children, [node.id]);
  assert.equal(store.history.steps(), steps + 1);
  const vent = placeRoofAccessory(store, 'box-vent', hitRoofSegment(store.getState().nodes, { origin: [2, 30, 1], direction: [0, -1, 0] })).node;
  assert.match(vent.id, /^bvent_/);
  store.history.undo();
  store.history.undo();
  assert.equal(store.getState().nodes[node.id], undefined);
  assert.deepEqual(store.getState().nodes[segment.id].children, []);
  assert.deepEqual(placeRoofAccessory(store, 'skylight', null), { error: ACCESSORY_MESSAGES.offRoof });
  assert.equal(store.history.steps(), steps);
});

test('roof items take paint through their capability, surface by surface', () => {
  const s = scene({ turned: false });
  const slopeY = 0.6 + TAN(40) * 2.3;
  const dormer = { id: 'dormer_1', type: 'dormer', parentId: 'rseg_1', ...accessoryFromHit('dormer', { segment: s.segment, point: [-2, slopeY, 0] }).fields };
  const nodes = { ...s.nodes, dormer_1: dormer };
  const theme = { wall: '#eeeeee', floor: '#dddddd' };
  const cap = BUILT_IN_PAINT_CAPABILITIES.dormer;
  assert.equal(cap.resolveRole({ role: 'glass' }), 'glass');
  const painted = { ...dormer, ...cap.buildPatch(dormer, 'roof', { materialPreset: 'library:preset-metal' }) };
  assert.deepEqual(painted.slots, { roof: 'library:preset-metal' });
  assert.notEqual(partColour(painted, 'roof', { theme }), partColour(dormer, 'roof', { theme }), 'the painted surface shows it');
  assert.equal(partColour(painted, 'glass', { theme }), partColour(dormer, 'glass', { theme }), 'the others keep theirs');
  // The preview covers the painted surface only.
  const solid = buildRoofAccessorySolid(dormer, nodes);
  const roofTriangles = solid.roles.filter((r) => r === 'roof').length;
  assert.ok(roofTriangles > 0 && roofTriangles < solid.roles.length);
  assert.equal(surfaceGeometry(dormer, 'roof', nodes).getAttribute('position').count, roofTriangles * 3);
  // Only the kinds paint lists take paint.
  for (const type of ['skylight', 'gutter', 'downspout', 'solar-panel']) assert.equal(BUILT_IN_PAINT_CAPABILITIES[type], undefined, type);
});
