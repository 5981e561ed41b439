// The light textured surfaces take from their surroundings: a small equirectangular picture of
// a warm ground below the horizon and a sky that cools towards the zenith. Flat colours per row,
// so it costs one tiny upload and one prefiltering for the page's life.

export const ENVIRONMENT_WIDTH = 64;
export const ENVIRONMENT_HEIGHT = 32;

/**
 * The colour of row `j`. Row 0 is the first row of the data, which the equirectangular lookup
 * takes as straight down: below the horizon (v ≤ 0) the ground, above it the sky.
 */
export function environmentRow(j) {
  const v = ((j + 0.5) / ENVIRONMENT_HEIGHT) * 2 - 1;
  if (v <= 0) {
    const k = 1 + 0.35 * v;
    return [0.38 * k, 0.35 * k, 0.30 * k];
  }
  const w = v ** 0.65;
  return [0.95 - 0.55 * w, 0.84 - 0.28 * w, 0.66 + 0.12 * w];
}

/** The whole picture as RGBA floats, row by row. */
export function environmentPixels() {
  const data = new Float32Array(ENVIRONMENT_WIDTH * ENVIRONMENT_HEIGHT * 4);
  for (let j = 0; j < ENVIRONMENT_HEIGHT; j += 1) {
    const [r, g, b] = environmentRow(j);
    for (let i = 0; i < ENVIRONMENT_WIDTH; i += 1) data.set([r, g, b, 1], (j * ENVIRONMENT_WIDTH + i) * 4);
  }
  return data;
}

/** How strongly the surroundings light a theme: dimly at dusk and night. */
export const environmentIntensity = (theme) => (theme?.appearance === 'dark' ? 0.2 : 0.6);
