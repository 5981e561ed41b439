// Run by the main document's tool warm-up as a worker: draws the tool's first pictures once into
// an offscreen canvas, so that the software GL driver compiles their programs on this thread,
// not on the page's (which the tool shares with the main document), and keeps them in its disk
// cache, where the tool's own first frame finds them. Answers { drawn, ms } or { drawn: false, error }.
import * as THREE from 'three';
import { answerWarmup } from '../toolkit/warmup-worker.js';
import { createRoom } from './src/model/room.js';
import { addLights, buildRoomScene, disposeScene, RENDERER_OPTIONS } from './src/render/scene.js';

function warm() {
  const started = performance.now();
  const canvas = new OffscreenCanvas(320, 210);
  const renderer = new THREE.WebGLRenderer({ canvas, ...RENDERER_OPTIONS });
  renderer.setSize(canvas.width, canvas.height, false);
  const room = createRoom();
  const camera = new THREE.PerspectiveCamera(48, canvas.width / canvas.height, 0.05, 120);
  camera.position.set(0.82 * room.length / 1000, 1.45 * room.length / 1000 + 1.2, 0.92 * room.width / 1000);
  camera.lookAt(0, 0.25, 0);
  // Only what the view draws first: the tool, opened meanwhile, waits for this worker to end
  // before it may make its own context.
  const { scene } = buildRoomScene(room, { view: 'edit', tab: 'preview', clarity: 70 });
  addLights(scene, 'edit');
  renderer.render(scene, camera);
  // The resolve of the multisampled picture and the compositor's copy compile programs too.
  canvas.transferToImageBitmap().close();
  renderer.getContext().finish();
  disposeScene(scene);
  renderer.dispose();
  renderer.forceContextLoss();
  return Math.round(performance.now() - started);
}

answerWarmup(warm);
