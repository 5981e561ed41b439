// Floors, ceilings, roofs and parts painted with a textured material, drawn over their clay like
// wall faces are: the same lit material and texture shelf, outside what exports take.
import { useEffect, useMemo } from 'react';
import { TexturedSurface } from './WallTextures.jsx';
import { texturedPartSurfaces, texturedPlateSurfaces, texturedRoofSurfaces } from './surface-geometry.js';
import { texturedPresets } from './surface-presets.js';
import { pairEffectiveMaterial } from './paint-capability.js';

const plateValue = (n) => ({ materialPreset: n.slots?.surface ?? n.materialPreset, material: n.material });

function Surfaces({ name, surfaces, shelf, onDrawn }) {
  useEffect(() => () => { for (const s of surfaces) s.geometry.dispose(); }, [surfaces]);
  if (!surfaces.length) return null;
  return (
    <group name={name}>
      {surfaces.map((s) => <TexturedSurface key={s.key} prefix={name} surface={s} shelf={shelf} onDrawn={onDrawn} />)}
    </group>
  );
}

/** One storey's textured plates, roofs and parts (`ceilings` only while they are shown). */
export function SurfaceTextures({ level, ceilings, nodes, materials, lookup, heightOf, shelf, onDrawn }) {
  const presetOf = useMemo(() => texturedPresets(materials, lookup), [materials, lookup]);
  const slabs = useMemo(() => texturedPlateSurfaces(level.slabs, 'slab', { heightOf, presetOf: (n) => presetOf(plateValue(n)) }), [level.slabs, heightOf, presetOf]);
  const tops = useMemo(() => (ceilings ? texturedPlateSurfaces(level.ceilings, 'ceiling', { heightOf, presetOf: (n) => presetOf(plateValue(n)) }) : []), [ceilings, level.ceilings, heightOf, presetOf]);
  const roofs = useMemo(() => texturedRoofSurfaces(level.roofs, (segment, role) => presetOf(pairEffectiveMaterial(segment, role, nodes))), [level.roofs, nodes, presetOf]);
  const parts = useMemo(() => texturedPartSurfaces(level.parts, nodes, presetOf), [level.parts, nodes, presetOf]);
  if (!shelf) return null;
  return (
    <>
      <Surfaces name="floor-texture" surfaces={slabs} shelf={shelf} onDrawn={onDrawn} />
      <Surfaces name="ceiling-texture" surfaces={tops} shelf={shelf} onDrawn={onDrawn} />
      <Surfaces name="roof-texture" surfaces={roofs} shelf={shelf} onDrawn={onDrawn} />
      <Surfaces name="part-texture" surfaces={parts} shelf={shelf} onDrawn={onDrawn} />
    </>
  );
}
