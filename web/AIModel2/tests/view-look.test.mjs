// The view's drawing choices as numbers and texts: lengths in the chosen unit, the clay tints of
// each colour preset, and the orthographic camera that keeps a perspective framing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { formatArea, formatLength } from '../src/app/scene/length-format.js';
import { COLOR_PRESET_TINTS, edgeLook, orthographicFromPerspective, ORTHOGRAPHIC_STANDOFF, perspectiveFromOrthographic, withColourPreset } from '../src/app/view/view-look.js';
import { SCENE_THEMES, sceneThemeById } from '../src/app/scene/scene-themes.js';

test('lengths read in metres, millimetres or feet and inches', () => {
  const metres = { unit: 'metric', metricNotation: 'meters' };
  const mm = { unit: 'metric', metricNotation: 'millimeters' };
  const imperial = { unit: 'imperial', metricNotation: 'millimeters' };
  const cases = [
    [3.456, metres, '3.46 m'], [0, metres, '0.00 m'], [-0.001, metres, '0.00 m'], [12, metres, '12.00 m'],
    [3.456, mm, '3456 mm'], [0.0004, mm, '0 mm'], [-0.0004, mm, '0 mm'], [-1.25, mm, '-1250 mm'],
    [3.048, imperial, '10\' 0"'], [0.0254, imperial, '0\' 1"'], [1, imperial, '3\' 3"'],
    // 11.6 inches past a foot rounds into the next foot, not to 12 inches.
    [0.3048 + 11.6 * 0.0254, imperial, '2\' 0"'], [-0.3048, imperial, '-1\' 0"'], [-0.005, imperial, '0\' 0"'],
    [2.5, {}, '2.50 m'], [NaN, metres, ''], [Infinity, mm, ''], ['3', metres, ''], [null, imperial, ''],
  ];
  for (const [m, units, want] of cases) assert.equal(formatLength(m, units), want, `${m} ${JSON.stringify(units)}`);
  assert.deepEqual([formatArea(48), formatArea(1, { unit: 'imperial' }), formatArea(NaN)], ['48.0 m²', '10.8 ft²', '']);
});

test('each colour preset gives its own clay tints and leaves the rest of the theme', () => {
  const studio = sceneThemeById('studio');
  const luma = (hex) => { const c = new THREE.Color(hex); return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; };
  const blueish = (hex) => { const c = new THREE.Color(hex); return c.b > c.r + 0.05 && c.b > c.g; };
  const grey = (hex) => { const c = new THREE.Color(hex); return Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b) < 0.02; };
  const cases = [
    ['clay keeps the theme', 'clay', (t) => t === studio],
    ['an unknown preset keeps the theme', 'neon', (t) => t === studio],
    ['white is near white', 'white', (t) => ['wall', 'floor', 'ceiling', 'roof'].every((k) => luma(t[k]) > 0.75)],
    ['mono is grey', 'mono', (t) => ['wall', 'floor', 'ceiling', 'roof'].every((k) => grey(t[k]))],
    ['blueprint is the blueprint theme\'s blue', 'blueprint', (t) => t.wall === '#9fb6d2' && ['wall', 'floor', 'ceiling', 'roof'].every((k) => blueish(t[k]))],
  ];
  for (const [name, preset, check] of cases) {
    const t = withColourPreset(studio, preset);
    assert.ok(check(t), name);
    assert.deepEqual([t.background, t.lights, t.exposure, t.ground], [studio.background, studio.lights, studio.exposure, studio.ground], `${name}: lights and sky stay`);
  }
  // A preset is the same whatever the theme: that is what a preset is for.
  for (const theme of SCENE_THEMES) assert.equal(withColourPreset(theme, 'white').wall, COLOR_PRESET_TINTS.white.wall, theme.id);
  assert.deepEqual([edgeLook('off'), edgeLook('soft'), edgeLook('strong')?.thresholdDegrees], [null, null, 30]);
});

// Where world points land on a view of width × height pixels, through a three.js camera.
function screenPoints(camera, points, width, height) {
  camera.updateMatrixWorld();
  camera.updateProjectionMatrix();
  return points.map((p) => {
    const v = new THREE.Vector3(...p).project(camera);
    return [((v.x + 1) / 2) * width, ((1 - v.y) / 2) * height];
  });
}

test('an orthographic camera from a perspective pose keeps the target and framing, and back', () => {
  const [width, height] = [1000, 600];
  const cases = [
    ['oblique from afar', [12, 14, 12], [0, 0, 0], 50],
    ['close to an off-centre target', [3, 2, 5], [1, 0.5, 2], 60],
    ['from straight above', [0, 30, 0.01], [0, 0, 0], 45],
  ];
  for (const [name, position, target, fov] of cases) {
    const perspective = new THREE.PerspectiveCamera(fov, width / height, 0.1, 1000);
    perspective.position.fromArray(position);
    perspective.lookAt(...target);
    const pose = orthographicFromPerspective({ position, target, fov, width, height });
    const ortho = new THREE.OrthographicCamera(pose.left, pose.right, pose.top, pose.bottom, 0.1, 1000 + ORTHOGRAPHIC_STANDOFF);
    ortho.position.fromArray(pose.position);
    ortho.quaternion.copy(perspective.quaternion);
    ortho.zoom = pose.zoom;
    assert.deepEqual(pose.target, target, `${name}: target`);
    const away = pose.position.map((p, i) => p - target[i]);
    assert.ok(Math.hypot(...away) >= ORTHOGRAPHIC_STANDOFF - 1e-9, `${name}: stands back`);
    // Points in the plane through the target facing the camera land where the perspective put them.
    const right = new THREE.Vector3(1, 0, 0).applyQuaternion(perspective.quaternion);
    const up = new THREE.Vector3(0, 1, 0).applyQuaternion(perspective.quaternion);
    const t = new THREE.Vector3(...target);
    const plane = [t.clone(), t.clone().addScaledVector(right, 1), t.clone().addScaledVector(up, 0.7), t.clone().addScaledVector(right, -0.5).addScaledVector(up, -0.4)].map((v) => v.toArray());
    const want = screenPoints(perspective, plane, width, height);
    const got = screenPoints(ortho, plane, width, height);
    got.forEach((p, i) => assert.ok(Math.hypot(p[0] - want[i][0], p[1] - want[i][1]) < 0.01, `${name}: point ${i} ${p} vs ${want[i]}`));
    // Parallel edges stay parallel on screen in the orthographic view.
    const [a, b, c, d] = screenPoints(ortho, [[0, 0, 0], [4, 0, 0], [0, 0, 3], [4, 0, 3]], width, height);
    const cross = (b[0] - a[0]) * (d[1] - c[1]) - (b[1] - a[1]) * (d[0] - c[0]);
    assert.ok(Math.abs(cross) < 1e-6 * width * width, `${name}: parallel`);
    // Back to perspective: the same framing from the distance the zoom stands for.
    const back = perspectiveFromOrthographic({ position: pose.position, target, zoom: pose.zoom, fov, height });
    const distance = Math.hypot(...position.map((p, i) => p - target[i]));
    assert.ok(Math.abs(Math.hypot(...back.position.map((p, i) => p - target[i])) - distance) < 1e-6, `${name}: distance back`);
    back.position.forEach((p, i) => assert.ok(Math.abs(p - position[i]) < 1e-6, `${name}: position back`));
  }
});

test('edge lines never reach a model export', async () => {
  const { prepareSceneForExport, RENDER_GROUP } = await import('../src/app/capture/export-scene.js');
  const group = new THREE.Group();
  group.name = RENDER_GROUP;
  const box = new THREE.BoxGeometry(1, 1, 1).toNonIndexed();
  const edges = () => Object.assign(new THREE.LineSegments(new THREE.EdgesGeometry(box, 30), new THREE.LineBasicMaterial()), { userData: { mostrelExport: 'strip' } });
  const walls = new THREE.Mesh(box, new THREE.MeshStandardMaterial());
  walls.userData = { nodeRanges: [{ nodeId: 'wall_1', nodeType: 'wall', first: 0, count: box.getAttribute('position').count / 3 }] };
  const slab = new THREE.Mesh(box, new THREE.MeshStandardMaterial());
  walls.add(edges());
  slab.add(edges());
  group.add(walls, slab);
  const { scene } = prepareSceneForExport(group, { wall_1: { id: 'wall_1', type: 'wall' } });
  let lines = 0;
  let meshes = 0;
  scene.traverse((o) => { lines += o.isLine ? 1 : 0; meshes += o.isMesh ? 1 : 0; });
  assert.deepEqual([lines, meshes], [0, 2]);
});
