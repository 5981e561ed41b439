// A storey's stairs, fences, columns, shelves and cabinets as one merged mesh in its level group: solid for
// the walk, painted through their types' capabilities, cut back per node by exports. The merge is
// made again only when one of those nodes (or a stair's segments or level height) changes.
import { useEffect, useMemo, useRef } from 'react';
import { createClayMaterial } from '../scene/clay-material.js';
import { mergedParts, partInputs, sameInputs } from '../scene/merged-parts.js';
import { partColour } from '../surfaces/part-colours.js';
import { PAINT_MESHES } from '../surfaces/PaintHover.jsx';

function useStableInputs(list, nodes) {
  const kept = useRef(null);
  const next = partInputs(list, nodes);
  if (!sameInputs(kept.current, next)) kept.current = next;
  return kept.current;
}

export function PartMeshes({ levelId, list, nodes, materials, theme }) {
  const inputs = useStableInputs(list, nodes);
  // Read through a ref so that a change elsewhere in the scene does not rebuild the merge.
  const latest = useRef({ list, nodes });
  latest.current = { list, nodes };
  const merged = useMemo(() => {
    const { list: parts, nodes: all } = latest.current;
    return parts.length ? mergedParts(parts, all, (node, role) => partColour(node, role, { materials, theme })) : null;
  }, [inputs, materials, theme]);
  useEffect(() => () => merged?.geometry.dispose(), [merged]);
  const material = useMemo(() => createClayMaterial(), []);
  useEffect(() => () => material.dispose(), [material]);
  const mesh = useRef(null);
  useEffect(() => {
    const m = mesh.current;
    if (!m || !merged) return undefined;
    PAINT_MESHES.set(m, (faceIndex) => merged.triangles[faceIndex] ?? null);
    return () => PAINT_MESHES.delete(m);
  }, [merged]);
  if (!merged) return null;
  return (
    <mesh ref={mesh} name={`parts:${levelId || 'none'}`} geometry={merged.geometry} material={material} castShadow receiveShadow userData={{ solid: true, role: 'parts', nodeRanges: merged.ranges }} />
  );
}
