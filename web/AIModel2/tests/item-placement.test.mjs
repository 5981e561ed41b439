// The item tool's placement maths: a pointer hit on the floor, a wall face or under the ceiling
// gives the node's parent, position and turn; the placed item's frame (as the 3D view draws it)
// ends up where the placement says.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import {
  ceilingPlacement, correctedExtent, itemNodeFor, levelCeilingHeight, nextQuarterTurn, placementFor, placementKind, QUARTER_TURN, snapValue,
} from '../src/app/items/item-placement.js';
import { itemNodeMatrix, placeholderBox } from '../src/app/items/item-transform.js';
import { CATALOG_ITEMS } from '../src/items/library.js';
import { parseNode } from '../src/scene/schema.js';

const entry = (id) => CATALOG_ITEMS.find((e) => e.id === id);
const LEVEL = 'level_0000000000000001';
const close = (a, b, eps = 1e-6) => a.every((x, i) => Math.abs(x - b[i]) < eps);

// A 4 m wall along +x from the origin, 0.3 m thick and 3 m high: its front (its frame's +z) faces +z.
const wallAlongX = { id: 'wall_0000000000000001', type: 'wall', parentId: LEVEL, start: [0, 0], end: [4, 0], thickness: 0.3, height: 3, children: [] };
// The same wall running along +z: its front faces −x.
const wallAlongZ = { ...wallAlongX, id: 'wall_0000000000000002', start: [2, -1], end: [2, 3] };
const nodes = { [LEVEL]: { id: LEVEL, type: 'level', height: 2.8, children: [] }, [wallAlongX.id]: wallAlongX, [wallAlongZ.id]: wallAlongZ };

// World box of an item placed as `placement` would be drawn (the stand-in box of its asset).
function drawnBox(asset, placement) {
  const node = { id: 'item_x', type: 'item', asset, ...placement, parentId: placement.parentId, scale: [1, 1, 1] };
  const box = placeholderBox(asset);
  const geometry = new THREE.Box3().setFromCenterAndSize(new THREE.Vector3(...box.at), new THREE.Vector3(...box.size));
  return geometry.applyMatrix4(itemNodeMatrix(node, nodes));
}

describe('item placement', () => {
  test('catalogue entries are placed on the floor, a wall face or the ceiling', () => {
    const table = [['sofa', 'floor'], ['picture', 'wall'], ['fire-detector', 'wall'], ['shelf', 'wall'], ['ceiling-lamp', 'ceiling'], ['sprinkler', 'ceiling'], ['cabinet', 'floor']];
    for (const [id, kind] of table) assert.equal(placementKind(entry(id)), kind, id);
  });

  test('grid snapping and quarter turns', () => {
    const snaps = [[1.26, 0.5, 1.5], [-0.24, 0.5, 0], [-0.26, 0.5, -0.5], [0.137, 0.1, 0.1], [0.137, undefined, 0.137], [0.137, 0, 0.137]];
    for (const [value, step, want] of snaps) assert.equal(snapValue(value, step), want, `${value} by ${step}`);
    const turns = [[0, QUARTER_TURN], [QUARTER_TURN, Math.PI], [3 * QUARTER_TURN, 0], [undefined, QUARTER_TURN]];
    for (const [from, want] of turns) assert.ok(Math.abs(nextQuarterTurn(from) - want) < 1e-6, `${from} → ${want}`);
  });

  test('a floor hit stands the item on the level at the snapped point, turned as asked', () => {
    const p = placementFor({ asset: entry('sofa'), hit: { kind: 'floor', point: [1.26, -0.74] }, nodes, levelId: LEVEL, step: 0.5, angle: QUARTER_TURN });
    assert.deepEqual(p, { parentId: LEVEL, position: [1.5, 0, -0.5], rotation: [0, QUARTER_TURN, 0] });
    // Turned a quarter, the sofa's 2.06 m run along z and it stands on the floor.
    const box = drawnBox(entry('sofa'), p);
    assert.ok(close(box.min.toArray(), [1.5 - 1.01 / 2, 0, -0.5 - 2.06 / 2]), box.min.toArray());
    // A wall hit under a floor item gives the wall's foot.
    const foot = placementFor({ asset: entry('sofa'), hit: { kind: 'wall', wall: wallAlongX, point: [1.1, 1.7, 0.15], normal: [0, 1] }, nodes, levelId: LEVEL, step: 0.5 });
    assert.deepEqual(foot.position, [1, 0, 0]);
  });

  test('a wall item goes flush against the face the pointer hit, inside the wall', () => {
    const picture = entry('picture'); // 1.47 × 0.82 × 0.06
    const cases = [
      // [wall, hit point, face normal, side, centre of the drawn box]: 1.5 − 0.41 snaps to 1 m up.
      [wallAlongX, [1.9, 1.5, 0.15], [0, 1], 'front', [2, 1.41, 0.15 + 0.03]],
      [wallAlongX, [1.9, 1.5, -0.15], [0, -1], 'back', [2, 1.41, -0.15 - 0.03]],
      [wallAlongZ, [1.85, 1.5, 0.9], [-1, 0], 'front', [1.85 - 0.03, 1.41, 1]],
      [wallAlongZ, [2.15, 1.5, 0.9], [1, 0], 'back', [2.15 + 0.03, 1.41, 1]],
    ];
    for (const [wall, point, normal, side, centre] of cases) {
      const p = placementFor({ asset: picture, hit: { kind: 'wall', wall, point, normal }, nodes, levelId: LEVEL, step: 0.5 });
      assert.equal(p.parentId, wall.id);
      assert.equal(p.wallId, wall.id);
      assert.equal(p.side, side, `${wall.id} ${normal}`);
      assert.equal(p.wallT, 0.5);
      const box = drawnBox(picture, p);
      const c = box.getCenter(new THREE.Vector3()).toArray();
      assert.ok(close(c, centre), `${side}: ${c} vs ${centre}`);
      // Its back is on the face: the thin side of the box touches the wall's surface.
      const thin = wall === wallAlongX ? [box.min.z, box.max.z] : [box.min.x, box.max.x];
      const face = wall === wallAlongX ? 0.15 * normal[1] : 2 + 0.15 * normal[0];
      assert.ok(thin.some((x) => Math.abs(x - face) < 1e-6), `${side}: ${thin} touches ${face}`);
    }
  });

  test('a wall item stays within the wall: the ends and the top hold it', () => {
    const picture = entry('picture');
    const hit = (point) => placementFor({ asset: picture, hit: { kind: 'wall', wall: wallAlongX, point, normal: [0, 1] }, nodes, levelId: LEVEL, step: 0.1 });
    assert.equal(hit([0.1, 1, 0.15]).position[0], 0.735);
    assert.equal(hit([3.95, 1, 0.15]).position[0], 4 - 0.735);
    assert.equal(hit([2, 2.95, 0.15]).position[1], 3 - 0.82);
    assert.equal(hit([2, 0.05, 0.15]).position[1], 0);
    // A floor hit cannot take a wall item.
    assert.equal(placementFor({ asset: picture, hit: { kind: 'floor', point: [1, 1] }, nodes, levelId: LEVEL, step: 0.1 }), null);
  });

  test('ceiling items hang from the level height, an upside-down model by its base', () => {
    assert.equal(levelCeilingHeight(nodes, LEVEL), 2.8);
    assert.equal(levelCeilingHeight({ [LEVEL]: { id: LEVEL, type: 'level' }, w: { ...wallAlongX, id: 'w' } }, LEVEL), 3);
    assert.equal(levelCeilingHeight({ [LEVEL]: { id: LEVEL, type: 'level' } }, LEVEL), 2.5);
    const lamp = ceilingPlacement({ asset: entry('ceiling-lamp'), levelId: LEVEL, nodes, point: [0.26, 0.24], step: 0.5 });
    assert.deepEqual(lamp.position, [0.5, 2.8 - 0.86, 0]);
    assert.ok(Math.abs(drawnBox(entry('ceiling-lamp'), lamp).max.y - 2.8) < 1e-6);
    // The sprinkler's model is turned over: it hangs below its origin.
    assert.deepEqual(correctedExtent(entry('sprinkler')).max[1], 0);
    assert.deepEqual(ceilingPlacement({ asset: entry('sprinkler'), levelId: LEVEL, nodes, point: [0, 0], step: 0.5 }).position, [0, 2.8, 0]);
  });

  test('the node keeps a copy of the entry as its asset and passes the scene schema', () => {
    const cabinet = entry('cabinet');
    const placement = placementFor({ asset: cabinet, hit: { kind: 'floor', point: [0, 0] }, nodes, levelId: LEVEL, step: 0.5 });
    const node = itemNodeFor(cabinet, placement, (prefix) => `${prefix}_0000000000000abc`);
    assert.equal(node.id, 'item_0000000000000abc');
    assert.equal(node.type, 'item');
    assert.equal(node.parentId, LEVEL);
    assert.equal(node.name, 'Modular Cabinet');
    assert.equal(node.asset.src, '/AIModel2/items/kitchen-cabinet/model.glb');
    assert.equal('tool' in node.asset, false);
    assert.notEqual(node.asset, cabinet);
    assert.ok(parseNode(node).success);
    const wallNode = itemNodeFor(entry('picture'), placementFor({ asset: entry('picture'), hit: { kind: 'wall', wall: wallAlongX, point: [2, 1.5, 0.15], normal: [0, 1] }, nodes, levelId: LEVEL, step: 0.5 }));
    assert.equal(wallNode.parentId, wallAlongX.id);
    assert.match(wallNode.id, /^item_[0-9a-z]{16}$/);
    assert.ok(parseNode(wallNode).success);
  });
});
