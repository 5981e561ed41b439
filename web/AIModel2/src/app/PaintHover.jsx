// Paint mode's hover: the pointer over a wall face previews what a click there would paint.
// The pointer is read from events but cast into the scene at most once per animation frame, and
// frames are asked for only when the hover changes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { paintHoverState, resolveWallHover } from './paint-hover.js';
import { PaintPreview } from './WallTextures.jsx';

// Live merged wall meshes and, per mesh, the wall and face of each triangle.
export const WALL_MESHES = new Map();

const NONE = [];

function shown(object) {
  for (let o = object; o; o = o.parent) if (!o.visible) return false;
  return true;
}

const sameHoverState = (a, b) => a === b || (a && b && a.slotLabel === b.slotLabel && a.nodeNoun === b.nodeNoun
  && a.scopes.length === b.scopes.length && a.scopes.every((s, i) => s === b.scopes[i]));

export function PaintHover({ store, editor, parts, materials, lookup, shelf, textures, pacer, getSpaces }) {
  const { gl, camera } = useThree();
  const [previews, setPreviews] = useState(NONE);
  const pointer = useRef(null);
  const frame = useRef(0);
  const key = useRef(null);
  const requestFrame = useCallback(() => pacer.request(), [pacer]);

  useEffect(() => {
    const canvas = gl.domElement;
    const raycaster = new THREE.Raycaster();
    const ndc = new THREE.Vector2();
    const show = (hover) => {
      const next = paintHoverState(hover);
      if (!sameHoverState(next, editor.getState().paintHover)) editor.setState({ paintHover: next });
      canvas.style.cursor = !hover ? '' : hover.allowed ? 'crosshair' : 'not-allowed';
      const nextKey = hover?.key ?? null;
      if (nextKey === key.current) return;
      key.current = nextKey;
      setPreviews(hover?.previews.length ? hover.previews : NONE);
      pacer.request();
    };
    const evaluate = () => {
      frame.current = 0;
      const at = pointer.current;
      if (!at) return show(null);
      const rect = canvas.getBoundingClientRect();
      ndc.set(((at.x - rect.left) / rect.width) * 2 - 1, -((at.y - rect.top) / rect.height) * 2 + 1);
      raycaster.setFromCamera(ndc, camera);
      let best = null;
      for (const [mesh, triangles] of WALL_MESHES) {
        if (!shown(mesh)) continue;
        const [hit] = raycaster.intersectObject(mesh, false);
        if (hit && (!best || hit.distance < best.hit.distance)) best = { hit, face: triangles[hit.faceIndex] };
      }
      if (!best?.face) return show(null);
      return show(resolveWallHover({
        editorState: editor.getState(), nodes: store.getState().nodes, hit: best.face, point: best.hit.point, spaces: getSpaces(),
      }));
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
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerleave', onLeave);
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
      offEditor();
      offStore();
      canvas.style.cursor = '';
      key.current = null;
      editor.setState({ paintHover: null });
      pacer.request();
    };
  }, [gl, camera, editor, store, pacer, getSpaces]);

  return <PaintPreview parts={parts} previews={previews} materials={materials} lookup={lookup} shelf={shelf} maps={textures} onDrawn={requestFrame} />;
}
