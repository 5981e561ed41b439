// The renders a sharp capture makes, on a renderer that only records them: how many, from which
// view offset, with which pauses, and where a withdrawn request stops.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { createFrameCapture, RENDER_PAUSE_MS, STOPPED_MESSAGE } from '../src/app/capture.js';

function fakeDoc() {
  const events = [];
  const canvas = () => {
    const c = {
      width: 0, height: 0,
      getContext: () => ({
        createImageData: (w, h) => ({ data: new Uint8ClampedArray(w * h * 4) }),
        putImageData() {}, drawImage() {},
      }),
      toBlob: (done) => done(new Blob([new Uint8Array([1])], { type: 'image/png' })),
    };
    return c;
  };
  return { events, createElement: canvas, defaultView: { dispatchEvent: (e) => events.push(e.type) } };
}

// Records each scene render with the capture camera's view offset; the output pass and the
// sample blend draw quads, which are not scene renders.
function fakeRenderer(scene, log) {
  let target = null;
  return {
    autoClear: true,
    domElement: { width: 800, height: 600 },
    toneMapping: THREE.NoToneMapping,
    toneMappingExposure: 1,
    outputColorSpace: THREE.SRGBColorSpace,
    getRenderTarget: () => target,
    setRenderTarget: (t) => { target = t; },
    getClearColor: (c) => c.set(0, 0, 0),
    getClearAlpha: () => 1,
    setClearColor() {},
    clear() {},
    render(what, camera) {
      if (what === scene) log.push({ size: [target.width, target.height], view: { ...camera.view } });
      // A sample is laid into the mean so far, which must not be cleared first.
      else if (what.material?.uniforms?.tSample) log.blends.push(this.autoClear);
    },
    readRenderTargetPixels() {},
  };
}

function rig({ cancelAt } = {}) {
  const scene = new THREE.Scene();
  const log = Object.assign([], { blends: [] });
  const sleeps = [];
  let capture;
  const sleep = async (ms) => {
    sleeps.push(ms);
    if (cancelAt === log.length) capture.cancel('r1');
  };
  capture = createFrameCapture({ doc: fakeDoc(), sleep });
  const camera = new THREE.PerspectiveCamera(50, 4 / 3, 0.1, 100);
  const renderer = fakeRenderer(scene, log);
  const run = (request) => capture.capture({
    renderer, scene, camera, request: { requestId: 'r1', ...request }, onCapture: () => {},
  });
  return { log, sleeps, run, capture, renderer };
}

describe('sharp capture renders', () => {
  test('tiles and samples of a request', async () => {
    const cases = [
      // [request, tiles × samples, tile sizes]
      [{ standardSize: { w: 1920, h: 1080 }, highQuality: true, renderSamples: 8 }, 8, [[1920, 1080]]],
      [{ standardSize: { w: 3000, h: 2000 }, highQuality: true, renderSamples: 1 }, 4, [[1500, 1000]]],
      [{ standardSize: { w: 3000, h: 2000 }, highQuality: true, renderSamples: 3 }, 12, [[1500, 1000]]],
      [{ standardSize: { w: 1440, h: 2560 }, highQuality: true, renderSamples: 2 }, 4, [[1440, 1280]]],
      // Without high quality: once, at the whole size; viewport captures likewise.
      [{ standardSize: { w: 3000, h: 2000 }, renderSamples: 8 }, 1, [[3000, 2000]]],
      [{ captureMode: 'viewport', highQuality: true, renderSamples: 8 }, 1, [[800, 600]]],
    ];
    for (const [request, count, sizes] of cases) {
      const { log, sleeps, run, renderer } = rig();
      await run({ sharpRender: true, ...request });
      const name = JSON.stringify(request);
      assert.equal(log.length, count, name);
      assert.deepEqual([...new Set(log.map((r) => r.size.join('×')))], sizes.map((s) => s.join('×')), name);
      // A pause between renders, none before the first.
      assert.deepEqual(sleeps, Array(count - 1).fill(RENDER_PAUSE_MS), name);
      // Several samples are each laid into the running mean, without clearing it.
      const samples = request.highQuality && !request.captureMode ? request.renderSamples : 1;
      assert.deepEqual(log.blends, samples > 1 ? Array(count).fill(false) : [], name);
      assert.equal(renderer.autoClear, true, name);
    }
  });

  test('each tile is its part of the frame, moved by the sample offset', async () => {
    const { log, run } = rig();
    await run({ sharpRender: true, standardSize: { w: 3000, h: 2000 }, highQuality: true, renderSamples: 2 });
    const views = log.map(({ view }) => [view.fullWidth, view.fullHeight, view.offsetX, view.offsetY, view.width, view.height]);
    assert.deepEqual(views, [
      [3000, 2000, 0.25, 0, 1500, 1000], [3000, 2000, -0.25, 0, 1500, 1000],
      [3000, 2000, 1500.25, 0, 1500, 1000], [3000, 2000, 1499.75, 0, 1500, 1000],
      [3000, 2000, 0.25, 1000, 1500, 1000], [3000, 2000, -0.25, 1000, 1500, 1000],
      [3000, 2000, 1500.25, 1000, 1500, 1000], [3000, 2000, 1499.75, 1000, 1500, 1000],
    ]);
    // A crop's tiles sit inside the crop's place in the larger virtual frame.
    const cropped = rig();
    await cropped.run({ sharpRender: true, standardSize: { w: 2000, h: 1000 }, standardCropRegion: { x: 0.5, y: 0.5, width: 0.5, height: 0.5 }, highQuality: true, renderSamples: 1 });
    assert.deepEqual(cropped.log.map(({ view }) => [view.fullWidth, view.fullHeight, view.offsetX, view.offsetY, view.width, view.height]), [
      [4000, 2000, 2000, 1000, 1000, 1000], [4000, 2000, 3000, 1000, 1000, 1000],
    ]);
  });

  test('a withdrawn request stops between renders; other ids do nothing', async () => {
    const stopped = rig({ cancelAt: 3 });
    await assert.rejects(stopped.run({ sharpRender: true, standardSize: { w: 1920, h: 1080 }, highQuality: true, renderSamples: 8 }), { message: STOPPED_MESSAGE });
    assert.equal(stopped.log.length, 3);
    assert.equal(stopped.capture.running, false);

    const other = rig();
    const running = other.run({ sharpRender: true, standardSize: { w: 1920, h: 1080 }, highQuality: true, renderSamples: 4 });
    other.capture.cancel('someone-else');
    other.capture.cancel(undefined);
    await running;
    assert.equal(other.log.length, 4);
    // Nothing runs: a cancel is forgotten, and the next capture goes through.
    other.capture.cancel('r1');
    await other.run({ sharpRender: true, standardSize: { w: 100, h: 100 }, highQuality: true, renderSamples: 2 });
    assert.equal(other.log.length, 6);
  });
});
