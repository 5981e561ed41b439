// Wall surfaces with a textured material drawn over the clay walls, each with its material's
// texture transform. They take no pointer input, and exports keep to the scene's own objects.
import { useEffect, useMemo, useState } from 'react';
import * as THREE from 'three';
import { applyTextureTransform, loadPicture, texturedWallSurfaces, textureFromPicture } from './wall-textures.js';

function TexturedSurface({ surface, onDrawn }) {
  const url = surface.preset.maps.albedoMap;
  const [picture, setPicture] = useState(null);
  useEffect(() => {
    let live = true;
    loadPicture(url).then((p) => { if (live) setPicture(p); }, () => {});
    return () => { live = false; };
  }, [url]);
  const texture = useMemo(() => (picture ? textureFromPicture(picture) : null), [picture]);
  useEffect(() => () => texture?.dispose(), [texture]);
  const material = useMemo(() => new THREE.MeshLambertMaterial({ polygonOffset: true, polygonOffsetFactor: -1, polygonOffsetUnits: -4 }), []);
  useEffect(() => () => material.dispose(), [material]);
  const props = surface.preset.mapProperties;
  useEffect(() => {
    if (texture) applyTextureTransform(texture, props);
    material.map = texture;
    material.color.set(props.color ?? '#ffffff');
    material.needsUpdate = true;
    onDrawn();
  }, [texture, material, props, onDrawn]);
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
