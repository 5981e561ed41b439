// The material and colour each surface of a stair, fence, column, shelf or cabinet shows: what is
// painted on it, else its own clay tint (a fence its `color`).
import { BUILT_IN_PAINT_CAPABILITIES, materialColour, pairEffectiveMaterial } from './paint-capability.js';
import { MEP_COLOURS } from '../../geometry/mep-solid.js';
import { isRoofAccessory } from '../../geometry/roof-accessories.js';

export const RAILING_COLOUR = '#8e949b';
// Roof items unpainted: glass and panels dark, metal parts grey, masonry brick-red.
const ACCESSORY_COLOURS = {
  glass: '#7fa6c4', panel: '#24324a', frame: '#8e949b', cap: '#6d6f73', roof: '#6b5a4e',
  chimney: '#9a5b44', gutter: '#c9ccd1', downspout: '#c9ccd1', 'box-vent': '#6d6f73', 'ridge-vent': '#6d6f73',
  'turbine-vent': '#b7bbc1', 'eyebrow-vent': '#6d6f73',
};
// Unpainted cabinets: a stone worktop and ledge, a dark plinth, light fronts on the clay carcass.
const CABINET_COLOURS = { worktop: '#b9b4aa', ledge: '#b9b4aa', plinth: '#4a4640', front: '#f6f4f0' };

/** What is painted on a part's surface: {materialPreset} or {material}, or nothing. */
export function partMaterial(node, role, nodes) {
  if (node?.type === 'stair') return pairEffectiveMaterial(node, role, nodes);
  return BUILT_IN_PAINT_CAPABILITIES[node?.type]?.getEffectiveMaterial(node, role) ?? null;
}

export function partColour(node, role, { materials = {}, theme }) {
  const painted = materialColour(partMaterial(node, role), materials);
  if (node.type === 'stair') return painted ?? (role === 'tread' ? theme.floor : role === 'railing' ? RAILING_COLOUR : theme.wall);
  if (painted) return painted;
  if (CABINET_COLOURS[role] && node.type.startsWith('cabinet')) return CABINET_COLOURS[role];
  if (node.type === 'fence') return typeof node.color === 'string' && node.color ? node.color : '#ffffff';
  if (isRoofAccessory(node.type)) return ACCESSORY_COLOURS[role] ?? ACCESSORY_COLOURS[node.type] ?? theme.wall;
  return MEP_COLOURS[node.type] ?? (node.type === 'shelf' ? theme.floor : theme.wall);
}
