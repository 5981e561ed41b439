// The 3D view's themes: background, sky and ground, the lights, exposure and the clay tints.
// Pure data and the lighting arithmetic the view runs every frame.

const theme = (id, name, appearance, [background, sky, ground], ambient, [hemisphereGround, hemisphere], lights, exposure, [wall, floor, ceiling, roof, glazing]) =>
  Object.freeze({
    id, name, appearance, background, sky, ground, ambient, hemisphereGround, hemisphere,
    lights: Object.freeze(lights.map(([position, intensity]) => Object.freeze({ position: Object.freeze(position), intensity }))),
    exposure, wall, floor, ceiling, roof, glazing,
  });

export const SCENE_THEMES = Object.freeze([
  theme('studio', 'Studio', 'light', ['#fbfbfa', '#b6cfe7', '#e9e7e2'], 0.15, ['#aaa49a', 0.45], [[[10, 10, 10], 4], [[-10, 10, -10], 0.6]], 0.9, ['#e9e5db', '#d8d2c4', '#f1ede4', '#c4bba6', '#cdd8df']),
  theme('paper', 'Paper', 'light', ['#ede9df', '#c0d2e4', '#e7e1d3'], 0.55, ['#c2b89c', 0.35], [[[16, 22, 12], 2.6], [[-14, 10, -6], 0.35]], 1, ['#efe9da', '#ddd4bf', '#f5efe0', '#b9b09a', '#cdd5d8']),
  theme('sunset', 'Sunset', 'light', ['#f6e8d4', '#b5bede', '#ecd9bf'], 0.45, ['#5b4634', 0.4], [[[22, 8, 8], 3.4], [[-14, 16, -10], 0.4]], 1, ['#f3e3cf', '#e2cdab', '#f6e7d2', '#a6764f', '#e7c9a8']),
  theme('overcast', 'Overcast', 'light', ['#e6e7e6', '#c3ccd6', '#dadcd9'], 1.1, ['#bcbfbb', 0.9], [[[12, 28, 10], 0.8]], 0.9, ['#dedfdc', '#cdcec9', '#e8e9e6', '#a3a49e', '#c6cdd0']),
  theme('blueprint', 'Blueprint', 'light', ['#dde6ef', '#a5c4e2', '#c9d6e6'], 0.7, ['#5b6b80', 0.55], [[[16, 24, 12], 1.8], [[-12, 10, -8], 0.4]], 0.9, ['#9fb6d2', '#8ba2c2', '#aec0d8', '#5f789b', '#b6d7ea']),
  theme('mediterranean', 'Mediterranean', 'light', ['#bdd6e8', '#8ab4d6', '#ddd2bb'], 0.5, ['#d8c9a4', 0.6], [[[18, 20, 12], 3.6], [[-12, 8, -8], 0.7]], 0.9, ['#f6f1e6', '#e0d6c2', '#f3ede0', '#3e6585', '#bcd3e2']),
  theme('twilight', 'Twilight', 'dark', ['#3a3550', '#272338', '#67618a'], 0.55, ['#3a3450', 0.7], [[[-14, 22, -10], 1.4], [[14, 6, 8], 0.9]], 0.9, ['#c5b9cf', '#ad9fbb', '#d2c6dc', '#5b4f74', '#c3b6d4']),
  theme('night', 'Night', 'dark', ['#1f2433', '#12161f', '#4a5470'], 0.25, ['#232a3d', 0.55], [[[10, 10, 10], 1.2], [[-10, 10, -10], 0.3]], 0.9, ['#aab3c6', '#98a1b5', '#b7bfd0', '#5b6680', '#aebbd0']),
  theme('verdant', 'Verdant', 'light', ['#d6e4d2', '#aecde0', '#c7d6b4'], 0.5, ['#8ea06f', 0.65], [[[16, 22, 12], 3], [[-12, 10, -8], 0.5]], 0.9, ['#eef0e6', '#d8ddc6', '#f1f3ea', '#6f8a5a', '#c4dcd0']),
]);

export const SCENE_THEME_IDS = Object.freeze(SCENE_THEMES.map((t) => t.id));

/** A stored or asked-for theme id; an unknown one means the first, so a dropped theme still opens. */
export const sceneThemeId = (id) => (SCENE_THEME_IDS.includes(id) ? id : SCENE_THEME_IDS[0]);

/** The theme of an id; an unknown id means the first. */
export function sceneThemeById(id) {
  return SCENE_THEMES.find((t) => t.id === id) ?? SCENE_THEMES[0];
}

/** Where the first light stands for an azimuth and elevation in degrees: 50 units from the origin. */
export function lightPosition(azimuth, elevation) {
  const a = (azimuth * Math.PI) / 180;
  const e = (elevation * Math.PI) / 180;
  return [Math.cos(e) * Math.cos(a) * 50, 50 * Math.sin(e), Math.cos(e) * Math.sin(a) * 50];
}

/** The share of the way to its target a blended value moves in one frame of `dt` seconds. */
export function blendFactor(dt) {
  return Math.min(1, 4 * Math.min(Math.max(0, dt), 0.1));
}

/** One frame's step of a number towards its target; close enough counts as there. */
export function blendTowards(now, goal, dt) {
  const next = now + (goal - now) * blendFactor(dt);
  return Math.abs(next - goal) < 1e-3 ? goal : next;
}

// A light above full strength keeps a quarter of its light in its shadow.
export const shadowIntensityOf = (intensity) => (intensity <= 1 ? intensity : 0.75);

/** Every light's target intensity for a theme and the lighting's intensity. */
export function themeLightTargets(theme, intensity) {
  return {
    ambient: theme.ambient * intensity,
    hemisphere: theme.hemisphere * intensity,
    lights: theme.lights.map((l) => l.intensity * intensity),
  };
}
