// Roof items in the build tab: the "Features" row (shown with the roof tool, a roof item tool or
// a roof item selected) and the placing tool in the 3D view, which shows where the item goes on
// the roof segment under the pointer and creates it there on a click, in one undo step.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { accessoryFromHit, buildRoofAccessorySolid, hitRoofSegment, isRoofAccessory, ROOF_ACCESSORY_TYPES } from '../../geometry/roof-accessories.js';
import { levelLayout } from '../../geometry/level-layout.js';
import { placeRoofAccessory } from '../../tools/roof-feature-tool.js';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import { CLICK_SLOP_PX, DRAFT_COLOUR } from './tool-input.js';

export const FEATURE_LABELS = {
  skylight: 'Skylight', dormer: 'Dormer', chimney: 'Chimney', cupola: 'Cupola', 'box-vent': 'Box Vent', 'ridge-vent': 'Ridge Vent',
  'turbine-vent': 'Turbine Vent', 'eyebrow-vent': 'Eyebrow Vent', gutter: 'Gutter', downspout: 'Downspout', 'solar-panel': 'Solar Panel',
};

const HINT_TITLE = '放置屋顶配件';
const HINT_TEXTS = {
  gutter: '点击屋面，檐沟沿最近的檐口布置。',
  downspout: '点击屋面，落水管放在最近檐口的端角，向下通到楼层地面。',
  'ridge-vent': '点击屋面，通风口沿屋脊布置。',
};
const POINT_HINT = '点击屋面放置，配件贴合所在的坡面。';

/** The hint panel's title and text while a roof item is being placed, or null. */
export const roofFeatureHint = (tool) => (isRoofAccessory(tool) ? [HINT_TITLE, HINT_TEXTS[tool] ?? POINT_HINT] : null);

export function RoofFeaturesRow({ editor, store, onChoose }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const selected = useStore(editor, (s) => s.selectedIds);
  const nodes = useStore(store, (s) => s.nodes);
  const building = mode === 'build' && (tool === 'roof' || isRoofAccessory(tool));
  if (!building && !selected.some((id) => isRoofAccessory(nodes[id]?.type))) return null;
  return (
    <div className="roof-features" data-panel="roof-features">
      <div className="dock-heading">Features</div>
      <div className="feature-palette" role="toolbar" aria-label="Features">
        {ROOF_ACCESSORY_TYPES.map((type) => (
          <button key={type} type="button" data-feature={type} aria-pressed={mode === 'build' && tool === type}
            onClick={() => onChoose(type)}>{FEATURE_LABELS[type]}</button>
        ))}
      </div>
    </div>
  );
}

const DRAFT_ID = 'roof-feature-draft';

export function RoofFeatureInput({ store, editor }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const levelMode = useStore(editor, (s) => s.levelMode);
  const levelId = useStore(editor, (s) => s.levelId);
  const manual = useStore(editor, (s) => s.manualLevelOffsets);
  const nodes = useStore(store, (s) => s.nodes);
  const active = mode === 'build' && isRoofAccessory(tool);
  const camera = useThree((s) => s.camera);
  const gl = useThree((s) => s.gl);
  const invalidate = useThree((s) => s.invalidate);
  const layout = useMemo(() => levelLayout(nodes, { mode: levelMode, levelId, manual }), [nodes, levelMode, levelId, manual]);
  const [draft, setDraft] = useState(null);
  const group = useRef(null);
  useHiddenDuringCapture(group);

  useEffect(() => {
    setDraft(null);
    if (!active) return undefined;
    const canvas = gl.domElement;
    const levelY = (id) => {
      const place = layout.get(id) ?? layout.get('');
      return place && place.visible !== false ? place.y ?? 0 : place ? null : 0;
    };
    const hitAt = (event) => {
      const rect = canvas.getBoundingClientRect();
      const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
      const ray = new THREE.Raycaster();
      ray.setFromCamera(ndc, camera);
      return hitRoofSegment(store.getState().nodes, { origin: ray.ray.origin.toArray(), direction: ray.ray.direction.toArray() }, { levelY });
    };
    let down = null;
    const onMove = (event) => {
      const hit = hitAt(event);
      const placed = hit && accessoryFromHit(tool, hit);
      const next = placed && !placed.error ? { ...placed, y: levelY(hit.roof.parentId) } : null;
      // The same spot keeps its preview: no new solid while the pointer rests on one place.
      setDraft((prev) => (prev && next && prev.y === next.y && prev.parentId === next.parentId
        && JSON.stringify(prev.fields) === JSON.stringify(next.fields) ? prev : next));
    };
    const onDown = (event) => { if (event.button === 0) down = { x: event.clientX, y: event.clientY }; };
    const onUp = (event) => {
      const start = down;
      down = null;
      if (event.button !== 0 || !start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
      const result = placeRoofAccessory(store, tool, hitAt(event));
      editor.setState({ buildMessage: result.error ?? '' });
    };
    const onLeave = () => setDraft(null);
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerdown', onDown);
    canvas.addEventListener('pointerup', onUp);
    canvas.addEventListener('pointerleave', onLeave);
    return () => {
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerdown', onDown);
      canvas.removeEventListener('pointerup', onUp);
      canvas.removeEventListener('pointerleave', onLeave);
    };
  }, [active, tool, gl, camera, layout, store, editor]);

  // Where the item would go: its own solid, drawn faintly over the roof.
  const geometry = useMemo(() => {
    if (!draft) return null;
    const node = { type: tool, id: DRAFT_ID, parentId: draft.parentId, ...draft.fields };
    const solid = buildRoofAccessorySolid(node, nodes);
    if (!solid.roles.length) return null;
    const g = new THREE.BufferGeometry();
    g.setAttribute('position', new THREE.BufferAttribute(solid.positions, 3));
    g.setAttribute('normal', new THREE.BufferAttribute(solid.normals, 3));
    return g;
  }, [draft, tool, nodes]);
  useEffect(() => () => geometry?.dispose(), [geometry]);
  useEffect(() => invalidate(), [geometry, invalidate]);
  if (!active || !geometry) return null;
  return (
    <group ref={group} name="roof-feature-draft" position={[0, draft.y ?? 0, 0]} userData={{ editorOnly: true }}>
      <mesh geometry={geometry} renderOrder={2} userData={{ editorOnly: true }}>
        <meshBasicMaterial color={DRAFT_COLOUR} transparent opacity={0.55} depthTest={false} />
      </mesh>
    </group>
  );
}
