// The colour each surface of a stair, fence, column, shelf or cabinet shows: what is painted on it,
// else its own clay tint (a fence its `color`).
import { BUILT_IN_PAINT_CAPABILITIES, materialColour, pairEffectiveMaterial } from './paint-capability.js';

export const RAILING_COLOUR = '#8e949b';
// Unpainted cabinets: a stone worktop and ledge, a dark plinth, light fronts on the clay carcass.
const CABINET_COLOURS = { worktop: '#b9b4aa', ledge: '#b9b4aa', plinth: '#4a4640', front: '#f6f4f0' };

export function partColour(node, role, { materials = {}, theme }) {
  if (node.type === 'stair') {
    const painted = materialColour(pairEffectiveMaterial(node, role), materials);
    return painted ?? (role === 'tread' ? theme.floor : role === 'railing' ? RAILING_COLOUR : theme.wall);
  }
  const painted = materialColour(BUILT_IN_PAINT_CAPABILITIES[node.type]?.getEffectiveMaterial(node, role), materials);
  if (painted) return painted;
  if (CABINET_COLOURS[role] && node.type.startsWith('cabinet')) return CABINET_COLOURS[role];
  if (node.type === 'fence') return typeof node.color === 'string' && node.color ? node.color : '#ffffff';
  return node.type === 'shelf' ? theme.floor : theme.wall;
}
