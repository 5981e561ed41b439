// E in the editor: with one moving door or window selected it swings, slides or tilts to the
// other end and the scene keeps the value (walk mode only shows it).
import { OPERATED_DOORS, isOperableWindow, openingToggleTarget, shownOpeningValue } from '../scene/scene-meshes.js';
import { isTyping } from '../palette/tool-input.js';

export const OPENING_ANIMATION_MS = 520;

const moves = (node) => (node?.type === 'door' ? node.openingKind !== 'opening' : isOperableWindow(node));


/** Whether a key press is the editor's E: not held down, not with a modifier, not typed into a field. */
export const isToggleKey = (event) => event.code === 'KeyE' && !event.repeat && !event.ctrlKey && !event.metaKey && !event.altKey && !isTyping(event);

/** The field a door or window keeps its opening in. */
export const openingField = (node) => (node.type === 'window' || OPERATED_DOORS.has(node.doorType) ? 'operationState' : 'swingAngle');

/**
 * What E does for a selection: {id, from, to, field} when exactly one moving door or window is
 * selected (`shown` holds values still animating), otherwise none.
 */
export function editorOpeningToggle(nodes, selectedIds, shown = {}) {
  if (selectedIds?.length !== 1) return null;
  const id = selectedIds[0];
  const node = nodes[id];
  if (!moves(node)) return null;
  const from = shown[id] ?? shownOpeningValue(node);
  return { id, from, to: openingToggleTarget(node, from), field: openingField(node) };
}

/** The shown value `elapsed` ms into a toggle. */
export const openingAt = ({ from, to }, elapsed) => from + (to - from) * Math.min(1, Math.max(0, elapsed / OPENING_ANIMATION_MS));
