import { test } from 'node:test';
import assert from 'node:assert/strict';
import { modelLabel, translateText } from '../src/i18n/page-language.js';

test('displayed texts in the other language, by table, pattern and word list', () => {
  const cases = [
    ['en', '场景', 'Scene'],
    ['en', 'OrmvelCAD-3D分析模型', 'OrmvelCAD-3D analysis model'],
    ['en', '门宽 700 毫米，小于 800 毫米', 'The door is 700 mm wide, under 800 mm'],
    ['en', '快照已保存到生成历史（3 张）', 'Snapshot saved to the generation history (3)'],
    ['en', '快速拍照成功（1920 × 1080），已保存并写入生成历史', 'Quick photo taken (1920 × 1080), saved to the generation history'],
    ['en', '  材质上色 ', '  Materials '],
    ['en', '已保存：客厅', 'Saved: 客厅'],
    ['en', '单价（元/场景）', 'Unit price (CNY/Scene)'],
    ['en', '单价（元/平方）', 'Unit price (CNY/平方)'],
    ['en', '工程资源校验失败：保存失败', 'Project asset validation failed: Save failed'],
    ['en', '没有的中文', '没有的中文'],
    ['en', 'Wall', 'Wall'],
    ['zh-CN', 'Wall Tool', '墙体工具'],
    ['zh-CN', 'Frobnicate Tool', 'Frobnicate Tool'],
    ['zh-CN', 'open panel', '打开面板'],
    ['zh-CN', 'open gizmo', 'open gizmo'],
    ['zh-CN', 'Levels: Exploded', '楼层：分解'],
    ['zh-CN', 'Grid step: 0.5 m', '网格步长：0.5 m'],
    ['zh-CN', 'Delete "Kitchen"', '删除“Kitchen”'],
    ['zh-CN', 'Are you sure you want to delete this wall?', '确定要删除this wall吗？'],
    ['zh-CN', 'RAISE', '抬升'],
    ['zh-CN', '3 nodes', '3 个节点'],
    ['zh-CN', '墙体', '墙体'],
    ['fr', 'Wall', '墙体'],
  ];
  for (const [language, text, expected] of cases) assert.equal(translateText(text, language), expected, `${language}: ${text}`);
});

test('every scene theme of the lighting panel reads in Chinese', async () => {
  const { SCENE_THEMES } = await import('../src/app/scene/scene-themes.js');
  for (const { name } of SCENE_THEMES) assert.match(translateText(name, 'zh-CN'), /^[\u4e00-\u9fff]+$/, name);
});

test('every built-in item and material name reads in Chinese, numbered finishes keep their number', async () => {
  const { CATALOG_ITEMS } = await import('../src/items/library.js');
  const { TEXTURED_FINISHES, FURTHER_FINISHES, COLOUR_PRESETS } = await import('../src/materials/catalogue-data.js');
  const names = [...CATALOG_ITEMS.map((e) => e.name), ...[...TEXTURED_FINISHES, ...FURTHER_FINISHES, ...COLOUR_PRESETS].map((m) => m.label ?? m.name)];
  assert.ok(names.length > 150);
  for (const name of names) {
    const zh = translateText(name, 'zh-CN');
    assert.doesNotMatch(zh.replace(/ [A-Z]$/, ''), /[A-Za-z]/, `${name} → ${zh}`);
  }
  for (const [en, zh] of [['TV Stand', '电视柜'], ['Single Bed', '单人床'], ['Rustic Brick', '仿古砖墙'], ['Wood Fine 11', '细纹木 11'], ['Livingroom Chair', '客厅单椅']]) {
    assert.equal(translateText(en, 'zh-CN'), zh);
  }
  // English mode leaves them as they are.
  assert.equal(translateText('Single Bed', 'en'), 'Single Bed');
});

test('model names from the service read in English in English mode and stay as they are otherwise', () => {
  const cases = [
    ['en', 'OrmvelCAD-3D分析模型', 'OrmvelCAD-3D analysis model'],
    ['en', 'OrmvelCAD分析模型', 'OrmvelCAD analysis model'],
    ['en', '分析模型-全能模型-快速版', 'Analysis model-All-round-Fast'],
    ['en', '分析模型-ZephraV3快速', 'Analysis model-ZephraV3 Fast'],
    ['en', '分析模型-未知名字', '分析模型-未知名字'],
    ['en', 'gpt-4o', 'gpt-4o'],
    ['zh-CN', 'OrmvelCAD-3D分析模型', 'OrmvelCAD-3D分析模型'],
    ['zh-CN', 'Open Panel', 'Open Panel'],
  ];
  for (const [language, name, expected] of cases) assert.equal(modelLabel(name, language), expected, `${language}: ${name}`);
});

test('a text naming the editor names it in English as the client\'s mode button does', async () => {
  const { readFile } = await import('node:fs/promises');
  const english = JSON.parse(await readFile(new URL('../../locales/en.json', import.meta.url), 'utf8'));
  const shown = translateText('此功能需要从桌面客户端打开 AI建模2', 'en');
  assert.equal(shown, 'Open AI Render Master from the desktop client to use this');
  assert.ok(shown.includes(english['app.aiRenderMaster']));
});
