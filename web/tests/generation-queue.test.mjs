import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  generationFailurePolicy, generationErrorCode, generationErrorDisplay, generationTaskErrorMessage,
  removeFailedGenerationTask, generationRetryDelay,
} from '../js/generation/failure-policy.js';
import { createGenerationQueue } from '../js/generation/generation-queue.js';
import { generationTaskCardContent } from '../js/generation/task-cards.js';

test('failure policy reads only the code at the head of the text', () => {
  const cases = [
    ['GENERATION_RETRYABLE: 上游 503', 'GENERATION_RETRYABLE', '上游 503', { retryable: true }],
    ['GENERATION_UNKNOWN:结果未知', 'GENERATION_UNKNOWN', '结果未知', { unknown: true }],
    ['RESULT_RECEIVE_FAILED:接收失败', 'RESULT_RECEIVE_FAILED', '接收失败', { receiveFailed: true }],
    ['LOCAL_SAVE_FAILED:写入失败', 'LOCAL_SAVE_FAILED', '写入失败', { localSaveFailed: true }],
    ['失败 GENERATION_RETRYABLE: 503', 'GENERATION_FATAL', '失败 GENERATION_RETRYABLE: 503', {}],
    [' GENERATION_RETRYABLE:x', 'GENERATION_RETRYABLE', 'x', { retryable: true }],
    ['', 'GENERATION_FATAL', '生成图片失败，请重试。', {}],
    ['GENERATION_FATAL:', 'GENERATION_FATAL', '生成图片失败，请重试。', {}],
    [new Error('GENERATION_UNKNOWN:billed'), 'GENERATION_UNKNOWN', 'billed', { unknown: true }],
  ];
  for (const [error, code, message, flags] of cases) {
    const policy = generationFailurePolicy(error);
    assert.equal(policy.code, code, String(error));
    assert.equal(policy.message, message);
    for (const flag of ['retryable', 'unknown', 'receiveFailed', 'localSaveFailed']) {
      assert.equal(policy[flag], Boolean(flags[flag]), `${flag} of ${error}`);
    }
  }
  assert.equal(generationFailurePolicy('GENERATION_FATAL:' + 'x'.repeat(600)).message.length, 500);
});

test('display code follows the first rule that applies', () => {
  const cases = [
    [{ message: 'x', status: 502 }, '502'],
    [{ message: 'x', statusCode: 429 }, '429'],
    [{ message: 'status=503 bad', status: 200 }, '503'],
    ['GENERATION_RETRYABLE:gateway status 503 Service Unavailable', '503'],
    ['upstream Status Code: 504', '504'],
    ['status=302 moved', 'GENERATION_ERROR'],
    ['Too Many Requests', '429'],
    ['rate limit reached', '429'],
    ['body {"code": "quota_exceeded"}', 'QUOTA_EXCEEDED'],
    ['oops GENERATION_UNKNOWN happened', 'GENERATION_UNKNOWN'],
    ['request timed out', 'TIMEOUT'],
    ['请求超时', 'TIMEOUT'],
    ['Failed to fetch', 'NETWORK_ERROR'],
    ['连接服务器失败', 'NETWORK_ERROR'],
    ['奇怪的错误', 'GENERATION_ERROR'],
  ];
  for (const [error, code] of cases) assert.equal(generationErrorCode(error), code, JSON.stringify(error));
  assert.equal(generationErrorDisplay('status=503', { retrying: true }), '生成失败，正在重试（错误代码：503）');
  assert.equal(generationErrorDisplay('x', { unknown: true }), '生成结果待确认（错误代码：GENERATION_ERROR）');
  assert.equal(generationErrorDisplay('x'), '生成失败（错误代码：GENERATION_ERROR）');
  assert.equal(generationTaskErrorMessage('GENERATION_FATAL:NewAPI 拒绝'), '模型服务 拒绝');
  assert.deepEqual([1, 2].map(generationRetryDelay), [3000, 10000]);
});

test('only a failed task can be deleted', () => {
  for (const status of ['preparing', 'queued', 'generating', 'retrying', 'unknown', 'history_index_pending']) {
    const tasks = [{ id: 'a', status }];
    assert.equal(removeFailedGenerationTask(tasks, 'a').length, 1, status);
  }
  assert.equal(removeFailedGenerationTask([{ id: 'a', status: 'failed' }, { id: 'b', status: 'failed' }], 'a').length, 1);
});

// A queue on a virtual clock: timers run only when the test advances time.
function rig({ run, persist = async () => ({ generated: [{}], historyIndexPending: false }) } = {}) {
  let clock = 0;
  let seq = 0;
  const timers = [];
  const runs = [];
  const messages = [];
  const debugRows = [];
  const queue = createGenerationQueue({
    assembleRequest: async (task) => ({ images: [], mode: task.mode, model: 'm', id: task.id }),
    runGeneration: async (request, progress) => {
      runs.push({ at: clock, request });
      return run(request, progress, runs.length);
    },
    persistResults: persist,
    setMessage: (text, kind) => messages.push([text, kind]),
    debug: (label, detail) => debugRows.push([label, detail]),
    setTimer: (fn, ms) => timers.push({ at: clock + ms, fn }),
    now: () => clock,
    newId: () => `t${++seq}`,
  });
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const advance = async (ms) => {
    const until = clock + ms;
    for (;;) {
      await settle();
      timers.sort((a, b) => a.at - b.at);
      if (!timers.length || timers[0].at > until) break;
      const timer = timers.shift();
      clock = timer.at;
      timer.fn();
    }
    clock = until;
    await settle();
  };
  return { queue, runs, messages, debugRows, advance, settle, timers };
}

test('a retryable failure runs three times in all, 3 s and 10 s apart, then waits for a manual retry', async () => {
  const r = rig({ run: () => Promise.reject('GENERATION_RETRYABLE:上游 status=503') });
  await r.queue.start({ mode: '自由生成', model: 'm' });
  await r.advance(0);
  assert.equal(r.runs.length, 1);
  assert.equal(r.queue.tasks[0].status, 'retrying');
  assert.deepEqual(generationTaskCardContent(r.queue.tasks[0]).title, '等待重试');
  await r.advance(2999);
  assert.equal(r.runs.length, 1);
  await r.advance(1);
  assert.equal(r.runs.length, 2);
  await r.advance(9999);
  assert.equal(r.runs.length, 2);
  await r.advance(1);
  assert.equal(r.runs.length, 3);
  assert.deepEqual(r.runs.map((run) => run.at), [0, 3000, 13000]);
  const task = r.queue.tasks[0];
  assert.equal(task.status, 'failed');
  assert.equal(task.error, '生成失败（错误代码：503）');
  const card = generationTaskCardContent(task);
  assert.deepEqual(card.actions.map(([, label]) => label), ['重试生成', '删除任务']);
  // Only the display text is shown; the gateway's own words go to the debug log.
  assert.equal(card.detail, '生成失败（错误代码：503）');
  assert.deepEqual(r.messages.at(-1), ['生成失败（错误代码：503）', 'error']);
  const failed = r.debugRows.find(([label]) => label === '生成任务失败');
  assert.match(failed[1].policy.message, /上游 status=503/);
  await r.advance(60000);
  assert.equal(r.runs.length, 3);
  assert.equal(await r.queue.retry(task.id), true);
  await r.advance(60000);
  assert.equal(r.runs.length, 4, 'a manual retry makes exactly one more run');
  assert.equal(r.runs[3].request, r.runs[0].request, 'the same request record is sent again');
  assert.equal(r.queue.tasks[0].status, 'failed');
});

test('an unknown outcome is never generated again and offers no action', async () => {
  const r = rig({ run: () => Promise.reject('GENERATION_UNKNOWN:请求可能已计费') });
  await r.queue.start({ mode: '自由生成' });
  await r.advance(60000);
  assert.equal(r.runs.length, 1);
  const task = r.queue.tasks[0];
  assert.equal(task.status, 'unknown');
  assert.equal(await r.queue.retry(task.id), false);
  assert.equal(r.queue.remove(task.id), false);
  await r.advance(60000);
  assert.equal(r.runs.length, 1);
  const card = generationTaskCardContent(task);
  assert.equal(card.title, '生成结果待确认');
  assert.deepEqual(card.actions, []);
  assert.equal(card.detail, '生成结果待确认（错误代码：GENERATION_UNKNOWN）');
});

test('fatal and coded non-retryable failures wait for a manual retry', async () => {
  for (const text of ['RESULT_RECEIVE_FAILED:x', 'LOCAL_SAVE_FAILED:x', 'GENERATION_FATAL:x', 'plain', 'x GENERATION_RETRYABLE:503']) {
    const r = rig({ run: () => Promise.reject(text) });
    await r.queue.start({});
    await r.advance(60000);
    assert.equal(r.runs.length, 1, text);
    assert.equal(r.queue.tasks[0].status, 'failed', text);
  }
});

test('the newest queued task runs first and only one runs at a time', async () => {
  const pending = [];
  const r = rig({ run: (request) => new Promise((resolve) => pending.push({ request, resolve })) });
  await r.queue.start({ mode: 'A' });
  await r.queue.start({ mode: 'B' });
  await r.queue.start({ mode: 'C' });
  await r.settle();
  assert.equal(r.runs.length, 1);
  assert.equal(r.runs[0].request.mode, 'A');
  pending[0].resolve({ generatedImages: [{ filePath: '/p/a.png' }] });
  await r.advance(0);
  assert.equal(r.runs.length, 2);
  assert.equal(r.runs[1].request.mode, 'C', 'newest queued first');
  assert.equal(r.queue.tasks.length, 2);
});

test('two presses while the first is being assembled create one task', async () => {
  let release;
  const queue = createGenerationQueue({
    assembleRequest: () => new Promise((resolve) => { release = resolve; }),
    runGeneration: () => new Promise(() => {}),
    persistResults: async () => ({}),
  });
  const first = queue.start({});
  assert.equal(await queue.start({}), null);
  release({ images: [] });
  await first;
  assert.equal(queue.tasks.length, 1);
});

test('a failed assembly fails the task without retry and keeps the text', async () => {
  const queue = createGenerationQueue({
    assembleRequest: async () => { throw new Error('请填写房间位置，例如客厅、主卧或厨房。'); },
    runGeneration: async () => assert.fail('must not run'),
    persistResults: async () => ({}),
  });
  const task = await queue.start({});
  assert.equal(task.status, 'failed');
  assert.equal(task.error, '请填写房间位置，例如客厅、主卧或厨房。');
});

test('saved images with a pending record wait for repair; repair clears the task', async () => {
  let persistCalls = 0;
  const outcomes = [{ generated: [{}, {}], historyIndexPending: true }, { generated: [{}, {}], historyIndexPending: false }];
  const r = rig({
    run: async () => ({ generatedImages: [{ filePath: '/p/1.png' }, { filePath: '/p/2.png' }] }),
    persist: async () => outcomes[persistCalls++],
  });
  await r.queue.start({ mode: '自由生成', model: 'm' });
  await r.advance(0);
  const task = r.queue.tasks[0];
  assert.equal(task.status, 'history_index_pending');
  assert.deepEqual(generationTaskCardContent(task).actions.map(([, label]) => label), ['重建记录', '查看图片']);
  assert.equal(r.messages.at(-1)[0], '图片已保存，历史记录待修复，可在生成历史中重建记录。');
  assert.equal(await r.queue.repair(task.id), true);
  assert.equal(r.queue.tasks.length, 0);
  assert.equal(r.runs.length, 1);
});

test('a failure after saved images came back never generates again', async () => {
  const r = rig({
    run: async () => ({ generatedImages: [{ filePath: '/p/1.png' }] }),
    persist: async () => { throw new Error('GENERATION_RETRYABLE:late'); },
  });
  await r.queue.start({});
  await r.advance(60000);
  assert.equal(r.runs.length, 1);
  assert.equal(r.queue.tasks[0].status, 'history_index_pending');
  assert.equal(r.queue.tasks[0].error, '图片已保存，历史记录待修复');
});

test('success removes the task and names the project', async () => {
  const r = rig({
    run: async () => ({ generatedImages: [{ filePath: '/p/1.png' }] }),
    persist: async () => ({ generated: [{}, {}], project: { name: '样板间' }, historyIndexPending: false }),
  });
  await r.queue.start({});
  await r.advance(0);
  assert.equal(r.queue.tasks.length, 0);
  assert.deepEqual(r.messages.at(-1), ['生成成功：2 张图片已保存到「样板间」。', 'ok']);
});
