// The tools' display translation: their own table and patterns first, then the shared locale
// tables for the host's texts; Chinese stays the source, and what cannot be read in full stays
// Chinese rather than half-translated.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { makeToolTranslator } from '../toolkit/tool-language.js';
import { makeTranslator as quickModelTexts } from '../QuickModel/src/app/texts.js';
import { makeTranslator as viewpointTexts } from '../Viewpoint/src/app/texts.js';
import { loadRuntime } from '../../scripts/lib/i18n-vm.mjs';
import { readLocaleSources } from '../../scripts/build-locales.mjs';

const shared = loadRuntime({ bundle: readLocaleSources(), language: 'en' });
const withShared = (make) => {
  const saved = globalThis.cvI18n;
  globalThis.cvI18n = shared;
  try {
    return make();
  } finally {
    globalThis.cvI18n = saved;
  }
};

describe('tool translator', () => {
  const fakeShared = { tr: (text) => ({ 共享: 'Shared', 半: '半 half' })[text] ?? text };
  const t = makeToolTranslator('en', {
    table: { 自有: 'Own', 共享: 'Own wins' },
    patterns: [[/^已完成 (\d+) 张：(.+)$/, (m, tr) => `${m[1]} done: ${tr(m[2])}`], [/^跳过(.*)$/, () => null]],
    shared: () => fakeShared,
  });
  for (const [text, english] of [
    ['自有', 'Own'],
    ['共享', 'Own wins'],
    ['已完成 2 张：自有', '2 done: Own'],
    ['半', '半'],
    ['跳过这个', '跳过这个'],
    ['自有；共享；未知', 'Own; Own wins; 未知'],
    ['plain text', 'plain text'],
    ['', ''],
  ]) {
    test(`${JSON.stringify(text)} reads ${JSON.stringify(english)}`, () => assert.equal(t(text), english));
  }
  test('Chinese shows the source, with or without tables', () => {
    assert.equal(makeToolTranslator('zh-CN', { table: { 自有: 'Own' } })('自有'), '自有');
    assert.equal(makeToolTranslator('en', { shared: () => undefined })('未知'), '未知');
  });
});

describe('quick modelling and viewpoint texts in English', () => {
  const cases = [
    [quickModelTexts, '生成完成：3 张图片已保存到项目历史。', 'Done: 3 picture(s) saved to the project history.'],
    [quickModelTexts, '已添加 6 张参考图。', 'Added 6 reference picture(s).'],
    [quickModelTexts, '快速建模启动失败：未知错误', 'Quick Modeling failed to start: Unknown error'],
    [quickModelTexts, '3D塑膜渲染 #2', '3D model render #2'],
    [quickModelTexts, '3D渲染已停止，请重新进入快速建模后再生成图片。', '3D rendering is stopped. Re-enter Quick Modeling before generating.'],
    [quickModelTexts, '快速建模', 'Quick Modeling'],
    // Host texts, from the shared tables.
    [quickModelTexts, '当前项目已切换，请重新提交快速建模渲染。', 'The project has changed. Submit the quick model render again.'],
    [quickModelTexts, '生成失败（错误代码：GENERATION_FATAL） 生成图片失败，请重试。', 'Generation failed (error code: GENERATION_FATAL) Image generation failed. Please retry.'],
    [viewpointTexts, '空间解读未正确识别站位、摄影机高度，请重新分析', 'The space reading got the position and camera height wrong. Read the space again'],
    [viewpointTexts, '空间解读未正确识别方向，请重新分析', 'The space reading got the direction wrong. Read the space again'],
    [viewpointTexts, '空间解读返回的摄影机校验数据不完整，请重新分析', 'The camera check of the space reading is incomplete. Read the space again'],
    [viewpointTexts, '成功2张，失败1张；1张未通过精度复核，已按得分排序', '2 succeeded, 1 failed; 1 did not pass the accuracy review; ranked by score'],
    [viewpointTexts, '图片已生成；精度复核失败：精度复核需要桌面客户端', 'Pictures generated; The accuracy review failed: The accuracy review needs the desktop client'],
    [viewpointTexts, '当前项目已切换，请重新提交视角图任务', 'The project has changed. Submit the viewpoint task again'],
    [viewpointTexts, '1 张', '1 picture'],
    [viewpointTexts, '4 张', '4 pictures'],
    [viewpointTexts, '文字模型调用2次 + 图片生成4张', 'Text model calls: 2 + images: 4'],
  ];
  for (const [make, text, english] of cases) {
    test(text, () => {
      const t = withShared(() => make('en'));
      assert.equal(withShared(() => t(text)), english);
      assert.equal(make('zh-CN')(text), text);
    });
  }
});

// Texts that name a tool name it as its mode button does in English.
describe('tool names in the shared texts', () => {
  for (const [text, english] of [
    ['视频工作区暂时无法显示', 'AI Video Master cannot be shown right now'],
    ['登录账号已变更，请重新打开视频工作区', 'The signed-in account has changed. Open AI Video Master again'],
    ['该操作需要在桌面客户端的AI建模页面中执行', 'This works only in AI Model Space in the desktop client'],
    ['快速建模请求缺少requestId', 'The Quick Modeling request has no requestId'],
    ['快速建模生成失败', 'Quick Modeling generation failed'],
  ]) {
    test(text, () => assert.equal(shared.tr(text), english));
  }
});
