// Paint mode's hover and click: the pointer over a paintable surface previews what a click there
// would paint, and a click paints it. The pointer is read from events but cast into the scene at
// most once per animation frame, and frames are asked for only when the hover changes.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { paintHoverState, resolvePaintHover } from './paint-hover.js';
import { commitPaintHover, paintCapabilityOf } from './paint-capability.js';
import { PaintPreview } from './WallTextures.jsx';

// Live merged meshes and, per mesh, what a triangle is: {nodeId, face} of a wall, {nodeId, role}
// of a plate or roof.
export const PAINT_MESHES = new Map();
// Beyond this many pixels between press and release a click is a drag.
const CLICK_SLOP = 4;

const NONE = [];

function shown(object) {
  for (let o = object; o; o = o.parent) if (!o.visible) return false;
  return true;
}

const sameHoverState = (a, b) => a === b || (a && b && a.slotLabel === b.slotLabel && a.nodeNoun === b.nodeNoun
  && a.scopes.length === b.scopes.length && a.scopes.every((s, i) => s === b.scopes[i]));

// Nodes that hold their own meshes (items) are found by the node id in their userData.
function nodeIdOf(object) {
  for (let o = object; o; o = o.parent) if (typeof o.userData?.nodeId === 'string') return o.userData.nodeId;
  return null;
}

// `placeOf(wallId)`: where the wall's storey is drawn, so its preview lies on it.
export function PaintHover({ store, editor, parts, placeOf, materials, lookup, shelf, textures, pacer, getSpaces, sounds }) {
  const { gl, camera, scene } = useThree();
  const [previews, setPreviews] = useState(NONE);
  // The stand-in scene material of an inline material's wall preview.
  const [previewMaterial, setPreviewMaterial] = useState(null);
  const shownMaterials = useMemo(() => (previewMaterial ? { ...materials, [previewMaterial.id]: previewMaterial } : materials), [materials, previewMaterial]);
  const layer = useRef(null);
  const undo = useRef([]);
  const pointer = useRef(null);
  const frame = useRef(0);
  const key = useRef(null);
  const requestFrame = useCallback(() => pacer.request(), [pacer]);

  useEffect(() => {
    const canvas = gl.domElement;
    const raycaster = new THREE.Raycaster();
    const ndc = new THREE.Vector2();
    const clearPreviews = () => {
      for (const u of undo.current.splice(0)) u();
    };
    // Surfaces drawn merged (walls) are previewed by the wall preview; the rest by their capability.
    const applyPreviews = (list) => {
      clearPreviews();
      const { nodes } = store.getState();
      const context = { nodes, materials: store.getState().materials, scene };
      for (const p of list) {
        const node = nodes[p.nodeId];
        const cap = node && node.type !== 'wall' && paintCapabilityOf(store.registry, node.type);
        const u = cap?.applyPreview?.(node, p.role, p.value, layer.current, context);
        if (u) undo.current.push(u);
      }
    };
    const show = (hover) => {
      const next = paintHoverState(hover);
      if (!sameHoverState(next, editor.getState().paintHover)) editor.setState({ paintHover: next });
      canvas.style.cursor = !hover ? '' : hover.allowed ? 'crosshair' : 'not-allowed';
      const nextKey = hover?.key ?? null;
      if (nextKey === key.current) return;
      key.current = nextKey;
      const list = hover?.previews ?? [];
      const walls = list.filter((p) => p.type === 'wall');
      setPreviews(walls.length ? walls : NONE);
      setPreviewMaterial(walls.length ? hover?.previewMaterial ?? null : null);
      applyPreviews(list.filter((p) => p.type !== 'wall'));
      pacer.request();
    };
    const recastAtWall = (caster, wallId) => {
      const out = [];
      for (const [mesh, describe] of PAINT_MESHES) {
        if (!shown(mesh)) continue;
        for (const h of caster.intersectObject(mesh, false)) {
          const info = describe(h.faceIndex);
          if (info?.wallId === wallId) out.push({ ...info, distance: h.distance });
        }
      }
      return out.sort((a, b) => a.distance - b.distance);
    };
    const hoverAt = (at) => {
      if (!at) return null;
      const rect = canvas.getBoundingClientRect();
      ndc.set(((at.x - rect.left) / rect.width) * 2 - 1, -((at.y - rect.top) / rect.height) * 2 + 1);
      raycaster.setFromCamera(ndc, camera);
      let best = null;
      for (const [mesh, describe] of PAINT_MESHES) {
        if (!shown(mesh)) continue;
        const [hit] = raycaster.intersectObject(mesh, false);
        if (hit && (!best || hit.distance < best.hit.distance)) best = { hit, info: describe(hit.faceIndex), object: mesh };
      }
      // Nodes with meshes of their own (items), nearer than any merged surface.
      const owned = [];
      scene.getObjectByName('scene-renderer')?.traverse((o) => { if (typeof o.userData?.nodeId === 'string' && o.parent && nodeIdOf(o.parent) === null) owned.push(o); });
      for (const hit of owned.length ? raycaster.intersectObjects(owned, true) : []) {
        if (best && hit.distance >= best.hit.distance) break;
        if (!shown(hit.object) || hit.object.userData?.paintPreview) continue;
        best = { hit, info: { nodeId: nodeIdOf(hit.object) }, object: hit.object };
        break;
      }
      if (!best?.info) return null;
      const { hit, info, object } = best;
      return resolvePaintHover({
        editorState: editor.getState(), nodes: store.getState().nodes, spaces: getSpaces(), registry: store.registry,
        hit: {
          object, faceIndex: hit.faceIndex, materialIndex: hit.face?.materialIndex, normal: hit.face?.normal ?? null,
          point: hit.point, localPoint: object.worldToLocal(hit.point.clone()), ray: raycaster.ray, ...info,
          // What lies behind a tagged object on its wall (the merged wall meshes, this wall's triangles).
          recast: () => recastAtWall(raycaster, info.nodeId),
        },
      });
    };
    const evaluate = () => {
      frame.current = 0;
      return show(hoverAt(pointer.current));
    };
    const schedule = () => { if (!frame.current) frame.current = requestAnimationFrame(evaluate); };
    const onMove = (event) => {
      // A drag (turning the view, moving a node) is not a hover.
      pointer.current = event.buttons ? null : { x: event.clientX, y: event.clientY };
      schedule();
    };
    const onLeave = () => {
      pointer.current = null;
      schedule();
    };
    // A left click (not a drag) paints what is under it, as the hover there shows it.
    let pressed = null;
    const onDown = (event) => { pressed = event.button === 0 ? { x: event.clientX, y: event.clientY } : null; };
    const onUp = (event) => {
      const start = pressed;
      pressed = null;
      if (!start || event.button !== 0 || Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP) return;
      const hover = hoverAt({ x: event.clientX, y: event.clientY });
      if (hover?.allowed && commitPaintHover(store, hover)) sounds?.play?.('sfx:paint-apply');
    };
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerleave', onLeave);
    canvas.addEventListener('pointerdown', onDown);
    canvas.addEventListener('pointerup', onUp);
    // A change of scope, material, eraser or scene re-evaluates the hover where the pointer is.
    const watched = (s) => [s.paintScope, s.activePaintMaterial, s.paintEraser];
    let last = watched(editor.getState());
    const offEditor = editor.subscribe((s) => {
      const now = watched(s);
      if (now.some((v, i) => v !== last[i])) schedule();
      last = now;
    });
    const offStore = store.subscribe((s, prev) => { if (s.nodes !== prev.nodes) schedule(); });
    return () => {
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerleave', onLeave);
      canvas.removeEventListener('pointerdown', onDown);
      canvas.removeEventListener('pointerup', onUp);
      clearPreviews();
      offEditor();
      offStore();
      canvas.style.cursor = '';
      key.current = null;
      editor.setState({ paintHover: null });
      pacer.request();
    };
  }, [gl, camera, scene, editor, store, pacer, getSpaces, sounds]);

  return (
    <>
      <PaintPreview parts={parts} previews={previews} placeOf={placeOf} materials={shownMaterials} lookup={lookup} shelf={shelf} maps={textures} onDrawn={requestFrame} />
      <group ref={layer} name="paint-surface-preview" />
    </>
  );
}
