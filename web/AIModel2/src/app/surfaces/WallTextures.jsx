// Wall surfaces with a textured material drawn over the clay walls: lit per pixel with their
// colour, normal, roughness, metalness and ambient-occlusion maps, their material's texture
// transform and the surroundings' light. They take
// no pointer input, and exports keep to the scene's own objects.
import { useContext, useEffect, useMemo, useState } from 'react';
import * as THREE from 'three';
import { previewWallSurfaces, texturedWallSurfaces } from './wall-textures.js';
import { surfaceMapList } from './surface-maps.js';
import { acquireMaps, applySurfacePreset, clearMaps } from './surface-material.js';
import { SurfaceLight } from './surface-light.js';

const NO_PROPERTIES = {};

// A surface's material with its maps once loaded; `offset` sets how far it is drawn off the
// surface beneath. `ready` once the colour map (when it has one) is in: until then the clay shows.
export function useSurfaceMaterial({ preset, shelf, offset, onDrawn, maps = true }) {
  const props = preset.mapProperties ?? NO_PROPERTIES;
  const light = useContext(SurfaceLight);
  const list = maps && shelf ? surfaceMapList(preset) : [];
  const listKey = list.map((m) => `${m.slot}|${m.flipY}|${m.url}`).join('\n');
  // The same maps keep their textures across edits of the other properties.
  const wanted = useMemo(() => list, [listKey]);
  const material = useMemo(() => new THREE.MeshStandardMaterial({ polygonOffset: true, ...offset }), [offset]);
  useEffect(() => () => material.dispose(), [material]);
  // slot → texture, or null when it could not be read.
  const [loaded, setLoaded] = useState({});
  useEffect(() => {
    setLoaded({});
    const release = acquireMaps(shelf, wanted, (slot, texture) => setLoaded((l) => ({ ...l, [slot]: texture })));
    return () => {
      clearMaps(material);
      release();
    };
  }, [wanted, shelf, material]);
  useEffect(() => {
    applySurfacePreset(material, props, loaded, light);
    onDrawn();
  }, [loaded, material, props, light, onDrawn]);
  const colourMap = wanted.some((m) => m.slot === 'map');
  return { material, ready: !colourMap || Boolean(loaded.map) };
}

export const TEXTURE_OFFSET = { polygonOffsetFactor: -1, polygonOffsetUnits: -4 };
// Further off the wall than a textured surface, so a preview shows over it.
const PREVIEW_OFFSET = { polygonOffsetFactor: -2, polygonOffsetUnits: -8 };

export function TexturedSurface({ surface, shelf, onDrawn, prefix = 'wall-texture' }) {
  const { material, ready } = useSurfaceMaterial({ preset: surface.preset, shelf, offset: TEXTURE_OFFSET, onDrawn });
  if (!ready) return null;
  return <mesh name={`${prefix}:${surface.key}`} geometry={surface.geometry} material={material} receiveShadow raycast={() => null} />;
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
