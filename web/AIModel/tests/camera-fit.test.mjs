// The perspective fit: every corner of the model's box inside both fields of view, in wide,
// square and narrow views alike.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fitDistance } from '../src/camera-fit.js';

const norm = (v) => { const l = Math.hypot(...v); return v.map((x) => x / l); };
const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];

// Where each corner lands in normalised device coordinates for a camera at `distance`.
function corners({ halfX, halfZ, height, target, toCamera, fovDeg, aspect }, distance) {
  const forward = toCamera.map((x) => -x);
  const right = norm(cross(forward, [0, 1, 0]));
  const up = cross(right, forward);
  const eye = target.map((t, i) => t + toCamera[i] * distance);
  const tanV = Math.tan((fovDeg * Math.PI) / 360);
  const out = [];
  for (const x of [-halfX, halfX]) for (const y of [0, height]) for (const z of [-halfZ, halfZ]) {
    const q = [x - eye[0], y - eye[1], z - eye[2]];
    const depth = dot(q, forward);
    out.push([dot(q, right) / depth / (tanV * aspect), dot(q, up) / depth / tanV]);
  }
  return out;
}

test('a 7.8 × 5.5 m plan fits whole in views of every shape, and only just', () => {
  const toCamera = norm([0.85, 0.9, 0.85]);
  for (const aspect of [473 / 600, 1, 16 / 9, 0.5]) {
    const view = { halfX: 3.9, halfZ: 2.75, height: 2.8, target: [0, 0.94, 0], toCamera, fovDeg: 45, aspect };
    const d = fitDistance({ ...view, margin: 1 });
    const ndc = corners(view, d);
    const widest = Math.max(...ndc.flat().map(Math.abs));
    assert.ok(widest <= 1 + 1e-9, `aspect ${aspect}: ${widest}`);
    assert.ok(widest > 0.98, `aspect ${aspect}: the fit is not tight (${widest})`);
    // The margin leaves room at the edge.
    assert.ok(Math.max(...corners(view, fitDistance(view)).flat().map(Math.abs)) < 0.97);
  }
  // A narrower view stands further back.
  const base = { halfX: 3.9, halfZ: 2.75, height: 2.8, target: [0, 0.94, 0], toCamera, fovDeg: 45 };
  assert.ok(fitDistance({ ...base, aspect: 0.6 }) > fitDistance({ ...base, aspect: 1.8 }));
});
