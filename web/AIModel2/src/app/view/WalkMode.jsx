// First-person walk: the capsule character on the collision world, pointer-lock looking, doors
// and windows that open and close on screen without touching the scene document, and elevators
// whose buttons call the cab and whose cab carries the walker.
import { useEffect, useRef } from 'react';
import { useFrame, useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { buildCollisionWorld, worldFromGeometries } from '../../walk/collision-world.js';
import { walkStartPose } from '../../walk/walk-pose.js';
import { createCapsuleController } from '../../walk/capsule-controller.js';
import { levelGroundPlates, plateGeometry, sitePlate, terrainColliderGeometry } from '../../walk/world-ground.js';
import {
  buttonLabel, cabBoxes, createElevatorRun, elevatorColliderGeometry, elevatorFrame, elevatorStops, insideCab, landingDoorBoxes,
} from '../../walk/elevators.js';
import { placeText, walkPlace } from '../../walk/walk-place.js';
import { levelElevations } from '../../geometry/level-layout.js';
import { decodeTerrain } from '../../geometry/terrain.js';
import { openingToggleTarget, otherWayToggleTarget, shownOpeningValue } from '../scene/scene-meshes.js';
import { OPENING_ANIMATION_MS } from './opening-toggle.js';
import { isTyping } from '../palette/tool-input.js';
import { offerProbe } from '../../probe.js';

export const WALKTHROUGH_FOV = 60;
const LOOK_RATE = 0.002;
const PITCH_LIMIT = Math.PI / 2 - 0.05;
// A press that moves less than this many pixels is a click (it operates what is aimed at).
const DRAG_SLOP = 4;
// The desktop shell says when its web view stops presenting frames under a pointer lock; there
// the walk looks around by dragging and keeps the pointer free.
export const looksByDrag = (win = window) => win.__corvaneShellTraits?.pointerLockPaints === false;
const REACH = 2.5;
// How far the walker may step from an opening it moved and still have it as the target.
const STAY_TARGET_WITHIN = 0.5;
const NO_SPAWN_HINT = 'Place a spawn point from the Roam tab to control where walkthrough starts.';
const KEYS = { KeyW: 'forward', ArrowUp: 'forward', KeyS: 'back', ArrowDown: 'back', KeyA: 'left', ArrowLeft: 'left', KeyD: 'right', ArrowRight: 'right' };

const SCREEN_CENTRE = new THREE.Vector2(0, 0);

const buttonKey = (b) => `button:${b.elevatorId}:${b.kind}:${b.stop ?? ''}`;

// Plates under the storeys at ground height without floors, and the site's ground.
function groundGeometries(scene, nodes, elevations) {
  const levels = [];
  for (const [id, e] of elevations) {
    const group = scene.getObjectByName(`level:${id}`);
    const box = group ? new THREE.Box3().setFromObject(group) : null;
    const extent = box && !box.isEmpty() ? { minX: box.min.x, maxX: box.max.x, minZ: box.min.z, maxZ: box.max.z } : null;
    const hasSlabs = Object.values(nodes).some((n) => n?.type === 'slab' && n.parentId === id);
    levels.push({ base: e.base, hasSlabs, extent });
  }
  const out = [plateGeometry(levelGroundPlates(levels))];
  for (const site of Object.values(nodes).filter((n) => n?.type === 'site')) {
    const field = site.terrain ? decodeTerrain(site.terrain) : null;
    out.push(field ? terrainColliderGeometry(field).geometry : plateGeometry([sitePlate(site)]));
  }
  return out.filter(Boolean);
}

// The elevators' runs and the objects of the view that show them.
function elevatorRuns(scene, nodes, elevations) {
  return Object.values(nodes).filter((n) => n?.type === 'elevator').map((elevator) => {
    const { stops, height } = elevatorStops(nodes, elevator, elevations);
    const run = createElevatorRun(stops, { startStop: elevator.cabStop ?? 0 });
    const group = scene.getObjectByName(`elevator:${elevator.id}`);
    const landing = [];
    const cabDoors = [];
    group?.traverse((o) => {
      if (o.userData.elevatorDoor) landing.push(o);
      if (o.userData.elevatorCabDoor) cabDoors.push(o);
    });
    return {
      elevator, stops, height, run, shown: run.state, landing, cabDoors,
      cab: scene.getObjectByName(`elevator-cab:${elevator.id}`),
      inverse: elevatorFrame(elevator).invert(),
    };
  });
}

function showElevator(e) {
  const { cabY, door, at } = e.shown;
  if (e.cab) e.cab.position.y = cabY;
  for (const mesh of e.landing) {
    const { stop, panel } = mesh.userData.elevatorDoor;
    mesh.position.fromArray(landingDoorBoxes(e.elevator, e.stops[stop], at === stop ? door : 0)[panel].at);
  }
  const boxes = cabBoxes(e.elevator, door);
  for (const mesh of e.cabDoors) mesh.position.fromArray(boxes[mesh.userData.elevatorCabDoor.box].at);
}

export function WalkMode({ store, editor, shownDoors, onDoors }) {
  const { camera, gl, scene } = useThree();
  const state = useRef(null);
  const shown = useRef(shownDoors);
  // The loop's own values run ahead of React: a render that brings back one it
  // sent earlier must not move a door back. Values from elsewhere are taken.
  const sent = useRef(new WeakSet());
  if (shownDoors !== shown.current && !sent.current.has(shownDoors)) shown.current = shownDoors;

  useEffect(() => {
    const nodes = store.getState().nodes;
    const elevations = levelElevations(nodes);
    const content = scene.getObjectByName('scene-content');
    const buildWorld = () => buildCollisionWorld(content, groundGeometries(scene, store.getState().nodes, elevations));
    const world = content ? buildWorld() : null;
    const saved = { position: camera.position.clone(), quaternion: camera.quaternion.clone(), fov: camera.fov };
    const baseOf = (node) => elevations.get(node.parentId)?.base ?? 0;
    const pose = walkStartPose({ nodes, camera, world, baseOf });
    const elevators = elevatorRuns(scene, nodes, elevations);
    const s = {
      world, pose, pitch: 0, held: new Set(), run: false, jump: false, crouch: false, frame: 0, target: null, targetInfo: null, animations: new Map(),
      ray: new THREE.Raycaster(), buttons: [], doors: [], windows: [], elevators, elevations, place: null,
      body: world ? createCapsuleController(world, pose) : null,
    };
    const rebuildMovers = () => {
      if (!s.body) return;
      const geometry = elevatorColliderGeometry(elevators.map((e) => ({ ...e, run: e.shown })));
      s.body.movers = geometry ? worldFromGeometries([geometry]) : null;
    };
    elevators.forEach(showElevator);
    rebuildMovers();
    state.current = s;
    camera.fov = WALKTHROUGH_FOV;
    camera.updateProjectionMatrix();
    camera.position.fromArray(pose.eye);
    camera.rotation.set(0, pose.heading, 0, 'YXZ');
    editor.setState({ walkOverlay: { hint: pose.fromSpawn ? null : NO_SPAWN_HINT, target: null, place: null } });
    const canvas = gl.domElement;
    const byDrag = looksByDrag();
    const lock = () => { if (!byDrag) canvas.requestPointerLock?.(); };
    // The keys must reach the walk, not the button that started it: Space on that button would
    // end the walk it means to jump in. A canvas takes the focus only with a tab index.
    const ownTabIndex = canvas.hasAttribute('tabindex');
    if (!ownTabIndex) canvas.tabIndex = -1;
    canvas.focus({ preventScroll: true });
    lock();

    const animate = (id, to) => {
      const from = shown.current[id] ?? shownOpeningValue(store.getState().nodes[id]);
      if (to === null || to === undefined) return;
      s.animations.set(id, { from, to, started: performance.now() });
      s.operated = id;
      s.operatedFrom = camera.position.clone();
    };
    const operate = () => {
      const info = s.targetInfo;
      if (!info) return;
      if (info.button) {
        elevators.find((e) => e.elevator.id === info.button.elevatorId)?.run.press(info.button);
        return;
      }
      const node = store.getState().nodes[info.id];
      animate(info.id, openingToggleTarget(node, shown.current[info.id] ?? shownOpeningValue(node)));
    };
    const otherWay = () => {
      const info = s.targetInfo;
      if (!info?.id) return;
      const node = store.getState().nodes[info.id];
      animate(info.id, otherWayToggleTarget(node, shown.current[info.id] ?? shownOpeningValue(node)));
    };
    s.rebuildWorld = () => {
      const next = buildWorld();
      if (next && s.body) s.body.world = next;
    };
    s.rebuildMovers = rebuildMovers;
    const onKeyDown = (event) => {
      if (isTyping(event)) return;
      if (KEYS[event.code]) s.held.add(KEYS[event.code]);
      else if (event.code === 'ShiftLeft' || event.code === 'ShiftRight') s.run = true;
      else if (event.code === 'Space') s.jump = true;
      else if (event.code === 'ControlLeft' || event.code === 'ControlRight') s.crouch = true;
      else if (event.code === 'KeyE' || event.code === 'KeyR') operate();
      else if (event.code === 'KeyT') otherWay();
      else if (event.code === 'KeyP') {
        if (document.pointerLockElement === canvas) {
          s.released = true;
          document.exitPointerLock?.();
        } else lock();
      } else if (event.code === 'Escape') editor.getState().setFirstPersonMode(false);
    };
    const onKeyUp = (event) => {
      if (KEYS[event.code]) s.held.delete(KEYS[event.code]);
      else if (event.code === 'ShiftLeft' || event.code === 'ShiftRight') s.run = false;
      else if (event.code === 'ControlLeft' || event.code === 'ControlRight') s.crouch = false;
    };
    const look = (dx, dy) => {
      camera.rotation.y -= LOOK_RATE * dx;
      s.pitch = Math.max(-PITCH_LIMIT, Math.min(PITCH_LIMIT, s.pitch - LOOK_RATE * dy));
    };
    const onMouseMove = (event) => {
      if (document.pointerLockElement === canvas) look(event.movementX, event.movementY);
    };
    // Drag-to-look: the pointer stays free, a drag turns the view, a click operates.
    let drag = null;
    const onPointerDown = (event) => {
      if (!byDrag || event.button !== 0) return;
      drag = { id: event.pointerId, x: event.clientX, y: event.clientY, moved: 0 };
      try {
        canvas.setPointerCapture?.(event.pointerId);
      } catch {
        // A pointer the engine no longer knows: the drag still follows moves over the canvas.
      }
    };
    const onPointerMove = (event) => {
      if (!drag || event.pointerId !== drag.id) return;
      const dx = event.clientX - drag.x;
      const dy = event.clientY - drag.y;
      drag = { ...drag, x: event.clientX, y: event.clientY, moved: drag.moved + Math.abs(dx) + Math.abs(dy) };
      look(dx, dy);
    };
    const onPointerUp = (event) => {
      if (!drag || event.pointerId !== drag.id) return;
      if (drag.moved < DRAG_SLOP) operate();
      drag = null;
    };
    const onClick = () => {
      if (byDrag) return;
      if (document.pointerLockElement === canvas) operate();
      else lock();
    };
    // Losing the lock leaves the walk, unless P released it on purpose.
    const onLockChange = () => {
      if (document.pointerLockElement === canvas) s.released = false;
      else if (!s.released) editor.getState().setFirstPersonMode(false);
    };
    window.addEventListener('keydown', onKeyDown);
    window.addEventListener('keyup', onKeyUp);
    document.addEventListener('mousemove', onMouseMove);
    document.addEventListener('pointerlockchange', onLockChange);
    canvas.addEventListener('click', onClick);
    canvas.addEventListener('pointerdown', onPointerDown);
    canvas.addEventListener('pointermove', onPointerMove);
    canvas.addEventListener('pointerup', onPointerUp);
    canvas.addEventListener('pointercancel', onPointerUp);
    offerProbe('walk', { camera, walk: s, byDrag, shown, pitchLimit: PITCH_LIMIT });
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      document.removeEventListener('mousemove', onMouseMove);
      document.removeEventListener('pointerlockchange', onLockChange);
      canvas.removeEventListener('click', onClick);
      canvas.removeEventListener('pointerdown', onPointerDown);
      canvas.removeEventListener('pointermove', onPointerMove);
      canvas.removeEventListener('pointerup', onPointerUp);
      canvas.removeEventListener('pointercancel', onPointerUp);
      if (document.pointerLockElement === canvas) document.exitPointerLock?.();
      if (!ownTabIndex) canvas.removeAttribute('tabindex');
      // The view shows the stored elevators again.
      for (const e of elevators) {
        e.shown = createElevatorRun(e.stops, { startStop: e.elevator.cabStop ?? 0 }).state;
        showElevator(e);
      }
      camera.position.copy(saved.position);
      camera.quaternion.copy(saved.quaternion);
      camera.fov = saved.fov;
      camera.updateProjectionMatrix();
      editor.setState({ walkOverlay: null });
      state.current = null;
    };
  }, [camera, gl, scene, store, editor]);

  useFrame((_, dt) => {
    const s = state.current;
    if (!s) return;
    const heading = camera.rotation.y;
    let moversChanged = false;
    const step = Math.min(Math.max(dt, 0), 0.1);
    for (const e of s.elevators) {
      const before = e.shown;
      const next = e.run.step(step);
      // The cab lifts whoever stands in it before the walker's own step.
      if (next.moved && s.body && insideCab(e.elevator, e.inverse, before.cabY, s.body.position.toArray())) s.body.carry(0, next.moved, 0);
      if (next.cabY !== before.cabY || next.door !== before.door || next.at !== before.at) {
        e.shown = next;
        showElevator(e);
        moversChanged = true;
      }
    }
    if (moversChanged) s.rebuildMovers();
    if (s.body) {
      s.body.heading = heading;
      const f = (s.held.has('forward') ? 1 : 0) - (s.held.has('back') ? 1 : 0);
      const r = (s.held.has('right') ? 1 : 0) - (s.held.has('left') ? 1 : 0);
      s.body.step(dt, { forward: f, right: r, run: s.run, jump: s.jump, crouch: s.crouch });
      s.jump = false;
      camera.position.copy(s.body.eye);
    }
    camera.rotation.set(s.pitch, heading, 0, 'YXZ');

    if (s.animations.size) {
      const now = performance.now();
      const next = { ...shown.current };
      let finished = false;
      for (const [id, a] of s.animations) {
        const t = Math.min(1, (now - a.started) / OPENING_ANIMATION_MS);
        next[id] = a.from + (a.to - a.from) * t;
        if (t >= 1) {
          s.animations.delete(id);
          finished = true;
          if (id === s.target) s.relabel = true;
        }
      }
      // Read back in this loop before React renders the new value.
      shown.current = next;
      sent.current.add(next);
      onDoors(next);
      // The world follows the doors once they stop moving.
      if (finished) requestAnimationFrame(() => s.rebuildWorld?.());
    }

    s.frame += 1;
    if (s.frame % 10 === 0) {
      const { ray, buttons, doors, windows } = s;
      ray.setFromCamera(SCREEN_CENTRE, camera);
      ray.far = REACH;
      buttons.length = 0;
      doors.length = 0;
      windows.length = 0;
      scene.getObjectByName('scene-content')?.traverse((o) => {
        if (o.userData.elevatorButton) buttons.push(o);
        else if (o.userData.doorId) doors.push(o);
        else if (o.userData.windowId) windows.push(o);
      });
      // An elevator button in reach comes before a door, a door before a window.
      const pressed = ray.intersectObjects(buttons, false)[0]?.object.userData.elevatorButton;
      const hit = pressed ? null : ray.intersectObjects(doors, false)[0] ?? ray.intersectObjects(windows, false)[0];
      let info = pressed ? { button: pressed, key: buttonKey(pressed) } : hit ? { id: hit.object.userData.doorId ?? hit.object.userData.windowId } : null;
      // An opening that just moved out of the line of sight (a sash slid away) can still be closed
      // from where it was opened.
      if (!info && s.targetInfo?.id && s.operated === s.target && camera.position.distanceTo(s.operatedFrom) < STAY_TARGET_WITHIN) info = s.targetInfo;
      const target = info ? info.key ?? info.id : null;
      const place = placeText(walkPlace(store.getState().nodes, s.elevations, camera.position.toArray()));
      if (target !== s.target || s.relabel || place !== s.place) {
        s.target = target;
        s.targetInfo = info;
        s.relabel = false;
        s.place = place;
        let label = null;
        if (info?.button) label = `E / click: press ${buttonLabel(info.button)}`;
        else if (info) {
          const node = store.getState().nodes[info.id];
          const open = node ? openingToggleTarget(node, shown.current[info.id] ?? shownOpeningValue(node)) === 0 : false;
          const noun = node?.name || (node?.type === 'window' ? 'window' : 'door');
          label = node ? `E / click: ${open ? 'close' : 'open'} ${noun}` : null;
        }
        editor.setState({ walkOverlay: { ...editor.getState().walkOverlay, target: label, place } });
      }
    }
  });
  return null;
}
