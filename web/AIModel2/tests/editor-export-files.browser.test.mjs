// A furnished, painted room exported by the built editor as split and merged GLB, OBJ and STL, and
// read back by readers we did not write: every node stands in each file where the split GLB puts
// it (door leaf and item included), both painted walls keep their pictures, the Khronos validator
// finds nothing, three.js's loader and assimp load the pictures, numpy-stl reads the STL.
// Needs `npm run build` (scripts/setup.sh runs it), assimp (assimp-utils) and numpy-stl (python3-stl).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import * as THREE from 'three';
import validator from 'gltf-validator';
import { BridgeStub, useBrowserRig, WEB_ROOT } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openTab, pagePoint, useEditorPage, walledScene } from './editor-page.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';
import { readKtx2Rgba8 } from '../src/app/surfaces/wall-textures.js';

const REPO = path.resolve(WEB_ROOT, '..');
const THREE_ROOT = path.join(REPO, 'node_modules', 'three');
// three.js's own loader in a page of its own: the module files it needs, and an import map.
const THREE_FILES = ['build/three.module.js', 'build/three.core.js', 'examples/jsm/loaders/GLTFLoader.js', 'examples/jsm/utils/BufferGeometryUtils.js', 'examples/jsm/utils/SkeletonUtils.js'];
const routes = {
  ...Object.fromEntries(THREE_FILES.map((rel) => [`/__three/${rel}`, () => ({
    headers: { 'content-type': 'text/javascript' }, body: readFileSync(path.join(THREE_ROOT, rel)),
  })])),
  '/__gltf-loader.html': () => ({
    headers: { 'content-type': 'text/html' },
    body: '<!doctype html><script type="importmap">{"imports":{"three":"/__three/build/three.module.js"}}</script><p>loader</p>',
  }),
};
const rig = useBrowserRig({ routes });
const open = useEditorPage(rig);

const WALL_WOOD = 'wall_0000000000000001';
const WALL_UPLOAD = 'wall_0000000000000003';
const WALL_2 = 'wall_0000000000000002';
const DOOR = 'door_00000000000000001';
const WINDOW = 'window_000000000000001';
const ITEM = 'item_00000000000000stool';
const ROOF = 'roof_0000000000000001';
const SEGMENT = 'rseg_0000000000000001';
const STAIR = 'stair_000000000000001';
// The stool model's wooden part.
const SEAT = 'stool-darkWood';
const SHINGLES = 'library:roof-classicshingles';
const BRICK = 'library:flooring-rusticbrick';
const WOOD = 'library:wood-finewood27';
const WOOD_COLOUR = '/AIModel2/material/wood/finewood_27/finewood_27_basecolor_512.ktx2';
const USER_KEY = 'tarvik2:user-material-library:v1';
// The catalogue's colour map of the wood as the build made it.
const woodPicture = () => readKtx2Rgba8(readFileSync(path.join(WEB_ROOT, 'dist', WOOD_COLOUR)));
// The uploaded picture: red over blue, 64 × 32, lossless WebP made by the page.
const RED = [220, 30, 30];
const BLUE = [30, 30, 220];

// Save sessions as the host keeps them: the chunks of each file gathered in order.
function saveSessions(bridge) {
  const sessions = new Map();
  const files = [];
  bridge.handle('start_model_export_save', (args) => {
    sessions.set(args.sessionId, { format: args.format, name: args.suggestedName, parts: [] });
    return { cancelled: false, sessionId: args.sessionId, fileName: args.suggestedName, filePath: `/chosen/${args.suggestedName}` };
  });
  bridge.handle('append_model_export_chunk', (args) => {
    const s = sessions.get(args.sessionId);
    s.parts.push(Buffer.from(args.chunkBase64, 'base64'));
    return { bytesWritten: s.parts.reduce((n, p) => n + p.length, 0) };
  });
  bridge.handle('finish_model_export_save', (args) => {
    const s = sessions.get(args.sessionId);
    sessions.delete(args.sessionId);
    const bytes = Buffer.concat(s.parts);
    files.push({ format: s.format, bytes });
    return { fileName: s.name, filePath: `/chosen/${s.name}`, size: bytes.length, format: s.format };
  });
  bridge.handle('cancel_model_export_save', (args) => { sessions.delete(args.sessionId); return null; });
  return files;
}

// The room: the first wall in a built-in wood with a hinged door, a window in the second, the
// third in the user's texture (`ref`), a stool at (1, 0, 1); room detection adds floor and ceiling.
function paintedRoom(ref) {
  return walledScene((s, [w1, w2, w3]) => {
    s.nodes[w1].slots = { interior: WOOD };
    s.nodes[w3].slots = { interior: ref };
    const hosted = (node, wall) => {
      s.nodes[node.id] = { object: 'node', children: [], parentId: wall, wallId: wall, ...node };
      s.nodes[wall].children.push(node.id);
    };
    hosted({ id: DOOR, type: 'door', position: [2, 1.05, 0], width: 0.9, height: 2.1, doorType: 'hinged' }, w1);
    hosted({ id: WINDOW, type: 'window', position: [3, 1.5, 0], width: 1.2, height: 1.2 }, w2);
    const stool = structuredClone(CATALOG_ITEMS.find((e) => e.id === 'stool'));
    s.nodes[ITEM] = { object: 'node', id: ITEM, type: 'item', parentId: s.levelId, children: [], position: [1, 0, 1], rotation: [0, 0, 0], scale: [1, 1, 1], asset: stool };
    s.nodes[s.levelId].children.push(ITEM);
  });
}

// The room with the stool inside and nothing painted; a gable roof standing on the ground south
// of it and a stair east of it whose treads are brick.
function unpaintedRoom() {
  return walledScene((s) => {
    const add = (node, parentId = s.levelId) => {
      s.nodes[node.id] = { object: 'node', parentId, children: [], ...node };
      s.nodes[parentId].children.push(node.id);
    };
    add({ id: ITEM, type: 'item', position: [1, 0, 1], rotation: [0, 0, 0], scale: [1, 1, 1], asset: structuredClone(CATALOG_ITEMS.find((e) => e.id === 'stool')) });
    add({ id: ROOF, type: 'roof', position: [0, 0, 7] });
    add({ id: SEGMENT, type: 'roof-segment', roofType: 'gable', width: 4, depth: 3, pitch: 40 }, ROOF);
    add({ id: STAIR, type: 'stair', position: [7, 0, 0], rotation: 0, stairType: 'straight', railingMode: 'none', treadMaterialPreset: BRICK });
    add({ id: 'sseg_0000000000000001', type: 'stair-segment', segmentType: 'stair', width: 1.2, length: 3, height: 2.5, stepCount: 10, attachmentSide: 'front', thickness: 0.25 }, STAIR);
  });
}

// --- GLB -------------------------------------------------------------------------------------

const COMPONENTS = { 5121: [1, 'readUInt8'], 5123: [2, 'readUInt16LE'], 5125: [4, 'readUInt32LE'], 5126: [4, 'readFloatLE'] };
const SIZES = { SCALAR: 1, VEC2: 2, VEC3: 3, VEC4: 4, MAT4: 16 };

function readGlb(bytes) {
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
function glbTriangles(bytes) {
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
function objTriangles(text) {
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

const boxOf = (triangles) => {
  const box = new THREE.Box3();
  for (const t of triangles) for (const v of t) box.expandByPoint(v);
  return box;
};
const near = (a, b, tolerance = 1e-3) => a.distanceTo(b) <= tolerance;
const boxText = (b) => `[${b.min.toArray().map((x) => x.toFixed(3))}]–[${b.max.toArray().map((x) => x.toFixed(3))}]`;

// Centroids of triangles, found again by position: a grid of 1 cm cells.
function centroidIndex(centroids) {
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
const centroid = (t) => [0, 1, 2].map((k) => (t[0].getComponent(k) + t[1].getComponent(k) + t[2].getComponent(k)) / 3);

// --- Pictures --------------------------------------------------------------------------------

// The base colour picture of the wall's interior: mime type, bytes, how the file declares it.
function wallPicture(bytes, wallId, materialName) {
  const { json, view } = readGlb(bytes);
  const node = json.nodes.find((n) => n.extras?.mostrelId === wallId && n.mesh !== undefined);
  assert.ok(node, `a mesh for ${wallId}`);
  const materials = json.meshes[node.mesh].primitives.map((p) => json.materials[p.material]);
  const material = materials.find((m) => m.name === materialName);
  assert.ok(material, `${wallId}: ${materials.map((m) => m.name)}`);
  const info = material.pbrMetallicRoughness?.baseColorTexture;
  assert.ok(info, `${wallId}: ${materialName} has a colour map`);
  const texture = json.textures[info.index];
  const webp = texture.extensions?.EXT_texture_webp;
  const image = json.images[webp ? webp.source : texture.source];
  if (webp || image.mimeType === 'image/webp') {
    // WebP only as the extension asks: declared, and required unless a core fallback is there.
    assert.ok(json.extensionsUsed?.includes('EXT_texture_webp'));
    assert.ok(json.extensionsRequired?.includes('EXT_texture_webp') || texture.source !== undefined);
  } else {
    assert.match(image.mimeType, /^image\/(png|jpeg)$/);
  }
  return { mimeType: image.mimeType, bytes: view(image.bufferView), sampler: json.samplers?.[texture.sampler], info };
}

// The picture decoded in the page: width, height and the pixels asked for ([x, y] → RGBA).
const decodePicture = (frame, picture, points) => frame.evaluate(async ([b64, type, at]) => {
  const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type }), { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  const ctx = canvas.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
  return { width: bitmap.width, height: bitmap.height, pixels: at.map(([x, y]) => [...data.subarray((y * bitmap.width + x) * 4, (y * bitmap.width + x) * 4 + 4)]) };
}, [picture.bytes.toString('base64'), picture.mimeType, points]);

const closeTo = (a, b, d = 3) => a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) <= d);

// three.js's GLTFLoader in a page of its own: the painted materials and their colour maps' sizes.
async function loadWithThree(context, bytes) {
  const page = await context.newPage();
  try {
    await page.goto(rig.server.url('/__gltf-loader.html'));
    return await page.evaluate(async (b64) => {
      const { GLTFLoader } = await import('/__three/examples/jsm/loaders/GLTFLoader.js');
      const bin = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const gltf = await new GLTFLoader().parseAsync(bin.buffer, '');
      const out = {};
      gltf.scene.traverse((o) => {
        for (const m of [o.material].flat()) {
          if (m?.map) out[m.name] = { width: m.map.image?.width ?? 0, height: m.map.image?.height ?? 0, normal: Boolean(m.normalMap), rough: Boolean(m.roughnessMap) };
        }
      });
      return out;
    }, bytes.toString('base64'));
  } finally {
    await page.close();
  }
}

// Every primitive of a GLB with the material it draws: the node it stands for, its attributes and
// the pictures the material binds ({slot, mimeType, bytes}).
function glbPrimitives(bytes) {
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

// three.js's reading of a GLB: per material name, its colour map's size, which maps it binds and
// whether every mesh drawing it has texture coordinates.
async function threeMaterials(context, bytes) {
  const page = await context.newPage();
  try {
    await page.goto(rig.server.url('/__gltf-loader.html'));
    return await page.evaluate(async (b64) => {
      const { GLTFLoader } = await import('/__three/examples/jsm/loaders/GLTFLoader.js');
      const bin = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const gltf = await new GLTFLoader().parseAsync(bin.buffer, '');
      const out = {};
      gltf.scene.traverse((o) => {
        if (!o.isMesh) return;
        for (const m of [o.material].flat()) {
          const maps = ['map', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap'].filter((k) => m[k]);
          const entry = out[m.name] ??= { width: 0, maps, meshes: 0, withUv: 0 };
          entry.width = Math.max(entry.width, m.map?.image?.width ?? 0);
          entry.meshes += 1;
          if (o.geometry.getAttribute('uv')) entry.withUv += 1;
        }
      });
      return out;
    }, bytes.toString('base64'));
  } finally {
    await page.close();
  }
}

// --- Independent readers on disk -------------------------------------------------------------

const assimpInfo = (file) => execFileSync('assimp', ['info', file], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
const infoNumber = (text, label) => Number(new RegExp(`${label}:\\s*(\\d+)`).exec(text)?.[1] ?? NaN);

// numpy-stl's reading of a binary STL: its triangle count and centroids.
function numpyStl(file) {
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

// The user's texture, red over blue, uploaded as WebP through the paint panel's picker: its
// library entry, once the asset store holds it as WebP.
async function uploadTexture(page, frame) {
  const webp = Buffer.from(await frame.evaluate(async ([red, blue]) => {
    const canvas = new OffscreenCanvas(64, 32);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = `rgb(${red})`;
    ctx.fillRect(0, 0, 64, 16);
    ctx.fillStyle = `rgb(${blue})`;
    ctx.fillRect(0, 16, 64, 16);
    const blob = await canvas.convertToBlob({ type: 'image/webp', quality: 1 });
    return btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())));
  }, [RED, BLUE]), 'base64');
  assert.equal(webp.subarray(8, 12).toString(), 'WEBP');
  await openTab(frame, 'material-paint');
  const picker = frame.locator('[data-panel="material-picker"]');
  await picker.locator('[data-category="wood"]').click();
  await picker.locator('[data-source="mine"]').click();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), picker.locator('[data-action="upload-texture"]').click()]);
  await chooser.setFiles({ name: '红蓝.webp', mimeType: 'image/webp', buffer: webp });
  await picker.locator('[data-tile^="user-material-"]').waitFor();
  const [entry] = await frame.evaluate((k) => JSON.parse(localStorage.getItem(k)), USER_KEY);
  const stored = await frame.evaluate(async (url) => {
    const db = await new Promise((ok, fail) => { const r = indexedDB.open('keyval-store'); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
    const blob = await new Promise((ok, fail) => {
      const r = db.transaction('keyval').objectStore('keyval').get(`asset_data:${url.slice('asset://'.length)}`);
      r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error);
    });
    db.close();
    return blob.type;
  }, entry.previewThumbnailUrl);
  assert.equal(stored, 'image/webp', 'the asset store holds the upload as WebP');
  return entry;
}

// The scene exported from the share tab as split GLB and OBJ, then merged GLB, OBJ and STL: the
// bytes of each, and a file of them on disk for the readers that take a path.
async function exportEveryFile(frame, files) {
  await openTab(frame, 'model-share');
  const saved = async (format) => {
    const count = files.length;
    await frame.click(`[data-format="${format}"]`);
    await frame.waitForFunction(() => document.querySelector('[data-panel="export"] .dock-status').textContent !== '正在生成模型文件...'
      && !document.querySelector('[data-panel="export"] [data-format]:disabled:not([data-format="stl"])'));
    assert.equal(files.length, count + 1, `${format}: ${await frame.locator('[data-panel="export"] .dock-status').textContent()}`);
    return files.at(-1).bytes;
  };
  const out = {};
  for (const mode of ['split', 'merged']) {
    if (mode === 'merged') await frame.click('button[aria-pressed="false"]:has-text("整体")');
    out[mode] = { glb: await saved('glb'), obj: await saved('obj') };
    if (mode === 'merged') out[mode].stl = await saved('stl');
  }
  const dir = mkdtempSync(path.join(tmpdir(), 'editor-export-'));
  const fileOf = (mode, format) => {
    const file = path.join(dir, `${mode}.${format}`);
    writeFileSync(file, out[mode][format]);
    return file;
  };
  return { out, fileOf };
}

// The merged GLB, both OBJ files and the STL as numpy-stl reads it put each node's triangles where
// the split GLB (`split`, triangles by node id) has them. Answers numpy-stl's reading.
function expectFilesAgree(out, fileOf, split, ids, nodes) {
  const readings = { 'merged GLB': glbTriangles(out.merged.glb), 'split OBJ': objTriangles(out.split.obj.toString()), 'merged OBJ': objTriangles(out.merged.obj.toString()) };
  for (const [name, byId] of Object.entries(readings)) {
    for (const id of ids) {
      const want = boxOf(split.get(id));
      const got = boxOf(byId.get(id) ?? []);
      assert.equal(byId.get(id)?.length, split.get(id).length, `${name}: triangles of ${nodes[id].type} ${id}`);
      assert.ok(near(got.min, want.min) && near(got.max, want.max), `${name}: ${nodes[id].type} ${id} at ${boxText(got)}, split ${boxText(want)}`);
    }
  }
  const stl = numpyStl(fileOf('merged', 'stl'));
  assert.equal(stl.count, out.merged.stl.readUInt32LE(80));
  const found = centroidIndex(stl.centroids);
  for (const id of ids) {
    const missing = split.get(id).filter((t) => !found(centroid(t)));
    assert.equal(missing.length, 0, `STL: ${missing.length} of ${split.get(id).length} triangles of ${nodes[id].type} ${id} are not where the split GLB has them`);
  }
  return stl;
}

describe('model files of a painted, furnished room', { skip: !EDITOR_BUILT && 'the editor is not built' }, () => {
  test('merged GLB, OBJ and STL put every node where the split GLB does; painted walls keep their pictures', async () => {
    const bridge = new BridgeStub();
    const files = saveSessions(bridge);
    const { page, context, frame, errors } = await open({ bridge, scene: paintedRoom('library:none') });

    const entry = await uploadTexture(page, frame);
    const uploadRef = `library:${entry.id}`;
    await frame.evaluate((doc) => window.__editorProbe.setScene(doc), paintedRoom(uploadRef));
    await frame.waitForFunction(() => {
      const nodes = Object.values(window.__editorProbe.nodes());
      return nodes.some((n) => n.type === 'slab') && nodes.some((n) => n.type === 'ceiling');
    });
    await frame.waitForFunction((id) => (window.__editorProbe.items()[id]?.meshes ?? 0) > 0, ITEM);
    // The view draws both pictures before the export is asked for.
    const wood = woodPicture();
    await frame.waitForFunction(([a, b, w]) => window.__editorProbe.texture(a)?.width === w && window.__editorProbe.texture(b)?.width === 64,
      [`wall-texture:${WALL_WOOD}:interior`, `wall-texture:${WALL_UPLOAD}:interior`, wood.width]);
    const nodes = await frame.evaluate(() => window.__editorProbe.nodes());

    const { out, fileOf } = await exportEveryFile(frame, files);

    // Where the split GLB puts each node; the door leaf in its opening, the stool at (1, 0, 1).
    const split = glbTriangles(out.split.glb);
    const ids = Object.values(nodes).filter((n) => ['wall', 'door', 'window', 'slab', 'ceiling', 'item'].includes(n.type)).map((n) => n.id);
    assert.deepEqual(['door', 'window', 'slab', 'ceiling', 'item'].filter((t) => !ids.some((id) => nodes[id].type === t)), []);
    for (const id of ids) assert.ok(split.get(id)?.length > 0, `split GLB: triangles of ${id}`);
    const door = boxOf(split.get(DOOR));
    const doorCentre = door.getCenter(new THREE.Vector3());
    assert.ok(door.min.y > -0.01 && door.max.y < 2.2 && Math.abs(doorCentre.x + 2) < 0.6 && Math.abs(doorCentre.z + 3) < 0.3, `the door leaf stands in its opening: ${boxText(door)}`);
    const stool = boxOf(split.get(ITEM));
    const stoolCentre = stool.getCenter(new THREE.Vector3());
    assert.ok(stool.min.y > -0.01 && Math.abs(stoolCentre.x - 1) < 0.3 && Math.abs(stoolCentre.z - 1) < 0.3, `the stool stands at (1, 0, 1): ${boxText(stool)}`);

    const stl = expectFilesAgree(out, fileOf, split, ids, nodes);

    // Both painted walls keep their pictures, in both GLB files.
    const px = (x, y) => [...wood.pixels.subarray((y * wood.width + x) * 4, (y * wood.width + x) * 4 + 4)];
    const points = [[0, 0], [wood.width - 1, 0], [wood.width >> 2, (wood.height * 3) >> 2], [0, wood.height - 1]];
    const uploadLabel = entry.label;
    for (const mode of ['split', 'merged']) {
      const { glb } = out[mode];
      const woodMap = wallPicture(glb, WALL_WOOD, 'Finewood 27');
      const woodImage = await decodePicture(frame, woodMap, points);
      assert.deepEqual([woodImage.width, woodImage.height], [wood.width, wood.height], `${mode}: the wood's colour map`);
      points.forEach(([x, y], k) => assert.ok(closeTo(woodImage.pixels[k], px(x, y), 1), `${mode}: wood at ${x},${y}: ${woodImage.pixels[k]} vs ${px(x, y)}`));
      assert.deepEqual([woodMap.sampler?.wrapS, woodMap.sampler?.wrapT], [10497, 10497], `${mode}: the wood repeats`);
      const upload = wallPicture(glb, WALL_UPLOAD, uploadLabel);
      // The view reads uploads turned over (their preset flips them): the file holds them as drawn.
      const uploadImage = await decodePicture(frame, upload, [[5, 2], [5, 29]]);
      assert.deepEqual([uploadImage.width, uploadImage.height], [64, 32], `${mode}: the upload's picture`);
      assert.ok(closeTo(uploadImage.pixels[0].slice(0, 3), BLUE, 6) && closeTo(uploadImage.pixels[1].slice(0, 3), RED, 6), `${mode}: ${uploadImage.pixels}`);

      const report = await validator.validateBytes(new Uint8Array(glb));
      assert.deepEqual([report.issues.numErrors, report.issues.numWarnings], [0, 0], `${mode}: ${JSON.stringify(report.issues.messages.slice(0, 5))}`);
      assert.ok(report.info.resources.filter((r) => r.pointer?.startsWith('/images/')).length >= 2, `${mode}: the validator sees the pictures`);

      const three = await loadWithThree(context, glb);
      assert.deepEqual([three['Finewood 27']?.width, three['Finewood 27']?.normal, three['Finewood 27']?.rough], [wood.width, true, true], `${mode}: ${JSON.stringify(three)}`);
      assert.deepEqual([three[uploadLabel]?.width, three[uploadLabel]?.height], [64, 32], `${mode}: ${JSON.stringify(three)}`);

      const info = assimpInfo(fileOf(mode, 'glb'));
      assert.ok(infoNumber(info, 'Meshes') > 0, info);
      assert.ok(infoNumber(info, 'Textures \\(embed\\.\\)') >= 2, `${mode}: assimp finds the embedded pictures\n${info}`);
      const objInfo = assimpInfo(fileOf(mode, 'obj'));
      assert.ok(infoNumber(objInfo, 'Meshes') >= ids.length, `${mode} OBJ: ${objInfo}`);
    }
    const stlInfo = assimpInfo(fileOf('merged', 'stl'));
    assert.equal(infoNumber(stlInfo, 'Faces'), stl.count, stlInfo);
    assert.deepEqual(errors, []);
  });
  test('an item, a roof top and walls painted by clicks keep their material names and pictures in every file', async () => {
    const bridge = new BridgeStub();
    const files = saveSessions(bridge);
    const { page, context, frame, frameId, errors } = await open({ bridge, scene: unpaintedRoom() });
    const probe = (name, ...args) => frame.evaluate(([n, a]) => window.__editorProbe[n](...a), [name, args]);
    const entry = await uploadTexture(page, frame);
    const uploadRef = `library:${entry.id}`;
    await frame.waitForFunction((id) => (window.__editorProbe.items()[id]?.meshes ?? 0) > 0, ITEM);
    await probe('setCamera', [-3.5, 24, 18], [-3.5, 0, 1]);

    // A point of the stool's seat the pointer reaches from the camera: found along its middle.
    let seatPoint = null;
    for (let y = 1.3; y > 0.3 && !seatPoint; y -= 0.02) {
      const hit = await probe('hitAt', [1, y, 1]);
      if (hit?.nodeId === ITEM && hit.slot === SEAT) seatPoint = [1, y, 1];
    }
    assert.ok(seatPoint, 'the seat is in sight');

    // Each surface painted as a user does: a material chosen in the picker, the pointer over the
    // surface until it is hovered, a click.
    const picker = frame.locator('[data-panel="material-picker"]');
    const paint = async ({ category, source, tile, point, noun, done }) => {
      await picker.locator(`[data-category="${category}"]`).click();
      await picker.locator(`[data-source="${source}"]`).click();
      await picker.locator(`[data-material="${tile}"]`).click();
      await page.mouse.move(5, 5);
      const at = await pagePoint(page, frameId, frame, point);
      await page.mouse.move(at.x, at.y);
      await frame.waitForFunction((n) => window.__editorProbe.editor().paintHover?.nodeNoun === n, noun);
      await page.mouse.click(at.x, at.y);
      await frame.waitForFunction(done.fn, done.arg);
    };
    const wood = WOOD.slice('library:'.length);
    await paint({ category: 'wood', source: 'all', tile: wood, point: seatPoint, noun: '物品',
      done: { fn: ([id, slot, ref]) => window.__editorProbe.nodes()[id].slots?.[slot] === ref, arg: [ITEM, SEAT, WOOD] } });
    // The roof's west face.
    await paint({ category: 'roofing', source: 'all', tile: SHINGLES.slice('library:'.length), point: [-1, 1.69, 7], noun: '屋顶',
      done: { fn: ([ids, ref]) => ids.some((id) => window.__editorProbe.nodes()[id].topMaterialPreset === ref), arg: [[ROOF, SEGMENT], SHINGLES] } });
    // The north wall's inner face in the wood, the east wall's in the upload.
    const painted = (ref) => ({ fn: ([id, r]) => Object.values(window.__editorProbe.nodes()[id].slots ?? {}).includes(r), arg: [WALL_WOOD, ref] });
    await paint({ category: 'wood', source: 'all', tile: wood, point: [-1, 1.5, -2.85], noun: '墙体', done: painted(WOOD) });
    await paint({ category: 'wood', source: 'mine', tile: entry.id, point: [3.85, 1.5, 0], noun: '墙体', done: { ...painted(uploadRef), arg: [WALL_2, uploadRef] } });
    const nodes = await probe('nodes');
    const roofId = [ROOF, SEGMENT].find((id) => nodes[id].topMaterialPreset === SHINGLES);
    assert.ok(nodes[roofId].edgeMaterialPreset === undefined && nodes[roofId].materialPreset === undefined, 'a click writes the top pair');
    assert.equal(nodes[ITEM].slots[SEAT], WOOD);

    // The editor's own view: the painted seat draws the wood's maps on texture coordinates of its
    // own, under the library's name, and shows the picture's grain, not one texel.
    await probe('setMode', 'select');
    await frame.waitForFunction((id) => window.__editorProbe.itemSurfaces(id).some((s) => s.mapWidth > 0), ITEM);
    const seat = (await probe('itemSurfaces', ITEM)).find((x) => x.slot === SEAT);
    assert.deepEqual([seat.material, seat.uv, seat.maps.includes('map'), seat.maps.includes('normalMap')], ['Finewood 27', true, true, true], JSON.stringify(seat));
    const seatPixels = await probe('pixelsAround', seatPoint, 6);
    const lum = seatPixels.map(([r, g, b]) => 0.3 * r + 0.59 * g + 0.11 * b);
    assert.ok(Math.max(...lum) - Math.min(...lum) > 12, `the seat shows the grain: ${Math.min(...lum)}–${Math.max(...lum)}`);
    await frame.waitForFunction(([a, b]) => window.__editorProbe.texture(a)?.width > 0 && window.__editorProbe.texture(b)?.width === 64,
      [`wall-texture:${WALL_WOOD}:interior`, `wall-texture:${WALL_2}:interior`]);

    const { out, fileOf } = await exportEveryFile(frame, files);
    const split = glbTriangles(out.split.glb);
    const ids = Object.values(nodes).filter((n) => ['wall', 'slab', 'ceiling', 'item', 'roof-segment', 'stair'].includes(n.type)).map((n) => n.id);
    for (const id of ids) assert.ok(split.get(id)?.length > 0, `split GLB: triangles of ${nodes[id].type} ${id}`);
    const stl = expectFilesAgree(out, fileOf, split, ids, nodes);

    // What each painted surface must carry: its library name on the node it was painted on.
    const PAINTED = [
      { name: 'Finewood 27', nodes: [ITEM, WALL_WOOD] },
      { name: 'Classic Shingles', nodes: [SEGMENT] },
      { name: entry.label, nodes: [WALL_2] },
      { name: 'Rustic Brick', nodes: [STAIR] },
    ];
    for (const mode of ['split', 'merged']) {
      const { glb } = out[mode];
      const prims = glbPrimitives(glb);
      // Every primitive that binds a picture has the coordinates it samples.
      const bare = prims.filter((p) => p.pictures.some((x) => !p.attributes.includes(`TEXCOORD_${x.texCoord}`)));
      assert.deepEqual(bare.map((p) => `${p.node}: ${p.material}`), [], `${mode}: textured primitives without coordinates`);
      for (const { name, nodes: on } of PAINTED) {
        for (const id of on) {
          const mine = prims.filter((p) => p.node === id && p.material === name);
          assert.ok(mine.length > 0, `${mode}: ${id} draws ${name}: ${[...new Set(prims.filter((p) => p.node === id).map((p) => p.material))]}`);
          for (const p of mine) {
            assert.deepEqual(p.pictures.filter((x) => x.slot === 'baseColor').length, 1, `${mode}: ${id}'s ${name} has its colour map`);
            assert.ok(p.pictures.length >= (name === entry.label ? 1 : 2), `${mode}: ${id}'s ${name}: ${p.pictures.map((x) => x.slot)}`);
            for (const picture of p.pictures) {
              const image = await decodePicture(frame, picture, [[0, 0]]);
              assert.ok(image.width > 0 && image.height > 0, `${mode}: ${name}'s ${picture.slot} decodes`);
            }
          }
        }
      }

      const report = await validator.validateBytes(new Uint8Array(glb));
      assert.deepEqual([report.issues.numErrors, report.issues.numWarnings], [0, 0], `${mode}: ${JSON.stringify(report.issues.messages.slice(0, 5))}`);

      const three = await threeMaterials(context, glb);
      for (const { name } of PAINTED) {
        const m = three[name];
        assert.ok(m && m.width > 0 && m.maps.includes('map'), `${mode}: three.js reads ${name}: ${JSON.stringify(three)}`);
        assert.equal(m.withUv, m.meshes, `${mode}: every mesh of ${name} has texture coordinates in three.js`);
      }

      const info = assimpInfo(fileOf(mode, 'glb'));
      for (const { name } of PAINTED) assert.ok(info.includes(name), `${mode}: assimp names ${name}\n${info}`);
      assert.ok(infoNumber(info, 'Textures \\(embed\\.\\)') >= 4, `${mode}: assimp finds the embedded pictures\n${info}`);
    }
    assert.equal(infoNumber(assimpInfo(fileOf('merged', 'stl')), 'Faces'), stl.count);
    assert.deepEqual(errors, []);
  });
});
