// A tool built like the real ones: a three.js scene whose plane fills the view in one known
// colour, drawn by the shared render loop. Tests read its pixels back (window.__smoke).
import * as THREE from 'three';
import { createRenderLoop } from '../../../toolkit/render-visibility.js';

const canvas = document.getElementById('scene');
const state = { error: null, webgl2: false };
window.__smoke = state;
try {
  const renderer = new THREE.WebGLRenderer({ canvas, preserveDrawingBuffer: true, antialias: false });
  state.webgl2 = renderer.capabilities.isWebGL2;
  renderer.setPixelRatio(1);
  renderer.setSize(64, 64, false);
  renderer.setClearColor(0xff0000);
  const scene = new THREE.Scene();
  const camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 10);
  camera.position.z = 1;
  // Linear colour in, no tone mapping: the drawn sRGB bytes are (51, 102, 153).
  const color = new THREE.Color().setRGB(0.2, 0.4, 0.6, THREE.SRGBColorSpace);
  scene.add(new THREE.Mesh(new THREE.PlaneGeometry(2, 2), new THREE.MeshBasicMaterial({ color })));
  const loop = createRenderLoop({
    visibilityType: 'host:quick-modeling-visibility',
    render: () => renderer.render(scene, camera),
  });
  state.loop = loop;
  state.readCentre = () => {
    const gl = renderer.getContext();
    const px = new Uint8Array(4);
    gl.readPixels(32, 32, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return Array.from(px);
  };
  loop.start();
} catch (error) {
  state.error = String(error?.message || error);
}
