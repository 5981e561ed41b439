// Which surface slot of a wall a face of its box is, and the colour a slot reference shows.
import { CATALOG_MATERIALS, getLibraryMaterialIdFromRef, getSceneMaterialIdFromRef } from '../materials/library.js';

const LIBRARY = new Map(CATALOG_MATERIALS.map((m) => [m.id, m]));

// The wall's front side (+z of its frame) is its interior unless room detection said otherwise.
export function wallSurfaceRole(wall, face) {
  if (face === 'front') return wall.frontSide === 'exterior' ? 'exterior' : 'interior';
  if (face === 'back') return wall.backSide === 'interior' ? 'interior' : 'exterior';
  return face;
}

export function slotColour(ref, sceneMaterials = {}) {
  if (typeof ref !== 'string') return null;
  const library = getLibraryMaterialIdFromRef(ref);
  if (library) return LIBRARY.get(library)?.previewColor ?? null;
  const scene = getSceneMaterialIdFromRef(ref);
  const m = scene ? sceneMaterials[scene] : null;
  return m?.material?.properties?.color ?? m?.properties?.color ?? null;
}
