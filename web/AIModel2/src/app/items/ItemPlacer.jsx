// The item tool in the 3D view: the chosen model follows the pointer on the selected level (its
// floor, a wall face or the ceiling), R turns it a quarter, a click places it as an item node in
// one undoable step and Esc ends placing. The preview is an editing aid, kept out of captures.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { itemNodeFor, nextQuarterTurn, placementFor, placementKind } from './item-placement.js';
import { assetCorrection, itemNodeMatrix, placeholderBox } from './item-transform.js';
import { PAINT_MESHES } from '../surfaces/PaintHover.jsx';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import { isTyping, CLICK_SLOP_PX } from '../palette/tool-input.js';
import { offerProbe } from '../../probe.js';
import { DRAG_MOVE_EVENT, DROP_EVENT, PLACED_EVENT, TOOL_CANCEL_EVENT } from '../../window-events.js';

const GHOST_COLOUR = '#60a5fa';


/** The item tool is on while build mode has it and a model is chosen. */
export const placingItem = (s) => (s.mode === 'build' && s.tool === 'item' && s.selectedItem ? s.selectedItem : null);

/** Ends placing: back to selecting, nothing chosen. */
export function endPlacing(editor) {
  editor.getState().setMode('select');
  editor.setState({ selectedItem: null, itemAngle: 0 });
}

// The model shown see-through; its materials are its own copies, so the placed ones stay solid.
function useGhostModel(cache, src) {
  const [model, setModel] = useState(null);
  useEffect(() => {
    let live = true;
    const made = [];
    setModel(null);
    cache.instance(src).then((root) => {
      if (!live) return;
      root.traverse((o) => {
        if (!o.isMesh || Array.isArray(o.material)) return;
        o.material = o.material.clone();
        Object.assign(o.material, { transparent: true, opacity: 0.6, depthWrite: false });
        made.push(o.material);
        o.raycast = () => {};
      });
      setModel(root);
    }, () => {});
    return () => {
      live = false;
      for (const m of made) m.dispose();
    };
  }, [cache, src]);
  return model;
}

function Ghost({ asset, candidate, nodes, levelY, cache }) {
  const group = useRef(null);
  useHiddenDuringCapture(group);
  const model = useGhostModel(cache, asset.src);
  const matrix = useMemo(() => itemNodeMatrix(candidate, nodes), [candidate, nodes]);
  const correction = useMemo(() => assetCorrection(asset), [asset]);
  const box = placeholderBox(asset);
  return (
    <group ref={group} name="item-ghost" position={[0, levelY, 0]} userData={{ editorOnly: true, mostrelExport: 'strip' }}>
      <group matrix={matrix} matrixAutoUpdate={false}>
        {!model && (
          <mesh position={box.at} raycast={() => {}}>
            <boxGeometry args={box.size} />
            <meshBasicMaterial color={GHOST_COLOUR} transparent opacity={0.45} depthWrite={false} />
          </mesh>
        )}
        <group matrix={correction} matrixAutoUpdate={false}>{model && <primitive object={model} />}</group>
      </group>
    </group>
  );
}

// What the pointer is over, in the selected level's coordinates: the wall face in front (for
// wall items), else the level's floor plane.
export function pointerHit({ event, gl, camera, scene, nodes, levelId, wantWall }) {
  const rect = gl.domElement.getBoundingClientRect();
  const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
  const ray = new THREE.Raycaster();
  ray.setFromCamera(ndc, camera);
  const levelGroup = scene.getObjectByName(`level:${levelId}`);
  const levelY = levelGroup?.position.y ?? 0;
  if (wantWall && levelGroup) {
    levelGroup.updateWorldMatrix(true, true);
    const walls = [];
    levelGroup.traverse((o) => { if (o.isMesh && o.userData.role === 'walls' && PAINT_MESHES.has(o)) walls.push(o); });
    for (const hit of ray.intersectObjects(walls, false)) {
      const described = PAINT_MESHES.get(hit.object)(hit.faceIndex);
      const wall = nodes[described?.nodeId];
      if (wall?.type !== 'wall' || !hit.face) continue;
      const normal = hit.face.normal.clone().transformDirection(hit.object.matrixWorld);
      // Tops and undersides carry nothing.
      if (Math.abs(normal.y) > 0.5) return { levelY, hit: null };
      return { levelY, hit: { kind: 'wall', wall, point: [hit.point.x, hit.point.y - levelY, hit.point.z], normal: [normal.x, normal.z] } };
    }
    return { levelY, hit: null };
  }
  const point = ray.ray.intersectPlane(new THREE.Plane(new THREE.Vector3(0, 1, 0), -levelY), new THREE.Vector3());
  return { levelY, hit: point ? { kind: 'floor', point: [point.x, point.z] } : null };
}

export function ItemPlacer({ store, editor, cache, pacer }) {
  const entry = useStore(editor, placingItem);
  const levelId = useStore(editor, (s) => s.levelId);
  const angle = useStore(editor, (s) => s.itemAngle ?? 0);
  const nodes = useStore(store, (s) => s.nodes);
  const { gl, camera, scene } = useThree();
  const [aim, setAim] = useState(null);
  const down = useRef(null);
  const latest = useRef(null);
  const drag = useRef(null);

  // Read from the stores at the moment of the event: a drag from a tile chooses its model and
  // moves on before this component has drawn with it.
  const placementAt = (event, asset) => {
    const s = editor.getState();
    const state = store.getState();
    const { hit, levelY } = pointerHit({ event, gl, camera, scene, nodes: state.nodes, levelId: s.levelId, wantWall: placementKind(asset) === 'wall' });
    const step = s.snapping === 'off' ? undefined : s.gridStep;
    return { levelY, placement: placementFor({ asset, hit, nodes: state.nodes, levelId: s.levelId, step, angle: s.itemAngle ?? 0 }) };
  };
  const place = (event, asset) => {
    const { placement } = placementAt(event, asset);
    if (!placement) return false;
    const node = itemNodeFor(asset, placement);
    store.getState().createNode(node);
    window.dispatchEvent(new CustomEvent(PLACED_EVENT, { detail: { id: node.id, name: node.name } }));
    return true;
  };
  const ready = (s) => {
    const asset = placingItem(s);
    return asset && store.getState().nodes[s.levelId]?.type === 'level' ? asset : null;
  };

  useEffect(() => {
    // Where a drag from a tile stands now, so the preview shows as soon as the tool has its model.
    setAim(drag.current && entry ? placementAt(drag.current, entry) : null);
    if (!entry || store.getState().nodes[levelId]?.type !== 'level') return undefined;
    const canvas = gl.domElement;
    const onMove = (event) => {
      latest.current = event;
      setAim(placementAt(event, entry));
    };
    const onDown = (event) => {
      if (event.button === 0) down.current = { x: event.clientX, y: event.clientY };
    };
    const onUp = (event) => {
      const start = down.current;
      down.current = null;
      if (event.button !== 0 || !start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
      place(event, entry);
    };
    const onLeave = () => {
      latest.current = null;
      setAim(null);
    };
    const onKey = (event) => {
      if (isTyping(event) || event.repeat) return;
      if (event.key === 'r' || event.key === 'R') {
        editor.setState({ itemAngle: nextQuarterTurn(editor.getState().itemAngle ?? 0) });
      } else if (event.key === 'Escape') endPlacing(editor);
    };
    const onCancel = () => endPlacing(editor);
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerdown', onDown);
    canvas.addEventListener('pointerup', onUp);
    canvas.addEventListener('pointerleave', onLeave);
    window.addEventListener('keydown', onKey);
    window.addEventListener(TOOL_CANCEL_EVENT, onCancel);
    return () => {
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerdown', onDown);
      canvas.removeEventListener('pointerup', onUp);
      canvas.removeEventListener('pointerleave', onLeave);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(TOOL_CANCEL_EVENT, onCancel);
    };
  }, [entry, levelId, gl, camera, scene, store, editor]);

  // A model dragged from its tile: the preview follows it over the view, a release there places
  // one and the drag ends placing either way. Listened to for the component's life, so the first
  // moves after the tile hands over its model are not lost.
  useEffect(() => {
    const canvas = gl.domElement;
    const overView = (p) => {
      const r = canvas.getBoundingClientRect();
      return Boolean(p) && p.clientX >= r.left && p.clientX <= r.right && p.clientY >= r.top && p.clientY <= r.bottom
        && canvas.ownerDocument.elementFromPoint(p.clientX, p.clientY) === canvas;
    };
    const onDragMove = (event) => {
      const asset = ready(editor.getState());
      if (!asset || !overView(event.detail)) {
        drag.current = null;
        latest.current = null;
        setAim(null);
        return;
      }
      drag.current = event.detail;
      latest.current = event.detail;
      setAim(placementAt(event.detail, asset));
    };
    const onDrop = (event) => {
      const asset = ready(editor.getState());
      if (asset && overView(event.detail)) place(event.detail, asset);
      drag.current = null;
      latest.current = null;
      setAim(null);
      endPlacing(editor);
    };
    window.addEventListener(DRAG_MOVE_EVENT, onDragMove);
    window.addEventListener(DROP_EVENT, onDrop);
    return () => {
      window.removeEventListener(DRAG_MOVE_EVENT, onDragMove);
      window.removeEventListener(DROP_EVENT, onDrop);
    };
  }, [gl, camera, scene, store, editor]); // eslint-disable-line react-hooks/exhaustive-deps

  // A turn shows at once where the pointer last was.
  useEffect(() => {
    if (entry && latest.current && aim) setAim(placementAt(latest.current, entry));
  }, [angle]);

  const candidate = useMemo(() => (entry && aim?.placement ? { id: 'item-ghost', type: 'item', asset: entry, ...aim.placement, scale: [1, 1, 1] } : null), [entry, aim]);
  useEffect(() => {
    offerProbe('itemGhost', candidate);
    pacer?.request();
  }, [candidate, pacer]);
  if (!candidate) return null;
  return <Ghost asset={entry} candidate={candidate} nodes={nodes} levelY={aim.levelY} cache={cache} />;
}
