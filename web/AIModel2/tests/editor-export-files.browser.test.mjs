// A furnished, painted room exported by the built editor as split and merged GLB, OBJ and STL, and
// read back by readers we did not write: every node stands in each file where the split GLB puts
// it (door leaf and item included), painted walls, an item's surface, a roof top painted by a
// click and stair treads keep their material's name and pictures on primitives with texture
// coordinates, the Khronos validator finds nothing, three.js's loader and assimp load the
// pictures, numpy-stl reads the STL. Needs `npm run build` (scripts/setup.sh runs it), assimp
// (assimp-utils) and numpy-stl (python3-stl).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import * as THREE from 'three';
import validator from 'gltf-validator';
import { BridgeStub, useBrowserRig, WEB_ROOT } from '../../tests/lib/index.mjs';
import { EDITOR_BUILT, openTab, pagePoint, useEditorPage, walledScene } from './editor-page.mjs';
import {
  assimpInfo, bareTexturedPrimitives, boxOf, boxText, decodePicture, filesDisagree, glbPrimitives, glbTriangles, infoNumber, LOADER_PAGE,
  numpyStl, readGlb, THREE_ROUTES, threeMaterials,
} from './model-readers.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';
import { readKtx2Rgba8 } from '../src/app/surfaces/wall-textures.js';

const rig = useBrowserRig({ routes: THREE_ROUTES });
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

const closeTo = (a, b, d = 3) => a.length === b.length && a.every((x, i) => Math.abs(x - b[i]) <= d);

// three.js's reading of a GLB, in a page of its own.
async function loadWithThree(context, bytes) {
  const page = await context.newPage();
  try {
    await page.goto(rig.server.url(LOADER_PAGE));
    return await threeMaterials(page, bytes);
  } finally {
    await page.close();
  }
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

    const stl = numpyStl(fileOf('merged', 'stl'));
    assert.deepEqual(filesDisagree(out, stl, split, ids, nodes), []);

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
      assert.deepEqual([three['Finewood 27']?.width, three['Finewood 27']?.maps.includes('normalMap'), three['Finewood 27']?.maps.includes('roughnessMap')], [wood.width, true, true], `${mode}: ${JSON.stringify(three)}`);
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

    // A point of the stool's seat the pointer reaches from the camera, found along its middle once
    // the view has drawn the stool where it stands.
    const seatPoint = await (await frame.waitForFunction(([id, slot]) => {
      window.__editorProbe.requestFrame();
      for (let y = 1.3; y > 0.3; y -= 0.02) {
        const hit = window.__editorProbe.hitAt([1, y, 1]);
        if (hit?.nodeId === id && hit.slot === slot) return [1, y, 1];
      }
      return null;
    }, [ITEM, SEAT])).jsonValue();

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
    // The walls, the roof's top and the stair's treads draw their pictures too.
    await frame.waitForFunction((names) => names.every(([n, w]) => (w ? window.__editorProbe.texture(n)?.width === w : window.__editorProbe.texture(n)?.width > 0)),
      [[`wall-texture:${WALL_WOOD}:interior`], [`wall-texture:${WALL_2}:interior`, 64], [`roof-texture:${SEGMENT}:top`], [`part-texture:${STAIR}:tread`]]);

    const { out, fileOf } = await exportEveryFile(frame, files);
    const split = glbTriangles(out.split.glb);
    const ids = Object.values(nodes).filter((n) => ['wall', 'slab', 'ceiling', 'item', 'roof-segment', 'stair'].includes(n.type)).map((n) => n.id);
    for (const id of ids) assert.ok(split.get(id)?.length > 0, `split GLB: triangles of ${nodes[id].type} ${id}`);
    const stl = numpyStl(fileOf('merged', 'stl'));
    assert.deepEqual(filesDisagree(out, stl, split, ids, nodes), []);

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
      assert.deepEqual(bareTexturedPrimitives(prims), [], `${mode}: textured primitives without coordinates`);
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

      const three = await loadWithThree(context, glb);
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
