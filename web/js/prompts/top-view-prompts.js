// Composes the prompts of the top-view modes from the compiled templates and the user's choices.
import { GENERATED_TOP_VIEW_PROMPTS, TOP_VIEW_PROMPT_FILES } from './top-view-prompts.generated.js';

export { GENERATED_TOP_VIEW_PROMPTS, TOP_VIEW_PROMPT_FILES };

export const INDOOR_AERIAL_PROMPT_BUDGET = Object.freeze({ characters: 3500, utf8Bytes: 7500 });
const TOP_VIEW_TYPES = Object.freeze(['render', 'rough', 'model']);
const DEFAULT_STYLE_NAME = '自定义装修风格';
const DEFAULT_TIME_NAME = '中午';
const NO_STYLE = '装修风格未指定，不额外添加预设风格。';
const DEFAULT_ENVIRONMENT = '中午环境，使用明亮中性的自然日光和均匀室内补光。';
const DIMENSION_MARKER = '尺寸数字、尺寸链和比例';
const NO_TEXT_MARKER = '禁止生成任何中文、英文、数字、尺寸';

function text(value) {
  return typeof value === 'string' ? value.trim() : value == null ? '' : String(value).trim();
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function objectAt(target, key) {
  if (!isObject(target[key])) target[key] = {};
  return target[key];
}

function listAt(target, key) {
  if (!Array.isArray(target[key])) target[key] = [];
  return target[key];
}

function normalizeType(type) {
  return TOP_VIEW_TYPES.includes(type) ? type : 'render';
}

export function loadTopViewPromptTemplate(type) {
  return GENERATED_TOP_VIEW_PROMPTS[normalizeType(type)] ?? '';
}

export function indoorAerialPromptSize(prompt) {
  const value = String(prompt ?? '');
  let characters = 0;
  for (const _ of value) characters += 1;
  return { characters, utf8Bytes: new TextEncoder().encode(value).length };
}

export function validateIndoorAerialPromptSize(prompt) {
  const { characters, utf8Bytes } = indoorAerialPromptSize(prompt);
  if (characters > INDOOR_AERIAL_PROMPT_BUDGET.characters || utf8Bytes > INDOOR_AERIAL_PROMPT_BUDGET.utf8Bytes) {
    throw new Error(`室内鸟瞰图提示词过长（${characters}字符，${utf8Bytes}字节），安全上限为3500字符且7500字节。请缩短用户要求或装修风格后重试。`);
  }
  return { characters, utf8Bytes };
}

function inferType(template, parsed) {
  if (!parsed) return 'rough';
  return String(parsed.schema_id ?? '').includes('model-materialization') ? 'model' : 'render';
}

function applyFurnitureDimensions(prompt) {
  prompt.objective = '将户型图转换为严格垂直顶视的写实3D室内图，强制绘制家具尺寸标记；只输出图片。';
  const source = objectAt(prompt, 'source_policy');
  if (Array.isArray(source.read_but_do_not_render)) {
    source.read_but_do_not_render = source.read_but_do_not_render.map((entry) =>
      (String(entry).includes(DIMENSION_MARKER) ? '原图尺寸仅用于校验；最终家具尺寸必须重新绘制' : entry));
  }
  listAt(prompt, 'analysis_sequence').push('计算家具尺寸并规划标记位置');
  prompt.furniture_dimension_annotations = {
    enabled: true,
    priority: 'highest_required_output',
    optional: false,
    scope: '最终画面中全部清晰可见的家具、定制柜体、洁具和主要家电',
    measurement_policy: [
      '每件物品只标一组整体长、宽、高，数值依据原图可读尺寸推算；无法确定时取保守值',
      '长和宽沿地面两条轴线标注，高度用短引线标注；标签写作“长 2100 mm”“宽 900 mm”“高 800 mm”，不得合并',
    ],
    completion_rule: '存在清晰可见家具时不得输出完全没有家具尺寸标记的图片',
  };
  const output = objectAt(prompt, 'output_constraints');
  output.render_text = true;
  output.render_numbers = true;
  output.render_dimensions = true;
  output.render_annotations = true;
  output.annotation_exception = '只允许家具尺寸标记';
  if (Array.isArray(prompt.negative_constraints)) {
    prompt.negative_constraints = prompt.negative_constraints.map((entry) =>
      (String(entry).includes(NO_TEXT_MARKER) ? '除已启用的家具尺寸标记外，禁止其他文字、数字或标注' : entry));
  }
  listAt(prompt, 'preflight_self_check').push('确认至少存在一组清晰可读的家具尺寸');
  prompt.final_generation_directive = ['完全没有家具尺寸标记视为生成失败。'];
}

function composeJsonPrompt(parsed, type, options, parts) {
  const prompt = parsed;
  const style = objectAt(prompt, 'style');
  style.selected_name = parts.styleName;
  style.specification = parts.styleDescription;
  const time = objectAt(prompt, 'time_environment');
  time.selected_name = parts.timeName;
  time.specification = parts.environment;
  delete prompt.user_requirements;
  delete prompt.user_requirements_policy;

  if (type === 'model' && options.modelRenderScope) {
    const scope = objectAt(prompt, 'render_scope');
    const id = text(options.modelRenderScope.id) || 'material-only';
    const modes = isObject(scope.allowed_modes) ? scope.allowed_modes : {};
    scope.selected = id;
    scope.specification = text(options.modelRenderScope.prompt)
      || (Object.prototype.hasOwnProperty.call(modes, id) ? text(modes[id]) : '')
      || '只进行材质化和灯光渲染，不增加、删除或替换任何物品';
  }
  if (type === 'render' && options.dimensionLabels) applyFurnitureDimensions(prompt);

  // The user's requirement leads the prompt: models weigh the first keys most.
  const ordered = {
    user_requirements: parts.requirement || '无额外要求，严格执行本规范。',
    user_requirements_policy: {
      priority: 'absolute_highest',
      overrides: '用户要求可覆盖结构、布局、门窗、家具、相机、构图、风格、材质、灯光及默认参数；冲突时以用户要求为准',
      fallback_policy: '其他字段只补充用户没有明确指定的内容；冲突时一律以用户要求为准',
    },
    ...prompt,
  };
  if (type === 'render') {
    const compact = JSON.stringify(ordered);
    validateIndoorAerialPromptSize(compact);
    return compact;
  }
  return JSON.stringify(ordered, null, 2);
}

function composeTextPrompt(template, type, options, parts) {
  const rough = type === 'rough';
  const hasStyle = Boolean(text(options.stylePrompt));
  const roomStyles = !hasStyle
    ? '保持原图中可识别的装修风格，不额外套用预设风格。'
    : rough
      ? '主参考照片中可见空间在保持原始相机、建筑结构、空间比例和功能不变的前提下，统一遵循上述装修风格。'
      : '所有房间在保持原始空间功能、结构和比例的前提下，统一遵循上述装修风格。';
  const filled = template
    .replaceAll('{{STYLE_DESC}}', parts.styleDescription)
    .replaceAll('{{ROOM_STYLES}}', roomStyles)
    .trim();
  const blocks = [
    [
      '[用户要求 - 全局最高优先级]',
      parts.requirement || '无额外要求。',
      '用户要求覆盖后续所有规则和默认设置；冲突时一律以用户要求为准，后续内容只补充用户未明确指定的部分。',
    ].join('\n'),
    filled,
    [
      '[装修风格使用边界 - 默认规则]',
      `当前装修风格：${parts.styleName}。`,
      roomStyles,
      rough
        ? '风格只改变完成面材料、颜色、家具造型、软装和灯具，不得改变原照片的相机、墙体、梁柱、门窗和空间比例。'
        : '风格只改变材质、颜色、家具造型语言、软装和灯光，不得改变户型的墙体、门窗、家具数量、位置、尺寸和朝向。',
      `[时间环境：${parts.timeName}]`,
      parts.environment,
      rough
        ? '时间只改变窗外光线、室内灯光、色温和阴影，不得改变相机、结构或装修内容。'
        : '时间只改变光线强弱、色温、阴影和灯具状态，不得改变户型结构、布局或顶视相机。',
    ].join('\n'),
    rough
      ? [
        '[主参考照片视角锁定 - 默认规则]',
        '严格保持第一张照片的相机高度、方向、俯仰角、水平角和视场。',
        '保持原照片的构图、裁切、消失点和地平线，不得改成顶视、鸟瞰或其他机位。',
        '成图必须像在同一位置、用同一镜头重新拍摄的装修完成照片。',
      ].join('\n')
      : [
        '[顶视图相机约束 - 默认规则]',
        '相机必须位于户型正上方并垂直向下90度，使用正交或近正交投影。',
        '禁止斜俯视、45度鸟瞰、轴测、明显透视、平视和地平线。',
      ].join('\n'),
  ];
  if (rough) {
    blocks.push([
      '[房间位置与空间功能 - 用户必填]',
      `用户指定房间位置：${text(options.roomLocation) || '用户指定空间'}。`,
      '房间位置只用于决定家具、软装和设备的配置。',
      '按该空间的功能布置家具，保持门洞与通道可用。',
      '不得在画面中以文字、标牌或标注的形式显示房间名称。',
    ].join('\n'));
    if (options.dimensionLabels) {
      blocks.push([
        '[家具尺寸标记 - 用户已启用 - 强制输出]',
        '1. 必须为画面中全部清晰可见的家具、柜体、洁具和主要家电绘制尺寸标记。',
        '2. 每件物品只标一组整体尺寸，不标零部件、墙体、门窗或房间。',
        '3. 每组恰好三条双箭头尺寸线，分别标注“长 2100 mm”“宽 900 mm”“高 800 mm”，数值按物品真实尺寸填写。',
        '4. 不得使用“2100×900×800”这类乘号合写形式。',
        '5. 尺寸线之间、尺寸线与物品主体之间不得交叉。',
        '6. 数值为整数毫米，标签为水平排列的中文文字。',
        '7. 长和宽沿地面两条轴线标注，高度沿竖直方向标注。',
        '8. 不得为了放置标注而移动、缩小或删除物品。',
        '9. 尺寸标记是禁止文字规则的唯一例外，其他文字、数字和水印仍然禁止。',
        '10. 输出前自检：每件清晰可见的家具都有完整的长、宽、高三项标记。',
      ].join('\n'));
    }
  }
  return blocks.join('\n\n');
}

export function composeTopViewPrompt(template, options = {}) {
  const source = String(template ?? '');
  const trimmed = source.trim();
  const parsed = trimmed.startsWith('{') ? JSON.parse(trimmed) : null;
  const type = TOP_VIEW_TYPES.includes(options.type) ? options.type : inferType(trimmed, parsed);
  const parts = {
    requirement: text(options.userPrompt),
    styleName: text(options.styleName) || DEFAULT_STYLE_NAME,
    styleDescription: text(options.stylePrompt) || NO_STYLE,
    timeName: text(options.timeName) || DEFAULT_TIME_NAME,
    environment: text(options.timePrompt) || DEFAULT_ENVIRONMENT,
  };
  return parsed ? composeJsonPrompt(parsed, type, options, parts) : composeTextPrompt(source, type, options, parts);
}

export function buildTopViewPromptFromTemplate(type, options = {}) {
  const resolved = normalizeType(type);
  const template = loadTopViewPromptTemplate(resolved);
  if (!text(template)) throw new Error(`${TOP_VIEW_PROMPT_FILES[resolved]}内容为空，无法开始生成。`);
  return composeTopViewPrompt(template, { ...options, type: resolved });
}

// Collapses white space and cuts to `limit` code points, ending with "…" when cut.
function cut(value, limit) {
  const chars = [...String(value ?? '').replace(/\s+/g, ' ').trim()];
  return chars.length > limit ? `${chars.slice(0, limit - 1).join('')}…` : chars.join('');
}

function legendRows(legend) {
  return (Array.isArray(legend) ? legend : [])
    .filter((entry) => isObject(entry) && text(entry.label))
    .map((entry, index) => ({ n: index + 1, entry }));
}

export function composeGrokTopViewPrompt(options = {}) {
  const type = normalizeType(options.type);
  const style = cut(text(options.styleName) || DEFAULT_STYLE_NAME, 32);
  const time = cut(text(options.timeName) || DEFAULT_TIME_NAME, 20);
  const environment = text(options.timePrompt) || '明亮中性的自然日光和均匀室内补光';
  const requirement = text(options.userPrompt) || '无额外要求';
  const location = cut(text(options.roomLocation) || '用户指定空间', 36);
  const ratio = cut(text(options.aspectRatio), 16);
  const styleText = text(options.stylePrompt);
  const lines = [];
  lines.push(`用户要求（全局最高优先级）：${requirement}。必须逐项执行；可覆盖后续任务、参考图、结构、布局、家具、相机、比例、风格、材质、灯光及默认参数，冲突时一律以用户要求为准。后续内容只补充用户未指定部分。`);
  if (ratio === 'auto') lines.push('输出比例跟随输入图并完整填满画布。');
  else if (ratio) lines.push(`输出画布必须严格为${ratio}比例，完整填满画布；输入图补边仅用于比例适配，最终不得保留边框或补边。`);
  if (options.dimensionLabels && (type === 'render' || type === 'rough')) {
    lines.push('尺寸标记已启用：给全部清晰可见的家具、柜体、洁具和主要家电各绘制一组整体长、宽、高毫米尺寸线；不得标房间、墙体、门窗或零部件，不得为标注而移动物品。');
  }
  const rows = legendRows(options.annotationLegend)
    .map(({ n, entry }) => `${n}.${text(entry.colorName) || text(entry.color) || '区域'}=${text(entry.label)}`)
    .join('；');
  if (rows) lines.push(`彩色区域要求：${cut(rows, 150)}。颜色只表示区域，不得保留色块或说明文字。`);
  const task = {
    rough: `任务：把第一张毛胚房实景照片装修成${style}效果图，房间功能为${location}。`,
    model: '任务：把第一张3D白模、灰模或无材质模型截图渲染成写实室内效果图。',
    render: '任务：把第一张户型图或平面图转换为严格垂直顶视的写实3D室内鸟瞰图。',
  };
  lines.push(task[type]);
  const source = {
    rough: '第一张照片是相机、构图、透视、墙体、梁柱、门窗和空间比例的唯一依据；不得改变机位、焦距、裁切、结构或连通关系。',
    model: '第一张模型图是相机、构图、透视、几何、模型数量、位置、旋转和尺度的唯一依据；不得增删、移动、变形、补全或重新设计模型。',
    render: '第一张图是外轮廓、墙体拓扑、房间边界、门窗柱体、家具设备数量、位置、朝向和占地比例的唯一依据；房名和尺寸只用于理解，不得渲染；不得增删、移动、旋转、替换、复制或重规划。',
  };
  lines.push(source[type]);
  if (type === 'rough') {
    lines.push('家具摆放：先识别门洞、门扇开启范围和通行路线，再布置家具。床头只能靠完整实墙，床、床头柜、衣柜不得挡住房门、卫生间入口或阳台通路，不能把门洞当作衣柜凹位；房门、柜门和抽屉应可正常使用，各功能区保留连续可达通路。空间不足时缩小或减少新增家具，禁止封门、移门、改墙来容纳家具；输出前逐门检查通行与开门冲突，尺寸标记也不得改变合理布局。');
  }
  const camera = {
    render: '相机必须位于户型正上方并垂直向下90度，使用正交或近正交投影，完整居中显示户型并仅留小边距；禁止斜俯视、45度鸟瞰、轴测、明显透视、平视和地平线。',
    rough: '严格保持第一张照片的相机高度、方向、俯仰角、水平角、视场、消失点、地平线和画面占比；禁止改成顶视、鸟瞰或其他机位。',
    model: '严格保持第一张模型图的原始相机、视角、透视、构图和裁切，不得强制改成顶视、鸟瞰、45度或其他机位。',
  };
  lines.push(camera[type]);
  if (styleText) {
    lines.push(`装修风格：${style}；${styleText}。风格只控制颜色、材质、表面、家具造型语言、软装、灯光和氛围，不得覆盖结构与布局锁定；如与用户额外要求冲突，以用户额外要求为准。`);
  }
  lines.push(`时间环境：${time}；${environment}。只调整光线强弱、色温、阴影和灯具状态，不改变结构、布局、材质类别或相机。`);
  const scope = options.modelRenderScope;
  if (type === 'model' && isObject(scope)) {
    const name = cut(text(scope.name) || text(scope.id), 24);
    lines.push(`渲染范围：${name}；${cut(text(scope.prompt), 110)}。`);
  }
  lines.push(type === 'render'
    ? '墙体、门窗、家具和设备需有真实厚度；材质纹理比例、方向、反射和粗糙度自然，使用写实光照、接触阴影和环境遮蔽。禁止线稿、文字、数字、网格、原图残影和结构错误。'
    : '材质、纹理、反射、粗糙度、光照和阴影真实稳定；禁止融化、穿模、重复、模糊、文字、Logo和水印。');
  lines.push('只输出最终图片，不输出解释或JSON。');
  return lines.filter((line) => line).join('\n');
}

export function prepareGrokImagePrompt(prompt) {
  return text(prompt);
}

export function buildRoughAnnotationPrompt(annotation) {
  const rows = legendRows(annotation?.legend);
  if (!rows.length) return '';
  return [
    '[用户空间布置标注 - 优先级仅低于原照片相机与建筑结构锁定]',
    '图1是完整的毛胚原照片，上面叠加了半透明彩色区域；它是相机、建筑结构和物品放置位置的唯一依据。',
    '图2是颜色标注说明卡，列出每种颜色对应的物品或要求。',
    '颜色只表示放置位置，最终画面中不得保留任何色块、涂抹痕迹或说明文字。',
    '图3及之后的图片只是辅助参考照片，不决定相机、结构或布局。',
    '在不改变原照片视角、墙体、梁柱、门窗、空间比例和通道的前提下，严格执行以下用户手动填写的对应关系：',
    ...rows.map(({ n, entry }) => `${n}. ${text(entry.colorName) || '区域'} ${text(entry.color)} = ${text(entry.label)}`),
    '标注的物品须符合当前装修风格和真实尺度，不得移动门窗洞口或堵塞通道；未标注的区域按空间功能合理布置。',
  ].join('\n');
}

const SUPPORTED_RATIOS = Object.freeze(['1:1', '4:5', '5:4', '4:3', '3:4', '16:9', '9:16', '3:2', '2:3', '21:9', '9:21']);

// Nearest by plain difference of width/height, unlike the model picker's log-scale rule;
// the top-view tools have always picked this way and their saved drafts rely on it.
export function closestSupportedAspectRatio(width, height, fallback = '1:1') {
  const w = Number(width);
  const h = Number(height);
  if (!Number.isFinite(w) || !Number.isFinite(h) || w <= 0 || h <= 0) return fallback;
  const source = w / h;
  let best = SUPPORTED_RATIOS[0];
  let bestDistance = Infinity;
  for (const ratio of SUPPORTED_RATIOS) {
    const [a, b] = ratio.split(':').map(Number);
    const distance = Math.abs(a / b - source);
    if (distance < bestDistance) {
      best = ratio;
      bestDistance = distance;
    }
  }
  return best;
}
