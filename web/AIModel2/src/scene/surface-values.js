// What a surface of a roof, roof segment or stair shows: these keep one pair of fields per surface
// (`topMaterial`/`topMaterialPreset`, …) beside the node's whole material.

const pairOf = (node, role) => {
  const material = node?.[`${role}Material`];
  const materialPreset = node?.[`${role}MaterialPreset`];
  return material !== undefined || materialPreset !== undefined ? { material, materialPreset } : null;
};
const wholeOf = (node) => (node && (node.material !== undefined || node.materialPreset !== undefined)
  ? { material: node.material, materialPreset: node.materialPreset } : null);

/**
 * A surface's own value on a roof, roof segment or stair: its pair, else the node's whole
 * material; a segment then takes its roof's; a roof's top without one takes its first segment's.
 */
export function pairEffectiveMaterial(node, role, nodes = {}) {
  const own = pairOf(node, role) ?? wholeOf(node);
  if (own) return own;
  if (node?.type === 'roof-segment') {
    const roof = nodes[node.parentId];
    return roof?.type === 'roof' ? pairOf(roof, role) ?? wholeOf(roof) : null;
  }
  if (node?.type === 'roof' && role === 'top') {
    const first = (node.children ?? []).map((id) => nodes[id]).find((n) => n?.type === 'roof-segment');
    return first ? pairOf(first, 'top') ?? wholeOf(first) : null;
  }
  return null;
}
