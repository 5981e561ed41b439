import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import {
  buildRoughAnnotationPrompt, buildTopViewPromptFromTemplate, closestSupportedAspectRatio, composeGrokTopViewPrompt,
  composeTopViewPrompt, indoorAerialPromptSize, loadTopViewPromptTemplate, validateIndoorAerialPromptSize,
} from '../js/prompts/top-view-prompts.js';
import {
  BUILT_IN_INTERIOR_STYLES, STYLE_CONSISTENCY_RULES, modelRenderScopeById, topViewTimePresetById,
} from '../js/prompts/interior-style-presets.js';
import { closestImageModelAspectRatio } from '../js/models/image-model-capabilities.js';
import { GENERATED_FILE, generateTopViewPromptModule } from '../scripts/build-top-view-prompts.mjs';

const luxury = BUILT_IN_INTERIOR_STYLES.find((style) => style.id === 'modern-luxury');
const night = topViewTimePresetById('night');

test('the generated template module matches its sources', async () => {
  assert.equal(await readFile(GENERATED_FILE, 'utf8'), await generateTopViewPromptModule(),
    'run: node web/scripts/build-top-view-prompts.mjs');
});

test('templates keep the keys and markers the composer relies on', () => {
  const render = JSON.parse(loadTopViewPromptTemplate('render'));
  assert.equal(render.schema_id, 'ormvel.indoor-aerial.image-to-image.v2');
  assert.equal(Object.keys(render).at(-1), 'user_requirements');
  assert.equal(render.source_policy.read_but_do_not_render.filter((t) => t.includes('尺寸数字、尺寸链和比例')).length, 1);
  assert.match(render.negative_constraints[1], /禁止生成任何中文、英文、数字、尺寸/);
  assert.equal(render.camera.pitch_degrees, -90);
  const model = JSON.parse(loadTopViewPromptTemplate('model'));
  assert.equal(model.schema_id, 'ormvel.model-materialization.image-to-image.v1');
  assert.deepEqual(Object.keys(model.render_scope.allowed_modes), ['material-only', 'soft-furnishing']);
  const rough = loadTopViewPromptTemplate('rough');
  for (const marker of ['{{STYLE_DESC}}', '{{ROOM_STYLES}}', '[装修范围]', '[生成前自检]']) assert.ok(rough.includes(marker), marker);
  assert.equal(loadTopViewPromptTemplate('nonsense'), loadTopViewPromptTemplate('render'));
});

test('styles carry the shared consistency rule and presets fall back', () => {
  assert.equal(BUILT_IN_INTERIOR_STYLES.length, 12);
  for (const style of BUILT_IN_INTERIOR_STYLES) {
    assert.ok(style.prompt.endsWith(STYLE_CONSISTENCY_RULES), style.id);
    assert.match(style.prompt, /固定色板为.+60%.+30%.+10%/, style.id);
    assert.match(style.prompt, /\d{4}K/, style.id);
    assert.match(style.specification, /禁止[^。]*。$/, style.id);
  }
  assert.equal(topViewTimePresetById('dusk').id, 'noon');
  assert.equal(modelRenderScopeById('x').id, 'material-only');
});

test('a render prompt starts with the user requirement and fills style and time', () => {
  const prompt = buildTopViewPromptFromTemplate('render', {
    styleName: luxury.name, stylePrompt: luxury.prompt, timeName: night.name, timePrompt: night.prompt, userPrompt: '  客厅加书架  ',
  });
  assert.ok(prompt.startsWith('{"user_requirements":"客厅加书架","user_requirements_policy":{"priority":"absolute_highest"'));
  const parsed = JSON.parse(prompt);
  assert.equal(Object.keys(parsed)[2], 'schema_id');
  assert.equal(parsed.style.selected_name, '现代轻奢');
  assert.equal(parsed.style.specification, luxury.prompt);
  assert.equal(parsed.time_environment.selected_name, '晚上');
  assert.equal(parsed.output_constraints.render_numbers, false);
  assert.equal(parsed.furniture_dimension_annotations, undefined);

  const bare = JSON.parse(buildTopViewPromptFromTemplate('unknown', {}));
  assert.equal(bare.user_requirements, '无额外要求，严格执行本规范。');
  assert.equal(bare.style.specification, '装修风格未指定，不额外添加预设风格。');
  assert.equal(bare.time_environment.specification, '中午环境，使用明亮中性的自然日光和均匀室内补光。');
});

test('dimension marks rewrite the render prompt', () => {
  const parsed = JSON.parse(buildTopViewPromptFromTemplate('render', { dimensionLabels: true }));
  assert.equal(parsed.furniture_dimension_annotations.enabled, true);
  assert.equal(parsed.output_constraints.render_numbers, true);
  assert.equal(parsed.output_constraints.annotation_exception, '只允许家具尺寸标记');
  assert.ok(parsed.source_policy.read_but_do_not_render.includes('原图尺寸仅用于校验；最终家具尺寸必须重新绘制'));
  assert.equal(parsed.negative_constraints[1], '除已启用的家具尺寸标记外，禁止其他文字、数字或标注');
  assert.equal(parsed.analysis_sequence.at(-1), '计算家具尺寸并规划标记位置');
  assert.deepEqual(parsed.final_generation_directive, ['完全没有家具尺寸标记视为生成失败。']);
});

test('the render budget counts code points and UTF-8 bytes', () => {
  const base = { styleName: luxury.name, stylePrompt: luxury.prompt };
  // Astral characters count once each although they are two UTF-16 units.
  const emoji = '🏠'.repeat(700);
  const passing = buildTopViewPromptFromTemplate('render', { ...base, userPrompt: emoji });
  const size = indoorAerialPromptSize(passing);
  assert.ok(passing.length > 3500 && size.characters <= 3500 && size.utf8Bytes <= 7500, JSON.stringify(size));

  const tooManyCharacters = 'a'.repeat(2000);
  assert.throws(() => buildTopViewPromptFromTemplate('render', { ...base, userPrompt: tooManyCharacters }),
    /^Error: 室内鸟瞰图提示词过长（\d+字符，\d+字节），安全上限为3500字符且7500字节。请缩短用户要求或装修风格后重试。$/);
  const tooManyBytes = '字'.repeat(1100);
  assert.throws(() => buildTopViewPromptFromTemplate('render', { ...base, userPrompt: tooManyBytes }), (error) => {
    const [, chars, bytes] = /（(\d+)字符，(\d+)字节）/.exec(error.message).map(Number);
    return chars <= 3500 && bytes > 7500;
  });
  assert.deepEqual(validateIndoorAerialPromptSize('🏠'.repeat(1500) + 'a'.repeat(1000)), { characters: 2500, utf8Bytes: 7000 });
  assert.throws(() => validateIndoorAerialPromptSize('a'.repeat(3501)));
  // Only the render form is held to the budget.
  assert.doesNotThrow(() => buildTopViewPromptFromTemplate('model', { userPrompt: tooManyCharacters }));
});

test('model prompts take the render scope', () => {
  const soft = modelRenderScopeById('soft-furnishing');
  const parsed = JSON.parse(buildTopViewPromptFromTemplate('model', { modelRenderScope: soft }));
  assert.deepEqual([parsed.render_scope.selected, parsed.render_scope.specification], ['soft-furnishing', soft.prompt]);
  const fromTemplate = JSON.parse(buildTopViewPromptFromTemplate('model', { modelRenderScope: { id: 'soft-furnishing' } }));
  assert.match(fromTemplate.render_scope.specification, /^保留全部几何/);
  const unknown = JSON.parse(buildTopViewPromptFromTemplate('model', { modelRenderScope: { id: 'x' } }));
  assert.equal(unknown.render_scope.specification, '只进行材质化和灯光渲染，不增加、删除或替换任何物品');
  assert.equal(JSON.parse(buildTopViewPromptFromTemplate('model', {})).render_scope.specification, '');
  assert.ok(buildTopViewPromptFromTemplate('model', {}).startsWith('{\n  "user_requirements": "无额外要求，严格执行本规范。"'));
});

test('rough prompts put the user block first and fill the placeholders', () => {
  const styled = buildTopViewPromptFromTemplate('rough', {
    styleName: luxury.name, stylePrompt: luxury.prompt, userPrompt: '保留吊顶', roomLocation: '主卧', dimensionLabels: true,
  });
  assert.ok(styled.startsWith('[用户要求 - 全局最高优先级]\n保留吊顶\n'));
  assert.ok(!styled.includes('{{'));
  assert.ok(styled.includes('主参考照片中可见空间在保持原始相机、建筑结构、空间比例和功能不变的前提下，统一遵循上述装修风格。'));
  assert.ok(styled.includes('用户指定房间位置：主卧。'));
  assert.ok(styled.includes('[家具尺寸标记 - 用户已启用 - 强制输出]'));
  const plain = buildTopViewPromptFromTemplate('rough', {});
  assert.ok(plain.includes('[用户要求 - 全局最高优先级]\n无额外要求。'));
  assert.equal(plain.split('保持原图中可识别的装修风格，不额外套用预设风格。').length - 1, 2);
  assert.ok(!plain.includes('[家具尺寸标记'));
  assert.throws(() => composeTopViewPrompt('{broken'), SyntaxError);
});

test('Grok prompts follow the line table', () => {
  const lines = composeGrokTopViewPrompt({ type: 'render', aspectRatio: 'auto', dimensionLabels: true }).split('\n');
  assert.ok(lines[0].startsWith('用户要求（全局最高优先级）：无额外要求。'));
  assert.equal(lines[1], '输出比例跟随输入图并完整填满画布。');
  assert.ok(lines[2].startsWith('尺寸标记已启用'));
  assert.ok(lines[3].startsWith('任务：把第一张户型图'));
  assert.ok(!lines.some((line) => line.startsWith('输出画布必须严格为')));
  assert.ok(!lines.some((line) => line.startsWith('装修风格：')));
  assert.equal(lines.at(-1), '只输出最终图片，不输出解释或JSON。');

  const rough = composeGrokTopViewPrompt({
    type: 'rough', aspectRatio: '16:9', styleName: `  ${'长'.repeat(40)}  `, stylePrompt: '暖白', roomLocation: '次卧',
    annotationLegend: [{ colorName: '黄色', color: '#FACC15', label: '衣柜' }, { color: '#EF4444', label: '书桌' }, { label: '' }],
  });
  assert.ok(rough.includes('输出画布必须严格为16:9比例'));
  assert.ok(rough.includes('彩色区域要求：1.黄色=衣柜；2.#EF4444=书桌。'));
  assert.ok(rough.includes(`任务：把第一张毛胚房实景照片装修成${'长'.repeat(31)}…效果图，房间功能为次卧。`));
  assert.ok(rough.includes('家具摆放：'));
  assert.ok(!rough.includes('尺寸标记已启用'));

  const model = composeGrokTopViewPrompt({ type: 'model', modelRenderScope: modelRenderScopeById('soft-furnishing') });
  assert.ok(model.includes('渲染范围：软装完善；'));
  assert.ok(!model.includes('尺寸标记已启用'));
});

test('the bare-room annotation prompt lists the legend', () => {
  assert.equal(buildRoughAnnotationPrompt({ legend: [] }), '');
  assert.equal(buildRoughAnnotationPrompt(null), '');
  const prompt = buildRoughAnnotationPrompt({ legend: [{ id: 'yellow', color: '#FACC15', colorName: '黄色', label: '沙发' }, { id: 'red', color: '#EF4444', colorName: '红色', label: '茶几' }] });
  const lines = prompt.split('\n');
  assert.equal(lines[0], '[用户空间布置标注 - 优先级仅低于原照片相机与建筑结构锁定]');
  assert.ok(lines.includes('1. 黄色 #FACC15 = 沙发'));
  assert.ok(lines.includes('2. 红色 #EF4444 = 茶几'));
  assert.ok(lines.includes('在不改变原照片视角、墙体、梁柱、门窗、空间比例和通道的前提下，严格执行以下用户手动填写的对应关系：'));
});

test('the top-view ratio picks by plain difference, unlike the picker', () => {
  const cases = [
    // width, height, top-view tools, picker (log scale)
    [3000, 2000, '3:2', '3:2'],
    [2045, 1000, '16:9', '21:9'],
    [493, 1000, '9:21', '9:16'],
    [1000, 1000, '1:1', '1:1'],
  ];
  for (const [w, h, plain, log] of cases) {
    assert.equal(closestSupportedAspectRatio(w, h), plain, `${w}x${h}`);
    assert.equal(closestImageModelAspectRatio('gpt-image-2', w, h), log, `${w}x${h}`);
  }
  assert.equal(closestSupportedAspectRatio(0, 5), '1:1');
  assert.equal(closestSupportedAspectRatio(5, undefined, '16:9'), '16:9');
});
