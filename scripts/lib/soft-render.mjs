// A small software renderer for build-time pictures of generated models: flat-shaded triangles
// with a depth buffer, the lights and filmic tone mapping of the editor's model thumbnails, and
// a see-through pass for glass. Pure JavaScript, so it gives the same picture on every machine.
import * as THREE from 'three';

const toLinear = (c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const toSrgb = (c) => (c <= 0.0031308 ? c * 12.92 : 1.055 * c ** (1 / 2.4) - 0.055);

function filmic([r, g, b], exposure) {
  const k = exposure / 0.6;
  const v = [r * k, g * k, b * k];
  const i = [
    0.59719 * v[0] + 0.35458 * v[1] + 0.04823 * v[2],
    0.076 * v[0] + 0.90834 * v[1] + 0.01566 * v[2],
    0.0284 * v[0] + 0.13383 * v[1] + 0.83777 * v[2],
  ];
  const f = i.map((x) => (x * (x + 0.0245786) - 0.000090537) / (x * (0.983729 * x + 0.432951) + 0.238081));
  return [
    1.60475 * f[0] - 0.53108 * f[1] - 0.07367 * f[2],
    -0.10208 * f[0] + 1.10813 * f[1] - 0.00605 * f[2],
    -0.00327 * f[0] - 0.07276 * f[1] + 1.07602 * f[2],
  ].map((x) => Math.min(1, Math.max(0, x)));
}

const LIGHT = { sky: [1, 1, 1], ground: [0x7b, 0x80, 0x87].map((c) => toLinear(c / 255)), hemi: 2.1, sun: 3.2, sunDir: new THREE.Vector3(4, 6, 5).normalize(), exposure: 1.05 };

// The shaded colour of a face with normal n, as 8-bit sRGB.
function shade(material, n) {
  const albedo = [material.color.r, material.color.g, material.color.b].map((c) => c * (1 - 0.55 * (material.metalness ?? 0)));
  const t = 0.5 * n.y + 0.5;
  const sun = Math.max(0, n.dot(LIGHT.sunDir)) * LIGHT.sun;
  const lit = albedo.map((a, i) => (a / Math.PI) * (sun + LIGHT.hemi * (LIGHT.ground[i] + (LIGHT.sky[i] - LIGHT.ground[i]) * t)));
  return filmic(lit, LIGHT.exposure).map((c) => toSrgb(c) * 255);
}

/**
 * Renders `object` into an RGB picture `size` × `size`. `view` "thumbnail" looks from the front
 * right and above, as imported models' thumbnails do; "plan" looks straight down.
 */
export function renderPicture(object, { size = 160, view = 'thumbnail', background = [0xe8, 0xea, 0xed], supersample = 2 } = {}) {
  const s = size * supersample;
  object.updateMatrixWorld(true);
  const box = new THREE.Box3().setFromObject(object);
  const centre = box.getCenter(new THREE.Vector3());
  const r = Math.max(box.getSize(new THREE.Vector3()).length() / 2, 0.01);
  let camera;
  if (view === 'plan') {
    const half = Math.max(box.max.x - box.min.x, box.max.z - box.min.z) / 2 * 1.1;
    camera = new THREE.OrthographicCamera(-half, half, half, -half, 0.01, 100);
    camera.position.set(centre.x, box.max.y + 10, centre.z);
    camera.up.set(0, 0, -1);
  } else {
    camera = new THREE.PerspectiveCamera(34, 1, Math.max(r / 100, 0.001), 20 * r + 10);
    camera.position.copy(centre).add(new THREE.Vector3(1.25, 0.85, 1.25).normalize().multiplyScalar(3.35 * r));
  }
  camera.lookAt(centre);
  camera.updateMatrixWorld(true);
  camera.updateProjectionMatrix();
  const viewProjection = new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);

  const colour = new Float32Array(s * s * 3);
  for (let p = 0; p < s * s; p += 1) colour.set(background, p * 3);
  const depth = new Float32Array(s * s).fill(Infinity);
  const meshes = [];
  object.traverse((o) => { if (o.isMesh) meshes.push(o); });
  // Opaque faces first; see-through ones blend over them without hiding what is behind.
  meshes.sort((a, b) => Number(a.material.transparent) - Number(b.material.transparent));
  const a = new THREE.Vector3();
  const b = new THREE.Vector3();
  const c = new THREE.Vector3();
  const normalMatrix = new THREE.Matrix3();
  for (const mesh of meshes) {
    const position = mesh.geometry.getAttribute('position');
    const index = mesh.geometry.index;
    const count = index ? index.count : position.count;
    const alpha = mesh.material.transparent ? mesh.material.opacity : 1;
    normalMatrix.getNormalMatrix(mesh.matrixWorld);
    for (let t = 0; t < count; t += 3) {
      const ids = [t, t + 1, t + 2].map((k) => (index ? index.getX(k) : k));
      a.fromBufferAttribute(position, ids[0]).applyMatrix4(mesh.matrixWorld);
      b.fromBufferAttribute(position, ids[1]).applyMatrix4(mesh.matrixWorld);
      c.fromBufferAttribute(position, ids[2]).applyMatrix4(mesh.matrixWorld);
      const normal = new THREE.Vector3().subVectors(b, a).cross(new THREE.Vector3().subVectors(c, a));
      if (normal.lengthSq() < 1e-20) continue;
      normal.normalize();
      const toEye = view === 'plan' ? new THREE.Vector3(0, 1, 0) : new THREE.Vector3().subVectors(camera.position, a);
      // Both sides are lit as the side that faces the eye.
      if (normal.dot(toEye) < 0) normal.negate();
      const rgb = shade(mesh.material, normal);
      const screen = [a, b, c].map((v) => {
        const q = v.clone().applyMatrix4(viewProjection);
        return [(q.x * 0.5 + 0.5) * s, (1 - (q.y * 0.5 + 0.5)) * s, q.z];
      });
      rasterise(screen, s, (x, y, z) => {
        const p = y * s + x;
        if (z >= depth[p]) return;
        if (alpha >= 1) {
          depth[p] = z;
          colour[p * 3] = rgb[0];
          colour[p * 3 + 1] = rgb[1];
          colour[p * 3 + 2] = rgb[2];
        } else {
          for (let k = 0; k < 3; k += 1) colour[p * 3 + k] = colour[p * 3 + k] * (1 - alpha) + rgb[k] * alpha;
        }
      });
    }
  }
  // Average each supersample block.
  const out = new Uint8Array(size * size * 3);
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size; x += 1) {
      for (let k = 0; k < 3; k += 1) {
        let sum = 0;
        for (let dy = 0; dy < supersample; dy += 1) for (let dx = 0; dx < supersample; dx += 1) sum += colour[((y * supersample + dy) * s + x * supersample + dx) * 3 + k];
        out[(y * size + x) * 3 + k] = Math.round(sum / (supersample * supersample));
      }
    }
  }
  return out;
}

function rasterise([p0, p1, p2], s, plot) {
  const minX = Math.max(0, Math.floor(Math.min(p0[0], p1[0], p2[0])));
  const maxX = Math.min(s - 1, Math.ceil(Math.max(p0[0], p1[0], p2[0])));
  const minY = Math.max(0, Math.floor(Math.min(p0[1], p1[1], p2[1])));
  const maxY = Math.min(s - 1, Math.ceil(Math.max(p0[1], p1[1], p2[1])));
  const area = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p2[0] - p0[0]) * (p1[1] - p0[1]);
  if (Math.abs(area) < 1e-12) return;
  for (let y = minY; y <= maxY; y += 1) {
    const py = y + 0.5;
    for (let x = minX; x <= maxX; x += 1) {
      const px = x + 0.5;
      const w0 = ((p1[0] - px) * (p2[1] - py) - (p2[0] - px) * (p1[1] - py)) / area;
      const w1 = ((p2[0] - px) * (p0[1] - py) - (p0[0] - px) * (p2[1] - py)) / area;
      const w2 = 1 - w0 - w1;
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      plot(x, y, w0 * p0[2] + w1 * p1[2] + w2 * p2[2]);
    }
  }
}
