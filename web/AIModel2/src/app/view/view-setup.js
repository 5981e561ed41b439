// How the 3D view sets up its renderer and lights, apart from the view's components: the shader
// warm-up draws with the same, so that the GL driver compiles (and caches) the programs the
// view's first frame draws with.
import * as THREE from 'three';
import { SCENE_THEMES } from '../scene/scene-themes.js';

// Beside the view library's own defaults (alpha, the power preference). No multisampling: at the
// preview's pixel ratios the canvas is already supersampled, and a software renderer pays for
// every sample.
export const VIEW_GL = Object.freeze({ antialias: false, powerPreference: 'high-performance' });
// What the view library gives a renderer it makes before the view's own options.
export const VIEW_GL_DEFAULTS = Object.freeze({ powerPreference: 'high-performance', antialias: true, alpha: true });
export const VIEW_SHADOWS = Object.freeze({ enabled: true, type: THREE.PCFShadowMap, autoUpdate: false });
export const VIEW_CAMERA = Object.freeze({ position: [12, 14, 12], fov: 50, near: 0.1, far: 1000 });
export const SHADOW_MAP = 1024;
// The first light casts the shadow.
export const LIGHT_SHADOW = Object.freeze({ bias: -0.0005, normalBias: 0.08, radius: 2 });
export const DIRECTIONAL_LIGHTS = Math.max(...SCENE_THEMES.map((t) => t.lights.length));

/** The renderer's settings after it is made, as the view has them. */
export function configureViewRenderer(gl, theme) {
  gl.toneMapping = THREE.ACESFilmicToneMapping;
  gl.toneMappingExposure = theme.exposure;
}
