// Readers of exported model files that we did not write, and what the tests read with them: the
// GLB's own structure (nodes, primitives, pictures), three.js's GLTFLoader in a page, assimp and
// numpy-stl on disk, and where each file puts each node's triangles. Shared by the editor's
// browser tests and the real client's export tests (client/tests/e2e/tools).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import * as THREE from 'three';
import { WEB_ROOT } from '../../tests/lib/index.mjs';

// A page of its own for three.js's loader: the module files it needs, and an import map.
export const LOADER_PAGE = '/__gltf-loader.html';
const REPO = path.resolve(WEB_ROOT, '..');
const THREE_ROOT = path.join(REPO, 'node_modules', 'three');
const THREE_FILES = ['build/three.module.js', 'build/three.core.js', 'examples/jsm/loaders/GLTFLoader.js', 'examples/jsm/utils/BufferGeometryUtils.js', 'examples/jsm/utils/SkeletonUtils.js'];
export const THREE_ROUTES = {
  ...Object.fromEntries(THREE_FILES.map((rel) => [`/__three/${rel}`, () => ({
    headers: { 'content-type': 'text/javascript' }, body: readFileSync(path.join(THREE_ROOT, rel)),
  })])),
  [LOADER_PAGE]: () => ({
    headers: { 'content-type': 'text/html' },
    body: '<!doctype html><script type="importmap">{"imports":{"three":"/__three/build/three.module.js"}}</script><p>loader</p>',
  }),
};
// --- GLB -------------------------------------------------------------------------------------

const COMPONENTS = { 5121: [1, 'readUInt8'], 5123: [2, 'readUInt16LE'], 5125: [4, 'readUInt32LE'], 5126: [4, 'readFloatLE'] };
const SIZES = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT4: 16 };

export function readGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString());
  const binAt = 20 + jsonLength + 8;
  const view = (index) => {
    const v = json.bufferViews[index];
    return bytes.subarray(binAt + (v.byteOffset ?? 0), binAt + (v.byteOffset ?? 0) + v.byteLength);
  };
  const accessor = (index) => {
    const a = json.accessors[index];
    const [width, read] = COMPONENTS[a.componentType];
    const size = SIZES[a.type];
    const v = json.bufferViews[a.bufferView];
    const stride = v.byteStride ?? width * size;
    const from = binAt + (v.byteOffset ?? 0) + (a.byteOffset ?? 0);
    const out = [];
    for (let i = 0; i < a.count; i += 1) for (let k = 0; k < size; k += 1) out.push(bytes[read](from + i * stride + k * width));
    return out;
  };
  return { json, view, accessor };
}

// Triangles in world space per node id: each mesh belongs to the nearest object that stands for
// a node, so in a merged file the walls under a storey are the walls' own.
export function glbTriangles(bytes) {
  const { json, accessor } = readGlb(bytes);
  const parents = new Map();
  json.nodes.forEach((n, i) => (n.children ?? []).forEach((c) => parents.set(c, i)));
  const local = (n) => (n.matrix ? new THREE.Matrix4().fromArray(n.matrix)
    : new THREE.Matrix4().compose(new THREE.Vector3(...(n.translation ?? [0, 0, 0])), new THREE.Quaternion(...(n.rotation ?? [0, 0, 0, 1])), new THREE.Vector3(...(n.scale ?? [1, 1, 1]))));
  const world = (i) => {
    const m = local(json.nodes[i]);
    for (let p = parents.get(i); p !== undefined; p = parents.get(p)) m.premultiply(local(json.nodes[p]));
    return m;
  };
  const owner = (i) => {
    for (let k = i; k !== undefined; k = parents.get(k)) if (json.nodes[k].extras?.mostrelId) return json.nodes[k].extras.mostrelId;
    return null;
  };
  const byId = new Map();
  json.nodes.forEach((n, i) => {
    if (n.mesh === undefined) return;
    const id = owner(i);
    const m = world(i);
    const list = byId.get(id) ?? [];
    byId.set(id, list);
    for (const prim of json.meshes[n.mesh].primitives) {
      const p = accessor(prim.attributes.POSITION);
      const index = prim.indices !== undefined ? accessor(prim.indices) : p.map((_, k) => k).filter((k) => k < p.length / 3);
      const at = (k) => new THREE.Vector3(p[3 * k], p[3 * k + 1], p[3 * k + 2]).applyMatrix4(m);
      for (let t = 0; t + 2 < index.length; t += 3) list.push([at(index[t]), at(index[t + 1]), at(index[t + 2])]);
    }
  });
  return byId;
}

// --- OBJ and STL -----------------------------------------------------------------------------

// OBJ objects are named "{id}" or "{id} {part}": triangles per node id, as written (world space).
export function objTriangles(text) {
  const vertices = [];
  const byId = new Map();
  let list = null;
  for (const line of text.split('\n')) {
    const [head, ...rest] = line.trim().split(/\s+/);
    if (head === 'o') {
      const id = rest[0];
      list = byId.get(id) ?? [];
      byId.set(id, list);
    } else if (head === 'v') vertices.push(new THREE.Vector3(...rest.slice(0, 3).map(Number)));
    else if (head === 'f') {
      const corners = rest.map((c) => vertices[Number(c.split('/')[0]) - 1]);
      for (let k = 1; k + 1 < corners.length; k += 1) list.push([corners[0], corners[k], corners[k + 1]]);
    }
  }
  return byId;
}

export const boxOf = (triangles) => {
  const box = new THREE.Box3();
  for (const t of triangles) for (const v of t) box.expandByPoint(v);
  return box;
};
export const near = (a, b, tolerance = 1e-3) => a.distanceTo(b) <= tolerance;
export const boxText = (b) => `[${b.min.toArray().map((x) => x.toFixed(3))}]–[${b.max.toArray().map((x) => x.toFixed(3))}]`;

// Centroids of triangles, found again by position: a grid of 1 cm cells.
export function centroidIndex(centroids) {
  const cells = new Map();
  const key = (x, y, z) => `${x},${y},${z}`;
  for (const c of centroids) {
    const k = key(...c.map((x) => Math.floor(x * 100)));
    if (!cells.has(k)) cells.set(k, []);
    cells.get(k).push(c);
  }
  return (p, tolerance = 1e-3) => {
    const [x, y, z] = p.map((v) => Math.floor(v * 100));
    for (let dx = -1; dx <= 1; dx += 1) for (let dy = -1; dy <= 1; dy += 1) for (let dz = -1; dz <= 1; dz += 1) {
      for (const c of cells.get(key(x + dx, y + dy, z + dz)) ?? []) if (Math.hypot(c[0] - p[0], c[1] - p[1], c[2] - p[2]) <= tolerance) return true;
    }
    return false;
  };
}
export const centroid = (t) => [0, 1, 2].map((k) => (t[0].getComponent(k) + t[1].getComponent(k) + t[2].getComponent(k)) / 3);

// --- Pictures --------------------------------------------------------------------------------

// The picture decoded in the page: width, height and the pixels asked for ([x, y] → RGBA).
export const decodePicture = (frame, picture, points) => frame.evaluate(async ([b64, type, at]) => {
  const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type }), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
  return { width: bitmap.width, height: bitmap.height, pixels: at.map(([x, y]) => [...data.subarray((y * bitmap.width + x) * 4, (y * bitmap.width + x) * 4 + 4)]) };
}, [picture.bytes.toString('base64'), picture.mimeType, points]);

// Every primitive of a GLB with the material it draws: the node it stands for, its attributes and
// the pictures the material binds ({slot, mimeType, bytes}).
export function glbPrimitives(bytes) {
  const { json, view } = readGlb(bytes);
  const parents = new Map();
  json.nodes.forEach((n, i) => (n.children ?? []).forEach((c) => parents.set(c, i)));
  const owner = (i) => {
    for (let k = i; k !== undefined; k = parents.get(k)) if (json.nodes[k].extras?.mostrelId) return json.nodes[k].extras.mostrelId;
    return null;
  };
  const picture = (info, slot) => {
    if (!info) return [];
    const texture = json.textures[info.index];
    const image = json.images[texture.extensions?.EXT_texture_webp?.source ?? texture.source];
    return [{ slot, texCoord: info.texCoord ?? 0, mimeType: image.mimeType, bytes: view(image.bufferView) }];
  };
  const out = [];
  json.nodes.forEach((n, i) => {
    if (n.mesh === undefined) return;
    for (const prim of json.meshes[n.mesh].primitives) {
      const m = json.materials?.[prim.material] ?? {};
      const pictures = [
        ...picture(m.pbrMetallicRoughness?.baseColorTexture, 'baseColor'), ...picture(m.pbrMetallicRoughness?.metallicRoughnessTexture, 'metallicRoughness'),
        ...picture(m.normalTexture, 'normal'), ...picture(m.occlusionTexture, 'occlusion'), ...picture(m.emissiveTexture, 'emissive'),
      ];
      out.push({ node: owner(i), material: m.name ?? '', attributes: Object.keys(prim.attributes), pictures });
    }
  });
  return out;
}

// three.js's reading of a GLB in `page` (at LOADER_PAGE): per material name, its colour map's
// size, which maps it binds and how many of the meshes drawing it have texture coordinates.
export function threeMaterials(page, bytes) {
  return page.evaluate(async (b64) => {
    const { GLTFLoader } = await import('/__three/examples/jsm/loaders/GLTFLoader.js');
    const bin = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const gltf = await new GLTFLoader().parseAsync(bin.buffer, '');
    const out = {};
    gltf.scene.traverse((o) => {
      if (!o.isMesh) return;
      for (const m of [o.material].flat()) {
        const maps = ['map', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap'].filter((k) => m[k]);
        const entry = out[m.name] ??= { width: 0, height: 0, maps, meshes: 0, withUv: 0 };
        entry.width = Math.max(entry.width, m.map?.image?.width ?? 0);
        entry.height = Math.max(entry.height, m.map?.image?.height ?? 0);
        entry.meshes += 1;
        if (o.geometry.getAttribute('uv')) entry.withUv += 1;
      }
    });
    return out;
  }, Buffer.from(bytes).toString('base64'));
}

// --- Independent readers on disk -------------------------------------------------------------

export const assimpInfo = (file) => execFileSync('assimp', ['info', file], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
export const infoNumber = (text, label) => Number(new RegExp(`${label}:\\s*(\\d+)`).exec(text)?.[1] ?? NaN);

// numpy-stl's reading of a binary STL: its triangle count and centroids.
export function numpyStl(file) {
  const script = [
    'import json, sys',
    'from stl import mesh',
    'm = mesh.Mesh.from_file(sys.argv[1])',
    'c = (m.v0 + m.v1 + m.v2) / 3.0',
    'print(json.dumps({"count": int(len(m.vectors)), "centroids": c.round(6).tolist()}))',
  ].join('\n');
  // Debian's python3 holds the module, whatever other python comes first on the PATH.
  return JSON.parse(execFileSync('/usr/bin/python3', ['-W', 'ignore', '-c', script, file], { encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 }));
}

// Where the merged GLB, both OBJ files and the STL (numpy-stl's reading) put each node's triangles
// against the split GLB's (`split`, triangles by node id): a text for each disagreement.
export function filesDisagree(out, stl, split, ids, nodes) {
  const faults = [];
  const readings = { 'merged GLB': glbTriangles(out.merged.glb), 'split OBJ': objTriangles(out.split.obj.toString()), 'merged OBJ': objTriangles(out.merged.obj.toString()) };
  for (const [name, byId] of Object.entries(readings)) {
    for (const id of ids) {
      const want = boxOf(split.get(id));
      const got = boxOf(byId.get(id) ?? []);
      if (byId.get(id)?.length !== split.get(id).length) faults.push(`${name}: ${byId.get(id)?.length} triangles of ${nodes[id].type} ${id}, split ${split.get(id).length}`);
      else if (!near(got.min, want.min) || !near(got.max, want.max)) faults.push(`${name}: ${nodes[id].type} ${id} at ${boxText(got)}, split ${boxText(want)}`);
    }
  }
  if (stl.count !== out.merged.stl.readUInt32LE(80)) faults.push(`STL: numpy-stl reads ${stl.count} triangles`);
  const found = centroidIndex(stl.centroids);
  for (const id of ids) {
    const missing = split.get(id).filter((t) => !found(centroid(t)));
    if (missing.length) faults.push(`STL: ${missing.length} of ${split.get(id).length} triangles of ${nodes[id].type} ${id} are not where the split GLB has them`);
  }
  return faults;
}

// Every primitive whose material binds a picture without the texture coordinates it samples.
export const bareTexturedPrimitives = (prims) => prims.filter((p) => p.pictures.some((x) => !p.attributes.includes(`TEXCOORD_${x.texCoord}`)))
  .map((p) => `${p.node}: ${p.material}`);
