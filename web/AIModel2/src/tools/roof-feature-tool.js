// The placing tool of roof items: a click's hit on a roof segment becomes the item hosted there.
import { accessoryFromHit } from '../geometry/roof-accessories.js';
import { createNodeOfType } from '../scene/schema.js';
import { generateId } from '../scene/ids.js';

/** A roof item of `type` for a hit (from `hitRoofSegment`), hosted on its segment: {node} or {error}. */
export function placeRoofAccessory(store, type, hit, { makeId = generateId } = {}) {
  const placed = accessoryFromHit(type, hit);
  if (placed.error) return placed;
  const node = createNodeOfType(type, placed.fields, makeId);
  store.runAsSingleSceneHistoryStep(() => store.getState().createNode(node, placed.parentId));
  return { node: store.getState().nodes[node.id] ?? null };
}
