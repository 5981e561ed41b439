// The renders a sharp capture makes, on a renderer that only records them: how many, from which
// view offset, with which pauses, and where a withdrawn request stops.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { AREA_MESSAGE, createFrameCapture, RENDER_PAUSE_MS, STOPPED_MESSAGE } from '../src/app/capture/capture.js';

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
  const frames = { drawn: 0, requested: 0 };
  const run = (request) => capture.capture({
    renderer, scene, camera, request: { requestId: 'r1', ...request }, onCapture: () => {},
    drawFrame: () => { frames.drawn += 1; }, requestFrame: () => { frames.requested += 1; },
  });
  return { log, sleeps, run, capture, renderer, frames };
}

describe('sharp capture renders', () => {
  test('tiles and samples of a request', async () => {
    const cases = [
      // [request, tiles × samples, tile sizes]
      [{ standardSize: { w: 1920, h: 1080 }, highQuality: true, renderSamples: 8 }, 8, [[1920, 1080]]],
      [{ standardSize: { w: 3000, h: 2000 }, highQuality: true, renderSamples: 1 }, 4, [[1500, 1000]]],
      [{ standardSize: { w: 3000, h: 2000 }, highQuality: true, renderSamples: 3 }, 12, [[1500, 1000]]],
      [{ standardSize: { w: 1440, h: 2560 }, highQuality: true, renderSamples: 2 }, 4, [[1440, 1280]]],
      // Without high quality: once, at the whole size.
      [{ standardSize: { w: 3000, h: 2000 }, renderSamples: 8 }, 1, [[3000, 2000]]],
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

  test('viewport and area captures copy the drawn frame, at the size of their part of it', async () => {
    const cases = [
      // [request, output size] on the 800 × 600 canvas
      [{ captureMode: 'viewport', highQuality: true, renderSamples: 8 }, { w: 800, h: 600 }],
      [{ captureMode: 'area', cropRegion: { x: 0.25, y: 0.5, width: 0.5, height: 0.25 } }, { w: 400, h: 150 }],
      [{ captureMode: 'area', cropRegion: { x: 0, y: 0, width: 1, height: 1 }, standardSize: { w: 10, h: 10 } }, { w: 800, h: 600 }],
      // Kept inside the view.
      [{ captureMode: 'area', cropRegion: { x: 0.9, y: -0.5, width: 0.5, height: 0.75 } }, { w: 80, h: 150 }],
    ];
    for (const [request, size] of cases) {
      const { log, run, frames } = rig();
      const camera = await run({ sharpRender: true, ...request });
      const name = JSON.stringify(request);
      assert.equal(log.length, 0, name);
      assert.deepEqual(frames, { drawn: 1, requested: 1 }, name);
      assert.deepEqual(camera.resolution, size, name);
      assert.equal(camera.captureMode, request.captureMode, name);
    }
    for (const cropRegion of [undefined, { x: 0, y: 0, width: 0, height: 0.5 }, { x: 0, y: 0, width: 0.5, height: NaN }, { x: 1, y: 0, width: 0.5, height: 0.5 }, { x: 0, y: 0, width: 0.0001, height: 0.5 }]) {
      const { run, capture, frames } = rig();
      await assert.rejects(run({ sharpRender: true, captureMode: 'area', cropRegion }), { message: AREA_MESSAGE }, JSON.stringify(cropRegion));
      assert.equal(capture.running, false);
      assert.equal(frames.drawn, 0);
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

  test('the live view keeps its own state in the pauses of a tiled capture', async () => {
    const camera = new THREE.PerspectiveCamera(50, 4 / 3, 0.1, 100);
    const request = { sharpRender: true, standardSize: { w: 3000, h: 2000 }, highQuality: true, renderSamples: 2 };
    // [snapLevels, what renders see, what the view sees in the pauses]
    const cases = [
      [true, { y: 2.5, visible: true, aidsHidden: true }, { y: 5.5, visible: false, aidsHidden: false }],
      [false, { y: 5.5, visible: false, aidsHidden: true }, { y: 5.5, visible: false, aidsHidden: false }],
    ];
    for (const [snapLevels, rendering, pausing] of cases) {
      const scene = new THREE.Scene();
      // A storey drawn exploded and hidden (solo mode) whose true base is 2.5 m.
      const level = new THREE.Group();
      level.userData = { levelId: 'level_a', levelBase: 2.5 };
      level.position.y = 5.5;
      level.visible = false;
      scene.add(level);
      const doc = fakeDoc();
      const count = (type) => doc.events.filter((e) => e === type).length;
      const state = () => ({ y: level.position.y, visible: level.visible, aidsHidden: count('thumbnail:before-capture') > count('thumbnail:after-capture') });
      const renderer = fakeRenderer(scene, Object.assign([], { blends: [] }));
      renderer.shadowMap = { needsUpdate: false };
      const seen = { renders: [], pauses: [], shadows: [] };
      const render = renderer.render;
      renderer.render = function (what, cam) {
        if (what === scene) seen.renders.push(state());
        return render.call(this, what, cam);
      };
      const sleep = async () => {
        seen.pauses.push(state());
        seen.shadows.push(renderer.shadowMap.needsUpdate);
        renderer.shadowMap.needsUpdate = false;
      };
      const capture = createFrameCapture({ doc, sleep });
      await capture.capture({ renderer, scene, camera, request: { ...request, snapLevels }, onCapture: () => {} });
      const name = `snapLevels ${snapLevels}`;
      assert.deepEqual(seen.renders, Array(8).fill(rendering), name);
      assert.deepEqual(seen.pauses, Array(7).fill(pausing), name);
      // The view's shadows are drawn again for its own arrangement when the capture moved storeys.
      assert.deepEqual(seen.shadows, Array(7).fill(snapLevels), name);
      assert.deepEqual(state(), pausing, name);
    }

    // A storey the view moves during a pause stays where the view put it.
    const scene = new THREE.Scene();
    const level = new THREE.Group();
    level.userData = { levelId: 'level_a', levelBase: 2.5 };
    level.position.y = 5.5;
    scene.add(level);
    const ys = [];
    const renderer = fakeRenderer(scene, Object.assign([], { blends: [] }));
    const render = renderer.render;
    renderer.render = function (what, cam) {
      if (what === scene) ys.push(level.position.y);
      return render.call(this, what, cam);
    };
    let pauses = 0;
    const sleep = async () => {
      pauses += 1;
      if (pauses === 3) level.position.y = 7;
    };
    await createFrameCapture({ doc: fakeDoc(), sleep }).capture({ renderer, scene, camera, request: { ...request, snapLevels: true }, onCapture: () => {} });
    assert.deepEqual(ys, Array(8).fill(2.5));
    assert.equal(level.position.y, 7);
  });

  test('a viewport capture takes the size asked for, else the canvas size', async () => {
    for (const [standardSize, size] of [[undefined, { w: 800, h: 600 }], [{ w: 533, h: 400 }, { w: 533, h: 400 }], [{ w: 0, h: 400 }, { w: 800, h: 600 }], [{ w: 'x', h: 1 }, { w: 800, h: 600 }]]) {
      const { run } = rig();
      const camera = await run({ sharpRender: true, captureMode: 'viewport', standardSize });
      assert.deepEqual(camera.resolution, size, JSON.stringify(standardSize));
    }
  });
});
