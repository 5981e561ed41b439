import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PROJECTS_KEY, loadProjectsFromStorage, normalizedThreeDCaptures, readHistoryWindowDetached, sanitizeStoredImage,
  saveProjectsToStorage,
} from '../js/history/project-cache.js';
import { mergeRecoveredHistory, persistProjectCache, recoveryActions } from '../js/history/history-recovery.js';
import {
  buildHistoryReferencePayloads, dedupeDisplayImages, diskHistorySources, generationHistoryMetadataSnapshot,
  historyImageViewerItem, historyReferenceImages, isHistoryVideo, listProjectImagesFromDisk, mergeHistoryImageMetadata,
  normalizeDiskImage, normalizeHistoryKey, removeHistoryMediaRecord, resolveHistoryImageSrc, sanitizePublicServiceMessage,
} from '../js/history/history-shared.js';
import { plainCopy } from '../js/history/plain-json.js';
import { isDesktopSaveDirectory, normalizeDirectoryPath } from '../js/save-directory/policy.js';

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k), map };
}

const asset = (path) => `asset://localhost/${encodeURIComponent(path)}`;

test('loading the project cache', () => {
  for (const raw of [null, 'not json', '{"projects":[]}', '[]']) {
    const { projects, activeProjectId } = loadProjectsFromStorage(memoryStorage(raw === null ? {} : { [PROJECTS_KEY]: raw }));
    assert.equal(projects.length, 1, String(raw));
    assert.deepEqual([projects[0].id, projects[0].name, projects[0].savePath, projects[0].images], ['default', '默认项目', '', []]);
    assert.equal(activeProjectId, 'default');
  }
  const stored = JSON.stringify({ activeProjectId: 'gone', projects: [{ id: 7, images: [{ url: 'data:image/png;base64,x', filePath: '/a.png' }] }, { id: 'b', name: 'B' }] });
  const { projects, activeProjectId } = loadProjectsFromStorage(memoryStorage({ [PROJECTS_KEY]: stored }));
  assert.equal(activeProjectId, '7');
  assert.equal(projects[0].name, '未命名项目');
  assert.deepEqual(projects[0].images, [{ filePath: '/a.png' }]);
  assert.equal(typeof projects[1].createdAt, 'string');
});

test('stored records lose inline data and provider details, as copies', () => {
  const record = {
    url: 'data:image/png;base64,AAA', src: 'DATA:image/jpeg;base64,B', dataUrl: 'data:image/png;base64,C', provider: 'x',
    endpoint: 'e', endpointType: 't', providerParams: {}, requestMode: 'm', keep: 1,
    generation: { provider: 'p', endpoint: 'e', requestMode: 'r', providerParams: {}, parameters: { providerParams: {}, aspectRatio: '1:1' }, id: 'g' },
  };
  const clean = sanitizeStoredImage(record);
  assert.deepEqual(clean, { keep: 1, generation: { parameters: { aspectRatio: '1:1' }, id: 'g' } });
  assert.equal(record.generation.provider, 'p');
  assert.equal(sanitizeStoredImage({ source: '3d-view-capture', url: 'data:image/png;base64,A' }).url, 'data:image/png;base64,A');
  assert.equal(sanitizeStoredImage({ url: 'https://x/y.png', src: '/local.png' }).url, 'https://x/y.png');
});

test('parsed records cannot set an object prototype', () => {
  const parsed = JSON.parse('{"a":{"__proto__":{"polluted":true},"b":1},"constructor":{"prototype":{"x":1}}}');
  const copy = plainCopy(parsed);
  assert.equal(Object.getPrototypeOf(copy.a), Object.prototype);
  assert.equal(copy.a.polluted, undefined);
  assert.equal(Object.hasOwn(copy, 'constructor'), false);
  const entry = normalizeDiskImage({ file_path: '/p/a.png', metadata: JSON.parse('{"__proto__":{"pendingSave":true},"prompt":"p"}') });
  assert.equal(Object.getPrototypeOf(entry), Object.prototype);
  assert.equal(entry.pendingSave, false);
  const merged = mergeHistoryImageMetadata([{ filePath: '/p/a.png' }], [JSON.parse('{"filePath":"/p/a.png","__proto__":{"evil":1}}')]);
  assert.equal(merged[0].evil, undefined);
  assert.equal({}.evil, undefined);
});

test('the cache is cut to 200, 50, then 0 on-disk records per project when the quota is hit', () => {
  const images = [
    ...Array.from({ length: 300 }, (_, i) => ({ filePath: `/p/${i}.png` })),
    { filePath: '/p/pending1.png', pendingSave: true }, { path: '/p/pending2.png', historyIndexPending: true },
    ...Array.from({ length: 5 }, (_, i) => ({ name: `nofile${i}` })),
  ];
  const attempts = [];
  const quota = (maxRecords) => ({
    setItem(key, value) {
      const count = JSON.parse(value).projects[0].images.length;
      attempts.push(count);
      if (count > maxRecords) throw new Error('QuotaExceededError');
    },
  });
  assert.deepEqual(persistProjectCache(quota(1000), 'k', { projects: [{ images }] }), { saved: true, reduced: false });
  assert.deepEqual(attempts.splice(0), [207]);
  assert.deepEqual(persistProjectCache(quota(100), 'k', { projects: [{ images }] }), { saved: true, reduced: true });
  assert.deepEqual(attempts.splice(0), [207, 57]);
  assert.deepEqual(persistProjectCache(quota(10), 'k', { projects: [{ images }] }), { saved: true, reduced: true });
  assert.deepEqual(attempts.splice(0), [207, 57, 7]);
  assert.deepEqual(persistProjectCache(quota(1), 'k', { projects: [{ images }] }), { saved: false, reduced: true });
  const storage = memoryStorage();
  saveProjectsToStorage(storage, { activeProjectId: 'a', projects: [{ id: 'a', images: [{ filePath: '/x', url: 'data:image/png;base64,Q' }] }] }, () => 0);
  assert.deepEqual(JSON.parse(storage.getItem(PROJECTS_KEY)), { activeProjectId: 'a', updatedAt: '1970-01-01T00:00:00.000Z', projects: [{ id: 'a', images: [{ filePath: '/x' }] }] });
});

test('merging disk listings with cached records', () => {
  const key = normalizeHistoryKey;
  const stored = [
    { filePath: 'C:\\P\\A.png', name: 'cached-a', prompt: 'cached prompt', model: 'm1', generation: { id: 'g' }, projectName: 'old' },
    { fileName: 'b.png', prompt: 'by name' },
    { filePath: '/p/pending.png', pendingSave: true, id: 'pend' },
    { filePath: '/p/plain-gone.png', id: 'gone' },
    { filePath: '/p/recovered.png', generation: { storage: { pendingSave: true } } },
    { id: 'no-path', pendingSave: true },
  ];
  const disk = [
    { filePath: 'c:/p/a.png', name: 'disk-a', prompt: '', projectName: 'new', size: 5 },
    { filePath: 'c:/p/a.png', name: 'disk-a2' },
    { filePath: '/p/b.png', fileName: 'B.PNG', prompt: 'disk prompt' },
    { filePath: '/p/c.png' },
  ];
  const merged = mergeRecoveredHistory(disk, stored, key);
  assert.equal(merged.length, 6);
  assert.deepEqual([merged[0].name, merged[0].prompt, merged[0].model, merged[0].projectName, merged[0].size, merged[0].generation],
    ['cached-a', 'cached prompt', 'm1', 'new', 5, { id: 'g' }]);
  assert.deepEqual([merged[1].prompt, merged[1].model], ['cached prompt', 'm1']);
  assert.equal(merged[2].prompt, 'by name');
  assert.deepEqual(merged[3], { filePath: '/p/c.png' }, 'a disk record without a cached one stays as listed');
  assert.deepEqual(merged.slice(4).map((r) => r.filePath), ['/p/pending.png', '/p/recovered.png']);
});

test('recovery actions per record state', () => {
  assert.equal(recoveryActions(0, { filePath: '/a' }), '');
  const cases = [
    [{ pendingSave: true }, '图片已缓存，待保存', '重新保存'],
    [{ pendingSave: true, missingFile: true }, '本地文件缺失', '重新保存'],
    [{ historyIndexPending: true }, '图片已保存，历史记录待修复', '重建记录'],
    [{ generation: { storage: { pendingSave: true } } }, '图片已保存，历史记录待修复', '重建记录'],
  ];
  for (const [record, status, label] of cases) {
    const html = recoveryActions(3, record);
    assert.ok(html.includes(`>${status}<`), status);
    assert.ok(html.includes(`data-history-recover="3">${label}<`), label);
    assert.ok(html.includes('data-history-recover-as="3">另存到其他位置<'));
  }
});

test('entries listed from disk', () => {
  const project = { id: 'p1', name: '项目', savePath: '' };
  const entry = normalizeDiskImage({
    id: 'row', name: 'a.png', file_name: 'a.png', file_path: '/out/a.png', mime: 'image/jpeg', size: 10, modified_ms: Date.UTC(2025, 0, 2),
    metadata: { createdAt: '2024-01-01T00:00:00.000Z', prompt: 'p', generation: { projectId: 'gp', storage: { pendingSave: 1, targetPath: '/t' } } },
  }, project, { projectName: '项目-室内鸟瞰图', outputDir: null });
  assert.equal(entry.createdAt, '2025-01-02T00:00:00.000Z');
  assert.deepEqual([entry.id, entry.name, entry.fileName, entry.filePath, entry.path, entry.mime, entry.size],
    ['row', 'a.png', 'a.png', '/out/a.png', '/out/a.png', 'image/jpeg', 10]);
  assert.deepEqual([entry.pendingSave, entry.targetPath, entry.projectId, entry.projectName, entry.prompt], [true, '/t', 'gp', '项目', 'p']);
  assert.deepEqual([entry.historyOutputDir, entry.historyProjectName], ['', '项目-室内鸟瞰图']);
  const bare = normalizeDiskImage({}, {}, {});
  assert.deepEqual([bare.name, bare.mime, bare.size, bare.createdAt, bare.historyProjectName], ['生成图片', 'image/png', 0, '', '默认项目']);

  assert.deepEqual(diskHistorySources({ name: 'X', savePath: '/s' }), [{ projectName: 'X', outputDir: '/s' }]);
  const nine = diskHistorySources({ name: 'X', savePath: '  ' });
  assert.equal(nine.length, 9);
  assert.deepEqual(nine.slice(0, 2).map((s) => s.projectName), ['X', 'X-室内鸟瞰图']);
  assert.equal(nine[8].projectName, 'X-顶视图生成');
});

test('listing a project from disk', async () => {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push([name, args]);
    if (name === 'list_pending_history') {
      return [
        { filePath: '/pend/mine.png', pendingSave: true, metadata: { projectId: 'p1' } },
        { filePath: '/pend/other.png', pendingSave: true, metadata: { generation: { projectId: 'p2' } } },
        { filePath: '/pend/anyone.png', pendingSave: true },
      ];
    }
    const i = calls.length;
    return [
      { file_path: '/shared/same.png', modified_ms: 1000 },
      { file_path: `/own/${args.projectName}.png`, modified_ms: 2000 + i },
    ];
  };
  const entries = await listProjectImagesFromDisk({ id: 'p1', name: 'P', savePath: '' }, 5, invoke);
  const listCalls = calls.filter(([name]) => name === 'list_project_images');
  assert.equal(listCalls.length, 9);
  assert.deepEqual(listCalls[0][1], { projectName: 'P', project_name: 'P', outputDir: null, output_dir: null, limit: 5 });
  assert.equal(entries.filter((e) => e.filePath === '/shared/same.png').length, 0, 'cut after sorting');
  assert.equal(entries.slice(0, 5).length, 5);
  assert.deepEqual(entries.slice(5).map((e) => e.filePath), ['/pend/mine.png', '/pend/anyone.png']);
  assert.equal(await listProjectImagesFromDisk({ id: 'p', name: 'P' }, 5, null), null);
  const failingPending = async (name) => { if (name === 'list_pending_history') throw new Error('x'); return []; };
  assert.deepEqual(await listProjectImagesFromDisk({ id: 'p', name: 'P', savePath: '/s' }, 5, failingPending), []);
});

test('keys, de-duplication and removal', () => {
  assert.equal(normalizeHistoryKey(' C:\\A\\b.PNG '), normalizeHistoryKey('c:/a/b.png'));
  const entries = dedupeDisplayImages([{ filePath: 'C:\\A\\b.PNG' }, { path: 'c:/a/b.png' }, { mime: 'x', size: 1, url: 'u' }, { mime: 'x', size: 1, url: 'u' }, { name: 'n' }]);
  assert.equal(entries.length, 3);
  const projects = [{ images: [{ filePath: 'C:\\A\\b.PNG' }, { filePath: '/c' }] }, { images: [{ path: 'c:/a/b.png' }] }];
  assert.equal(removeHistoryMediaRecord(projects, 'c:/a/B.png'), 2);
  assert.equal(removeHistoryMediaRecord(projects, '  '), 0);
  assert.deepEqual(projects.map((p) => p.images.length), [1, 0]);
});

test('media sources and viewer items', () => {
  const cases = [
    ['https://x/a.png', 'https://x/a.png'], ['blob:abc', 'blob:abc'], ['DATA:IMAGE/png;base64,x', 'DATA:IMAGE/png;base64,x'],
    ['asset://localhost/x', 'asset://localhost/x'], ['corvane://localhost/x', 'corvane://localhost/x'], ['/home/u/a b.png', asset('/home/u/a b.png')], ['', ''],
  ];
  for (const [path, src] of cases) assert.equal(resolveHistoryImageSrc(path, asset), src, path);
  assert.equal(resolveHistoryImageSrc('/a.png', null), '');
  assert.equal(isHistoryVideo({ path: '/v/A.MP4?x=1' }), true);
  assert.equal(isHistoryVideo({ mime: 'video/webm' }), true);
  assert.equal(isHistoryVideo({ path: '/a.png' }), false);
  assert.deepEqual(historyImageViewerItem({ url: 'data:image/png;base64,AA' }, asset), { id: 'generated-image', name: '生成图片', path: '', src: 'data:image/png;base64,AA' });
  assert.equal(historyImageViewerItem({ name: 'x' }, asset), null);
  assert.deepEqual(historyImageViewerItem({ id: 'i', filePath: '/a.png', fileName: 'a.png' }, asset), { id: 'i', name: 'a.png', path: '/a.png', src: asset('/a.png') });
});

test('references and payloads', () => {
  const entry = { generation: { referenceImages: [{ persistedPath: '/r/1.png' }, { name: 'gone' }, { thumbnailUrl: 'https://t/3.png', id: 'r3', size: 9 }] } };
  assert.deepEqual(historyReferenceImages(entry, asset), [
    { id: '/r/1.png', name: '参考图 1', path: '/r/1.png', src: asset('/r/1.png'), size: 0, mime: 'image/png' },
    { id: 'r3', name: '参考图 3', path: '', src: 'https://t/3.png', size: 9, mime: 'image/png' },
  ]);
  const payloads = buildHistoryReferencePayloads({
    references: [{ id: 'a' }, { id: 'b', name: 'B' }, { id: 'c' }],
    explicitPayloads: [{ dataUrl: 'data:image/png;base64,E' }, { dataUrl: 'nope' }],
    preparedImages: [{ dataUrl: 'data:image/png;base64,P0', name: 'p0' }, { dataUrl: 'data:image/png;base64,P1' }],
    inputIndices: [undefined, 0, 'x'],
  });
  assert.deepEqual(payloads, [
    { id: 'a', name: '参考图 1', dataUrl: 'data:image/png;base64,E' },
    { id: 'b', name: 'B', dataUrl: 'data:image/png;base64,P0' },
  ]);
  const snapshot = generationHistoryMetadataSnapshot({ prompt: 'entry prompt', model: 'em', generation: { model: 'gm', parameters: { aspectRatio: '4:3', imageCount: 2 } } });
  assert.deepEqual([snapshot.schemaVersion, snapshot.prompt, snapshot.model, snapshot.aspectRatio, snapshot.imageCount, snapshot.resolution],
    [1, 'entry prompt', 'gm', '4:3', 2, '']);
});

test('service messages name the model service', () => {
  const cases = [['NewAPI error', '模型服务 error'], ['new_api error', '模型服务 error'], ['new-Api / NEW API', '模型服务 / 模型服务'], ['  ', 'fallback'], [null, 'fallback']];
  for (const [value, shown] of cases) assert.equal(sanitizePublicServiceMessage(value, '  fallback '), shown);
});

test('desktop save folders', () => {
  const desktop = '/Users/lin/Desktop';
  const cases = [
    ['', false], ['relative/Desktop', false], ['/Users/lin/Desktop', true], ['/Users/lin/Desktop/renders/', true],
    ['/Users/lin/Desktop2', false], ['/Users/lin/Documents', false], ['/home/lin/Desktop', false],
    ['C:\\Users\\Lin\\OneDrive - Corp\\Desktop\\x', true], ['c:\\users\\lin\\docs\\..\\桌面', true], ['D:\\Desktop', true],
    ['\\\\?\\C:\\Users\\lin\\Desktop', true], ['D:\\AI图片', false],
  ];
  for (const [path, risky] of cases) assert.equal(isDesktopSaveDirectory(path, desktop), risky, path);
  assert.equal(isDesktopSaveDirectory('/srv/me/Schreibtisch/x', '/srv/me/Schreibtisch'), true);
  assert.equal(isDesktopSaveDirectory('/srv/me/Schreibtisch/x'), false);
  assert.equal(normalizeDirectoryPath('C:\\A\\.\\B\\..\\c'), 'c:/a/c');
  assert.equal(normalizeDirectoryPath('\\\\?\\UNC\\Server\\Share\\x'), '//server/share/x');
  assert.equal(normalizeDirectoryPath('/a/../../b/'), '/b');
});

test('captures and the window state', () => {
  assert.deepEqual(normalizedThreeDCaptures('x'), []);
  assert.deepEqual(normalizedThreeDCaptures([{ dataUrl: ' data:image/png;base64,A ' }, { dataUrl: 'http://x' }, { dataUrl: 'data:image/jpeg;base64,B', name: '  ' }, { dataUrl: 'data:image/png;base64,C', fileName: 'c.png' }]),
    [{ dataUrl: 'data:image/png;base64,A', fileName: '3D截图-1.png' }, { dataUrl: 'data:image/jpeg;base64,B', fileName: '3D截图-3.png' }, { dataUrl: 'data:image/png;base64,C', fileName: 'c.png' }]);
  assert.equal(readHistoryWindowDetached('{"detached":true}'), true);
  assert.equal(readHistoryWindowDetached('{oops'), false);
});
