// What lights a textured surface beyond the scene's lights: the surroundings' picture, at the
// theme's strength. Clay surfaces take none of it (their shader has no environment term).
import { createContext } from 'react';
import * as THREE from 'three';
import { ENVIRONMENT_HEIGHT, ENVIRONMENT_WIDTH, environmentIntensity, environmentPixels } from '../scene/environment.js';

let shared = null;

/** One environment texture for the page's life: the renderer prefilters it once. */
export function environmentTexture() {
  if (!shared) {
    // Half floats: WebGL 2 always filters them linearly, where full floats need an extension
    // that some devices lack (and then sample black).
    const half = Uint16Array.from(environmentPixels(), (x) => THREE.DataUtils.toHalfFloat(x));
    shared = new THREE.DataTexture(half, ENVIRONMENT_WIDTH, ENVIRONMENT_HEIGHT, THREE.RGBAFormat, THREE.HalfFloatType);
    shared.mapping = THREE.EquirectangularReflectionMapping;
    shared.colorSpace = THREE.LinearSRGBColorSpace;
    shared.magFilter = THREE.LinearFilter;
    shared.minFilter = THREE.LinearFilter;
    shared.needsUpdate = true;
  }
  return shared;
}

export const NO_SURFACE_LIGHT = Object.freeze({ envMap: null, intensity: 0 });
export const SurfaceLight = createContext(NO_SURFACE_LIGHT);

export const surfaceLightFor = (theme) => ({ envMap: environmentTexture(), intensity: environmentIntensity(theme) });
