// Snapshot mode's logic: the area a drag marks and its corner handles, the request each choice
// sends (never with a request id), where the picture goes, and the view mode it gives back.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  areaFromDrag, deliverSnapshot, resizeArea, snapshotFileName, snapshotRequest, standardFrame, viewportSize,
} from '../src/app/capture/snapshot.js';
import { createEditorStore } from '../src/app/view/editor-store.js';

const VIEW = { width: 1000, height: 500 };

describe('snapshot mode', () => {
  test('viewport size: the view at the display ratio, at most 1.5', () => {
    for (const [dpr, size] of [[1, { w: 1000, h: 500 }], [1.25, { w: 1250, h: 625 }], [2, { w: 1500, h: 750 }], [3, { w: 1500, h: 750 }], [0, { w: 1000, h: 500 }], [NaN, { w: 1000, h: 500 }]]) {
      assert.deepEqual(viewportSize(VIEW.width, VIEW.height, dpr), size, String(dpr));
    }
  });

  test('a drag marks an area of at least 4 px each way inside the view', () => {
    const cases = [
      [{ x: 100, y: 100 }, { x: 300, y: 250 }, { x: 100, y: 100, w: 200, h: 150 }],
      // Any direction.
      [{ x: 300, y: 250 }, { x: 100, y: 100 }, { x: 100, y: 100, w: 200, h: 150 }],
      // Exactly 4 px is enough; 3.9 is not, either way.
      [{ x: 10, y: 10 }, { x: 14, y: 14 }, { x: 10, y: 10, w: 4, h: 4 }],
      [{ x: 10, y: 10 }, { x: 13.9, y: 200 }, null],
      [{ x: 10, y: 10 }, { x: 200, y: 13 }, null],
      [{ x: 10, y: 10 }, { x: 10, y: 10 }, null],
      // Kept inside the view.
      [{ x: 900, y: 400 }, { x: 1200, y: 700 }, { x: 900, y: 400, w: 100, h: 100 }],
      [{ x: -50, y: 10 }, { x: 2, y: 100 }, null],
    ];
    for (const [from, to, area] of cases) assert.deepEqual(areaFromDrag(from, to, VIEW), area, JSON.stringify([from, to]));
  });

  test('a corner handle resizes the area against the opposite corner', () => {
    const area = { x: 100, y: 100, w: 200, h: 150 };
    const cases = [
      ['se', { x: 350, y: 280 }, { x: 100, y: 100, w: 250, h: 180 }],
      ['nw', { x: 50, y: 60 }, { x: 50, y: 60, w: 250, h: 190 }],
      ['ne', { x: 320, y: 90 }, { x: 100, y: 90, w: 220, h: 160 }],
      ['sw', { x: 120, y: 200 }, { x: 120, y: 100, w: 180, h: 100 }],
      // Crossing the opposite corner turns the area over.
      ['se', { x: 40, y: 20 }, { x: 40, y: 20, w: 60, h: 80 }],
      // Never below 4 px, nor outside the view.
      ['se', { x: 101, y: 102 }, { x: 100, y: 100, w: 4, h: 4 }],
      ['nw', { x: -80, y: -10 }, { x: 0, y: 0, w: 300, h: 250 }],
      ['se', { x: 5000, y: 5000 }, { x: 100, y: 100, w: 900, h: 400 }],
    ];
    for (const [corner, point, expected] of cases) assert.deepEqual(resizeArea(area, corner, point, VIEW), expected, `${corner} ${JSON.stringify(point)}`);
    // At the view's edge the minimum opens towards the inside.
    assert.deepEqual(resizeArea({ x: 996, y: 0, w: 4, h: 100 }, 'nw', { x: 999, y: 0 }, VIEW), { x: 996, y: 0, w: 4, h: 100 });
  });

  test('each choice sends its request, without a request id', () => {
    const standard = snapshotRequest({ mode: 'standard', view: VIEW });
    const frame = standardFrame(VIEW.width, VIEW.height);
    // 16:9, centred, at 90 % of what fits.
    assert.deepEqual(frame, { x: 100, y: 25, w: 800, h: 450 });
    assert.deepEqual({ captureMode: standard.captureMode, standardSize: standard.standardSize, standardCropRegion: standard.standardCropRegion },
      { captureMode: 'standard', standardSize: { w: 1920, h: 1080 }, standardCropRegion: { x: 0.1, y: 0.05, width: 0.8, height: 0.9 } });
    const viewport = snapshotRequest({ mode: 'viewport', view: VIEW, devicePixelRatio: 2 });
    assert.deepEqual([viewport.captureMode, viewport.standardSize], ['viewport', { w: 1500, h: 750 }]);
    const area = snapshotRequest({ mode: 'area', view: VIEW, area: { x: 100, y: 100, w: 200, h: 150 } });
    assert.deepEqual([area.captureMode, area.cropRegion], ['area', { x: 0.1, y: 0.2, width: 0.2, height: 0.3 }]);
    for (const request of [standard, viewport, area]) {
      assert.equal('requestId' in request, false);
      assert.equal(request.highQuality, false);
    }
    // Nothing to take: no area yet, or a view without size.
    assert.equal(snapshotRequest({ mode: 'area', view: VIEW }), null);
    assert.equal(snapshotRequest({ mode: 'standard', view: { width: 0, height: 500 } }), null);
  });

  test('the picture goes into the history through the host, else downloads', async () => {
    const blob = new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' });
    const now = new Date('2026-12-16T04:05:06.789Z');
    const name = '3D截图-2026-12-16T04-05-06-789Z.png';
    assert.equal(snapshotFileName(now), name);
    const toDataUrl = async () => 'data:image/png;base64,iVBORw==';
    const cases = [
      ['host', { hasHost: () => true, save: async () => ({ count: 1 }) }, { ok: true, message: '快照已保存到生成历史（1 张）' }, ['save']],
      ['host without a count', { hasHost: () => true, save: async () => null }, { ok: true, message: '快照已保存到生成历史' }, ['save']],
      ['host failure', { hasHost: () => true, save: async () => { throw new Error('当前项目不存在'); } }, { ok: false, message: '当前项目不存在' }, ['save']],
      ['wordless failure', { hasHost: () => true, save: async () => { throw new Error(''); } }, { ok: false, message: '快照保存失败' }, ['save']],
      ['unreadable', { hasHost: () => true, toDataUrl: async () => { throw new Error('x'); } }, { ok: false, message: '截图数据读取失败' }, []],
      ['no host', { hasHost: () => false }, { ok: true, message: `快照已下载：${name}` }, ['download']],
    ];
    for (const [label, options, expected, calls] of cases) {
      const seen = [];
      const result = await deliverSnapshot(blob, { requestId: null, captureMode: 'standard' }, {
        toDataUrl, now,
        save: async (capture) => { seen.push('save'); assert.deepEqual(capture, { dataUrl: 'data:image/png;base64,iVBORw==', fileName: name, cameraData: { requestId: null, captureMode: 'standard' } }); return null; },
        download: (b, fileName) => { seen.push('download'); assert.equal(b, blob); assert.equal(fileName, name); },
        ...options,
        ...(options.save ? { save: async (c) => { seen.push('save'); return options.save(c); } } : {}),
      });
      assert.deepEqual({ ok: result.ok, message: result.message }, expected, label);
      assert.deepEqual(seen, calls, label);
    }
  });

  test('the mode shows the 3D view and gives back the view it found', () => {
    for (const before of ['3d', '2d', 'split']) {
      const editor = createEditorStore();
      editor.setState({ viewMode: before });
      editor.getState().setSnapshotMode(true);
      assert.deepEqual([editor.getState().snapshotMode, editor.getState().viewMode], [true, '3d'], before);
      editor.getState().setSnapshotMode(true);
      editor.getState().setSnapshotMode(false);
      assert.deepEqual([editor.getState().snapshotMode, editor.getState().viewMode], [false, before], before);
    }
    // Not from the walk; the walk ends it and gives back the view from before both.
    const walking = createEditorStore();
    walking.getState().setFirstPersonMode(true);
    walking.getState().setSnapshotMode(true);
    assert.equal(walking.getState().snapshotMode, false);
    const snapping = createEditorStore();
    snapping.setState({ viewMode: 'split' });
    snapping.getState().setSnapshotMode(true);
    snapping.getState().setFirstPersonMode(true);
    assert.deepEqual([snapping.getState().snapshotMode, snapping.getState().viewMode], [false, '3d']);
    snapping.getState().setFirstPersonMode(false);
    assert.equal(snapping.getState().viewMode, 'split');
  });
});
