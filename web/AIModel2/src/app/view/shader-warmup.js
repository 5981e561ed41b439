// The view's first pictures drawn once, off the page: a fresh editor's (the ground and its grid)
// and one with a building (walls that cast shadows on the ground, lit by as many lamps as the
// stored scene has lit), with the view's renderer settings, lights and materials, so that the software GL driver compiles their programs and keeps
// them in its disk cache, where the view's own first frame finds them. The main document's tool
// warm-up runs it in a worker (shader-warmup.js beside the editor's page).
import * as THREE from 'three';
import { createClayMaterial } from '../scene/clay-material.js';
import { sceneThemeById } from '../scene/scene-themes.js';
import { createGridMaterial, gridLayout, gridSegments } from './view-grid.js';
import { itemLights, litLampIds } from '../items/item-transform.js';
import {
  configureViewRenderer, DIRECTIONAL_LIGHTS, LIGHT_SHADOW, SHADOW_MAP, VIEW_CAMERA, VIEW_GL, VIEW_GL_DEFAULTS, VIEW_SHADOWS,
} from './view-setup.js';

function lights(scene, theme) {
  scene.add(new THREE.AmbientLight());
  scene.add(new THREE.HemisphereLight(0xffffff, theme.hemisphereGround, theme.hemisphere));
  for (let i = 0; i < DIRECTIONAL_LIGHTS; i += 1) {
    const light = new THREE.DirectionalLight();
    light.position.set(...(theme.lights[i]?.position ?? theme.lights[0].position));
    if (i === 0) {
      light.castShadow = true;
      light.shadow.mapSize.set(SHADOW_MAP, SHADOW_MAP);
      Object.assign(light.shadow, LIGHT_SHADOW);
    }
    scene.add(light);
  }
}

// Walls as the view merges them: one mesh of coloured corners.
function walls() {
  const geometry = new THREE.BoxGeometry(8, 3, 0.3).toNonIndexed();
  const count = geometry.getAttribute('position').count;
  geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(count * 3).fill(0.9), 3));
  const mesh = new THREE.Mesh(geometry, createClayMaterial());
  mesh.position.set(0, 1.5, 0);
  mesh.castShadow = true;
  mesh.receiveShadow = true;
  return mesh;
}

function grid() {
  const { positions, major } = gridSegments(gridLayout(null, 1));
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  geometry.setAttribute('major', new THREE.BufferAttribute(major, 1));
  const lines = new THREE.LineSegments(geometry, createGridMaterial());
  lines.renderOrder = -1;
  return lines;
}

/**
 * What of a stored scene its first frame draws with that a fresh editor's does not: the lamps'
 * lights the view turns on, and items (shown as stand-ins until their models have loaded).
 */
export function storedScenePictures(scene) {
  const items = Object.values(scene?.nodes ?? {}).filter((n) => n?.type === 'item' && n.asset);
  const byId = new Map(items.map((n) => [n.id, n]));
  return {
    lampLights: litLampIds(items).reduce((sum, id) => sum + itemLights(byId.get(id).asset).length, 0),
    items: items.length > 0,
  };
}

// An item's stand-in, as the view draws it.
function standIn() {
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshLambertMaterial({ transparent: true, opacity: 0.55, depthWrite: false }));
  mesh.position.set(0, 0.5, 2);
  return mesh;
}

function release(scene) {
  scene.traverse((o) => {
    o.geometry?.dispose();
    o.material?.dispose();
  });
}

/**
 * Draws the pictures into `canvas` (an OffscreenCanvas), the building's under `lampLights` point
 * lights and with an item's stand-in when `items`; answers how long it took, in ms.
 */
export function drawFirstPictures(canvas, { lampLights = 0, items = false } = {}) {
  const started = performance.now();
  const theme = sceneThemeById();
  const renderer = new THREE.WebGLRenderer({ canvas, ...VIEW_GL_DEFAULTS, ...VIEW_GL });
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  Object.assign(renderer.shadowMap, VIEW_SHADOWS);
  configureViewRenderer(renderer, theme);
  renderer.setSize(canvas.width, canvas.height, false);
  const camera = new THREE.PerspectiveCamera(VIEW_CAMERA.fov, canvas.width / canvas.height, VIEW_CAMERA.near, VIEW_CAMERA.far);
  camera.position.set(...VIEW_CAMERA.position);
  camera.lookAt(0, 0, 0);
  const scene = new THREE.Scene();
  scene.background = new THREE.Color(theme.background);
  lights(scene, theme);
  const ground = new THREE.Mesh(new THREE.PlaneGeometry(60, 60), createClayMaterial({ vertexColors: false, color: theme.ground }));
  ground.rotation.x = -Math.PI / 2;
  ground.receiveShadow = true;
  scene.add(ground, grid());
  // A fresh editor's picture, then one with walls, whose shadow pass draws them once more. Lamps
  // change every lit program, so with lamps stored the fresh picture's ground is not drawn.
  if (lampLights === 0) {
    renderer.shadowMap.needsUpdate = true;
    renderer.render(scene, camera);
  }
  scene.add(walls());
  if (items) scene.add(standIn());
  for (let i = 0; i < lampLights; i += 1) {
    const lamp = new THREE.PointLight(0xffffff, 1, 8, 2);
    lamp.position.set(i - lampLights / 2, 2, 1);
    scene.add(lamp);
  }
  renderer.shadowMap.needsUpdate = true;
  renderer.render(scene, camera);
  renderer.getContext().finish();
  release(scene);
  renderer.dispose();
  renderer.forceContextLoss();
  return Math.round(performance.now() - started);
}
