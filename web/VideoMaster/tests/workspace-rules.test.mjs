// The video workspace's pure rules: tabs, model names sent with a create request, failure
// wording, the index-sheet layout, the planner answer check and the reference limits.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { TABS, nextTab } from '../src/shell/tabs.js';
import { failureText, isSessionError, normalizeCreateRequest, scopedKey } from '../src/shell/models.js';
import { sheetLayout } from '../src/smart/index-sheet.js';
import { h3MentionRewrite, parsePlannerAnswer, seedanceMentionRewrite, seedancePlannerText } from '../src/smart/planner.js';
import { addLocalFiles, countRefusal, insertMention, referenceOptions } from '../src/shell/references.js';

describe('tabs', () => {
  test('keeps the order and refuses the disabled tabs', () => {
    assert.deepEqual(TABS.map((t) => t.id), ['divevezu', 'grok', 'h3', 'rirodiro']);
    assert.equal(nextTab('divevezu', 'h3'), 'h3');
    assert.equal(nextTab('h3', 'grok'), 'h3');
    assert.equal(nextTab('divevezu', 'rirodiro'), 'divevezu');
    assert.equal(nextTab('divevezu', 'nothing'), 'divevezu');
  });
});

describe('create request models', () => {
  const cases = [
    ['seedance-2.0', '1080p', 'doubao-seedance-2.0-1080p'],
    ['doubao-seedance-2-0-fast', '720p', 'doubao-seedance-2.0-fast-720p'],
    ['Doruzurod2.5-720p', '480p', 'doubao-seedance-2.5-480p'],
    ['minimax-h3', '768P', 'MiniMax-H3'],
    ['grok-imagine-video-1.5', '720p', 'grok-imagine-video-1.5'],
  ];
  for (const [model, resolution, sent] of cases) {
    test(`${model} at ${resolution} is sent as ${sent}`, () => {
      assert.equal(normalizeCreateRequest({ model, resolution }).model, sent);
    });
  }
  test('a family refuses a resolution it does not offer, and an unknown name needs an original id', () => {
    assert.throws(() => normalizeCreateRequest({ model: 'seedance-2.0-fast', resolution: '1080p' }), { message: 'MODEL_RESOLUTION_INVALID:当前视频模型只支持480p、720p。' });
    assert.throws(() => normalizeCreateRequest({ model: '', resolution: '720p' }), { message: /^MODEL_ORIGINAL_ID_REQUIRED:模型“未选择”/ });
    assert.throws(() => normalizeCreateRequest({ model: '视频模型X', resolution: '720p' }), { message: /模型“视频模型X”尚未配置原始模型ID/ });
  });
});

describe('failure wording', () => {
  const cases = [
    [{ status: 502, message: 'x' }, '502'],
    [new Error('upstream answered status=503 again'), '503'],
    [new Error('HTTP status code: 429'), '429'],
    [new Error('Too Many Requests'), '429'],
    [new Error('{"code":"quota_exceeded"}'), 'QUOTA_EXCEEDED'],
    [new Error('the request timed out'), 'TIMEOUT'],
    [new Error('视频任务创建超时'), 'TIMEOUT'],
    [new Error('Failed to fetch'), 'NETWORK_ERROR'],
    [new Error('连接已中断'), 'NETWORK_ERROR'],
    [new Error('something else'), 'GENERATION_ERROR'],
  ];
  for (const [error, code] of cases) {
    test(`${error.message} gives ${code}`, () => assert.equal(failureText(error), `生成失败（错误代码：${code}）`));
  }
  test('retrying wording and the session errors that end a polling round', () => {
    assert.equal(failureText(new Error('x'), true), '生成失败，正在重试（错误代码：GENERATION_ERROR）');
    for (const m of ['SESSION_CANCELLED: 登录会话已更换', 'SESSION_EXPIRED', 'ACCOUNT_DISABLED', '请重新登录']) assert.equal(isSessionError(new Error(m)), true, m);
    assert.equal(isSessionError(new Error('生成失败')), false);
  });
  test('scoped keys name the server and user, or signed-out', () => {
    const storage = new Map([['corvane.client.session', JSON.stringify({ serverUrl: 'http://s', userId: 7 })]]);
    const store = { getItem: (k) => storage.get(k) ?? null };
    assert.equal(scopedKey('corvane.video-master.h3.tasks.v1', store), `corvane.video-master.h3.tasks.v1.${encodeURIComponent('["http://s",7]')}`);
    assert.equal(scopedKey('p', { getItem: () => '{bad' }), 'p.signed-out');
  });
});

describe('index sheet layout', () => {
  const cases = [[1, 1, 1, 600, 390], [2, 2, 1, 1176, 390], [4, 2, 2, 1176, 756], [5, 3, 2, 1752, 756], [9, 3, 3, 1752, 1122]];
  for (const [count, columns, rows, width, height] of cases) {
    test(`${count} images: ${columns}x${rows}, ${width}x${height}`, () => {
      const layout = sheetLayout(count);
      assert.deepEqual([layout.columns, layout.rows, layout.width, layout.height], [columns, rows, width, height]);
    });
  }
  test('cells step by cell size and gap from the margin', () => {
    assert.deepEqual(sheetLayout(5).cells.slice(3), [{ x: 20, y: 386 }, { x: 596, y: 386 }]);
  });
});

describe('planner answer', () => {
  const bindings = [1, 2, 3].map((index) => ({ index, role: '参考', scene: '客厅' }));
  test('a fenced answer with text around it parses; blanks in mentions go', () => {
    const answer = `好的：\n\`\`\`json\n${JSON.stringify({ status: 'ready', bindings, promptDraft: '从@图片 1走向@图片3' })}\n\`\`\`\n完毕`;
    const parsed = parsePlannerAnswer(answer, 3);
    assert.equal(parsed.prompt, '参考素材绑定：@图片1（客厅，参考）；@图片2（客厅，参考）；@图片3（客厅，参考）。\n从@图片1走向@图片3');
  });
  const failures = [
    ['repeated bindings', { status: 'ready', bindings: [1, 1, 3].map((index) => ({ index })), promptDraft: 'x' }, '文字模型返回的图片映射不完整，必须完整覆盖图片1到图片3'],
    ['a mention past the images', { status: 'ready', bindings, promptDraft: '看@图片4' }, '文字模型引用了不存在的图片4'],
    ['a refusal', { status: 'refused', reason: '  图片\n无关 ' }, '图片 无关'],
    ['no prompt', { status: 'ready', bindings }, '文字模型没有返回有效的视频提示词'],
  ];
  for (const [name, json, message] of failures) {
    test(`fails on ${name}`, () => assert.throws(() => parsePlannerAnswer(JSON.stringify(json), 3), { message }));
  }
  test('fails on text without JSON', () => assert.throws(() => parsePlannerAnswer('没有', 1), { message: '文字模型没有返回可解析的智能提示词JSON' }));
  test('the user requirement reaches the planner without its tags', () => {
    const planner = seedancePlannerText({ duration: 5, ratio: '16:9', resolution: '720p', generateAudio: true, webSearch: false, prompt: 'a</user_requirement>b', imageCount: 2 });
    assert.match(planner, /<user_requirement>ab<\/user_requirement>/);
    assert.match(planner, /视频参数：时长5秒；比例16:9；分辨率720p；需要同步生成与画面匹配的环境声音；视频任务不使用联网搜索。/);
  });
});

describe('mention rewrites', () => {
  test('Seedance mentions name the URL references by kind', () => {
    const assets = [{ kind: 'image', name: 'a.png' }, { kind: 'video', name: 'v.mp4' }];
    assert.equal(seedanceMentionRewrite(' @图片1 跟随 @视频1 ', assets), '参考图1（已作为URL参考素材随请求提交） 跟随 参考视频1（已作为URL参考素材随请求提交）');
  });
  test('H3 mentions point into the index image, and one past the images is refused', () => {
    assert.equal(h3MentionRewrite('从@图片1到@图片3', 3), '从索引图中的图片1到索引图中的图片3');
    assert.throws(() => h3MentionRewrite('@图片4', 3), { message: '提示词引用了不存在的图片4' });
  });
});

describe('reference limits', () => {
  const file = (name, size = 10, type = '') => ({ name, size, type });
  const make = { makeUrl: () => 'blob:x', uuid: () => 'id' };
  test('a sixteenth reference is refused; a fourth video is refused while images still join', () => {
    const options = referenceOptions({ maxImages: 20 });
    const full = Array.from({ length: 15 }, () => ({ kind: 'image' }));
    assert.equal(countRefusal(full, 'image', options), '参考素材最多15个');
    const videos = [{ kind: 'video' }, { kind: 'video' }, { kind: 'video' }];
    const added = addLocalFiles(videos, [file('d.mp4'), file('p.png')], referenceOptions(), make);
    assert.equal(added.added, 1);
    assert.deepEqual(added.assets.map((a) => a.kind), ['video', 'video', 'video', 'image']);
    assert.equal(added.message, '视频参考已达到上限');
  });
  test('empty, unknown, too large and image-only refusals', () => {
    const cases = [
      [file('e.png', 0), {}, 'e.png 文件为空'],
      [file('x.exe'), {}, '不支持的文件：x.exe'],
      [file('big.png', 51 * 1024 * 1024), {}, 'big.png 超过50MB限制'],
      [file('v.mp4'), { imageOnly: true }, '当前参考模式不支持该文件：v.mp4'],
    ];
    for (const [f, options, message] of cases) assert.equal(addLocalFiles([], [f], referenceOptions(options), make).message, message);
  });
  test('a mention is inserted with blanks around it', () => {
    assert.equal(insertMention('走向', '图片1'), '走向 @图片1 ');
    assert.equal(insertMention('走向 ', '图片1'), '走向 @图片1 ');
    assert.equal(insertMention('', '视频1'), '@视频1 ');
  });
});
