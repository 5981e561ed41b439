// First-person walk: the capsule character on the collision world, pointer-lock looking, and
// doors and windows that open and close on screen without touching the scene document.
import { useEffect, useRef } from 'react';
import { useFrame, useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { buildCollisionWorld } from '../walk/collision-world.js';
import { walkStartPose } from '../walk/walk-pose.js';
import { createCapsuleController } from '../walk/capsule-controller.js';
import { openingToggleTarget, shownOpeningValue } from './scene-meshes.js';

export const WALKTHROUGH_FOV = 60;
const LOOK_RATE = 0.002;
const PITCH_LIMIT = Math.PI / 2 - 0.05;
const REACH = 2.5;
// How far the walker may step from an opening it moved and still have it as the target.
const STAY_TARGET_WITHIN = 0.5;
const DOOR_ANIMATION_MS = 520;
const NO_SPAWN_HINT = 'Place a spawn point from the Roam tab to control where walkthrough starts.';
const KEYS = { KeyW: 'forward', ArrowUp: 'forward', KeyS: 'back', ArrowDown: 'back', KeyA: 'left', ArrowLeft: 'left', KeyD: 'right', ArrowRight: 'right' };

const SCREEN_CENTRE = new THREE.Vector2(0, 0);

const typing = (event) => /^(INPUT|TEXTAREA|SELECT)$/.test(event.target?.tagName ?? '') || event.target?.isContentEditable;

export function WalkMode({ store, editor, shownDoors, onDoors }) {
  const { camera, gl, scene } = useThree();
  const state = useRef(null);
  const shown = useRef(shownDoors);
  shown.current = shownDoors;

  useEffect(() => {
    const content = scene.getObjectByName('scene-content');
    const world = content ? buildCollisionWorld(content) : null;
    const saved = { position: camera.position.clone(), quaternion: camera.quaternion.clone(), fov: camera.fov };
    const pose = walkStartPose({ nodes: store.getState().nodes, camera, world });
    const s = {
      world, pose, pitch: 0, held: new Set(), run: false, jump: false, crouch: false, frame: 0, target: null, animations: new Map(),
      ray: new THREE.Raycaster(), doors: [], windows: [],
      body: world ? createCapsuleController(world, pose) : null,
    };
    state.current = s;
    camera.fov = WALKTHROUGH_FOV;
    camera.updateProjectionMatrix();
    camera.position.fromArray(pose.eye);
    camera.rotation.set(0, pose.heading, 0, 'YXZ');
    editor.setState({ walkOverlay: { hint: pose.fromSpawn ? null : NO_SPAWN_HINT, target: null } });
    const canvas = gl.domElement;
    canvas.focus?.();
    canvas.requestPointerLock?.();

    const operate = () => {
      const id = s.target;
      if (!id) return;
      const door = store.getState().nodes[id];
      const from = shown.current[id] ?? shownOpeningValue(door);
      s.animations.set(id, { from, to: openingToggleTarget(door, from), started: performance.now() });
      s.operated = id;
      s.operatedFrom = camera.position.clone();
    };
    const onKeyDown = (event) => {
      if (typing(event)) return;
      if (KEYS[event.code]) s.held.add(KEYS[event.code]);
      else if (event.code === 'ShiftLeft' || event.code === 'ShiftRight') s.run = true;
      else if (event.code === 'Space') s.jump = true;
      else if (event.code === 'ControlLeft' || event.code === 'ControlRight') s.crouch = true;
      else if (event.code === 'KeyE' || event.code === 'KeyR') operate();
      else if (event.code === 'KeyP') {
        if (document.pointerLockElement === canvas) {
          s.released = true;
          document.exitPointerLock?.();
        } else canvas.requestPointerLock?.();
      } else if (event.code === 'Escape') editor.getState().setFirstPersonMode(false);
    };
    const onKeyUp = (event) => {
      if (KEYS[event.code]) s.held.delete(KEYS[event.code]);
      else if (event.code === 'ShiftLeft' || event.code === 'ShiftRight') s.run = false;
      else if (event.code === 'ControlLeft' || event.code === 'ControlRight') s.crouch = false;
    };
    const onMouseMove = (event) => {
      if (document.pointerLockElement !== canvas) return;
      camera.rotation.y -= LOOK_RATE * event.movementX;
      s.pitch = Math.max(-PITCH_LIMIT, Math.min(PITCH_LIMIT, s.pitch - LOOK_RATE * event.movementY));
    };
    const onClick = () => {
      if (document.pointerLockElement === canvas) operate();
      else canvas.requestPointerLock?.();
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
    window.__editorProbe = {
      ...window.__editorProbe,
      walk: () => ({ eye: camera.position.toArray(), heading: camera.rotation.y, target: s.target, doors: { ...shown.current }, fromSpawn: pose.fromSpawn }),
    };
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      window.removeEventListener('keyup', onKeyUp);
      document.removeEventListener('mousemove', onMouseMove);
      document.removeEventListener('pointerlockchange', onLockChange);
      canvas.removeEventListener('click', onClick);
      if (document.pointerLockElement === canvas) document.exitPointerLock?.();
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
        const t = Math.min(1, (now - a.started) / DOOR_ANIMATION_MS);
        next[id] = a.from + (a.to - a.from) * t;
        if (t >= 1) {
          s.animations.delete(id);
          finished = true;
          if (id === s.target) s.relabel = true;
        }
      }
      // Read back in this loop before React renders the new value.
      shown.current = next;
      onDoors(next);
      // The world follows the doors once they stop moving.
      if (finished) {
        requestAnimationFrame(() => {
          const content = scene.getObjectByName('scene-content');
          const world = content ? buildCollisionWorld(content) : null;
          if (world && s.body) s.body.world = world;
        });
      }
    }

    s.frame += 1;
    if (s.frame % 10 === 0) {
      const { ray, doors, windows } = s;
      ray.setFromCamera(SCREEN_CENTRE, camera);
      ray.far = REACH;
      doors.length = 0;
      windows.length = 0;
      scene.getObjectByName('scene-content')?.traverse((o) => {
        if (o.userData.doorId) doors.push(o);
        else if (o.userData.windowId) windows.push(o);
      });
      // A door in reach comes before a window.
      const hit = ray.intersectObjects(doors, false)[0] ?? ray.intersectObjects(windows, false)[0];
      let target = hit ? hit.object.userData.doorId ?? hit.object.userData.windowId : null;
      // An opening that just moved out of the line of sight (a sash slid away) can still be closed
      // from where it was opened.
      if (!target && s.target && s.operated === s.target && camera.position.distanceTo(s.operatedFrom) < STAY_TARGET_WITHIN) {
        target = s.target;
      }
      if (target !== s.target || s.relabel) {
        s.target = target;
        s.relabel = false;
        const node = target ? store.getState().nodes[target] : null;
        const open = node ? openingToggleTarget(node, shown.current[target] ?? shownOpeningValue(node)) === 0 : false;
        const noun = node?.name || (node?.type === 'window' ? 'window' : 'door');
        editor.setState({ walkOverlay: { ...editor.getState().walkOverlay, target: node ? `E / click: ${open ? 'close' : 'open'} ${noun}` : null } });
      }
    }
  });
  return null;
}
