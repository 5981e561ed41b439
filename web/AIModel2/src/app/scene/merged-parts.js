// Stairs, fences, columns, shelves and cabinets of one storey merged into one geometry, coloured per
// surface, like the walls: each triangle remembers its node and surface (for painting) and each
// node's triangles form one range (for exports, which name a mesh per node).
import { createSink } from './merged-scene.js';
import { partSolid, stairLevelHeight } from '../../geometry/part-solids.js';
import { accessoryHosts, isRoofAccessory } from '../../geometry/roof-accessories.js';

export function mergedParts(list, nodes, colourOf) {
  const sink = createSink();
  const triangles = [];
  const ranges = [];
  for (const node of list) {
    const first = sink.triangles;
    const solid = partSolid(node, nodes);
    if (!solid.roles.length) continue;
    sink.addSolid(solid, (role) => colourOf(node, role));
    for (const role of solid.roles) triangles.push({ nodeId: node.id, role });
    ranges.push({ nodeId: node.id, nodeType: node.type, first, count: sink.triangles - first });
  }
  const geometry = sink.geometry();
  return geometry ? { geometry, triangles, ranges } : null;
}

/**
 * What a storey's parts are drawn from: each part with its stair segments and, for stairs, the
 * height of its level. Two lists with the same entries mean the same drawing.
 */
export function partInputs(list, nodes) {
  return list.flatMap((node) => {
    // A roof item follows its roof segment and roof.
    if (isRoofAccessory(node.type)) {
      const hosts = accessoryHosts(node, nodes);
      return [node, hosts?.segment ?? null, hosts?.roof ?? null];
    }
    if (node.type !== 'stair') return [node];
    return [node, ...(node.children ?? []).map((id) => nodes[id] ?? id), stairLevelHeight(nodes, node) ?? null];
  });
}

export const sameInputs = (a, b) => a === b || (a && b && a.length === b.length && a.every((x, i) => x === b[i]));
