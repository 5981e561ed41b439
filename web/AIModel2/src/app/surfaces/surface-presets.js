// The textured preset a painted value shows: a library or scene material reference, or a
// material of the node's own with a PBR preset. Values without maps answer null (they stay clay).
import * as v from 'valibot';
import { pbrPreset } from '../../scene/schema.js';
import { hasSurfaceMaps, surfaceMaterial } from './wall-material.js';

/**
 * A finder of textured presets for one pass over the scene: `presetOf({materialPreset,
 * material})` → preset or null, with presets cached by reference.
 */
export function texturedPresets(materials, lookup) {
  const byRef = new Map();
  return (value) => {
    const ref = value?.materialPreset;
    if (typeof ref === 'string' && ref) {
      if (!byRef.has(ref)) {
        const { preset } = surfaceMaterial({ wall: { slots: { surface: ref } }, role: 'surface', materials, lookup });
        byRef.set(ref, hasSurfaceMaps(preset) ? preset : null);
      }
      return byRef.get(ref);
    }
    const own = value?.material?.pbr;
    if (!own) return null;
    const parsed = v.safeParse(pbrPreset, own);
    return parsed.success && hasSurfaceMaps(parsed.output) ? parsed.output : null;
  };
}
