// How the view's drawing choices look: the clay tints of each colour preset, the feature edges
// and the orthographic camera that frames what a perspective camera shows.
import { sceneThemeById } from '../scene/scene-themes.js';

const TINT_KEYS = ['wall', 'floor', 'ceiling', 'roof', 'glazing'];
const tints = (wall, floor, ceiling, roof, glazing) => Object.freeze({ wall, floor, ceiling, roof, glazing });
const blueprint = sceneThemeById('blueprint');

// "clay" keeps the theme's own tints.
export const COLOR_PRESET_TINTS = Object.freeze({
  white: tints('#f6f6f4', '#ededea', '#f9f9f7', '#e4e4e1', '#e2e9ee'),
  mono: tints('#b4b4b4', '#9e9e9e', '#c2c2c2', '#7d7d7d', '#b0b6ba'),
  blueprint: tints(...TINT_KEYS.map((k) => blueprint[k])),
});

/** The theme with its clay tints replaced by the preset's; the theme itself for "clay". */
export function withColourPreset(theme, preset) {
  const replaced = COLOR_PRESET_TINTS[preset];
  return replaced ? Object.freeze({ ...theme, ...replaced }) : theme;
}

// Feature edges: a crease of at least the threshold angle draws a line. "soft" is the plain view.
export const EDGE_LOOKS = Object.freeze({
  strong: Object.freeze({ color: '#2b2a28', thresholdDegrees: 30 }),
});
export const edgeLook = (edges) => EDGE_LOOKS[edges] ?? null;

const DEG = Math.PI / 180;

/**
 * The zoom of an orthographic camera whose frustum is `height` units tall at zoom 1 (the view's
 * height in CSS pixels) so that it shows at the target what a perspective camera of `fov`
 * degrees shows from `distance`.
 */
export function orthographicZoom({ distance, fov, height }) {
  const seen = 2 * Math.max(distance, 1e-6) * Math.tan((fov * DEG) / 2);
  return height / seen;
}

/** The distance from the target at which a perspective camera of `fov` frames what the zoom shows. */
export function perspectiveDistance({ zoom, fov, height }) {
  return height / (2 * Math.max(zoom, 1e-6) * Math.tan((fov * DEG) / 2));
}

// An orthographic camera sees the same from any distance; standing well back keeps what lies
// behind a close perspective camera in sight instead of cut by the near plane.
export const ORTHOGRAPHIC_STANDOFF = 100;

/**
 * An orthographic pose from a perspective one (arrays of numbers): same direction and target,
 * at least the standoff away, the frustum of a view `width` × `height` and the zoom that keeps
 * the framing at the target.
 */
export function orthographicFromPerspective({ position, target, fov, width, height }) {
  const away = position.map((p, i) => p - target[i]);
  const distance = Math.hypot(...away);
  const back = distance > 1e-9 ? Math.max(distance, ORTHOGRAPHIC_STANDOFF) / distance : 0;
  return {
    position: distance > 1e-9 ? target.map((t, i) => t + away[i] * back) : [...position], target: [...target],
    left: -width / 2, right: width / 2, top: height / 2, bottom: -height / 2,
    zoom: orthographicZoom({ distance, fov, height }),
  };
}

/** The perspective position that frames what an orthographic camera at `position` shows. */
export function perspectiveFromOrthographic({ position, target, zoom, fov, height }) {
  const away = position.map((p, i) => p - target[i]);
  const length = Math.hypot(...away) || 1;
  const distance = perspectiveDistance({ zoom, fov, height });
  return { position: target.map((t, i) => t + (away[i] / length) * distance), target: [...target] };
}
