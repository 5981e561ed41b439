// Moving placed items in the 3D view's select mode: a press on an item takes the drag from the
// camera, the item follows the pointer (on the floor or an item's top, along wall faces, under the
// ceiling) snapped by the item snapping mode, R turns it a quarter and Esc puts it back. The whole
// drag is one undo step; a press without movement only selects the item.
import { useEffect } from 'react';
import { useStore } from 'zustand';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { grabOffset, levelYaw, planItemMove, turnsWhileDragging } from './item-drag.js';
import { nextQuarterTurn, placementKind } from './item-placement.js';
import { nodeIdFromHit } from './item-transform.js';
import { itemLevelId } from '../scene/scene-meshes.js';
import { pointerHit } from './ItemPlacer.jsx';
import { CLICK_SLOP_PX, isTyping } from '../palette/tool-input.js';

// The fields a move writes, and so the ones Esc and the undo step put back.
const MOVED_FIELDS = ['parentId', 'position', 'rotation', 'wallId', 'wallT', 'side'];

const fieldsOf = (node) => Object.fromEntries(MOVED_FIELDS.map((k) => [k, node[k]]));

// Hidden storeys and stand-ins are not there to be taken.
function shown(object) {
  for (let o = object; o; o = o.parent) if (o.visible === false) return false;
  return true;
}

function rayAt(event, gl, camera) {
  const rect = gl.domElement.getBoundingClientRect();
  const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
  const ray = new THREE.Raycaster();
  ray.setFromCamera(ndc, camera);
  return ray;
}

export function ItemMover({ store, editor, pacer }) {
  const active = useStore(editor, (s) => s.mode === 'select' && !s.wallMaterialEditing && !s.firstPerson);
  const { gl, camera, scene } = useThree();

  useEffect(() => {
    if (!active) return undefined;
    const canvas = gl.domElement;
    // The view's own listeners sit on the canvas and its holder: taking the press before them keeps
    // the camera still and the wall under the item unpicked.
    const holder = canvas.parentElement ?? canvas;
    let drag = null;

    const levelYOf = (levelId) => scene.getObjectByName(`level:${levelId}`)?.position.y ?? 0;
    const levelRay = (event, levelY) => {
      const { ray } = rayAt(event, gl, camera);
      return { origin: [ray.origin.x, ray.origin.y - levelY, ray.origin.z], direction: ray.direction.toArray() };
    };
    const floorPoint = (ray) => {
      const t = ray.direction[1] < -1e-9 ? -ray.origin[1] / ray.direction[1] : null;
      return t > 0 ? [ray.origin[0] + ray.direction[0] * t, ray.origin[2] + ray.direction[2] * t] : null;
    };

    const itemUnder = (event) => {
      const content = scene.getObjectByName('scene-renderer');
      if (!content) return null;
      const hit = rayAt(event, gl, camera).intersectObject(content, true).find((h) => shown(h.object));
      const picked = hit ? nodeIdFromHit(hit.object) : null;
      const node = picked ? store.getState().nodes[picked.nodeId] : null;
      return node?.type === 'item' && node.asset ? node : null;
    };

    const moveTo = (event) => {
      const { nodes } = store.getState();
      const node = nodes[drag.id];
      if (!node) return;
      const ray = levelRay(event, drag.levelY);
      const wallHit = drag.kind === 'wall' ? pointerHit({ event, gl, camera, scene, nodes, levelId: drag.levelId, wantWall: true }).hit : null;
      const s = editor.getState();
      const planned = planItemMove({
        node, nodes, levelId: drag.levelId, ray, wallHit, offset: drag.offset, angle: drag.angle,
        mode: s.itemSnapping ?? 'grid', step: s.gridStep,
      });
      if (planned) store.getState().updateNode(drag.id, planned);
      pacer?.request();
    };

    const begin = () => {
      drag.moving = true;
      drag.release = store.beginInteraction?.([drag.id]);
      // The steps along the way are shown but not kept: the drop writes one.
      store.history.pause();
      editor.setState({ inputDragging: true });
    };

    const finish = (keep) => {
      const d = drag;
      drag = null;
      if (!d?.moving) return;
      const now = store.getState().nodes[d.id];
      const moved = now ? fieldsOf(now) : null;
      if (now) store.getState().updateNode(d.id, d.before);
      store.history.resume();
      d.release?.();
      editor.setState({ inputDragging: false });
      if (keep && moved) store.runAsSingleSceneHistoryStep(() => store.getState().updateNode(d.id, moved));
      pacer?.request();
    };

    const onDown = (event) => {
      if (event.button !== 0 || drag || event.target !== canvas) return;
      const node = itemUnder(event);
      if (!node) return;
      event.stopPropagation();
      const { nodes, readOnly } = store.getState();
      const levelId = itemLevelId(node, nodes);
      const levelY = levelYOf(levelId);
      const ground = floorPoint(levelRay(event, levelY));
      drag = {
        id: node.id, levelId, levelY, kind: placementKind(node.asset), start: { x: event.clientX, y: event.clientY },
        before: fieldsOf(node), offset: ground ? grabOffset(node, nodes, ground) : [0, 0], angle: levelYaw(node, nodes),
        movable: !readOnly && levelId && store.registry?.isRegistryMovable?.('item') !== false, moving: false, last: event,
      };
      canvas.setPointerCapture?.(event.pointerId);
    };

    const onMove = (event) => {
      if (!drag) return;
      event.stopPropagation();
      drag.last = event;
      if (!drag.movable) return;
      if (!drag.moving) {
        if (Math.hypot(event.clientX - drag.start.x, event.clientY - drag.start.y) <= CLICK_SLOP_PX) return;
        begin();
      }
      moveTo(event);
    };

    const onUp = (event) => {
      if (!drag || event.button !== 0) return;
      event.stopPropagation();
      canvas.releasePointerCapture?.(event.pointerId);
      const { id, moving } = drag;
      if (moving) moveTo(event);
      finish(true);
      editor.getState().setSelection({ selectedIds: [id] });
      // The click that follows belongs to this press, not to what lies under the item.
      swallowClick = true;
    };

    let swallowClick = false;
    const onClick = (event) => {
      if (!swallowClick) return;
      swallowClick = false;
      event.stopPropagation();
    };

    const onCancel = () => finish(false);

    const onKey = (event) => {
      if (!drag?.moving || isTyping(event)) return;
      if (event.key === 'Escape') {
        event.stopImmediatePropagation();
        finish(false);
      } else if ((event.key === 'r' || event.key === 'R') && !event.repeat) {
        event.stopImmediatePropagation();
        const node = store.getState().nodes[drag.id];
        if (!node || !turnsWhileDragging(node.asset)) return;
        drag.angle = nextQuarterTurn(drag.angle);
        moveTo(drag.last);
      }
    };

    holder.addEventListener('pointerdown', onDown, true);
    holder.addEventListener('pointermove', onMove, true);
    holder.addEventListener('pointerup', onUp, true);
    holder.addEventListener('click', onClick, true);
    holder.addEventListener('pointercancel', onCancel, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      if (drag) finish(false);
      holder.removeEventListener('pointerdown', onDown, true);
      holder.removeEventListener('pointermove', onMove, true);
      holder.removeEventListener('pointerup', onUp, true);
      holder.removeEventListener('click', onClick, true);
      holder.removeEventListener('pointercancel', onCancel, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [active, gl, camera, scene, store, editor, pacer]);

  return null;
}
