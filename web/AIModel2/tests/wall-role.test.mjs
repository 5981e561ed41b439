// The wall slot of a pointer hit: the hit's own slot, what lies behind a tagged object, the face's
// material index, the normal (top, bottom, caps), then the side by where the hit lies, banded by
// height; and a drawn wall's every triangle resolves to the slot it is drawn with.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildWallSolid } from '../src/geometry/wall-solid.js';
import { wallOpenings } from '../src/geometry/open-forms.js';
import { resolveWallRole, wallFaceOfHit, wallTriangleHit, WALL_MATERIAL_ORDER } from '../src/app/surfaces/wall-role.js';

// Runs +x from the origin, 4 m long, 3 m high; its front (+z of its frame) is the interior.
const plain = { id: 'wall_1', type: 'wall', start: [0, 0], end: [4, 0], thickness: 0.2, height: 3 };
const banded = { ...plain, faceBands: { enabled: true, count: 3, lowerHeight: 0.84, middleHeight: 0.61 } };
const up = { x: 0, y: 1, z: 0 };
const at = (x, y, z) => ({ x, y, z });

test('wall role from a hit, step by step', () => {
  const recast = (list) => () => list;
  const cases = [
    // 1: the hit's own slot.
    ['own slot id', plain, { slotId: 'skirtingInterior' }, 'skirtingInterior'],
    ['slot id on the object', plain, { object: { userData: { slotId: 'endCap' } } }, 'endCap'],
    // 2: a tagged object that is no wall slot: the first wall slot behind it.
    ['behind a tagged object', plain, { slotId: 'trim', recast: recast([{ slotId: 'bolt' }, { object: { userData: { slotId: 'upperExterior' } } }]) }, 'upperExterior'],
    ['nothing behind it: on by index', plain, { slotId: 'trim', recast: recast([]), materialIndex: 2 }, 'exterior'],
    // 3: the material index; slots other than sides and bands as they are.
    ['index 11', plain, { materialIndex: 11 }, 'topSurface'],
    ['index 12', plain, { materialIndex: 12 }, 'bottomSurface'],
    ['index 14', plain, { materialIndex: 14, normal: up }, 'endCap'],
    ['index 0 is no slot', plain, { materialIndex: 0 }, null],
    ['side index, no bands', plain, { materialIndex: 1, localPoint: at(1, 0.5, 0.1) }, 'interior'],
    ['side index, banded by height', banded, { materialIndex: 1, localPoint: at(1, 0.5, 0.1) }, 'lowerInterior'],
    ['band index, found again by height', banded, { materialIndex: 8, localPoint: at(1, 0.3, -0.1) }, 'lowerExterior'],
    ['band index, no height', banded, { materialIndex: 8 }, 'exterior'],
    ['side index under an upward normal', plain, { materialIndex: 1, normal: up, localPoint: at(1, 3, 0) }, 'topSurface'],
    // 4: the normal.
    ['up', plain, { normal: up }, 'topSurface'],
    ['down', plain, { normal: at(0, -1, 0) }, 'bottomSurface'],
    ['along, near the start', plain, { normal: at(-1, 0, 0), localPoint: at(0, 1, 0) }, 'startCap'],
    ['along, at half length', plain, { normal: at(1, 0, 0), localPoint: at(2, 1, 0) }, 'startCap'],
    ['along, past half length', plain, { normal: at(1, 0, 0), localPoint: at(2.01, 1, 0) }, 'endCap'],
    ['along, no position', plain, { normal: at(1, 0, 0) }, null],
    ['not dominant enough', plain, { normal: at(0.64, 0, 0.768), localPoint: at(2, 1, 0.1) }, 'interior'],
    // 6: the side by local z, beyond max(0.2 × thickness, 0.01) or under a sideways normal.
    ['front', plain, { localPoint: at(2, 1, 0.1) }, 'interior'],
    ['back', plain, { localPoint: at(2, 1, -0.1) }, 'exterior'],
    ['just beyond the threshold', plain, { localPoint: at(2, 1, 0.041) }, 'interior'],
    ['inside the threshold', plain, { localPoint: at(2, 1, 0.039) }, null],
    ['inside it, sideways normal', plain, { localPoint: at(2, 1, -0.01), normal: at(0, 0, -1) }, 'exterior'],
    ['thickness unset: 0.02', { ...plain, thickness: undefined }, { localPoint: at(2, 1, 0.021) }, 'interior'],
    ['thin wall: at least 0.01', { ...plain, thickness: 0.02 }, { localPoint: at(2, 1, 0.009) }, null],
    ['front marked exterior', { ...plain, frontSide: 'exterior' }, { localPoint: at(2, 1, 0.1) }, 'exterior'],
    ['back marked interior', { ...plain, backSide: 'interior' }, { localPoint: at(2, 1, -0.1) }, 'interior'],
    ['banded side', banded, { localPoint: at(2, 2, 0.1) }, 'upperInterior'],
    ['banded, middle', banded, { localPoint: at(2, 1, -0.1) }, 'middleExterior'],
    ['nothing known', plain, {}, null],
  ];
  for (const [name, wall, hit, want] of cases) assert.equal(resolveWallRole(hit, wall), want, name);
  assert.equal(resolveWallRole(null, plain), null);
  assert.equal(resolveWallRole({ slotId: 'interior' }, null), null);
});

test('the wall frame follows the wall: a wall running +z, and its face of a hit', () => {
  // Front (+z of its frame) is −x for a wall running +z.
  const wall = { ...plain, start: [1, 0], end: [1, 4] };
  const cases = [
    [{ localPoint: at(0.9, 1, 2) }, 'interior'],
    [{ localPoint: at(1.1, 1, 2) }, 'exterior'],
    [{ normal: at(1, 0, 0), localPoint: at(1.1, 1, 2) }, 'exterior'],
    [{ normal: at(0, 0, 1), localPoint: at(1, 1, 3.9) }, 'endCap'],
    [{ normal: at(0, 0, -1), localPoint: at(1, 1, 0.1) }, 'startCap'],
  ];
  for (const [hit, want] of cases) assert.equal(resolveWallRole(hit, wall), want, JSON.stringify(hit));
  assert.equal(wallFaceOfHit(wall, [0.9, 1, 2]), 'front');
  assert.equal(wallFaceOfHit(wall, at(1.1, 1, 2)), 'back');
  assert.equal(wallFaceOfHit(wall, null), null);
});

test('every triangle of a drawn wall resolves to the slot it is drawn with', () => {
  const wall = { ...banded, children: ['door_1'], frontSide: 'exterior' };
  const door = { id: 'door_1', type: 'door', parentId: wall.id, position: [2, 0, 0], width: 0.9, height: 2.1 };
  const openings = wallOpenings(wall, [door]);
  assert.ok(openings.length, 'the door cuts an opening');
  const solid = buildWallSolid(wall, null, { openings, height: 3 });
  const [r0, r1] = solid.reveals;
  assert.ok(r1 > r0, 'the opening has reveals');
  let checked = 0;
  for (let t = 0; t < solid.roles.length; t += 1) {
    const p = solid.positions.slice(t * 9, t * 9 + 9);
    const centre = [0, 1, 2].map((k) => (p[k] + p[k + 3] + p[k + 6]) / 3);
    const normal = [...solid.normals.slice(t * 9, t * 9 + 3)];
    const triangle = { wallId: wall.id, face: solid.roles[t], reveal: t >= r0 && t < r1, height: 3 };
    const hit = { ...wallTriangleHit(triangle), localPoint: centre, normal };
    assert.equal(resolveWallRole(hit, wall, { height: 3 }), solid.roles[t], `triangle ${t}`);
    // Without the index the geometry alone finds the same slot (reveals carry theirs).
    if (!triangle.reveal) assert.equal(resolveWallRole({ localPoint: centre, normal }, wall, { height: 3 }), solid.roles[t], `triangle ${t}, geometry only`);
    checked += 1;
  }
  assert.ok(checked > 20);
  assert.deepEqual(wallTriangleHit({ wallId: 'w', face: 'middleExterior', height: 3 }), { nodeId: 'w', wallId: 'w', height: 3, materialIndex: WALL_MATERIAL_ORDER.indexOf('middleExterior') });
  assert.equal(wallTriangleHit({ wallId: 'w', face: 'skirtingInterior' }).slotId, 'skirtingInterior');
});
