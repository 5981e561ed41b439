// High-quality sharp captures in the built editor: a capture cut into tiles equals the single
// render away from edges and shows no seam at the tile borders; more samples smooth edges.
// Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor } from './editor-page.mjs';

const rig = useBrowserRig();

// Captures in the page and keeps the RGBA bytes there under `name` (tens of megabytes would be
// slow to carry out); answers the size and the time the capture took.
const capture = (frame, name, request) => frame.evaluate(({ name, request }) => new Promise((resolve, reject) => {
  const started = performance.now();
  const onReady = async (event) => {
    window.removeEventListener('camera-controls:thumbnail-error', onError);
    const ms = performance.now() - started;
    const bitmap = await createImageBitmap(event.detail.blob);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    (window.__shots ??= {})[name] = { w: bitmap.width, h: bitmap.height, data: ctx.getImageData(0, 0, bitmap.width, bitmap.height).data };
    resolve({ w: bitmap.width, h: bitmap.height, ms });
  };
  const onError = (event) => {
    window.removeEventListener('camera-controls:thumbnail-ready', onReady);
    reject(new Error(event.detail.message));
  };
  window.addEventListener('camera-controls:thumbnail-ready', onReady, { once: true });
  window.addEventListener('camera-controls:thumbnail-error', onError, { once: true });
  window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { sharpRender: true, ...request } }));
}), { name, request });

// Differences between two kept shots: the largest away from edges (where the reference's 3 × 3
// neighbourhood spans at most `flat` levels), the share of pixels more than 2 levels apart, and
// the mean difference on the pixel lines either side of each border against the whole frame's.
const compare = (frame, a, b, borders) => frame.evaluate(({ a, b, borders, flat }) => {
  const { w, h, data: ref } = window.__shots[a];
  const { data: other } = window.__shots[b];
  const at = (x, y, c) => (y * w + x) * 4 + c;
  let flatMax = 0;
  let apart = 0;
  let sum = 0;
  for (let y = 1; y < h - 1; y += 1) {
    for (let x = 1; x < w - 1; x += 1) {
      let d = 0;
      for (let c = 0; c < 3; c += 1) d = Math.max(d, Math.abs(ref[at(x, y, c)] - other[at(x, y, c)]));
      sum += d;
      if (d > 2) apart += 1;
      let lo = 255;
      let hi = 0;
      for (let dy = -1; dy <= 1; dy += 1) for (let dx = -1; dx <= 1; dx += 1) {
        const v = ref[at(x + dx, y + dy, 1)];
        lo = Math.min(lo, v);
        hi = Math.max(hi, v);
      }
      if (hi - lo <= flat) flatMax = Math.max(flatMax, d);
    }
  }
  const line = (cells) => {
    let s = 0;
    for (const [x, y] of cells) for (let c = 0; c < 3; c += 1) s += Math.abs(ref[at(x, y, c)] - other[at(x, y, c)]) / 3;
    return s / cells.length;
  };
  const seams = borders.map(({ x, y }) => {
    const cells = [];
    if (x !== undefined) for (let yy = 0; yy < h; yy += 1) cells.push([x - 1, yy], [x, yy]);
    else for (let xx = 0; xx < w; xx += 1) cells.push([xx, y - 1], [xx, y]);
    return line(cells);
  });
  return { flatMax, apart: apart / ((w - 2) * (h - 2)), mean: sum / ((w - 2) * (h - 2)), seams };
}, { a, b, borders, flat: 6 });

// The steps across edges: over every pair of neighbours (both ways) that differ, the share that
// jumps by more than a quarter of the local contrast — a hard step — and how many levels the
// pixels between the two sides take.
const steps = (frame, name) => frame.evaluate((name) => {
  const { w, h, data } = window.__shots[name];
  const g = (x, y) => data[(y * w + x) * 4 + 1];
  let pairs = 0;
  let hard = 0;
  for (let y = 2; y < h - 2; y += 1) {
    for (let x = 2; x < w - 2; x += 1) {
      for (const [dx, dy] of [[1, 0], [0, 1]]) {
        // Contrast over the five pixels across this neighbour pair.
        const line = [-2, -1, 0, 1, 2].map((i) => g(x + i * dx, y + i * dy));
        const contrast = Math.max(...line) - Math.min(...line);
        if (contrast < 60) continue;
        const jump = Math.abs(g(x + dx, y + dy) - g(x, y));
        if (jump === 0) continue;
        pairs += 1;
        if (jump > contrast * 0.75) hard += 1;
      }
    }
  }
  return { pairs, hard: hard / pairs };
}, name);

describe('tiled high-quality captures', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('a tiled capture equals the single render and has no seams', async () => {
    const { context, frame, errors } = await openEditor(rig);
    await frame.evaluate(() => window.__editorProbe.setCamera([-7, 6, -9], [0, 1, 0]));
    for (const [w, h, borders] of [[3840, 1080, [{ x: 1920 }]], [1440, 2560, [{ y: 1280 }]]]) {
      const size = { standardSize: { w, h } };
      const single = await capture(frame, 'single', size);
      const one = await capture(frame, 'one', { ...size, highQuality: true, renderSamples: 1 });
      const four = await capture(frame, 'four', { ...size, highQuality: true, renderSamples: 4 });
      for (const shot of [single, one, four]) assert.deepEqual([shot.w, shot.h], [w, h]);
      // One sample per tile is the single render, pixel for pixel bar rounding; four samples move
      // edges by a fraction of a pixel and nothing else.
      for (const [name, other, apart] of [['one sample', 'one', 0.0005], ['four samples', 'four', 0.005]]) {
        const d = await compare(frame, 'single', other, borders);
        const at = `${w} × ${h}, ${name}: ${JSON.stringify(d)}`;
        assert.ok(d.flatMax <= 3, at);
        assert.ok(d.apart < apart, at);
        // A seam shows as a line that differs more than the frame does.
        for (const seam of d.seams) assert.ok(seam < d.mean + 1, at);
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('more samples smooth edges', async () => {
    const { context, frame, errors } = await openEditor(rig);
    await frame.evaluate(() => window.__editorProbe.setCamera([-7, 6, -9], [0, 1, 0]));
    const size = { standardSize: { w: 960, h: 540 }, highQuality: true };
    const hard = {};
    for (const n of [1, 2, 4, 8, 16]) {
      await capture(frame, `n${n}`, { ...size, renderSamples: n });
      const { pairs, hard: share } = await steps(frame, `n${n}`);
      assert.ok(pairs > 1000, `${n} samples: ${pairs} edge pairs`);
      hard[n] = share;
    }
    for (const n of [2, 4, 8, 16]) assert.ok(hard[n] <= hard[1], JSON.stringify(hard));
    assert.ok(hard[16] < hard[1] * 0.8, JSON.stringify(hard));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
