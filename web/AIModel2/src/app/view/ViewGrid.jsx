// The ground grid under the selected storey and the zones' translucent floors: editing aids, so
// they stay out of captures, exports, picking and the walk's floors.
import { useEffect, useMemo, useRef } from 'react';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { levelOf } from '../../geometry/level-layout.js';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import { createGridMaterial, gridLayout, gridSegments, levelContentBounds, zoneFillHeight } from './view-grid.js';

// Just above the level's plane, where the tools' clicks land, and above the ground plate.
const GRID_LIFT = 0.004;
const ZONE_OPACITY = 0.28;
const noRaycast = () => null;
const EXCLUDED = { editorOnly: true, mostrelExport: 'strip' };

// The storey the grid lies on: the selected one, else the lowest at or above ground.
function gridLevel(layout, levelId) {
  if (layout.has(levelId)) return levelId;
  const levels = [...layout].sort((a, b) => a[1].base - b[1].base);
  return (levels.find(([, p]) => p.base >= 0) ?? levels[0])?.[0] ?? null;
}

export function GroundGrid({ nodes, layout, levelId, step, shown, dark }) {
  const group = useRef(null);
  const id = gridLevel(layout, levelId);
  const place = layout.get(id) ?? { y: 0, visible: true };
  const visible = shown && place.visible;
  useHiddenDuringCapture(group, visible);
  // Bounds follow what stands on the storey; the lines only change when the bounds or step do.
  const bounds = useMemo(() => (id ? levelContentBounds(nodes, id) : null), [nodes, id]);
  const key = bounds ? `${bounds.minX}:${bounds.maxX}:${bounds.minZ}:${bounds.maxZ}` : '';
  const grid = useMemo(() => gridLayout(bounds, step), [key, step]);
  const geometry = useMemo(() => {
    const { positions, major } = gridSegments(grid);
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.BufferAttribute(positions, 3));
    g.setAttribute('major', new THREE.BufferAttribute(major, 1));
    return g;
  }, [grid]);
  const material = useMemo(() => createGridMaterial(), []);
  material.uniforms.colour.value.set(dark ? '#e5e7eb' : '#374151');
  material.uniforms.minorAlpha.value = dark ? 0.14 : 0.16;
  material.uniforms.majorAlpha.value = dark ? 0.32 : 0.38;
  material.uniforms.centre.value.set(grid.centre[0], grid.centre[1]);
  material.uniforms.radius.value = grid.radius;
  useEffect(() => () => geometry.dispose(), [geometry]);
  useEffect(() => () => material.dispose(), [material]);
  return (
    <group ref={group} name="view-grid" position={[0, place.y + GRID_LIFT, 0]} visible={visible} userData={{ ...EXCLUDED, lines: geometry.getAttribute('position').count / 2 }}>
      <lineSegments geometry={geometry} material={material} raycast={noRaycast} renderOrder={-1} userData={EXCLUDED} />
    </group>
  );
}

// Triangles of each zone's polygon at its fill height, coloured by the zone, for one storey.
function zoneGeometry(zones, slabs) {
  const positions = [];
  const colours = [];
  const colour = new THREE.Color();
  for (const zone of zones) {
    const contour = (zone.polygon ?? []).filter((p) => Number.isFinite(p?.[0]) && Number.isFinite(p?.[1])).map(([x, z]) => new THREE.Vector2(x, z));
    if (contour.length < 3) continue;
    const y = zoneFillHeight(zone, slabs);
    try {
      colour.set(zone.color ?? '#3b82f6');
    } catch {
      colour.set('#3b82f6');
    }
    for (const tri of THREE.ShapeUtils.triangulateShape(contour, [])) {
      for (const i of tri) {
        positions.push(contour[i].x, y, contour[i].y);
        colours.push(colour.r, colour.g, colour.b);
      }
    }
  }
  if (!positions.length) return null;
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  g.setAttribute('color', new THREE.Float32BufferAttribute(colours, 3));
  return g;
}

function ZoneLevel({ id, zones, slabs, place }) {
  const geometry = useMemo(() => zoneGeometry(zones, slabs), [zones, slabs]);
  useEffect(() => () => geometry?.dispose(), [geometry]);
  if (!geometry) return null;
  return (
    <mesh name={`zone-fill:${id || 'none'}`} geometry={geometry} position={[0, place.y, 0]} visible={place.visible} raycast={noRaycast} renderOrder={1} userData={EXCLUDED}>
      <meshBasicMaterial vertexColors transparent opacity={ZONE_OPACITY} depthWrite={false} side={THREE.DoubleSide} toneMapped={false} />
    </mesh>
  );
}

export function ZoneFills({ nodes, layout, shown }) {
  const group = useRef(null);
  useHiddenDuringCapture(group, shown);
  // Zones and floor plates by storey.
  const levels = useMemo(() => {
    const out = new Map();
    const bucket = (id) => {
      if (!out.has(id)) out.set(id, { zones: [], slabs: [] });
      return out.get(id);
    };
    for (const n of Object.values(nodes)) {
      if (n?.type !== 'zone' && n?.type !== 'slab') continue;
      const level = levelOf(nodes, n)?.id ?? '';
      if (n.type === 'zone') bucket(level).zones.push(n);
      else bucket(level).slabs.push(n);
    }
    return [...out].filter(([, l]) => l.zones.length);
  }, [nodes]);
  return (
    <group ref={group} name="zone-fills" visible={shown} userData={EXCLUDED}>
      {levels.map(([id, l]) => <ZoneLevel key={id || 'none'} id={id} zones={l.zones} slabs={l.slabs} place={layout.get(id) ?? { y: 0, visible: true }} />)}
    </group>
  );
}

/** Both aids as the view state shows them; the walk sees the model, not the grid. */
export function ViewAids({ editor, nodes, layout, levelId, dark, walking }) {
  const showGrid = useStore(editor, (s) => s.showGrid);
  const showZones = useStore(editor, (s) => s.showZones);
  const step = useStore(editor, (s) => s.gridStep);
  return (
    <>
      <GroundGrid nodes={nodes} layout={layout} levelId={levelId} step={step} shown={showGrid && !walking} dark={dark} />
      <ZoneFills nodes={nodes} layout={layout} shown={showZones} />
    </>
  );
}
