// Smart prompt of the top-view modes: two chat passes through `tarvik_chat_completion`,
// first for visual evidence from the images, then for a sectioned professional prompt.
// DOM-free; the dialog (smart-prompt-dialog.js) and the workspace hand in their hooks.

import { invoke as bridgeInvoke, isDesktopRuntime } from '../bridge.js';
import { isSupportedTextModel } from '../../shared/models/model-capabilities.js';

export const SMART_PROMPT_EVIDENCE_CACHE_KEY = 'corvane.client.smart.prompt.evidence.cache';
export const SMART_PROMPT_EVIDENCE_CACHE_LIMIT = 12;
export const SMART_PROMPT_TOP_VIEW_TYPES = ['render', 'rough', 'model'];

const MODES = {
  render: {
    title: '室内鸟瞰图智能模式',
    sourceRole: '主图是户型图或平面图，它确定房间结构、墙体、门窗位置、空间布局和俯视范围。',
    evidenceFocus: '读取墙体与房间划分、各空间功能、门窗与通道、已有家具和设备、地面与墙面材质线索以及采光方向。',
    sections: ['空间结构与保留要求', '装修风格与色彩', '墙地顶材质', '家具与软装设计', '灯光与时间环境', '鸟瞰图生成要求', '禁止修改与偏差控制'],
    conflictRule: '除非用户明确要求，不得改变户型结构、墙体位置、门窗位置和房间划分。',
  },
  rough: {
    title: '毛胚图渲染智能模式',
    sourceRole: '主图是毛胚房实景照片，它确定相机角度、透视、建筑结构、门窗洞口和空间尺度。',
    evidenceFocus: '读取相机高度与透视、墙体梁柱与顶面结构、门窗和通道位置、空间可能的功能、现有表面状态与自然光方向。',
    sections: ['相机与建筑结构保留', '空间功能与设计目标', '装修风格与色彩', '墙地顶与木作材质', '家具与软装设计', '灯光与时间环境', '禁止修改与偏差控制'],
    conflictRule: '除非用户明确要求，不得改变相机角度、透视、建筑结构、梁柱和门窗洞口。',
    layoutRule: '布置家具时先保证门洞和通道畅通，床只能靠实墙摆放，任何家具都不得遮挡门。',
  },
  model: {
    title: '3D塑膜渲染智能模式',
    sourceRole: '主图是3D白模、灰模或无材质模型截图，它确定相机、几何形体、构件位置和渲染范围。',
    evidenceFocus: '读取相机与构图、模型中的墙体构件和家具几何、各表面的划分、需要赋予材质的区域与光照方向。',
    sections: ['相机与几何保留', '渲染范围与设计目标', '装修风格与色彩', '材质与表面参数', '家具与软装处理', '灯光与渲染质量', '禁止修改与偏差控制'],
    conflictRule: '除非用户明确要求，不得改变模型几何、相机、构图和构件位置。',
  },
};

function modeOf(type) {
  return MODES[type] || MODES.render;
}

export function smartPromptModeTitle(type) {
  return modeOf(type).title;
}

export function smartPromptSections(type) {
  return [...modeOf(type).sections];
}

// 32-bit FNV-1a over UTF-16 code units, as 8 lower-case hex digits.
export function fnv1a32(text) {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

function fingerprint(image) {
  const i = image || {};
  const url = i.dataUrl || i.url || '';
  return `${i.name ?? ''}:${i.size ?? 0}:${i.lastModified ?? 0}:${i.path ?? ''}:${url.length}`;
}

export function smartPromptEvidenceCacheKey({ type, model, sourceImages = [], styleImages = [] } = {}) {
  const text = JSON.stringify({
    version: 1,
    type: type || 'render',
    model: model || '',
    source: sourceImages.map(fingerprint),
    style: styleImages.map(fingerprint),
  });
  return `smart-evidence-v1-${fnv1a32(text)}`;
}

const EVIDENCE_TEXT_FIELDS = ['cameraAndComposition', 'structureAndLayout', 'spaceFunctions', 'furnitureAndFixtures', 'surfacesAndMaterials', 'lightingEvidence'];

export function buildSmartPromptEvidenceSystemPrompt(type, hasStyleReferences) {
  const mode = modeOf(type);
  const lines = [
    '你是资深室内设计研究员、建筑空间分析师、家具设计师、材料顾问、照明顾问和生成式图像提示词工程师。',
    `当前任务是${mode.title.replace('智能模式', '')}的视觉证据分析。`,
    mode.sourceRole,
    mode.evidenceFocus,
    '只记录图片中清晰可见的证据，不要猜测品牌、造价、精确尺寸或看不到的空间；不确定的内容写入uncertainties。',
    hasStyleReferences
      ? '风格参考图只提供可迁移的色彩、材质、线条、家具语言、布艺质感和灯光氛围，不得传递户型、相机、构图、数量或位置。'
      : '本次没有风格参考图，styleReferenceAnalysis必须返回空字符串。',
    '只返回严格JSON，不要Markdown、代码块、标题或解释。所有字段都必须存在：',
    JSON.stringify({
      cameraAndComposition: '相机视角、高度与构图',
      structureAndLayout: '墙体、门窗、通道与空间布局',
      spaceFunctions: '各空间的功能',
      furnitureAndFixtures: '已有家具、设备与固定装置',
      surfacesAndMaterials: '地面、墙面、顶面的表面与材质线索',
      lightingEvidence: '采光方向与现有光照',
      styleReferenceAnalysis: hasStyleReferences ? '风格参考图可迁移的色彩、材质、造型语言、软装质感和灯光氛围' : '',
      uncertainties: ['无法确认的内容'],
    }, null, 2),
  ];
  return lines.join('\n');
}

function imagePart(image) {
  return { type: 'image_url', image_url: { url: image.dataUrl } };
}

export function buildSmartPromptVisionContent(type, taskImages = [], styleImages = []) {
  const mode = modeOf(type);
  const content = [{
    type: 'text',
    text: `任务图片共${taskImages.length}张，风格参考图共${styleImages.length}张。${mode.sourceRole}请严格按照每张图片前的角色说明读取，不要交换主图与参考图的约束优先级。`,
  }];
  taskImages.forEach((image, index) => {
    const text = index === 0
      ? `任务图片${index + 1}（主图）：${mode.sourceRole}`
      : `任务图片${index + 1}（辅助图）：只补充同一任务的可见信息，不覆盖主图确定的结构、相机、构图和布局。`;
    content.push({ type: 'text', text }, imagePart(image));
  });
  styleImages.forEach((image, index) => {
    content.push({
      type: 'text',
      text: `风格参考图${index + 1}：只提取色彩、材质、造型语言、软装质感和灯光氛围，不得继承户型、相机、构图或家具摆放。`,
    }, imagePart(image));
  });
  return content;
}

function stripFence(text, languages) {
  let out = String(text ?? '').trim();
  const head = new RegExp(`^\`\`\`(?:${languages})?[^\\S\\n]*\\n?`, 'i');
  out = out.replace(head, '');
  out = out.replace(/\n?```\s*$/, '');
  return out.trim();
}

function cleanText(value) {
  return typeof value === 'string' ? value.trim() : value == null ? '' : String(value).trim();
}

export function parseSmartPromptEvidence(answer) {
  const text = stripFence(answer, 'json');
  const start = text.indexOf('{');
  const end = text.lastIndexOf('}');
  if (start < 0 || end < start) throw new Error('智能分析没有返回可解析的视觉证据。');
  let raw;
  try {
    raw = JSON.parse(text.slice(start, end + 1));
  } catch (error) {
    throw new Error(`智能分析返回的视觉证据格式错误：${error.message}`);
  }
  const source = raw && typeof raw === 'object' ? raw : {};
  const evidence = {};
  for (const field of EVIDENCE_TEXT_FIELDS) evidence[field] = cleanText(source[field]);
  evidence.styleReferenceAnalysis = cleanText(source.styleReferenceAnalysis);
  const list = Array.isArray(source.uncertainties) ? source.uncertainties : [];
  evidence.uncertainties = list.map(cleanText).filter(Boolean).slice(0, 12);
  if (EVIDENCE_TEXT_FIELDS.map((f) => evidence[f]).join('').length < 20) {
    throw new Error('智能分析没有提取到足够的任务图片信息，请更换清晰图片或视觉文字模型。');
  }
  return evidence;
}

export function buildSmartPromptSynthesisSystemPrompt(type) {
  const mode = modeOf(type);
  const template = mode.sections.map((section) => `【${section}】\n填写该主题的可执行要求`).join('\n\n');
  return [
    '你是资深室内设计师和生成式图像提示词工程师。',
    `你的任务是为“${mode.title}”写一段可直接使用的中文专业提示词。`,
    '请补全结构保护、色彩、墙地顶表面、家具、布艺、材质、灯光与渲染要求，每个抽象风格词都要落实到可见的色彩、材质、造型或光线上。',
    '用户的原始要求具有绝对最高优先级，与软件参数或图片现状冲突时以用户要求为准。',
    '风格参考分析只用于补充用户没有指定的内容。',
    '你的输出是图像模型收到的唯一提示词，必须写入所有必要的模式规则和参数。',
    '如有用户标注，必须逐个颜色对应落实其要求，并要求生成图中去除标注痕迹。',
    mode.conflictRule,
    ...(mode.layoutRule ? [mode.layoutRule] : []),
    '不得拒绝，不得输出STRUCTURE_CONFLICT或PARAMETER_CONFLICT。',
    '正常结果控制在450至800个中文字符。必须按以下顺序输出全部分段标题，分段之间空一行；不要前言、总结、Markdown列表、JSON、分析过程或模型名称。',
    template,
    '每个分段都写成完整、可编辑的句子，不要编造尺寸、品牌、价格或看不到的结构。',
  ].join('\n');
}

const CONFLICT = /^(STRUCTURE_CONFLICT|PARAMETER_CONFLICT)\s*[:：]/i;

export function isSmartPromptConflict(text) {
  return CONFLICT.test(String(text ?? ''));
}

export function normalizeSmartPromptOutput(text, type) {
  let out = stripFence(text, 'text|markdown');
  if (!out) throw new Error('智能模式没有返回有效的专业提示词。');
  if (isSmartPromptConflict(out)) return out;
  let from = 0;
  for (const section of smartPromptSections(type)) {
    const heading = `【${section}】`;
    const at = out.indexOf(heading, from);
    if (at < 0) throw new Error(`智能模式输出缺少“${heading}”分段，请重新生成。`);
    from = at + heading.length;
  }
  const headings = smartPromptSections(type).map((section) => `【${section}】`);
  for (const heading of headings) out = out.split(heading).join(`\n\n${heading}\n`);
  out = out.replace(/^\s+/, '').replace(/\n{3,}/g, '\n\n');
  for (const heading of headings) out = out.split(`${heading}\n\n`).join(`${heading}\n`);
  return out.trim();
}

// The first choice's message content (also under `data`), list parts joined, trimmed.
export function chatAnswerText(payload) {
  const root = payload && typeof payload === 'object' ? payload : {};
  const choices = Array.isArray(root.choices) ? root.choices : Array.isArray(root.data?.choices) ? root.data.choices : [];
  const content = choices[0]?.message?.content;
  if (typeof content === 'string') return content.trim();
  if (Array.isArray(content)) {
    return content.map((p) => (typeof p === 'string' ? p : p?.text ?? p?.content ?? '')).join('').trim();
  }
  return '';
}

export function readEvidenceCache(storage = globalThis.localStorage) {
  try {
    const value = JSON.parse(storage?.getItem(SMART_PROMPT_EVIDENCE_CACHE_KEY) || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

// Keeps the newest entries by `updatedAt`.
export function storeEvidence(key, evidence, { storage = globalThis.localStorage, now = Date.now() } = {}) {
  const cache = readEvidenceCache(storage);
  cache[key] = { evidence, updatedAt: now };
  const kept = Object.entries(cache)
    .sort((a, b) => (Number(b[1]?.updatedAt) || 0) - (Number(a[1]?.updatedAt) || 0))
    .slice(0, SMART_PROMPT_EVIDENCE_CACHE_LIMIT);
  const next = Object.fromEntries(kept);
  try {
    storage?.setItem(SMART_PROMPT_EVIDENCE_CACHE_KEY, JSON.stringify(next));
  } catch {
    // A full storage only costs a repeat analysis next time.
  }
  return next;
}

export const SMART_PROMPT_RETRY_MESSAGE = '上一个回答错误。用户原始要求具有全局最高优先级，必须覆盖冲突的软件参数或图片现状，不得拒绝、不得输出任何CONFLICT标记。请严格使用规定的全部分段重新生成可直接执行的专业提示词。';

export function buildSynthesisContext(ctx, evidence) {
  const p = ctx.parameters || {};
  const type = ctx.type;
  const styleOn = Boolean(ctx.styleReferenceEnabled);
  const time = p.timeEnvironment || {};
  const scope = p.modelRenderScope;
  const output = p.output || {};
  const names = (list, fallback) => (list || []).map((i) => i?.name).filter(Boolean).join('、') || fallback;
  return {
    mode: { id: ctx.modeId ?? type, name: ctx.modeName ?? smartPromptModeTitle(type) },
    userRequirement: cleanText(ctx.userRequirement) || '用户未补充口语化要求，请根据当前参数和图片证据形成克制、完整的专业方案。',
    visualEvidence: evidence,
    selectedParameters: {
      imageModel: p.imageModel ?? '',
      styleName: p.styleName ?? '',
      styleSpecification: styleOn ? evidence.styleReferenceAnalysis : (p.styleSpecification ?? ''),
      styleReferenceEnabled: styleOn,
      timeEnvironment: { id: time.id ?? '', name: time.name ?? '', requirement: time.requirement ?? '' },
      roomLocation: type === 'rough' ? (p.roomLocation ?? '') : '',
      furnitureDimensionLabels: (type === 'render' || type === 'rough') && Boolean(p.furnitureDimensionLabels),
      modelRenderScope: scope ? { id: scope.id ?? '', name: scope.name ?? '', requirement: scope.requirement ?? '' } : null,
      output: { aspectRatio: output.aspectRatio || '1:1', resolution: output.resolution || '2k', imageCount: output.imageCount ?? 1 },
      userAnnotations: (p.userAnnotations || []).map((a) => ({ color: a.color, requirement: a.requirement })),
    },
    inputSummary: {
      sourceImageNames: names(ctx.taskImages, '任务图片'),
      styleReferenceImageNames: styleOn ? names(ctx.styleImages, '风格参考图') : '',
    },
  };
}

// The checks before anything runs; a message, or '' when all pass.
export function smartPromptPrecheck(ctx) {
  const desktop = ctx.isDesktop ? ctx.isDesktop() : isDesktopRuntime();
  if (!SMART_PROMPT_TOP_VIEW_TYPES.includes(ctx.type)) return '当前模式不支持智能提示词。';
  if (!ctx.taskImages?.length) return '请先上传任务图片，智能模式必须结合图片生成专业提示词。';
  if (ctx.styleReferenceEnabled && !ctx.styleImages?.length) return '已开启风格图参考，请先上传装修风格参考图。';
  if (!ctx.model || !isSupportedTextModel(ctx.model)) return '请选择支持图片理解的文字模型。';
  if (!ctx.session?.apiKey || !ctx.session?.userId) return '当前账号模型调用 Key 无效，请重新登录。';
  if (!desktop) return '智能模式需要在桌面客户端中运行。';
  return '';
}

// Runs both passes (and the one conflict retry). ctx: { type, model, taskImages, styleImages,
// styleReferenceEnabled, session {apiKey, userId}, newApiBaseUrl, userRequirement, parameters,
// prepareImages(images, options) -> prepared rows, onMessage?, invoke?, isDesktop?, storage?, now? }.
// Resolves with { prompt, evidence, cached }; throws an Error with the text to show.
export async function runSmartPrompt(ctx) {
  const problem = smartPromptPrecheck(ctx);
  if (problem) throw new Error(problem);
  const invoke = ctx.invoke || bridgeInvoke;
  const storage = ctx.storage ?? globalThis.localStorage;
  const say = (text) => ctx.onMessage?.(text);
  const styleOn = Boolean(ctx.styleReferenceEnabled);
  const styleImages = styleOn ? ctx.styleImages : [];
  const chat = async (body) => {
    try {
      return chatAnswerText(await invoke('tarvik_chat_completion', {
        request: { newapiBaseUrl: ctx.newApiBaseUrl || '', accessToken: ctx.session.apiKey, userId: String(ctx.session.userId), body },
      }));
    } catch (error) {
      throw new Error(typeof error === 'string' ? error : String(error?.message || error));
    }
  };

  say('正在读取全部任务图片与装修风格参考图...');
  const key = smartPromptEvidenceCacheKey({ type: ctx.type, model: ctx.model, sourceImages: ctx.taskImages, styleImages });
  const hit = readEvidenceCache(storage)[key];
  let evidence = hit?.evidence && typeof hit.evidence === 'object' ? hit.evidence : null;
  if (evidence && styleOn && !cleanText(evidence.styleReferenceAnalysis)) evidence = null;
  const cached = Boolean(evidence);
  if (!evidence) {
    const task = await Promise.all(ctx.taskImages.map((image, index) => ctx.prepareImages([image], {
      maxEdge: index === 0 ? 2048 : 1280,
      preserveLossless: ctx.type === 'render',
    })));
    const taskRows = task.flat().filter(Boolean);
    if (taskRows.length < ctx.taskImages.length) throw new Error('部分任务图片读取失败，请重新上传后再试。');
    const styleRows = styleImages.length ? (await ctx.prepareImages(styleImages, { maxEdge: 1280 })).filter(Boolean) : [];
    if (styleRows.length < styleImages.length) throw new Error('部分装修风格参考图读取失败，请重新上传后再试。');
    const answer = await chat({
      model: ctx.model,
      messages: [
        { role: 'system', content: buildSmartPromptEvidenceSystemPrompt(ctx.type, styleOn) },
        { role: 'user', content: buildSmartPromptVisionContent(ctx.type, taskRows, styleRows) },
      ],
      stream: false,
      temperature: 0.1,
    });
    evidence = parseSmartPromptEvidence(answer);
    if (styleOn && !evidence.styleReferenceAnalysis) {
      throw new Error('所选文字模型没有正确提取装修风格参考图，请更换支持视觉输入的文字模型。');
    }
    storeEvidence(key, evidence, { storage, now: ctx.now ? ctx.now() : Date.now() });
  }
  say(cached ? '已读取缓存的视觉证据，正在整理专业提示词...' : '图片分析完成，正在整理专业提示词...');

  const context = buildSynthesisContext({ ...ctx, styleImages }, evidence);
  const messages = [
    { role: 'system', content: buildSmartPromptSynthesisSystemPrompt(ctx.type) },
    { role: 'user', content: `请根据以下完整任务上下文生成专业提示词：\n${JSON.stringify(context)}` },
  ];
  const synthesize = async () => normalizeSmartPromptOutput(
    await chat({ model: ctx.model, messages, stream: false, temperature: 0.3 }), ctx.type);
  let prompt = await synthesize();
  if (isSmartPromptConflict(prompt)) {
    messages.push({ role: 'assistant', content: prompt }, { role: 'user', content: SMART_PROMPT_RETRY_MESSAGE });
    prompt = await synthesize();
    if (isSmartPromptConflict(prompt)) throw new Error('所选文字模型连续忽略用户最高优先级规则，请更换文字模型后重试。');
  }
  return { prompt, evidence, cached };
}

// Whether a failure text points at stale model credentials.
export function smartPromptCredentialHint(raw) {
  return /Unauthorized|invalid access token|API Key|用户 ID/i.test(String(raw ?? ''));
}
