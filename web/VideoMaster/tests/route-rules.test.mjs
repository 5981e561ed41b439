// The route workspaces' task rules: Seedance answers, resolutions and polling; H3 modes,
// send order and roles.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DOWNLOAD_PENDING, KEEP_QUERYING, STILL_CHECKING, applySeedanceAnswer, displaySeedanceModel, listedTask,
  offeredSeedanceModels, resolutionAfterModelPick, seedanceResolution, tasksToPoll,
} from '../src/routes/seedance-tasks.js';
import {
  applyH3Answer, h3ModeRefusal, h3Role, h3SendOrder, modeOf, needsIndexImage, ratioAfterModeChange,
} from '../src/routes/h3-tasks.js';
import { appliedCredentials, applyArkAnswer, arkTasksToPoll, readArkTasks, retryingArkTask } from '../src/routes/ark-tasks.js';

describe('Seedance tasks', () => {
  const task = { id: 'a', taskId: 't', status: 'queued', resolution: '720p' };
  const cases = [
    [{ status: 'Succeeded', resolution: '720p' }, { status: 'success', generationFailed: false, error: '' }],
    [{ status: 'succeeded', resolution: '1080p' }, { status: 'success', error: '服务端返回分辨率 1080p，与请求的 720p 不一致' }],
    [{ status: 'generation_failed', error: 'status=500' }, { status: 'failed', generationFailed: true, error: '生成失败（错误代码：500）' }],
    [{ status: 'in_progress' }, { status: 'running', error: '' }],
    [{ status: 'queued', error: 'busy' }, { status: 'queued', error: KEEP_QUERYING }],
    [{ status: 'succeeded', downloadError: 'disk' }, { status: 'success', error: DOWNLOAD_PENDING }],
    [{ status: 'whatever' }, { status: 'queued' }],
  ];
  for (const [answer, expected] of cases) {
    test(`answer ${JSON.stringify(answer)}`, () => {
      const next = applySeedanceAnswer(task, answer);
      for (const [key, value] of Object.entries(expected)) assert.equal(next[key], value, key);
    });
  }
  test('a success stays a success and keeps the file', () => {
    const done = applySeedanceAnswer({ ...task, status: 'success' }, { status: 'failed', localFilePath: '/o/v.mp4' });
    assert.equal(done.status, 'success');
    assert.equal(done.localFilePath, '/o/v.mp4');
  });
  test('polls open tasks and successes without a file; failed records not marked are checked, not resent', () => {
    const list = [
      { id: 1, taskId: 'a', status: 'queued' }, { id: 2, taskId: 'b', status: 'success' }, { id: 3, taskId: 'c', status: 'success', localFilePath: '/f' },
      { id: 4, taskId: 'd', status: 'unknown' }, { id: 5, taskId: '', status: 'queued' }, { id: 6, taskId: 'e', status: 'retrying' },
    ];
    assert.deepEqual(tasksToPoll(list).map((t) => t.id), [1, 2, 6]);
    assert.deepEqual(listedTask({ status: 'failed' }), { status: 'retrying', error: STILL_CHECKING });
    assert.equal(listedTask({ status: 'failed', generationFailed: true }).status, 'failed');
  });
  test('models offered, shown names and resolutions', () => {
    assert.deepEqual(offeredSeedanceModels({ models: ['seedance-2.0', 'MiniMax-H3', 'grok-imagine-video-1.5', 'seedance-2.0'], selectedModel: 'x' }), { models: ['seedance-2.0'], selected: 'seedance-2.0' });
    assert.equal(offeredSeedanceModels({}).selected, 'doubao-seedance-2.0');
    const shown = [
      ['doubao-seedance-2.0', 'Orvid-seedance-2.0'], ['doubao-seedance-2.0-fast', 'Orvid-seedance-2.0-fast'],
      ['doubao-seedance-2.0-mini-720p', 'Orvid-seedance-2.0-mini-720p'], ['doubao-seedance', 'Orvid-seedance'],
      ['doubao-seedancex-1', 'doubao-seedancex-1'], ['seedance-2.0-fast', 'seedance-2.0-fast'], ['seedance-2.0-720p', 'seedance-2.0-720p'],
      ['MiniMax-H3', 'MiniMax-H3'], ['', ''],
    ];
    for (const [id, name] of shown) assert.equal(displaySeedanceModel(id), name, id);
    assert.deepEqual(seedanceResolution('seedance-2.0-fast-480p', '720p'), { options: ['480p', '720p'], value: '480p', fixed: true });
    assert.deepEqual(seedanceResolution('doubao-seedance-2.0', '4k'), { options: ['480p', '720p', '1080p', '4k'], value: '4k', fixed: false });
    assert.equal(resolutionAfterModelPick('doubao-seedance-2.0', '720p'), '1080p');
    assert.equal(resolutionAfterModelPick('seedance-2.0-mini', '1080p'), '720p');
  });
});

describe('H3 modes', () => {
  const img = (name) => ({ kind: 'image', name });
  const three = [img('a'), img('b'), img('c')];
  test('ratios follow the mode', () => {
    assert.equal(modeOf('text').ratios.includes('adaptive'), false);
    assert.equal(ratioAfterModeChange('first_frame', '16:9'), 'adaptive');
    assert.equal(ratioAfterModeChange('reference', '9:16'), '9:16');
    assert.equal(ratioAfterModeChange('text', 'adaptive'), '16:9');
  });
  const refusals = [
    ['text', [img('a')], '', '文生视频模式不需要参考素材，请切换到首帧或多参考图模式'],
    ['first_frame', [], '', '首帧模式需要且只能上传1张图片'],
    ['last_frame', [img('a'), img('b')], '', '尾帧模式需要且只能上传1张图片'],
    ['first_last', [img('a')], '', '首尾帧模式需要上传2张图片'],
    ['reference', [], '', '多参考图模式至少需要1个参考素材'],
    ['reference', Array.from({ length: 9 }, () => img('x')), '', '多参考图模式最多8张原始图片，另加1张索引图'],
    ['reference', [img('a'), img('b')], '看@图片1', '1-2张图片不会上传索引图，请不要使用@图片编号'],
    ['reference', three, '看@图片1', ''],
  ];
  for (const [mode, assets, prompt, message] of refusals) {
    test(`${mode} with ${assets.length} images: ${message || 'accepted'}`, () => assert.equal(h3ModeRefusal(mode, assets, prompt), message));
  }
  test('three images in reference mode send the index image first with its role', () => {
    const video = { kind: 'video', name: 'v' };
    const list = [img('a'), video, img('b'), img('c')];
    assert.equal(needsIndexImage('reference', list), true);
    const index = { kind: 'image', name: 'H3_REFERENCE_INDEX.png' };
    const order = h3SendOrder('reference', list, index);
    assert.deepEqual(order.map((a) => a.name), ['H3_REFERENCE_INDEX.png', 'a', 'b', 'c', 'v']);
    assert.deepEqual(order.map((a, i) => h3Role('reference', a, i, index)), ['reference_index', 'reference_image', 'reference_image', 'reference_image', 'reference_video']);
    assert.deepEqual(['first_frame', 'last_frame'].map((_, i) => h3Role('first_last', img('x'), i, null)), ['first_frame', 'last_frame']);
  });
  test('a queued answer with a message stays open and is polled again', () => {
    const next = applyH3Answer({ status: 'retrying' }, { status: 'queued', error: '排队较多' });
    assert.equal(next.status, 'queued');
    assert.equal(applyH3Answer({}, { status: 'completed', localFilePath: '/o/h.mp4', videoUrl: 'asset://x' }).localFilePath, '/o/h.mp4');
  });
});

describe('direct Ark tasks', () => {
  const task = { id: 'a', taskId: 'cgt-1', model: 'm', status: 'running', resolution: '720p' };
  const cases = [
    [{ status: 'succeeded', resolution: '720p', localFilePath: '/out/a.mp4', videoUrl: 'https://v/a.mp4' }, { status: 'success', error: '', localFilePath: '/out/a.mp4', videoUrl: 'https://v/a.mp4' }],
    [{ status: 'succeeded', resolution: '1080p' }, { status: 'success', error: '服务端返回分辨率 1080p，与请求的 720p 不一致' }],
    [{ status: 'failed', error: 'status=500' }, { status: 'failed', error: '生成失败（错误代码：500）' }],
    [{ status: 'cancelled' }, { status: 'failed', error: '' }],
    [{ status: 'running' }, { status: 'running' }],
    [{ status: 'whatever' }, { status: 'queued' }],
  ];
  for (const [answer, expected] of cases) {
    test(`answer ${JSON.stringify(answer)}`, () => {
      const next = applyArkAnswer(task, answer);
      for (const [key, value] of Object.entries(expected)) assert.equal(next[key], value, key);
    });
  }
  test('a failed query keeps the task open as retrying', () => {
    assert.deepEqual(retryingArkTask(task, new Error('network down')), { ...task, status: 'retrying', error: '生成失败，正在重试（错误代码：NETWORK_ERROR）' });
  });
  test('open tasks with a folder are queried, their own folder first', () => {
    const tasks = [
      { id: 1, status: 'queued', outputDir: '/own' }, { id: 2, status: 'running', outputDir: '' }, { id: 3, status: 'retrying' },
      { id: 4, status: 'success' }, { id: 5, status: 'failed' },
    ];
    assert.deepEqual(arkTasksToPoll(tasks, '/cur').map(([t, f]) => [t.id, f]), [[1, '/own'], [2, '/cur'], [3, '/cur']]);
    assert.deepEqual(arkTasksToPoll(tasks, '').map(([t, f]) => [t.id, f]), [[1, '/own']]);
  });
  test('credentials count as applied only by the stored-key flag; secrets are never kept', () => {
    assert.deepEqual(appliedCredentials({ apiKey: 'sk-x', accessKeyId: 'AK', secretAccessKey: 'sk', projectName: ' ', apiKeySet: false }),
      { accessKeyId: 'AK', projectName: 'default', apiKeySet: false, secretAccessKeySet: false });
    assert.equal(appliedCredentials({ apiKey: '', apiKeySet: true }).apiKeySet, true);
    assert.equal(appliedCredentials(null).projectName, 'default');
  });
  test('stored tasks are kept per account and read back in shape', () => {
    const data = new Map();
    const storage = { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => data.set(k, v), removeItem: (k) => data.delete(k) };
    const key = (user) => `corvane.video-master.tasks.v1.${encodeURIComponent(JSON.stringify(['http://s', user]))}`;
    storage.setItem('corvane.client.session', JSON.stringify({ serverUrl: 'http://s', userId: 7 }));
    storage.setItem(key(7), JSON.stringify([{ id: 'a', taskId: 't', model: 'm', generateAudio: 1, assets: 'x', outputDir: 5 }, { id: 'b', model: 'm' }]));
    storage.setItem(key(8), JSON.stringify([{ id: 'c', taskId: 't', model: 'm' }]));
    assert.deepEqual(readArkTasks(storage), [{ id: 'a', taskId: 't', model: 'm', generateAudio: true, webSearch: false, assets: [], outputDir: '' }]);
  });
});
