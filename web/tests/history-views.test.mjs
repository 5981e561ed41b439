import { test } from 'node:test';
import assert from 'node:assert/strict';
import { collectHistoryEntries, clampThumbSize, largestThumbSize, loadHistoryThumbSize } from '../js/history/history-view.js';
import { renderHistoryCardActions, historyCardName, historyDragPayload, readHistoryDragData } from '../js/history/history-cards.js';
import {
  clampPosition, createViewerState, historyImageComparisonFrame, historyImageComparisonLayout, historyImageComparisonPosition,
  historyImageComparisonState,
  hydrateHistoryViewerItems, renderHistoryImageViewer,
} from '../js/history/history-viewer.js';
import { clampHistoryWidth, largestHistoryWidth } from '../js/history/history-panel.js';

function diskInvoke(filesPerProject) {
  return async (name, args) => {
    if (name === 'list_pending_history') return [];
    const [project] = String(args.projectName).split('-');
    if (args.projectName !== project) return [];
    return Array.from({ length: Math.min(filesPerProject, args.limit) }, (_, i) => ({
      file_path: `/${project}/${i}.png`, file_name: `${i}.png`, modified_ms: 1_700_000_000_000 + i * 1000 + project.length,
    }));
  };
}

test('the views show at most 24 files per project and 80 in all', async () => {
  const two = [{ id: 'a', name: 'A', savePath: '' }, { id: 'b', name: 'B', savePath: '' }];
  const shown = await collectHistoryEntries(two, diskInvoke(30));
  assert.equal(shown.length, 48);
  assert.equal(shown.filter((e) => e.filePath.startsWith('/A/')).length, 24);
  const twenty = Array.from({ length: 20 }, (_, i) => ({ id: `p${i}`, name: `P${String.fromCharCode(65 + i)}`, savePath: '' }));
  assert.equal((await collectHistoryEntries(twenty, diskInvoke(24))).length, 80);
  const failing = async () => { throw new Error('disk'); };
  const logged = [];
  const cached = await collectHistoryEntries([{ id: 'a', name: 'A', images: [{ filePath: '/c.png' }] }], failing, { log: (...a) => logged.push(a[0]) });
  assert.deepEqual(cached, [{ filePath: '/c.png', projectId: 'a', projectName: 'A' }]);
  assert.deepEqual(logged, ['生成历史读取文件夹失败']);
  // Outside the desktop client only the cache is shown.
  assert.equal((await collectHistoryEntries([{ id: 'a', name: 'A', images: [{ url: 'https://x' }] }], null)).length, 1);
});

test('card actions per entry', () => {
  const withRef = renderHistoryCardActions(2, { filePath: '/a.png', generation: { referenceImages: [{ persistedPath: '/r.png' }] } });
  assert.ok(withRef.includes('data-history-compare="2"'));
  assert.ok(withRef.indexOf('data-history-compare') < withRef.indexOf('data-history-retouch'));
  assert.ok(withRef.indexOf('data-history-retouch') < withRef.indexOf('data-history-delete'));
  const video = renderHistoryCardActions(0, { filePath: '/v.mp4', generation: { referenceImages: [{ persistedPath: '/r.png' }] } });
  assert.equal(video, '<button type="button" class="history-action history-delete" aria-label="永久删除本地文件" data-history-delete="0">删除</button>');
  const pending = renderHistoryCardActions(1, { filePath: '/p.png', pendingSave: true });
  assert.ok(!pending.includes('data-history-compare'));
  assert.ok(pending.endsWith('</div>') && pending.includes('data-history-recover="1"'));
});

test('drag payloads', () => {
  assert.equal(historyDragPayload({ name: 'x' }), null);
  assert.deepEqual(historyDragPayload({ path: ' /a/b/c.png ' }), { filePath: '/a/b/c.png', fileName: 'c.png' });
  const transfer = (data) => ({ getData: (type) => data[type] ?? '' });
  assert.deepEqual(readHistoryDragData(transfer({ 'text/plain': '{"filePath":"/a.png"}' })), { filePath: '/a.png', fileName: '生成图片' });
  assert.equal(readHistoryDragData(transfer({ 'text/plain': 'hello' })), null);
  assert.deepEqual(readHistoryDragData(transfer({ 'application/x-corvane-history-image': '{"filePath":"/h.png","fileName":"h"}', 'text/plain': '{"filePath":"/t.png"}' })),
    { filePath: '/h.png', fileName: 'h' });
});

test('viewer state, frames and markup', async () => {
  assert.equal(createViewerState({ items: [{ name: 'a' }, { src: '' }] }), null);
  const state = createViewerState({ items: [{ src: 'a' }, { src: 'b' }, { src: 'c', name: '第三' }], index: 9 }, 0);
  assert.deepEqual([state.index, state.zoom, state.x, state.y, state.mode, state.comparePosition, state.updatedAt], [2, 1, 0, 0, 'view', 50, '1970-01-01T00:00:00.000Z']);
  assert.ok(renderHistoryImageViewer(state).includes('alt="第三"'));
  assert.ok(renderHistoryImageViewer({ ...state, hideMeta: false }).includes('未记录原始图片路径'));
  assert.ok(!renderHistoryImageViewer({ ...state, hideMeta: true }).includes('viewer-meta'));
  assert.equal(renderHistoryImageViewer({ items: [] }), '<div class="viewer-empty">没有可查看的原图。</div>');
  const one = renderHistoryImageViewer({ items: [{ src: 'r' }], index: 0, mode: 'compare', comparisonItem: { src: 'g' }, comparePosition: 'x' });
  assert.ok(!one.includes('选择上传原图') && one.includes('--compare-position: 50%') && one.includes('step="0.5"'));
  assert.deepEqual([clampPosition(-3), clampPosition(140), clampPosition(null), clampPosition(12.5)], [0, 100, 50, 12.5]);
  assert.deepEqual(historyImageComparisonFrame({ stageWidth: 1000, stageHeight: 500, imageWidth: 400, imageHeight: 400 }), { width: 500, height: 500, left: 250, top: 0 });
  assert.equal(historyImageComparisonPosition(150, { left: 100, width: 200 }), 25);
  assert.equal(historyImageComparisonPosition(150, { left: 100, width: 0 }), 50);
  assert.equal(historyImageComparisonState({ filePath: '/a.png' }, (p) => `asset:${p}`), null);
  const compare = historyImageComparisonState({ filePath: '/a.png', generation: { referenceImages: [{ persistedPath: '/r.png' }] } }, (p) => `asset:${p}`);
  assert.deepEqual([compare.mode, compare.items.length, compare.comparisonItem.src, compare.index, compare.comparePosition], ['compare', 1, 'asset:/a.png', 0, 50]);

  const invoke = async (name, { path }) => {
    if (path === 'rel/ok.png') return { data_url: 'data:image/png;base64,AA' };
    throw 'NewAPI 读取失败';
  };
  const items = await hydrateHistoryViewerItems([
    { src: 'data:image/png;base64,X', path: '/a.png' }, { src: 'https://x/y.png' }, { path: 'C:\\a.png', loadError: 'old' },
    { path: 'rel/ok.png' }, { path: 'rel/bad.png', src: 'https://kept' }, { path: 'rel/bad.png' },
  ], invoke, (p) => `asset:${p}`);
  assert.deepEqual(items.map((i) => i.src), ['data:image/png;base64,X', 'https://x/y.png', 'asset:C:\\a.png', 'data:image/png;base64,AA', 'https://kept', undefined]);
  assert.equal(items[2].loadError, '');
  assert.equal(items[5].loadError, '模型服务 读取失败');
});

test('compare layout: both images fit the stage, centred on one point, inside a canvas spanning both', () => {
  const stage = { stageWidth: 1000, stageHeight: 500 };
  const cases = [
    // [generated, reference, canvas, generated frame, reference frame]
    [{ width: 400, height: 400 }, { width: 800, height: 800 },
      { width: 500, height: 500, left: 250, top: 0 }, { width: 500, height: 500, left: 0, top: 0 }, { width: 500, height: 500, left: 0, top: 0 }],
    [{ width: 300, height: 600 }, { width: 1600, height: 400 },
      { width: 1000, height: 500, left: 0, top: 0 }, { width: 250, height: 500, left: 375, top: 0 }, { width: 1000, height: 250, left: 0, top: 125 }],
    [{ width: 400, height: 400 }, null,
      { width: 500, height: 500, left: 250, top: 0 }, { width: 500, height: 500, left: 0, top: 0 }, { width: 500, height: 500, left: 0, top: 0 }],
    [{ width: 0, height: 0 }, { width: 0, height: 0 },
      { width: 1000, height: 500, left: 0, top: 0 }, { width: 1000, height: 500, left: 0, top: 0 }, { width: 1000, height: 500, left: 0, top: 0 }],
  ];
  for (const [generated, reference, canvas, g, r] of cases) {
    const layout = historyImageComparisonLayout({ ...stage, generated, reference });
    assert.deepEqual(layout, { canvas, generated: g, reference: r }, JSON.stringify([generated, reference]));
    for (const frame of [layout.generated, layout.reference]) {
      assert.ok(frame.left >= 0 && frame.top >= 0 && frame.left + frame.width <= canvas.width && frame.top + frame.height <= canvas.height);
    }
  }
});

test('panel width and thumbnail size limits', () => {
  assert.equal(largestHistoryWidth({ shellWidth: 0, windowWidth: 1000 }), 900);
  assert.equal(largestHistoryWidth({ shellWidth: 0, windowWidth: 2000 }), 1480);
  assert.equal(largestHistoryWidth({ shellWidth: 1400, columns: [200, 600, 20, 300], paddingLeft: 10, paddingRight: 10, columnGap: 4, windowWidth: 1400 }), 588);
  assert.equal(largestHistoryWidth({ shellWidth: 900, columns: [], windowWidth: 900 }), 360);
  assert.deepEqual([clampHistoryWidth(9999, 700), clampHistoryWidth(10, 700), clampHistoryWidth('x', 700)], [700, 360, 560]);
  const storage = (value) => ({ getItem: () => value });
  assert.deepEqual([loadHistoryThumbSize(storage(null)), loadHistoryThumbSize(storage('0')), loadHistoryThumbSize(storage('100')), loadHistoryThumbSize(storage('260'))], [220, 220, 150, 260]);
  assert.equal(largestThumbSize({ listWidth: 0, containerWidth: 0, windowWidth: 180 }), 150);
  assert.equal(largestThumbSize({ listWidth: 402, containerWidth: 900, windowWidth: 1000 }), 400);
  assert.equal(clampThumbSize(999, 400), 400);
});

test('a card is called by its own name, and a name written as a file name by the file on disk', () => {
  const cases = [
    [{ name: '漫游视角-2026-12-17T09-48-48-904Z.png', fileName: '3d-capture-1781689728904-1.png' }, '3d-capture-1781689728904-1.png'],
    [{ name: 'walk.PNG', filePath: '/p/3d-capture-5-1.png' }, '3d-capture-5-1.png'],
    [{ name: 'Zephra #1', fileName: 'zephra-1.png' }, 'Zephra #1'],
    [{ name: '漫游录像.mp4' }, '漫游录像.mp4'],
    [{ fileName: 'a.png' }, ''],
  ];
  for (const [entry, expected] of cases) assert.equal(historyCardName(entry), expected, JSON.stringify(entry));
});
