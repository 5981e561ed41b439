// Wall surfaces with a textured material drawn over the clay walls, each with its material's
// texture transform. They take no pointer input, and exports keep to the scene's own objects.
import { useEffect, useMemo, useState } from 'react';
import * as THREE from 'three';
import { applyTextureTransform, loadPicture, previewWallSurfaces, texturedWallSurfaces, textureFromPicture } from './wall-textures.js';

// A surface's material with its colour map once loaded and its texture transform; `offset`
// sets how far it is drawn off the wall.
function useSurfaceMaterial(url, props, offset, onDrawn) {
  const [picture, setPicture] = useState(null);
  useEffect(() => {
    let live = true;
    setPicture(null);
    if (url) loadPicture(url).then((p) => { if (live) setPicture(p); }, () => {});
    return () => { live = false; };
  }, [url]);
  const texture = useMemo(() => (picture ? textureFromPicture(picture) : null), [picture]);
  useEffect(() => () => texture?.dispose(), [texture]);
  const material = useMemo(() => new THREE.MeshLambertMaterial({ polygonOffset: true, ...offset }), [offset]);
  useEffect(() => () => material.dispose(), [material]);
  useEffect(() => {
    if (texture) applyTextureTransform(texture, props);
    material.map = texture;
    material.color.set(props.color ?? '#ffffff');
    material.needsUpdate = true;
    onDrawn();
  }, [texture, material, props, onDrawn]);
  return { material, texture };
}

const TEXTURE_OFFSET = { polygonOffsetFactor: -1, polygonOffsetUnits: -4 };
// Further off the wall than a textured surface, so a preview shows over it.
const PREVIEW_OFFSET = { polygonOffsetFactor: -2, polygonOffsetUnits: -8 };
const NO_PROPERTIES = {};

function TexturedSurface({ surface, onDrawn }) {
  const { material, texture } = useSurfaceMaterial(surface.preset.maps.albedoMap, surface.preset.mapProperties, TEXTURE_OFFSET, onDrawn);
  if (!texture) return null;
  return <mesh name={`wall-texture:${surface.key}`} geometry={surface.geometry} material={material} receiveShadow raycast={() => null} />;
}

export function WallTextures({ parts, materials, hidden, onDrawn }) {
  const surfaces = useMemo(() => texturedWallSurfaces(parts, materials), [parts, materials]);
  useEffect(() => () => { for (const s of surfaces) s.geometry.dispose(); }, [surfaces]);
  if (hidden || !surfaces.length) return null;
  return (
    <group name="wall-textures">
      {surfaces.map((s) => <TexturedSurface key={s.key} surface={s} onDrawn={onDrawn} />)}
    </group>
  );
}

// One surface of a paint preview: the material's colour at once, its colour map once loaded.
function PreviewSurface({ surface, onDrawn }) {
  const { preset } = surface.value;
  const { material } = useSurfaceMaterial(preset.maps?.albedoMap || null, preset.mapProperties ?? NO_PROPERTIES, PREVIEW_OFFSET, onDrawn);
  return <mesh name={`paint-preview:${surface.key}`} geometry={surface.geometry} material={material} raycast={() => null} />;
}

/** The material a paint click would apply, drawn over each target surface (the walls' own meshes are merged and stay as they are). */
export function PaintPreview({ parts, previews, materials, onDrawn }) {
  const surfaces = useMemo(() => previewWallSurfaces(parts, previews, materials), [parts, previews, materials]);
  useEffect(() => () => { for (const s of surfaces) s.geometry.dispose(); }, [surfaces]);
  useEffect(() => { if (!surfaces.length) onDrawn(); }, [surfaces, onDrawn]);
  if (!surfaces.length) return null;
  return (
    <group name="paint-preview">
      {surfaces.map((s) => <PreviewSurface key={`${s.key}:${s.value.ref}`} surface={s} onDrawn={onDrawn} />)}
    </group>
  );
}
