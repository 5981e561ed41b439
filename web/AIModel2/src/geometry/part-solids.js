// The solid of any drawn part (stair, fence, column, shelf, cabinet run and module) in its level's frame, so the view,
// its paint previews and the tests build the same triangles.
import { buildStairSolid } from './stair-solid.js';
import { buildFenceSolid } from './fence-solid.js';
import { buildColumnSolid, buildShelfSolid } from './column-shelf-solid.js';
import { buildCabinetModuleSolid, buildCabinetSolid } from './cabinet-solid.js';
import { levelHeight } from './level-layout.js';
import { EMPTY_SOLID } from './solid-builder.js';
import { buildMepSolid, MEP_TYPES } from './mep-solid.js';
import { buildRoofAccessorySolid, isRoofAccessory, ROOF_ACCESSORY_TYPES } from './roof-accessories.js';

export const PART_TYPES = Object.freeze(['stair', 'fence', 'column', 'shelf', 'cabinet', 'cabinet-module', ...MEP_TYPES, ...ROOF_ACCESSORY_TYPES]);
export const isPartType = (type) => PART_TYPES.includes(type);

/** The height a curved or spiral stair climbs when it sets none: its level's. */
export function stairLevelHeight(nodes, stair) {
  const level = nodes?.[stair?.parentId];
  return level?.type === 'level' ? levelHeight(nodes, level) : undefined;
}

export function partSolid(node, nodes = {}) {
  try {
    switch (node?.type) {
      case 'stair': return buildStairSolid(nodes, node, { levelHeight: stairLevelHeight(nodes, node) });
      case 'fence': return buildFenceSolid(node);
      case 'column': return buildColumnSolid(node);
      case 'shelf': return buildShelfSolid(node);
      case 'cabinet': return buildCabinetSolid(node);
      case 'cabinet-module': return buildCabinetModuleSolid(nodes, node);
      default: return isRoofAccessory(node?.type) ? buildRoofAccessorySolid(node, nodes) : buildMepSolid(node);
    }
  } catch {
    // A stored node the editor cannot shape draws nothing rather than stopping the view.
    return EMPTY_SOLID;
  }
}
