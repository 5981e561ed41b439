// The light direction ball: a point in its box gives the sun's azimuth and elevation, and the
// handle stands where those angles put it.
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function lightFromBall(x, y, width, height) {
  const w = Math.max(1, width);
  const h = Math.max(1, height);
  const px = clamp(x, 0, w);
  const py = clamp(y, 0, h);
  return {
    azimuth: Math.round((px / w * 2 - 1) * 180),
    elevation: Math.round(clamp((1 - py / h) * 90, 5, 85)),
  };
}

// Percentages from the box's left and top edges.
export function ballHandlePosition(azimuth, elevation) {
  return { left: 50 + (azimuth / 180) * 42, top: 92 - (elevation / 90) * 84 };
}
