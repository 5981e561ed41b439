// Framing the whole model in the perspective view, whatever the view's shape: the camera keeps
// its look-down direction and backs off until every corner of the model's box lies inside both
// the vertical and the horizontal field of view.

// Distance from `target` along the unit vector `toCamera` at which the box
// [-halfX, halfX] × [0, height] × [-halfZ, halfZ] (metres, y up) fits a view of vertical field of
// view `fovDeg` and width / height `aspect`, with `margin` to spare.
export function fitDistance({ halfX, halfZ, height, target, toCamera, fovDeg, aspect, margin = 1.08 }) {
  const [dx, dy, dz] = toCamera;
  // The view's right and up vectors for a camera looking along -toCamera with y up.
  let rx = dz, rz = -dx;
  const rl = Math.hypot(rx, rz) || 1;
  rx /= rl; rz /= rl;
  const ux = dy * rz, uy = dz * rx - dx * rz, uz = -dy * rx;
  const tanV = Math.tan((fovDeg * Math.PI) / 360);
  const tanH = tanV * Math.max(0.05, aspect);
  let distance = 0;
  for (const x of [-halfX, halfX]) for (const y of [0, height]) for (const z of [-halfZ, halfZ]) {
    const qx = x - target[0], qy = y - target[1], qz = z - target[2];
    const along = qx * dx + qy * dy + qz * dz;
    const side = Math.abs(qx * rx + qz * rz);
    const up = Math.abs(qx * ux + qy * uy + qz * uz);
    distance = Math.max(distance, along + side / tanH, along + up / tanV);
  }
  return distance * margin;
}
