// The built editor in the main document's frame, exporting through the real host area to the
// bridge stand-in's save sessions: every format arrives in slices and as a file of its kind.
// Needs `npm run build` (scripts/setup.sh runs it).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { BridgeStub, useBrowserRig, WEB_ROOT } from '../../tests/lib/index.mjs';
import validator from 'gltf-validator';
import { walledScene } from './scene-fixtures.mjs';
import { openTab, useEditorPage, walledScene as roomScene } from './editor-page.mjs';
import { CATALOG_ITEMS } from '../src/items/library.js';

const built = existsSync(path.join(WEB_ROOT, 'dist', 'AIModel2', 'index.html'));
// The slicing module as its source, beside the build, so the frame can hand it any blob.
const SOURCES = ['app/capture/exports.js', 'host/bridge.js'];
const routes = Object.fromEntries(SOURCES.map((rel) => [`/AIModel2/src-under-test/${rel}`, () => ({
  headers: { 'content-type': 'text/javascript' }, body: readFileSync(path.join(WEB_ROOT, 'AIModel2', 'src', rel)),
})]));
const rig = useBrowserRig({ routes });
const CHUNK_LIMIT = 8388608;

// Save sessions as the native side keeps them: bytes gathered per session, checked at the end.
// With `binary`, the start mints a token and raw chunks arrive at the upload route, in order.
// With `direct`, the start also says the main document's web process writes the slices (the
// test stands in the shell's write function, `directWriter`), and the note of each is counted.
function saveSessions(bridge, { binary = false, direct = false } = {}) {
  const sessions = new Map();
  const files = [];
  const posts = [];
  bridge.handle('start_model_export_save', (args) => {
    const token = binary || direct ? `token-${args.sessionId}` : undefined;
    sessions.set(args.sessionId, { format: args.format, name: args.suggestedName, parts: [], token, counted: 0, noted: [] });
    return {
      cancelled: false, sessionId: args.sessionId, fileName: args.suggestedName, filePath: `/chosen/${args.suggestedName}`,
      ...(token ? { uploadToken: token } : {}), ...(direct ? { directWrite: true } : {}),
    };
  });
  if (direct) {
    bridge.handle('note_model_export_written', (args) => {
      const s = sessions.get(args.sessionId);
      if (!s) throw '模型导出会话不存在或已经结束';
      if (args.uploadToken !== s.token) throw '模型导出上传凭据无效';
      if (args.offset !== s.counted) throw '模型导出分块顺序错误';
      if (args.length > CHUNK_LIMIT) throw '单个模型导出分块超过8MB上限';
      s.counted += args.length;
      s.noted.push(args.length);
      return { bytesWritten: s.counted };
    });
  }
  if (binary) {
    rig.server.route('POST /upload/model-export', (req, res, url, text, raw) => {
      const s = sessions.get(url.searchParams.get('session'));
      posts.push(raw.length);
      if (!s) return { json: { ok: false, error: '模型导出会话不存在或已经结束' } };
      if (req.headers['x-corvane-upload-token'] !== s.token) return { json: { ok: false, error: '模型导出上传凭据无效' } };
      const written = s.parts.reduce((n, p) => n + p.length, 0);
      if (Number(url.searchParams.get('offset')) !== written) return { json: { ok: false, error: '模型导出分块顺序错误' } };
      if (raw.length > CHUNK_LIMIT) return { json: { ok: false, error: '单个模型导出分块超过8MB上限' } };
      s.parts.push(Buffer.from(raw));
      return { json: { ok: true, value: { bytesWritten: written + raw.length } } };
    });
  }
  bridge.handle('append_model_export_chunk', (args) => {
    const bytes = Buffer.from(args.chunkBase64, 'base64');
    if (bytes.toString('base64') !== args.chunkBase64) throw '模型导出分块解码失败: 非标准Base64';
    if (bytes.length > CHUNK_LIMIT) throw '单个模型导出分块超过8MB上限';
    const s = sessions.get(args.sessionId);
    s.parts.push(bytes);
    return { bytesWritten: s.parts.reduce((n, p) => n + p.length, 0) };
  });
  bridge.handle('finish_model_export_save', async (args, source) => {
    const s = sessions.get(args.sessionId);
    sessions.delete(args.sessionId);
    // Written slices are in the page; only the counted bytes make the file.
    const bytes = s.noted.length
      ? Buffer.from(await source.page.evaluate((id) => window.__directFile(id), args.sessionId), 'base64').subarray(0, s.counted)
      : Buffer.concat(s.parts);
    files.push({ format: s.format, name: s.name, chunks: s.noted.length ? s.noted : s.parts.map((p) => p.length), bytes });
    return { fileName: s.name, filePath: `/chosen/${s.name}`, size: bytes.length, format: s.format };
  });
  bridge.handle('cancel_model_export_save', (args) => { sessions.delete(args.sessionId); return null; });
  return { files, posts, open: () => sessions.size, close: () => rig.server.unroute('POST /upload/model-export') };
}

// The shell's write function in the main document: each slice kept with its offset and the size
// of the buffer it is a view of; `__directFile(id)` gives a session's file as base64.
const directWriter = () => {
  window.__slices = [];
  window.__handovers = 0;
  window.addEventListener('message', (e) => { if (e.data?.type === 'tarvik2:model-export-bytes') window.__handovers += 1; });
  window.__corvaneSaveWrite = (id, offset, bytes) => {
    window.__slices.push({ id, offset, bytes: bytes.slice(), buffer: bytes.buffer.byteLength });
    return '';
  };
  window.__directFile = async (id) => {
    const slices = window.__slices.filter((p) => p.id === id);
    const file = new Uint8Array(Math.max(0, ...slices.map((p) => p.offset + p.bytes.length)));
    for (const p of slices) file.set(p.bytes, p.offset);
    const url = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsDataURL(new Blob([file]));
    });
    return url.slice(url.indexOf(',') + 1);
  };
};

// The checks the native finish makes, per format.
const CHECKS = {
  glb: (b) => b.subarray(0, 4).toString() === 'glTF' && b.readUInt32LE(4) === 2 && b.readUInt32LE(8) === b.length,
  stl: (b) => b.length === 84 + 50 * b.readUInt32LE(80) && b.readUInt32LE(80) > 0,
  obj: (b) => /^v /m.test(b.toString()) && /^f /m.test(b.toString()),
  xlsx: (b) => b.readUInt32LE(0) === 0x04034b50 && b.includes(Buffer.from([0x50, 0x4b, 0x05, 0x06])),
  ormvel: (b) => b.subarray(0, 8).toString() === 'ORMVEL01' && JSON.parse(b.subarray(12, 12 + b.readUInt32LE(8)).toString()).format === 'ormvel-project',
};

const open = useEditorPage(rig);

async function openEditor(bridge, language, scene = walledScene()) {
  const opened = await open({ bridge, language, scene });
  // The dock opens on a tab; closed it covers nothing of the view.
  assert.equal(await opened.frame.locator('[data-panel]:visible').count(), 0);
  await openTab(opened.frame, 'model-share');
  return opened;
}

// The JSON and binary chunks of a GLB, and an accessor's numbers.
function readGlb(bytes) {
  const jsonLength = bytes.readUInt32LE(12);
  const json = JSON.parse(bytes.subarray(20, 20 + jsonLength).toString());
  const binAt = 20 + jsonLength + 8;
  const accessor = (index) => {
    const a = json.accessors[index];
    const view = json.bufferViews[a.bufferView];
    const size = { SCALAR: 1, VEC3: 3, VEC4: 4 }[a.type];
    const from = binAt + (view.byteOffset ?? 0) + (a.byteOffset ?? 0);
    return Array.from({ length: a.count * size }, (_, i) => bytes.readFloatLE(from + 4 * i));
  };
  return { json, accessor };
}

const DOOR = 'door_00000000000000001';
const WINDOW = 'window_000000000000001';
const ITEM = 'item_00000000000000stool';
const PAINT = 'library:preset-teal';
const TEAL_LINEAR = [0x4f, 0x8a, 0x86].map((c) => { const x = c / 255; return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; });

// A room whose first wall is painted and holds a hinged door, a window in the second, a stool.
function furnishedRoom() {
  return roomScene((s, [w1, w2]) => {
    s.nodes[w1].slots = { interior: PAINT, exterior: PAINT };
    const hosted = (node, wall) => {
      s.nodes[node.id] = { object: 'node', children: [], parentId: wall, wallId: wall, ...node };
      s.nodes[wall].children.push(node.id);
    };
    hosted({ id: DOOR, type: 'door', position: [2, 1.05, 0], width: 0.9, height: 2.1, doorType: 'hinged' }, w1);
    hosted({ id: WINDOW, type: 'window', position: [3, 1.5, 0], width: 1.2, height: 1.2 }, w2);
    const stool = structuredClone(CATALOG_ITEMS.find((e) => e.id === 'stool'));
    s.nodes[ITEM] = { object: 'node', id: ITEM, type: 'item', parentId: s.levelId, children: [], position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], asset: stool };
    s.nodes[s.levelId].children.push(ITEM);
  });
}

describe('building editor exports', { skip: !built && 'the editor is not built' }, () => {
  test('split and merged GLB and OBJ name an object per node, with its metadata, clips and painted material', async () => {
    const bridge = new BridgeStub();
    const sessions = saveSessions(bridge);
    const { frame, errors } = await openEditor(bridge, undefined, furnishedRoom());
    // Room detection adds the floor and the ceiling; the stool's model is drawn.
    await frame.waitForFunction(() => {
      const nodes = Object.values(window.__editorProbe.nodes());
      return nodes.some((n) => n.type === 'slab') && nodes.some((n) => n.type === 'ceiling');
    });
    await frame.waitForFunction((id) => (window.__editorProbe.items()[id]?.meshes ?? 0) > 0, ITEM);
    const nodes = await frame.evaluate(() => window.__editorProbe.nodes());
    const expected = Object.values(nodes).filter((n) => ['wall', 'door', 'window', 'slab', 'ceiling', 'item', 'level'].includes(n.type));
    assert.deepEqual(['door', 'window', 'slab', 'ceiling', 'item'].filter((t) => !expected.some((n) => n.type === t)), []);
    const saved = async (format) => {
      const count = sessions.files.length;
      await frame.click(`[data-format="${format}"]`);
      await frame.waitForFunction(() => document.querySelector('[data-panel="export"] .dock-status').textContent !== '正在生成模型文件...'
        && !document.querySelector('[data-panel="export"] [data-format]:disabled:not([data-format="stl"])'));
      assert.equal(sessions.files.length, count + 1, `${format}: ${await frame.locator('[data-panel="export"] .dock-status').textContent()}`);
      return sessions.files.at(-1).bytes;
    };
    for (const mode of ['split', 'merged']) {
      if (mode === 'merged') await frame.click('button[aria-pressed="false"]:has-text("整体")');
      const glb = await saved('glb');
      const { json, accessor } = readGlb(glb);
      for (const n of expected) {
        const object = json.nodes.find((o) => o.name === n.id && o.extras?.mostrelId === n.id);
        assert.ok(object, `${mode}: an object for ${n.type} ${n.id}`);
        assert.equal(object.extras.kind, n.type, `${mode}: ${n.id}`);
        assert.equal(typeof object.extras.label, 'string');
      }
      const byName = (name) => json.nodes.find((o) => o.name === name);
      const childNames = (id) => (byName(id).children ?? []).map((i) => json.nodes[i].name);
      assert.ok(childNames(WINDOW).includes(`${WINDOW} frame`) && childNames(WINDOW).includes(`${WINDOW} glass`), `${mode}: ${childNames(WINDOW)}`);
      assert.ok(childNames(DOOR).includes(`${DOOR} leaf`), `${mode}: the door has its leaf`);
      // The door opens: its clip moves the leaf between closed and open over 17 poses.
      const door = byName(DOOR);
      assert.deepEqual([door.extras.openable, door.extras.clips], [true, [`${DOOR}: open`]]);
      const clip = json.animations.find((a) => a.name === `${DOOR}: open`);
      assert.ok(clip, `${mode}: ${json.animations?.map((a) => a.name)}`);
      const leafIndex = json.nodes.indexOf(byName(`${DOOR} leaf`));
      const rotation = clip.channels.find((c) => c.target.node === leafIndex && c.target.path === 'rotation');
      assert.ok(rotation, `${mode}: the leaf turns`);
      const sampler = clip.samplers[rotation.sampler];
      const times = accessor(sampler.input);
      assert.equal(times.length, 17);
      assert.ok(Math.abs(times.at(-1) - 1) < 1e-6);
      const turn = accessor(sampler.output);
      const angle = (k) => 2 * Math.acos(Math.min(1, Math.abs(turn[4 * k + 3])));
      assert.ok(Math.abs(angle(16) - angle(0) - Math.PI / 2) < 1e-3, `${mode}: the leaf turns a quarter (${angle(0)} → ${angle(16)})`);
      // The painted wall's colour is its material's, by the library's name.
      const painted = json.materials.find((m) => m.name === 'Teal');
      assert.ok(painted, `${mode}: ${json.materials.map((m) => m.name)}`);
      painted.pbrMetallicRoughness.baseColorFactor.slice(0, 3).forEach((c, i) => assert.ok(Math.abs(c - TEAL_LINEAR[i]) < 1e-3, `${mode}: ${c}`));
      const wallMesh = json.meshes[byName(expected.find((n) => n.type === 'wall' && n.slots?.interior === PAINT).id).mesh];
      assert.ok(wallMesh.primitives.some((p) => json.materials[p.material].name === 'Teal'));
      // An independent reader finds nothing wrong.
      const report = await validator.validateBytes(new Uint8Array(glb));
      assert.deepEqual([report.issues.numErrors, report.issues.numWarnings], [0, 0], JSON.stringify(report.issues.messages.slice(0, 5)));

      const obj = (await saved('obj')).toString();
      const objects = obj.split('\n').filter((l) => l.startsWith('o ')).map((l) => l.slice(2).trim());
      for (const n of expected.filter((e) => e.type !== 'level')) {
        assert.ok(objects.some((o) => o === n.id || o.startsWith(`${n.id} `)), `${mode}: OBJ object for ${n.type} ${n.id}`);
      }
    }
    assert.deepEqual(errors, []);
  });


  test('GLB, STL, OBJ, the cost list and the package reach the save sessions as files of their kind', async () => {
    const bridge = new BridgeStub();
    const sessions = saveSessions(bridge);
    const { page, frame, errors } = await openEditor(bridge);
    const status = frame.locator('[data-panel="export"] .dock-status');
    // In split mode STL is not offered.
    assert.equal(await frame.locator('[data-format="stl"]').isDisabled(), true);
    for (const format of ['glb', 'obj', 'ormvel', 'xlsx']) {
      await frame.click(`[data-format="${format}"]`);
      await frame.waitForFunction((n) => document.querySelector('[data-panel="export"] .dock-status').textContent.startsWith('已保存：') && document.querySelectorAll('[data-panel="export"] button:disabled').length <= n, 1);
      await frame.waitForFunction((f) => !document.querySelector(`[data-format="${f}"]`).disabled, format);
    }
    await frame.click('button[aria-pressed="false"]:has-text("整体")');
    await frame.click('[data-format="stl"]');
    await frame.waitForFunction(() => document.querySelectorAll('[data-format]:disabled').length === 0 && document.querySelector('[data-panel="export"] .dock-status').textContent.includes('.stl'));
    assert.match(await status.textContent(), /^已保存：model_\d{4}-\d{2}-\d{2}\.stl$/);
    assert.deepEqual(sessions.files.map((f) => f.format), ['glb', 'obj', 'ormvel', 'xlsx', 'stl']);
    for (const file of sessions.files) {
      assert.ok(CHECKS[file.format](file.bytes), `${file.format} passes the finish check`);
      assert.ok(file.chunks.every((n) => n <= 4194304));
    }
    assert.match(sessions.files[0].name, /^model_\d{4}-\d{2}-\d{2}\.glb$/);
    assert.match(sessions.files[2].name, /^工程_\d{4}-\d{2}-\d{2}\.ormvel$/);
    // The walls are in the GLB, named by their nodes, without the ground plane.
    const { json } = readGlb(sessions.files[0].bytes);
    assert.deepEqual(json.nodes.filter((n) => n.extras?.kind === 'wall').map((n) => n.name).sort(), [1, 2, 3, 4].map((i) => `wall_${String(i).padStart(16, '0')}`));
    assert.ok(!json.nodes.some((n) => /ground/.test(n.name ?? '')));
    const starts = bridge.callsTo('start_model_export_save');
    assert.deepEqual(starts[0].args, { sessionId: starts[0].args.sessionId, format: 'glb', suggestedName: sessions.files[0].name, size: sessions.files[0].bytes.length, outputDir: '/out/p1', projectName: 'P1', language: 'zh-CN' });
    assert.equal(sessions.open(), 0);
    await page.screenshot({ path: path.join(process.env.EDITOR_SHOTS ?? '/tmp', 'editor-export-zh.png') });
    assert.deepEqual(errors, []);
  });

  test('an exported package imports into an empty editor after confirmation, with its view settings', async () => {
    const bridge = new BridgeStub();
    const sessions = saveSessions(bridge);
    const source = await openEditor(bridge);
    await source.frame.click('[data-action="textures"]');
    await source.frame.click('[data-format="ormvel"]');
    await source.frame.waitForFunction(() => document.querySelector('[data-panel="export"] .dock-status').textContent.startsWith('已保存：'));
    const [pack] = sessions.files;

    const { frame } = await open({ scene: JSON.stringify({ nodes: {}, rootNodeIds: [] }) });
    await openTab(frame, 'cad-import');
    const walls = () => frame.evaluate(() => Object.values(window.__editorProbe.nodes()).filter((n) => n.type === 'wall').length);
    const status = () => frame.locator('[data-panel="cad"] .dock-status').textContent();
    // A wrong file is refused by name and changes nothing; cancelling the dialog imports nothing.
    await frame.setInputFiles('[data-input="project-file"]', { name: 'scene.json', mimeType: 'application/json', buffer: Buffer.from('{}') });
    await frame.click('[data-action="confirm-import"]');
    await frame.waitForFunction(() => document.querySelector('[data-panel="cad"] .dock-status').textContent === '请选择 .ormvel 工程文件');
    await frame.setInputFiles('[data-input="project-file"]', { name: pack.name, mimeType: 'application/x-ormvel-project', buffer: pack.bytes });
    assert.equal(await frame.locator('[data-dialog="import-project"] p').textContent(), '导入后将替换当前场景，并恢复工程内保存的模型、贴图和计价信息。');
    await frame.click('[data-dialog="import-project"] button:has-text("取消")');
    assert.equal(await walls(), 0);
    await frame.setInputFiles('[data-input="project-file"]', { name: pack.name, mimeType: 'application/x-ormvel-project', buffer: pack.bytes });
    await frame.click('[data-action="confirm-import"]');
    await frame.waitForFunction(() => document.querySelector('[data-panel="cad"] .dock-status').textContent.startsWith('工程已导入'));
    assert.match(await status(), /^工程已导入：\d+ 个场景节点，0 个本地资源$/);
    assert.equal(await walls(), 4);
    assert.equal(await frame.getAttribute('[data-action="textures"]', 'aria-pressed'), 'false');
    assert.equal(await frame.evaluate(() => window.__editorProbe.undoSteps()), 0);
  });

  test('a blob one byte over a slice goes as two chunks; a refused chunk cancels the session', async () => {
    const bridge = new BridgeStub();
    const sessions = saveSessions(bridge);
    const { frame } = await openEditor(bridge);
    const save = (size) => frame.evaluate(async (n) => {
      const { saveModelExportWithDesktopHost } = await import('/AIModel2/src-under-test/app/capture/exports.js');
      try {
        return await saveModelExportWithDesktopHost(new Blob([new Uint8Array(n).fill(9)]), 'glb', 'big.glb');
      } catch (error) {
        return { error: error.message };
      }
    }, size);
    assert.equal((await save(4194305)).handled, true);
    assert.deepEqual(sessions.files.at(-1).chunks, [4194304, 1]);
    assert.equal((await save(4194304)).handled, true);
    assert.deepEqual(sessions.files.at(-1).chunks, [4194304]);
    bridge.fail('append_model_export_chunk', '写入模型导出分块失败: No space left on device');
    assert.deepEqual(await save(10), { error: '写入模型导出分块失败: No space left on device' });
    assert.equal(bridge.callsTo('cancel_model_export_save').length, 1);
    assert.equal(sessions.open(), 0);
  });

  test('with the upload route offered, exports go as raw bytes; without it, as base64', async () => {
    const bridge = new BridgeStub();
    const sessions = saveSessions(bridge, { binary: true });
    try {
      const { frame, errors } = await openEditor(bridge);
      await frame.click('[data-format="glb"]');
      await frame.waitForFunction(() => document.querySelector('[data-panel="export"] .dock-status').textContent.startsWith('已保存：'));
      const glbFile = sessions.files.at(-1);
      assert.ok(CHECKS.glb(glbFile.bytes));
      assert.deepEqual(sessions.posts, glbFile.chunks);
      const save = (size) => frame.evaluate(async (n) => {
        const { saveModelExportWithDesktopHost } = await import('/AIModel2/src-under-test/app/capture/exports.js');
        const bytes = new Uint8Array(n).map((_, i) => i % 253);
        return saveModelExportWithDesktopHost(new Blob([bytes]), 'glb', 'big.glb');
      }, size);
      assert.equal((await save(4194305)).handled, true);
      assert.deepEqual(sessions.files.at(-1).chunks, [4194304, 1]);
      assert.ok(sessions.files.at(-1).bytes.equals(Buffer.from(new Uint8Array(4194305).map((_, i) => i % 253))));
      assert.deepEqual(bridge.callsTo('append_model_export_chunk'), []);
      assert.equal(sessions.open(), 0);
      assert.deepEqual(errors, []);
    } finally {
      sessions.close();
    }
    // The same editor with a host whose start offers no token: base64 chunks, nothing posted.
    const plainBridge = new BridgeStub();
    const plain = saveSessions(plainBridge);
    const { frame } = await openEditor(plainBridge);
    await frame.click('[data-format="glb"]');
    await frame.waitForFunction(() => document.querySelector('[data-panel="export"] .dock-status').textContent.startsWith('已保存：'));
    assert.ok(CHECKS.glb(plain.files.at(-1).bytes));
    assert.equal(plainBridge.callsTo('append_model_export_chunk').length, plain.files.at(-1).chunks.length);
    assert.equal(rig.server.requests.filter((r) => r.path === '/upload/model-export').length, sessions.posts.length);
  });

  test("with slices written by the main document's web process, every export goes over once; every format lands", async () => {
    const bridge = new BridgeStub();
    const sessions = saveSessions(bridge, { direct: true });
    const uploads = () => rig.server.requests.filter((r) => r.path === '/upload/model-export').length;
    const uploadsBefore = uploads();
    const { page, frame, errors } = await openEditor(bridge);
    await page.evaluate(directWriter);
    for (const format of ['glb', 'obj', 'ormvel', 'xlsx']) {
      const count = sessions.files.length;
      const status = () => frame.locator('[data-panel="export"] .dock-status').textContent();
      const before = await status();
      await frame.click(`[data-format="${format}"]`);
      // Saved, or failed: a new status once the work is over.
      await frame.waitForFunction((b) => {
        const text = document.querySelector('[data-panel="export"] .dock-status').textContent;
        return text !== b && !text.startsWith('正在') && !document.querySelector('[data-panel="export"] button:disabled:not([data-format="stl"])');
      }, before);
      assert.equal(sessions.files.length, count + 1, `${format}: ${await status()}`);
    }
    assert.deepEqual(sessions.files.map((f) => f.format), ['glb', 'obj', 'ormvel', 'xlsx']);
    for (const file of sessions.files) assert.ok(CHECKS[file.format](file.bytes), `${file.format} passes the finish check`);
    const report = await validator.validateBytes(new Uint8Array(sessions.files[0].bytes));
    assert.equal(report.issues.numErrors, 0);
    // Each export goes over once: the exporter's GLB buffer handed over, the other formats as their blobs.
    assert.equal(await page.evaluate(() => window.__handovers), 4);
    // Views of one large buffer: the exporter's bytes cut into slices without a copy.
    const save = (size) => frame.evaluate(async (n) => {
      const { saveModelExportWithDesktopHost } = await import('/AIModel2/src-under-test/app/capture/exports.js');
      const buffer = new Uint8Array(n).map((_, i) => i % 253).buffer;
      const result = await saveModelExportWithDesktopHost(buffer, 'glb', 'big.glb');
      return { handled: result.handled, detached: buffer.byteLength === 0 };
    }, size);
    const before = await page.evaluate(() => window.__slices.length);
    assert.deepEqual(await save(4194305), { handled: true, detached: true });
    assert.deepEqual(await page.evaluate((n) => window.__slices.slice(n).map((p) => [p.offset, p.bytes.length, p.buffer]), before),
      [[0, 4194304, 4194305], [4194304, 1, 4194305]]);
    assert.deepEqual(sessions.files.at(-1).chunks, [4194304, 1]);
    assert.ok(sessions.files.at(-1).bytes.equals(Buffer.from(new Uint8Array(4194305).map((_, i) => i % 253))));
    assert.equal(await page.evaluate(() => window.__handovers), 5);
    assert.deepEqual(bridge.callsTo('append_model_export_chunk'), []);
    assert.equal(uploads(), uploadsBefore);
    assert.equal(sessions.open(), 0);
    assert.deepEqual(errors, []);
  });

  test('a rendered walk-through is saved into the history in slices and plays at 24 frames per second', async () => {
    const bridge = new BridgeStub();
    const parts = [];
    bridge.handle('start_roam_video_save', (args) => ({ sessionId: args.sessionId }));
    bridge.handle('append_roam_video_chunk', (args) => {
      parts.push(Buffer.from(args.chunkBase64, 'base64'));
      return { bytesWritten: parts.reduce((n, p) => n + p.length, 0) };
    });
    bridge.handle('finish_roam_video_save', (args) => ({
      id: '/out/p1/v.webm', name: 'v.webm', file_name: 'v.webm', file_path: '/out/p1/v.webm', mime: 'video/webm',
      size: parts.reduce((n, p) => n + p.length, 0), modified_ms: 1, created_at: '1', metadata: args.metadata,
    }));
    const { page, frame } = await openEditor(bridge);
    await openTab(frame, 'roam');
    await frame.click('[data-part="video"]');
    await frame.click('button:has-text("设置行走线路")');
    const canvas = await frame.locator('canvas').boundingBox();
    // Two points on the ground in front of the camera, about half a metre apart.
    await frame.locator('canvas').click({ position: { x: canvas.width * 0.3, y: canvas.height * 0.6 } });
    await frame.locator('canvas').click({ position: { x: canvas.width * 0.32, y: canvas.height * 0.6 } });
    assert.equal(await frame.getAttribute('[data-route-points]', 'data-route-points'), '2');
    await frame.click('[data-choice="video-mode"] [data-value="render"]');
    await frame.click('[data-action="record"]');
    await frame.waitForFunction(() => document.querySelector('[data-panel="roam"] .dock-status').textContent.startsWith('录像已保存'));
    const finish = bridge.callsTo('finish_roam_video_save')[0].args;
    assert.deepEqual([finish.metadata.mode, finish.metadata.fps, finish.metadata.frames, finish.metadata.width, finish.metadata.height], ['render', 24, 24, 1334, 750]);
    assert.deepEqual(finish.metadata.projectName, 'P1');
    const start = bridge.callsTo('start_roam_video_save')[0].args;
    assert.match(start.fileName, /^漫游录像-.*\.webm$/);
    assert.equal(start.outputDir, '/out/p1');
    const video = Buffer.concat(parts);
    assert.deepEqual([...video.subarray(0, 4)], [0x1a, 0x45, 0xdf, 0xa3]);
    // However long each frame took to render, the file lasts frames / 24 seconds.
    const duration = await frame.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const el = document.createElement('video');
      el.src = URL.createObjectURL(new Blob([bytes], { type: 'video/webm' }));
      await new Promise((resolve, reject) => { el.onloadedmetadata = resolve; el.onerror = () => reject(new Error('unplayable')); });
      return el.duration;
    }, video.toString('base64'));
    assert.ok(Math.abs(duration - 1) < 0.05, `duration ${duration}`);
    const first = await page.evaluate(async () => (await import('/js/state.js')).state.projects[0].images[0]);
    assert.deepEqual([first.filePath, first.source], ['/out/p1/v.webm', 'roam-video-capture']);
  });

  test('English mode labels the dock in English', async () => {
    const { page, frame } = await openEditor(new BridgeStub(), 'en');
    assert.deepEqual(await frame.locator('.dock-tabs button').allTextContents(), ['Import CAD', 'Scene', 'Build', 'Items', 'Materials', 'Walk-through', 'Share model', 'Settings']);
    assert.equal(await frame.locator('[data-format="glb"] span').textContent(), 'Export GLB');
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.screenshot({ path: path.join(process.env.EDITOR_SHOTS ?? '/tmp', 'editor-export-en-min.png') });
  });
});
