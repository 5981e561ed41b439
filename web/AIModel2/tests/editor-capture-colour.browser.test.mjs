// Colours of captures in the built editor: a sharp capture (the walk-through's rendered frames
// and high-quality photos) shows the model tone mapped and encoded as the view draws it and as
// the post-processed photo does, over the view's own backdrop. Needs `npm run build`.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowserRig } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openEditor, walledScene } from './editor-page.mjs';

const rig = useBrowserRig();

// The walled room with a window in its −z wall; views from the shaded side (with the sunlit
// ground and the room seen through the glass) and from the sunlit side; world points to compare
// in each, and the sky at the top of the frame.
const scene = walledScene((s, wallIds) => {
  const window = {
    object: 'node', id: 'window_0000000000000001', type: 'window', parentId: wallIds[0], wallId: wallIds[0], children: [],
    position: [4, 1.5, 0], width: 1.4, height: 1.2,
  };
  s.nodes[window.id] = window;
  s.nodes[wallIds[0]].children.push(window.id);
});
const VIEWS = [
  { camera: [[-7, 6, -9], [0, 1, 0]], points: { 'shaded wall': [-1.5, 1.5, -3.15], 'shaded side wall': [-4.15, 1.5, 0.5], 'sunlit ground': [-6, 0, -3], glazing: [0, 1.5, -3] } },
  { camera: [[9, 6, 9], [0, 1, 0]], points: { 'sunlit wall': [1.5, 1.5, 3.15], 'sunlit side wall': [4.15, 1.5, -0.5] } },
];

// Mean colour of a 5 × 5 patch around each point, in the view's canvas and in a capture of the
// same size from the same camera (both with rows top-down); also the sky at the top. Sharp
// viewport captures copy the canvas, so the sharp renders are standard ones at the canvas size.
const sample = (frame, request, points) => frame.evaluate(async ({ request, points }) => {
  const probe = window.__editorProbe;
  const view = probe.readPixels();
  if (request.captureMode === 'standard') request = { ...request, standardSize: { w: view.width, h: view.height } };
  const shot = await new Promise((resolve, reject) => {
    window.addEventListener('camera-controls:thumbnail-ready', async (event) => {
      const bitmap = await createImageBitmap(event.detail.blob);
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      resolve({ width: bitmap.width, height: bitmap.height, data: ctx.getImageData(0, 0, bitmap.width, bitmap.height).data });
    }, { once: true });
    window.addEventListener('camera-controls:thumbnail-error', (event) => reject(new Error(event.detail.message)), { once: true });
    window.dispatchEvent(new CustomEvent('camera-controls:generate-thumbnail', { detail: { captureMode: 'viewport', ...request } }));
  });
  const { width, height } = view;
  if (shot.width !== width || shot.height !== height) throw new Error(`capture ${shot.width}×${shot.height}, view ${width}×${height}`);
  // WebGL rows run bottom-up.
  const viewAt = (x, y, c) => view.pixels[((height - 1 - y) * width + x) * 4 + c];
  const shotAt = (x, y, c) => shot.data[(y * width + x) * 4 + c];
  const patch = (read, cx, cy) => [0, 1, 2].map((c) => {
    let sum = 0;
    for (let dy = -2; dy <= 2; dy += 1) for (let dx = -2; dx <= 2; dx += 1) sum += read(cx + dx, cy + dy, c);
    return sum / 25;
  });
  const where = Object.entries(points).map(([name, p]) => {
    const s = probe.toScreen(p);
    const rect = document.querySelector('canvas').getBoundingClientRect();
    return [name, Math.round(((s.x - rect.left) / rect.width) * width), Math.round(((s.y - rect.top) / rect.height) * height)];
  });
  where.push(['sky', Math.round(width / 2), 4]);
  return Object.fromEntries(where.map(([name, x, y]) => [name, { view: patch(viewAt, x, y), shot: patch(shotAt, x, y) }]));
}, { request, points });

const gap = (a, b) => Math.max(...a.map((v, i) => Math.abs(v - b[i])));

describe('capture colours', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('sharp captures match the view and the post-processed photo', async () => {
    const { context, frame, errors } = await openEditor(rig, { scene });
    // The ground grid is an editing aid that captures leave out: the view is compared without it.
    await frame.waitForFunction(() => window.__editorProbe.object('view-grid'));
    await frame.evaluate(() => window.__editorProbe.setView('setShowGrid', false));
    await frame.waitForFunction(() => window.__editorProbe.object('view-grid').visible === false);
    for (const { camera, points } of VIEWS) {
      await frame.evaluate(([p, t]) => window.__editorProbe.setCamera(p, t), camera);
      const sharp = await sample(frame, { captureMode: 'standard', sharpRender: true }, points);
      const sharpHq = await sample(frame, { captureMode: 'standard', sharpRender: true, highQuality: true, renderSamples: 4 }, points);
      const post = await sample(frame, {}, points);
      for (const [name, shots] of [['sharp', sharp], ['sharp high-quality', sharpHq]]) {
        for (const [where, { view, shot }] of Object.entries(shots)) {
          // The view blends glass after tone mapping, in encoded values; captures blend in linear light.
          if (where === 'glazing') continue;
          assert.ok(gap(view, shot) <= 3, `${name}, ${where}: capture ${shot.map(Math.round)} vs view ${view.map(Math.round)}`);
        }
      }
      // The photo's occlusion darkens corners, not open faces; its backdrop is a gradient of its own.
      for (const where of Object.keys(points)) {
        assert.ok(gap(post[where].shot, sharp[where].shot) <= 3, `${where}: sharp ${sharp[where].shot.map(Math.round)} vs photo ${post[where].shot.map(Math.round)}`);
      }
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});
