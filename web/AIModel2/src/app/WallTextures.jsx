// Wall surfaces with a textured material drawn over the clay walls: lit per pixel with their
// colour, normal, roughness and metalness maps and their material's texture transform. They take
// no pointer input, and exports keep to the scene's own objects.
import { useEffect, useMemo, useState } from 'react';
import * as THREE from 'three';
import { applyTextureTransform, previewWallSurfaces, texturedWallSurfaces } from './wall-textures.js';
import { SURFACE_MAPS, surfaceMapList } from './surface-maps.js';

const NO_PROPERTIES = {};
const clamp01 = (x, fallback) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : fallback);

// A surface's material with its maps once loaded; `offset` sets how far it is drawn off the
// wall. `ready` once the colour map (when it has one) is in: until then the clay shows.
function useSurfaceMaterial({ preset, shelf, offset, onDrawn, maps = true }) {
  const props = preset.mapProperties ?? NO_PROPERTIES;
  const list = maps && shelf ? surfaceMapList(preset) : [];
  const listKey = list.map((m) => `${m.slot}|${m.flipY}|${m.url}`).join('\n');
  // The same maps keep their textures across edits of the other properties.
  const wanted = useMemo(() => list, [listKey]);
  const material = useMemo(() => new THREE.MeshStandardMaterial({ polygonOffset: true, ...offset }), [offset]);
  useEffect(() => () => material.dispose(), [material]);
  // slot → texture, or null when it could not be read.
  const [loaded, setLoaded] = useState({});
  useEffect(() => {
    let live = true;
    setLoaded({});
    const handles = wanted.map((m) => {
      const handle = shelf.acquire(m);
      handle.ready.then(
        (texture) => { if (live) setLoaded((l) => ({ ...l, [m.slot]: texture })); },
        () => { if (live) setLoaded((l) => ({ ...l, [m.slot]: null })); },
      );
      return handle;
    });
    return () => {
      live = false;
      // No frame may draw a texture that has been let go.
      for (const { slot } of SURFACE_MAPS) material[slot] = null;
      material.needsUpdate = true;
      for (const h of handles) h.release();
    };
  }, [wanted, shelf, material]);
  useEffect(() => {
    let changed = false;
    for (const { slot } of SURFACE_MAPS) {
      const texture = loaded[slot] ?? null;
      if (texture) applyTextureTransform(texture, props);
      if (material[slot] !== texture) {
        material[slot] = texture;
        changed = true;
      }
    }
    material.color.set(props.color ?? '#ffffff');
    material.roughness = clamp01(props.roughness, 0.5);
    material.metalness = clamp01(props.metalness, 0);
    material.normalScale.set(props.normalScaleX ?? 1, props.normalScaleY ?? 1);
    // Maps coming or going change the program; values are uniforms.
    if (changed) material.needsUpdate = true;
    onDrawn();
  }, [loaded, material, props, onDrawn]);
  const colourMap = wanted.some((m) => m.slot === 'map');
  return { material, ready: !colourMap || Boolean(loaded.map) };
}

const TEXTURE_OFFSET = { polygonOffsetFactor: -1, polygonOffsetUnits: -4 };
// Further off the wall than a textured surface, so a preview shows over it.
const PREVIEW_OFFSET = { polygonOffsetFactor: -2, polygonOffsetUnits: -8 };

function TexturedSurface({ surface, shelf, onDrawn }) {
  const { material, ready } = useSurfaceMaterial({ preset: surface.preset, shelf, offset: TEXTURE_OFFSET, onDrawn });
  if (!ready) return null;
  return <mesh name={`wall-texture:${surface.key}`} geometry={surface.geometry} material={material} receiveShadow raycast={() => null} />;
}

/** The textured surfaces of one storey's walls. */
export function WallTextures({ parts, materials, lookup, shelf, onDrawn }) {
  const surfaces = useMemo(() => texturedWallSurfaces(parts, materials, lookup), [parts, materials, lookup]);
  useEffect(() => () => { for (const s of surfaces) s.geometry.dispose(); }, [surfaces]);
  if (!surfaces.length || !shelf) return null;
  return (
    <group name="wall-textures">
      {surfaces.map((s) => <TexturedSurface key={s.key} surface={s} shelf={shelf} onDrawn={onDrawn} />)}
    </group>
  );
}

// One surface of a paint preview: the material's colour at once, its maps once loaded (none
// while textures are off).
function PreviewSurface({ surface, shelf, maps, place, onDrawn }) {
  const { material } = useSurfaceMaterial({ preset: surface.value.preset, shelf, offset: PREVIEW_OFFSET, onDrawn, maps });
  return <mesh name={`paint-preview:${surface.key}`} geometry={surface.geometry} material={material} position={[0, place.y, 0]} visible={place.visible} raycast={() => null} />;
}

const GROUND_PLACE = { y: 0, visible: true };

/**
 * The material a paint click would apply, drawn over each target surface (the walls' own meshes
 * are merged and stay as they are). `placeOf(wallId)`: where that wall's storey is drawn.
 */
export function PaintPreview({ parts, previews, materials, lookup, shelf, maps = true, placeOf, onDrawn }) {
  const surfaces = useMemo(() => previewWallSurfaces(parts, previews, materials, lookup), [parts, previews, materials, lookup]);
  useEffect(() => () => { for (const s of surfaces) s.geometry.dispose(); }, [surfaces]);
  useEffect(() => { if (!surfaces.length) onDrawn(); }, [surfaces, onDrawn]);
  if (!surfaces.length) return null;
  return (
    <group name="paint-preview">
      {surfaces.map((s) => <PreviewSurface key={`${s.key}:${s.value.ref}`} surface={s} shelf={shelf} maps={maps} place={placeOf?.(s.wallId) ?? GROUND_PLACE} onDrawn={onDrawn} />)}
    </group>
  );
}
