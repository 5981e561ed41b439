// The quick modelling room's pure geometry: wall arcs from curve values, lengths along them,
// the footprint the walls enclose, and the wall, ceiling and magnet rules of items.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  clampWallCurve, constrainPointToRoomFootprint, nearestPointOnWallArc, pointInRoomFootprint, polygonArea,
  roomFootprintPoints, wallArcLengthFactor, wallArcLengthMm, wallArcMetrics, wallArcPoint, wallArcPoints,
  wallChordLengthForArcLength, wallCurveLabel,
} from '../src/geometry/wall-curve.js';
import { CATALOGUE, catalogueEntry } from '../src/model/catalogue.js';
import {
  addItem, applyFurnitureWallMagnet, createRoom, deleteWall, editItem, editWall, finishDraftWall, moveWallBy,
  normaliseWallMountSize, resizeRoom,
} from '../src/model/room.js';

let seq = 0;
const ids = () => `id-${(seq += 1)}`;
const near = (actual, expected, tolerance, label) => assert.ok(Math.abs(actual - expected) <= tolerance, `${label}: ${actual} vs ${expected}`);
const ROOM = { length: 2000, width: 2000, height: 2700 };
const wall = (ax, az, bx, bz, curve = 0, extra = {}) => ({ id: ids(), a: { nx: ax, nz: az }, b: { nx: bx, nz: bz }, thickness: 120, height: 2700, curve, ...extra });

describe('wall curve', () => {
  test('curve values are whole numbers in -100..100 with their labels', () => {
    const cases = [['x', 0, '直墙'], [150, 100, '内弧 100'], [-101, -100, '外弧 100'], [12.4, 12, '内弧 12'], [Number.NaN, 0, '直墙'], [-7, -7, '外弧 7']];
    for (const [input, value, label] of cases) {
      assert.equal(clampWallCurve(input), value, String(input));
      assert.equal(wallCurveLabel(input), label, String(input));
    }
  });

  test('a curve of 100 on a 2000 mm chord is a half circle; an arc length gives back a chord', () => {
    const w = wall(0, 0, 1, 0, 100);
    const m = wallArcMetrics(w, ROOM);
    near(m.radius, 1000, 1e-9, 'radius');
    near(m.length, 3141.59, 0.01, 'arc length');
    near(wallArcLengthMm(w, ROOM), Math.PI * 1000, 1e-6, 'arc length');
    const mid = wallArcPoint(w, ROOM, 0.5);
    near(mid.x, 1000, 1e-6, 'mid x');
    near(mid.z, 1000, 1e-6, 'mid z');
    near(mid.angleDeg, 0, 1e-6, 'tangent angle');
    near(wallChordLengthForArcLength(2000, 100), 1273.24, 0.01, 'chord');
    const factors = [[0, 1], [100, Math.PI / 2], [50, (1.25 / 2) * 4 * Math.atan(0.5)]];
    for (const [curve, factor] of factors) near(wallArcLengthFactor(curve), factor, 1e-9, `factor ${curve}`);
  });

  test('polylines: one segment when straight, 12..64 by the sweep, a requested count in 1..96', () => {
    const cases = [[0, undefined, 1], [100, undefined, Math.ceil(Math.PI * 16)], [5, undefined, 12], [100, 200, 96], [100, 0, 1], [0, 8, 8]];
    for (const [curve, requested, segments] of cases) {
      assert.equal(wallArcPoints(wall(0, 0, 1, 0, curve), ROOM, requested).length, segments + 1, `${curve}/${requested}`);
    }
  });

  test('nearest point keeps within the t range and signs the distance by the normal', () => {
    const room = { length: 4200, width: 3300 };
    const w = wall(0, 0, 1, 0);
    const cases = [
      [[2100, 500], {}, { t: 0.5, distance: 500, signed: 500 }],
      [[2100, -80], {}, { t: 0.5, distance: 80, signed: -80 }],
      [[-300, 100], { minT: 0.02, maxT: 0.98 }, { t: 0.02, x: 84 }],
      [[5000, 0], { minT: 0.02, maxT: 0.98 }, { t: 0.98, x: 4116 }],
    ];
    for (const [[x, z], range, expected] of cases) {
      const got = nearestPointOnWallArc(w, room, x, z, range);
      near(got.t, expected.t, 1e-9, `t ${x},${z}`);
      if ('distance' in expected) near(got.distance, expected.distance, 1e-9, 'distance');
      if ('signed' in expected) near(got.signedDistance, expected.signed, 1e-9, 'signed');
      if ('x' in expected) near(got.x, expected.x, 1e-9, 'x');
    }
  });
});

describe('room footprint', () => {
  test('the starting walls enclose the room rectangle; open walls fall back to it', () => {
    const room = createRoom(ids);
    near(Math.abs(polygonArea(roomFootprintPoints(room.walls, room))), 4200 * 3300, 1e-6, 'closed');
    const open = room.walls.slice(0, 3);
    const fallback = roomFootprintPoints(open, room);
    assert.deepEqual(fallback, [{ x: 0, z: 0 }, { x: 4200, z: 0 }, { x: 4200, z: 3300 }, { x: 0, z: 3300 }]);
  });

  test('a curved wall bends the footprint by its segment, and ends within 60 mm still join', () => {
    const room = createRoom(ids);
    room.walls[0].curve = 50;
    const C = 4200;
    const R = C * 1.25 / 2;
    const theta = 2 * Math.atan(0.5);
    const segment = (R * R * (2 * theta - Math.sin(2 * theta))) / 2;
    const footprint = roomFootprintPoints(room.walls, room);
    near(Math.abs(polygonArea(footprint)), C * 3300 - segment, C * 3300 * 0.005, 'inward bulge');
    assert.equal(pointInRoomFootprint(2100, 200, footprint), false);
    assert.equal(pointInRoomFootprint(2100, 1200, footprint), true);

    const gapped = createRoom(ids);
    gapped.walls[1].a = { nx: 1, nz: 50 / 3300 };
    near(Math.abs(polygonArea(roomFootprintPoints(gapped.walls, gapped))), 4200 * 3300, 4200 * 60, 'gap of 50 mm');
    gapped.walls[1].a = { nx: 1, nz: 80 / 3300 };
    assert.deepEqual(roomFootprintPoints(gapped.walls, gapped)[1], { x: 4200, z: 0 }, 'gap of 80 mm: rectangle');
  });

  test('a point outside moves to the nearest edge, one inside stays', () => {
    const room = createRoom(ids);
    const cases = [[[-100, 500], { x: 0, z: 500, constrained: true }], [[1000, 1000], { x: 1000, z: 1000, constrained: false }], [[5000, 4000], { x: 4200, z: 3300, constrained: true }]];
    for (const [[x, z], expected] of cases) assert.deepEqual(constrainPointToRoomFootprint(x, z, room.walls, room), expected);
  });
});

describe('items and walls', () => {
  test('the catalogue lists 57 items in the picker order', () => {
    assert.equal(CATALOGUE.length, 57);
    assert.deepEqual([CATALOGUE[0].name, CATALOGUE[56].name], ['门', '墙画']);
    assert.deepEqual(CATALOGUE.filter((r) => r.mount === 'ceiling').map((r) => r.name), ['吊灯', '吸顶灯']);
    assert.equal(CATALOGUE.filter((r) => ['door', 'window', 'wall'].includes(r.mount)).length, 12);
  });

  test('a door added to a 4200 x 3300 room becomes 858 mm wide and 40 mm deep on a wall face', () => {
    const room = createRoom(ids);
    const door = addItem('门', room, { ids });
    assert.deepEqual([door.width, door.depth, door.height, door.wallMountVersion], [858, 40, 2100, 1]);
    const wallOf = room.walls.find((w) => w.id === door.wallId);
    assert.ok(wallOf);
    // Centre: half the wall thickness, half the depth and the 8 mm gap off the centre line.
    const near0 = nearestPointOnWallArc(wallOf, room, door.nx * 4200, door.nz * 3300);
    near(Math.abs(near0.signedDistance), 60 + 20 + 8, 1e-6, 'door offset');
  });

  test('wall item sizes: minimum spans, default depths, old side-on shapes', () => {
    const room = { length: 4200, width: 3300 };
    const cases = [
      [{ name: '窗户', width: 300, depth: 40 }, 120, [900, 40]],
      [{ name: '窗户', width: 300, depth: 0 }, 120, [900, 35]],
      [{ name: '镜子', width: 100, depth: 0 }, 120, [300, 42]],
      [{ name: '镜子', width: 100, depth: 0 }, 20, [300, 20]],
      [{ name: '装饰画', width: 500, depth: 900 }, 400, [900, 120]],
      [{ name: '装饰画', width: 500, depth: 900, wallMountVersion: 1 }, 120, [500, 300]],
    ];
    for (const [item, thickness, [width, depth]] of cases) {
      const copy = { ...item };
      normaliseWallMountSize(copy, { thickness }, room);
      assert.deepEqual([copy.width, copy.depth], [width, depth], JSON.stringify(item));
    }
  });

  test('the magnet snaps a sofa 400 mm off a wall face to 20 mm and lets one at 500 mm free', () => {
    const cases = [[400, true, 60 + 264 + 20], [450, true, 60 + 264 + 20], [500, false, 60 + 500]];
    for (const [fromFace, snapped, centreZ] of cases) {
      const room = createRoom(ids);
      const sofa = addItem('沙发', room, { ids });
      assert.equal(sofa.depth, 528);
      sofa.nx = 0.5;
      sofa.nz = (60 + fromFace) / 3300;
      sofa.rotation = 30;
      assert.equal(applyFurnitureWallMagnet(sofa, room), snapped, `${fromFace}`);
      near(sofa.nz * 3300, centreZ, 1e-6, `centre ${fromFace}`);
      assert.equal(sofa.rotation, snapped ? 0 : 30);
      assert.equal(sofa.wallMagnetWallId === room.walls[0].id, snapped);
    }
  });

  test('editing the rotation releases the magnet; ceiling items hang 12 mm under the ceiling', () => {
    const room = createRoom(ids);
    const sofa = addItem('沙发', room, { ids });
    sofa.nz = 300 / 3300;
    applyFurnitureWallMagnet(sofa, room);
    assert.ok(sofa.wallMagnetWallId);
    editItem(sofa, room, 'rotation', '45');
    assert.equal(sofa.rotation, 45);
    assert.equal(sofa.wallMagnetWallId, undefined);
    const lamp = addItem('吊灯', room, { ids });
    assert.equal(lamp.sillHeight, 2700 - 260 - 12);
    editItem(lamp, room, 'height', 'abc');
    assert.equal(lamp.height, 260);
    resizeRoom(room, 'height', 3000, ids);
    assert.equal(lamp.sillHeight, 3000 - 260 - 12);
  });

  test('deleting the wall that holds a window moves it to the nearest remaining wall', () => {
    const room = createRoom(ids);
    const win = addItem('窗户', room, { ids });
    const first = win.wallId;
    assert.ok(deleteWall(room, first));
    assert.ok(win.wallId && win.wallId !== first);
    assert.ok(room.walls.some((w) => w.id === win.wallId));
  });

  test('room size: limits, stretching walls, and the starting walls back when none are left', () => {
    const room = createRoom(ids);
    const cases = [['length', 100, 1800], ['length', 'x', 4200], ['width', 30000, 20000], ['height', 6000, 5000], ['height', 2700, 2700]];
    for (const [field, value, expected] of cases) {
      resizeRoom(room, field, value, ids);
      assert.equal(room[field], expected, `${field} ${value}`);
    }
    for (const w of [...room.walls]) deleteWall(room, w.id);
    assert.equal(room.walls.length, 0);
    resizeRoom(room, 'width', 3500, ids);
    assert.equal(room.walls.length, 4);
    assert.ok(room.walls.every((w) => w.autoRoomWall && w.curve === 0 && w.thickness === 120));
  });

  test('dragging a wall stops at the room edge; the editor rebuilds around the chord midpoint', () => {
    const room = { length: 4000, width: 4000, height: 2700, walls: [], furniture: [] };
    const w = wall(0.2, 0.5, 0.6, 0.5);
    room.walls.push(w);
    moveWallBy(w, room, 0.6, -0.7);
    for (const [got, want] of [[w.a.nx, 0.6], [w.a.nz, 0], [w.b.nx, 1], [w.b.nz, 0]]) near(got, want, 1e-12, 'moved end');

    const curved = wall(0, 0, 0.5, 0, 100);
    const half = { length: 4000, width: 4000, height: 2700, walls: [curved], furniture: [] };
    editWall(curved, half, 'length', 2000);
    near(wallArcMetrics(curved, half).chord, 1273.24, 0.01, 'chord for 2000 mm of arc');
    near((curved.a.nx + curved.b.nx) / 2 * 4000, 1000, 1e-6, 'midpoint kept');
  });

  test('a draft wall shorter than 100 mm creates nothing', () => {
    const room = { length: 4000, width: 4000, height: 2700, walls: [], furniture: [] };
    assert.equal(finishDraftWall(room, wall(0.1, 0.1, 0.1 + 90 / 4000, 0.1), ids), null);
    assert.ok(finishDraftWall(room, wall(0.1, 0.1, 0.1 + 100 / 4000, 0.1), ids));
    assert.equal(room.walls.length, 1);
  });
});
