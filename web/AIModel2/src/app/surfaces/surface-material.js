// A lit standard material kept in step with a library or scene material's preset: its maps from
// the shared texture shelf, its transform and values from the preset's map properties, and the
// surroundings' light. Used by wall faces, plates, roofs and painted item surfaces alike.
import { applyTextureTransform } from './wall-textures.js';
import { SURFACE_MAPS } from './surface-maps.js';

const clamp01 = (x, fallback) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : fallback);

/**
 * Takes the maps of `list` ([{slot, url, srgb, flipY}]) from the shelf; `onSlot(slot, texture)`
 * with each as it comes in (null when it cannot be read). Answers the function that lets go.
 */
export function acquireMaps(shelf, list, onSlot) {
  let live = true;
  const handles = list.map((m) => {
    const handle = shelf.acquire(m);
    handle.ready.then((t) => { if (live) onSlot(m.slot, t); }, () => { if (live) onSlot(m.slot, null); });
    return handle;
  });
  return () => {
    live = false;
    for (const h of handles) h.release();
  };
}

/** Takes every map off a material, so no frame draws a texture that has been let go. */
export function clearMaps(material) {
  for (const { slot } of SURFACE_MAPS) material[slot] = null;
  material.needsUpdate = true;
}

/**
 * Puts the preset's values, the loaded maps (slot → texture) and the surroundings' light on the
 * material. Maps or the environment coming or going change the program; values are uniforms.
 */
export function applySurfacePreset(material, props, loaded, light) {
  let changed = false;
  for (const { slot } of SURFACE_MAPS) {
    const texture = loaded[slot] ?? null;
    if (texture) applyTextureTransform(texture, props);
    if (material[slot] !== texture) {
      material[slot] = texture;
      changed = true;
    }
  }
  if (material.envMap !== light.envMap) {
    material.envMap = light.envMap;
    changed = true;
  }
  material.envMapIntensity = light.intensity;
  material.color.set(props.color ?? '#ffffff');
  material.roughness = clamp01(props.roughness, 0.5);
  material.metalness = clamp01(props.metalness, 0);
  material.normalScale.set(props.normalScaleX ?? 1, props.normalScaleY ?? 1);
  material.aoMapIntensity = Number.isFinite(props.aoMapIntensity) ? Math.max(0, props.aoMapIntensity) : 1;
  if (changed) material.needsUpdate = true;
}
