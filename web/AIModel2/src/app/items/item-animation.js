// An item's clip while its toggle is on (the ceiling fan's "On"): played by a mixer of its own,
// frames asked for only while a clip plays. Paused rendering draws no frames, so the clip stands
// still with it; switching off lets the model go back to its rest pose.
import { useEffect, useRef } from 'react';
import { useFrame } from '@react-three/fiber';
import * as THREE from 'three';

/** The clip an item plays now: its animation's "on" clip while its toggle is on, else none. */
export function itemClip(asset) {
  const interactive = asset?.interactive;
  if (!interactive || !Array.isArray(interactive.effects)) return null;
  const effect = interactive.effects.find((e) => e?.kind === 'animation');
  const name = effect?.clips?.on;
  if (typeof name !== 'string' || !name) return null;
  const toggle = (Array.isArray(interactive.controls) ? interactive.controls : []).find((c) => c?.kind === 'toggle');
  const on = toggle ? (toggle.value ?? toggle.default ?? true) !== false : true;
  return on ? name : null;
}

// Long gaps (a hidden page, a paused view) do not jump the clip ahead.
const MAX_STEP_S = 0.1;

export function useItemClip(model, asset, pacer) {
  const clip = itemClip(asset);
  const mixer = useRef(null);
  useEffect(() => {
    const found = model && clip ? THREE.AnimationClip.findByName(model.animations ?? [], clip) : null;
    if (!found) return undefined;
    const m = new THREE.AnimationMixer(model);
    m.clipAction(found).play();
    mixer.current = m;
    pacer?.request();
    return () => {
      mixer.current = null;
      m.stopAllAction();
      m.uncacheRoot(model);
      pacer?.request();
    };
  }, [model, clip, pacer]);
  useFrame((_, dt) => {
    if (!mixer.current) return;
    mixer.current.update(Math.min(Math.max(dt, 0), MAX_STEP_S));
    pacer?.request();
  });
}
