// The image workspace of the main document: per-mode drafts, inputs, request assembly, the task
// queue and its cards in the history list. The shell reaches it through its hooks.
import { callHook, hasHook, provideHooks } from '../hooks.js';
import { els, state } from '../state.js';
import { invoke, isDesktopRuntime, listen } from '../bridge.js';
import { MAX_UPLOAD_IMAGES, STORAGE_KEYS } from '../client-params.js';
import { escapeHtml, sanitizePublicServiceMessage } from '../messages.js';
import { DEFAULT_MODE, RETOUCH_MODE, isTopViewMode, modeDefaults } from '../modes.js';
import { newApiBaseUrl } from '../service.js';
import { DEFAULT_MODEL_SETTINGS } from '../models/default-model-settings.js';
import { generationModelRoute, providerGenerationParams } from '../models/generation-route.js';
import { closestImageModelAspectRatio, replaceAspectRatioOptions, replaceResolutionOptions } from '../models/image-model-capabilities.js';
import { modelDisplayName } from '../models/model-display.js';
import { DEFAULT_INTERIOR_STYLE_VALUE, MODEL_RENDER_SCOPES, TOP_VIEW_TIME_PRESETS, modelRenderScopeById, topViewTimePresetById } from '../prompts/interior-style-presets.js';
import { topViewStyleOptions, resolveTopViewStyle, CUSTOM_STYLE_VALUE } from '../prompts/style-options.js';
import { buildRoughAnnotationPrompt, buildTopViewPromptFromTemplate, composeGrokTopViewPrompt } from '../prompts/top-view-prompts.js';
import { HISTORY_DRAG_MIME, readHistoryDragData } from '../history/history-cards.js';
import { createGenerationQueue } from '../generation/generation-queue.js';
import { renderGenerationTaskCards, visibleGenerationTasks } from '../generation/task-cards.js';
import { requestNewApiImageGeneration } from '../generation/generation-call.js';
import { persistGeneratedImages } from '../generation/persist-results.js';
import { browserImageOps } from '../generation/image-ops.js';
import { createDebugLog } from '../generation/debug-log.js';

export const GENERATION_WORKSPACE_MODES = Object.freeze(['自由生成', '室内鸟瞰图', '毛胚图渲染', '3D塑膜渲染', '视角图生成', '图片精修']);
const DEFAULT_RATIOS = Object.freeze({ 自由生成: '16:9', 室内鸟瞰图: '1:1', 毛胚图渲染: '1:1', '3D塑膜渲染': '1:1', 视角图生成: '16:9', 图片精修: '1:1' });
const TOP_VIEW_TYPES = Object.freeze({ 室内鸟瞰图: 'render', 毛胚图渲染: 'rough', '3D塑膜渲染': 'model' });
const TOP_VIEW_LABELS = Object.freeze({ render: '室内鸟瞰图', rough: '毛胚图渲染', model: '3D塑膜渲染' });
const UPLOAD_HINTS = Object.freeze({
  rough: '上传毛胚房实景照片，第一张照片决定最终视角、构图和空间结构',
  model: '上传3D白模、灰模或无材质模型截图，第一张图片决定最终视角和构图，可添加同一模型的辅助视角',
  render: '上传户型图或平面图，支持拖拽或点击选择，可附加风格参考图',
});

export function topViewTypeForMode(mode) {
  return TOP_VIEW_TYPES[mode] ?? '';
}

export function createGenerationModeDrafts(model) {
  return Object.fromEntries(GENERATION_WORKSPACE_MODES.map((mode) => [mode, {
    uploadedImages: [], prompt: '', promptOrigin: 'manual', model, aspectRatio: DEFAULT_RATIOS[mode], resolution: '2k', imageCount: 1,
    reasoningStrength: 'medium', topViewStyle: DEFAULT_INTERIOR_STYLE_VALUE, topViewStyleReference: false, topViewTime: 'noon',
    roughRoomLocation: '', roughDimensionLabels: false, modelRenderScope: 'material-only', topViewCustomStyle: '', topViewPromptModel: '',
    styleReferenceImages: [],
  }]));
}

const CONTROLS = `
  <div class="generation-controls">
    <label class="field"><span>模型</span><select id="generationModelSelect"></select></label>
    <label class="field"><span>比例</span><select id="aspectRatioSelect"></select></label>
    <label class="field"><span>分辨率</span><select id="resolutionSelect"></select></label>
    <label class="field"><span>数量</span><select id="imageCountSelect"><option value="1">1</option><option value="2">2</option><option value="4">4</option></select></label>
  </div>
  <div id="topViewControls" class="top-view-controls" hidden>
    <label class="field"><span>装修风格</span><select id="topViewStyleSelect"></select></label>
    <label class="field"><span>时间</span><select id="topViewTimeSelect"></select></label>
    <label class="check"><input id="topViewStyleReference" type="checkbox"> <span>参考图风格</span></label>
    <label id="roughRoomField" class="field" hidden><span>房间位置</span><input id="roughRoomLocation" type="text"></label>
    <label id="roughDimensionField" class="check" hidden><input id="roughDimensionLabels" type="checkbox"> <span>家具尺寸标记</span></label>
    <label id="modelRenderScopeField" class="field" hidden><span>渲染范围</span><select id="modelRenderScopeSelect"></select></label>
    <div id="styleReferenceMessage" class="message" role="status"></div>
  </div>
  <div id="designDropZone" class="drop-zone" tabindex="0" role="button">
    <input id="designFileInput" type="file" accept="image/*" multiple hidden>
    <p id="uploadHint" class="upload-hint"></p>
    <div id="uploadedImageList" class="uploaded-images"></div>
  </div>`;
const DEBUG_PANEL = `
  <details class="generation-debug"><summary>生成调试</summary>
    <button id="copyGenerationDebug" type="button" class="link-button">复制</button>
    <pre id="generationDebugLog"></pre>
  </details>`;

const $ = (id) => document.getElementById(id);
let drafts = null;
let queue = null;
let debugLog = null;

function ensureMarkup() {
  const panel = els.inputPanel;
  if (!panel || $('generationModelSelect')) return;
  panel.insertAdjacentHTML('afterbegin', CONTROLS);
  els.generationMessage?.insertAdjacentHTML('afterend', DEBUG_PANEL);
}

function imageModels() {
  const list = state.modelSettings?.imageModels;
  return Array.isArray(list) && list.length ? list : [...DEFAULT_MODEL_SETTINGS.image];
}

function ensureDrafts() {
  if (!drafts) {
    drafts = createGenerationModeDrafts(imageModels()[0]);
    state.generationModeDrafts = drafts;
  }
  return drafts;
}

export function setGenerationMessage(text, kind = '') {
  const line = els.generationMessage;
  if (!line) return;
  line.textContent = sanitizePublicServiceMessage(text);
  line.className = `message generation-message${kind ? ` ${kind}` : ''}`;
}

function debug(stage, data) {
  debugLog?.push(stage, data);
}

function setOptions(select, options, value) {
  if (!select) return;
  select.replaceChildren(...options.map(({ value: v, label }) => Object.assign(document.createElement('option'), { value: v, textContent: label })));
  if (value !== undefined && options.some((o) => o.value === value)) select.value = value;
}

function refreshModelOptions() {
  const select = $('generationModelSelect');
  if (!select) return;
  const previous = select.value;
  setOptions(select, imageModels().map((id) => ({ value: id, label: modelDisplayName(id) })), previous);
  refreshModelRoute();
}

function refreshModelRoute() {
  const select = $('generationModelSelect');
  if (!select) return generationModelRoute('');
  const ratio = $('aspectRatioSelect');
  const resolution = $('resolutionSelect');
  const keepRatio = ratio?.value || DEFAULT_RATIOS[state.activeMode] || '16:9';
  const keepResolution = resolution?.value || '2k';
  if (ratio) replaceAspectRatioOptions(ratio, select.value, keepRatio);
  if (resolution) replaceResolutionOptions(resolution, select.value, keepResolution);
  return generationModelRoute(select.value);
}

function renderTopViewStyleOptions() {
  setOptions($('topViewStyleSelect'), topViewStyleOptions(state.customInteriorStyles ?? []).map(({ value, label }) => ({ value, label })), DEFAULT_INTERIOR_STYLE_VALUE);
  setOptions($('modelRenderScopeSelect'), MODEL_RENDER_SCOPES.map((scope) => ({ value: scope.id, label: scope.name })), 'material-only');
}

function renderTopViewTimeOptions() {
  setOptions($('topViewTimeSelect'), TOP_VIEW_TIME_PRESETS.map((preset) => ({ value: preset.id, label: preset.name })), 'noon');
}

function renderTopViewModeControls(mode = state.activeMode) {
  const type = topViewTypeForMode(mode);
  const block = $('topViewControls');
  if (block) block.hidden = !type;
  const show = (id, visible) => { const node = $(id); if (node) node.hidden = !visible; };
  show('roughRoomField', type === 'rough');
  show('roughDimensionField', type === 'render' || type === 'rough');
  show('modelRenderScopeField', type === 'model');
  const label = els.promptInput?.closest('label')?.querySelector('span');
  if (label) label.textContent = mode === RETOUCH_MODE ? '精修要求' : '提示词';
  const ratio = $('aspectRatioSelect');
  if (ratio) ratio.title = type ? '上传设计图后自动匹配比例，也可以手动调整' : '';
  if (els.generateButton && !queue?.preparing && !state.preparingGeneration) els.generateButton.textContent = mode === RETOUCH_MODE ? '开始精修' : '开始生成';
  renderUploadedImages();
}

function currentImages() {
  return ensureDrafts()[state.activeMode]?.uploadedImages ?? [];
}

function renderUploadedImages() {
  const list = $('uploadedImageList');
  const hint = $('uploadHint');
  const images = currentImages();
  const type = topViewTypeForMode(state.activeMode);
  if (hint) {
    hint.textContent = images.length ? '' : UPLOAD_HINTS[type] || (state.activeMode === RETOUCH_MODE ? '上传需要精修的原图，可继续添加辅助参考图，最多 10 张' : '支持拖拽或点击选择，最多 10 张 JPG / PNG');
  }
  if (!list) return;
  list.innerHTML = images.map((image) => `<figure class="uploaded-image" data-image-id="${escapeHtml(image.id)}">`
    + `<img src="${escapeHtml(image.url)}" alt=""><figcaption>${escapeHtml(image.name)}</figcaption>`
    + `<button type="button" class="remove-image" data-remove-image="${escapeHtml(image.id)}" aria-label="移除">×</button></figure>`).join('');
}

export function saveCurrentGenerationModeDraft(mode = state.activeMode) {
  const table = ensureDrafts();
  const draft = table[mode];
  if (!draft) return null;
  const value = (id, fallback) => $(id)?.value ?? fallback;
  Object.assign(draft, {
    prompt: els.promptInput?.value ?? draft.prompt,
    model: value('generationModelSelect', draft.model),
    aspectRatio: value('aspectRatioSelect', draft.aspectRatio),
    resolution: value('resolutionSelect', draft.resolution),
    imageCount: Number(value('imageCountSelect', draft.imageCount)) || 1,
    topViewStyle: value('topViewStyleSelect', draft.topViewStyle),
    topViewStyleReference: Boolean($('topViewStyleReference')?.checked),
    topViewTime: value('topViewTimeSelect', draft.topViewTime),
    roughRoomLocation: value('roughRoomLocation', draft.roughRoomLocation),
    roughDimensionLabels: Boolean($('roughDimensionLabels')?.checked),
    modelRenderScope: value('modelRenderScopeSelect', draft.modelRenderScope),
  });
  return draft;
}

export function restoreGenerationModeDraft(mode) {
  const draft = ensureDrafts()[mode];
  if (!draft) return false;
  const model = $('generationModelSelect');
  if (model) {
    model.value = draft.model;
    if (model.value !== draft.model) model.selectedIndex = 0;
    draft.model = model.value;
  }
  refreshModelRoute();
  const put = (id, value) => {
    const select = $(id);
    if (select && [...(select.options ?? [])].some((option) => option.value === String(value))) select.value = String(value);
  };
  if (draft.resolution === '1k') draft.resolution = '2k';
  put('aspectRatioSelect', draft.aspectRatio);
  put('resolutionSelect', draft.resolution);
  put('imageCountSelect', draft.imageCount);
  put('topViewStyleSelect', draft.topViewStyle);
  put('topViewTimeSelect', draft.topViewTime);
  put('modelRenderScopeSelect', draft.modelRenderScope);
  if (els.promptInput) els.promptInput.value = draft.prompt;
  if ($('roughRoomLocation')) $('roughRoomLocation').value = draft.roughRoomLocation;
  if ($('roughDimensionLabels')) $('roughDimensionLabels').checked = draft.roughDimensionLabels;
  if ($('topViewStyleReference')) $('topViewStyleReference').checked = draft.topViewStyleReference;
  state.uploadedImages = draft.uploadedImages;
  renderUploadedImages();
  return true;
}

function imageSize(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
    image.onerror = () => reject(new Error('load failed'));
    image.src = url;
  });
}

async function afterImagesAdded() {
  saveCurrentGenerationModeDraft();
  renderUploadedImages();
  const first = currentImages()[0];
  if (!first || !isTopViewMode(state.activeMode)) return;
  try {
    const { width, height } = await imageSize(first.url);
    const ratio = closestImageModelAspectRatio($('generationModelSelect')?.value, width, height, '1:1');
    if (ratio && $('aspectRatioSelect')) {
      $('aspectRatioSelect').value = ratio;
      saveCurrentGenerationModeDraft();
    }
  } catch (error) {
    debug('顶视图原图比例读取失败', { message: String(error?.message ?? error) });
  }
}

// Takes as many as there are free places; returns what the user is told.
export function acceptIntoList(list, candidates, limit = MAX_UPLOAD_IMAGES) {
  const free = Math.max(0, limit - list.length);
  if (!candidates.length) return '';
  if (!free) return `最多只能上传 ${limit} 张图片。`;
  list.push(...candidates.slice(0, free));
  return candidates.length > free ? `最多只能上传 ${limit} 张图片，已自动保留前 ${limit} 张。` : '';
}

const newImageId = () => globalThis.crypto?.randomUUID?.() || `image-${Date.now()}-${Math.random()}`;

export async function handleImageFiles(files) {
  const images = [...(files ?? [])].filter((file) => String(file?.type ?? '').startsWith('image/'))
    .map((file) => ({ id: newImageId(), file, url: URL.createObjectURL(file), name: file.name, size: file.size, native: false }));
  const list = currentImages();
  const message = acceptIntoList(list, images);
  for (const image of images) if (!list.includes(image)) URL.revokeObjectURL(image.url);
  if (message) window.alert(message);
  await afterImagesAdded();
}

export async function handleNativeImagePayloads(payloads, { firstName = '' } = {}) {
  const list = currentImages();
  const known = new Set(list.map((image) => String(image.path ?? '').toLowerCase()).filter(Boolean));
  const images = [];
  for (const payload of payloads ?? []) {
    const path = String(payload?.path ?? '');
    if (!String(payload?.mime ?? '').startsWith('image/') || !payload?.data_url) continue;
    if (path && known.has(path.toLowerCase())) continue;
    if (path) known.add(path.toLowerCase());
    images.push({ id: newImageId(), file: null, url: payload.data_url, name: payload.name, size: payload.size, native: true, path });
  }
  if (firstName && images[0]) images[0].name = firstName;
  const message = acceptIntoList(list, images);
  if (message) window.alert(message);
  await afterImagesAdded();
}

export async function handleNativeImagePaths(paths) {
  const payloads = await invoke('read_local_images', { paths });
  await handleNativeImagePayloads(payloads);
}

export function removeUploadedImage(id) {
  const list = currentImages();
  const index = list.findIndex((image) => image.id === id);
  if (index < 0) return;
  const [image] = list.splice(index, 1);
  if (!image.native && image.url?.startsWith('blob:')) URL.revokeObjectURL(image.url);
  saveCurrentGenerationModeDraft();
  renderUploadedImages();
}

export async function importHistoryImageFromDrop(payload) {
  if (!payload?.filePath) return false;
  if (!isDesktopRuntime()) throw new Error('生成历史图片导入需要在桌面客户端中运行。');
  const images = await invoke('read_local_images', { paths: [payload.filePath] });
  if (!Array.isArray(images) || !images.length) throw new Error(`无法读取生成历史图片：${payload.fileName || payload.filePath}`);
  await handleNativeImagePayloads(images, { firstName: payload.fileName || '' });
  invoke('clear_history_drag_payload', {}).catch(() => {});
  return true;
}

async function historyDropPayload(event) {
  const own = readHistoryDragData(event.dataTransfer);
  if (own) return own;
  const hasFiles = (event.dataTransfer?.files?.length ?? 0) > 0;
  if (hasFiles || !isDesktopRuntime()) return null;
  try {
    return await invoke('get_history_drag_payload', {});
  } catch {
    return null;
  }
}

// ---- the request ------------------------------------------------------------------------

function activeProjectRecord() {
  const projects = state.projects ?? [];
  return projects.find((project) => project.id === state.activeProjectId) ?? projects[0] ?? null;
}

export async function ensureActiveProjectSavePath(project = activeProjectRecord()) {
  if (!project) throw new Error('当前项目不存在，请先创建项目。');
  if (String(project.savePath ?? '').trim()) return project.savePath;
  setGenerationMessage('请先选择生成文件保存路径，再开始生成。', 'error');
  await callHook('chooseSavePath');
  if (String(project.savePath ?? '').trim()) return project.savePath;
  document.getElementById('savePathInput')?.focus();
  throw new Error('未选择保存路径，已取消生成。请在生成历史中选择保存路径。');
}

function referenceImagesForHistory(images) {
  return images.map((image, n) => ({
    id: image.id || `reference-${n + 1}`, name: image.name || `参考图 ${n + 1}`,
    path: image.path || '', originalPath: image.path || '', thumbnailPath: image.path || '',
    size: image.size || image.originalSize || 0, mime: image.mime || image.type || image.file?.type || 'image/png', native: Boolean(image.native),
  }));
}

export async function currentGenerationRequest() {
  const route = refreshModelRoute();
  const mode = state.activeMode || DEFAULT_MODE;
  const draft = saveCurrentGenerationModeDraft(mode) ?? {};
  const type = topViewTypeForMode(mode);
  const ratio = $('aspectRatioSelect')?.value || '16:9';
  const resolution = $('resolutionSelect')?.value || '2k';
  const reasoningStrength = route.needsReasoning ? 'medium' : '';
  const smart = type && (draft.promptOrigin === 'smart' || draft.promptOrigin === 'smart-edited');
  const room = String($('roughRoomLocation')?.value ?? '').trim();
  if (type === 'rough' && !room) {
    $('roughRoomLocation')?.focus();
    throw new Error('请填写房间位置，例如客厅、主卧或厨房。');
  }
  const project = activeProjectRecord();
  const outputDir = await ensureActiveProjectSavePath(project);
  if (type && !smart && draft.topViewStyleReference && !draft.topViewCustomStyle && hasHook('analyzeReferenceStyle')) {
    setGenerationMessage('正在解析参考图装修风格，完成后将自动继续生成图片...');
    draft.topViewCustomStyle = await callHook('analyzeReferenceStyle', { silent: true });
    setGenerationMessage('参考图风格解析完成，正在生成图片。');
  }
  const style = draft.topViewStyleReference
    ? { name: '参考图装修风格', prompt: draft.topViewCustomStyle || '' }
    : resolveTopViewStyle(draft.topViewStyle, state.customInteriorStyles ?? [], draft.topViewCustomStyle);
  const styleName = style.name || (String(draft.topViewStyle).startsWith('custom:') ? '我的装修风格' : '内置装修风格');
  const combined = Boolean(type) && (draft.topViewStyleReference ? Boolean(style.prompt) : draft.topViewStyle !== CUSTOM_STYLE_VALUE && Boolean(style.prompt));
  const time = topViewTimePresetById(draft.topViewTime || 'noon');
  const scope = type === 'model' ? modelRenderScopeById(draft.modelRenderScope) : null;
  const dimensionLabels = (type === 'render' || type === 'rough') && Boolean(draft.roughDimensionLabels);
  const sources = currentImages().map((image) => ({
    id: image.id, name: image.name, size: image.size, file: image.file, path: image.path, native: image.native, url: image.url,
    dataUrl: image.native ? image.url : '', mime: image.file?.type,
  }));
  let inputs = sources;
  let annotationPrompt = '';
  let referencePayloads;
  let referenceIndices;
  const annotation = currentImages()[0]?.roughAnnotation;
  if (type === 'rough' && annotation?.legend?.length && annotation.markedImage && annotation.legendImage) {
    const card = (name, dataUrl) => ({ name, native: true, url: dataUrl, dataUrl, size: dataUrl.length });
    inputs = [card('毛胚原图-彩色区域标注.png', annotation.markedImage), card('毛胚原图-颜色标注说明.png', annotation.legendImage), ...sources.slice(1)];
    annotationPrompt = buildRoughAnnotationPrompt(annotation);
    // Photo 1 is replaced by the marked image in the inputs, so its reference copy comes from
    // the photo itself; photo n (n > 1) is input n + 1.
    referencePayloads = [{ name: sources[0].name, dataUrl: sources[0].dataUrl, file: sources[0].file }];
    referenceIndices = sources.map((_, n) => (n === 0 ? -1 : n + 1));
  }
  const userPrompt = els.promptInput?.value ?? '';
  const grok = route.provider === 'grok';
  const options = {
    type, userPrompt, styleName, stylePrompt: style.prompt, timeName: time.name, timePrompt: time.prompt, roomLocation: room,
    aspectRatio: ratio, dimensionLabels, modelRenderScope: scope, annotationLegend: annotation?.legend,
  };
  let prompt;
  if (smart) prompt = userPrompt;
  else if (type && grok && combined) prompt = composeGrokTopViewPrompt(options).trim();
  else if (type && !grok) prompt = buildTopViewPromptFromTemplate(type, options);
  else if (!type && grok && ratio && ratio !== 'auto') prompt = `${userPrompt}\n输出画布比例必须为 ${ratio}，完整填满画布，不保留边框或补边。`;
  else prompt = userPrompt;
  // The combined Grok form already carries the legend; every other route gets the annotation prompt.
  if (!smart && annotationPrompt && !(type && grok && combined)) prompt = `${prompt}\n\n${annotationPrompt}`;
  const projectName = project?.name || '默认项目';
  return {
    model: $('generationModelSelect')?.value || '',
    mode,
    topViewType: type, topViewTypeLabel: type ? TOP_VIEW_LABELS[type] : '',
    topViewStyle: type ? style.prompt : '', topViewStyleLabel: type ? styleName : '',
    topViewTime: type ? time.id : '', topViewTimeLabel: type ? time.name : '',
    promptOrigin: type ? draft.promptOrigin || 'manual' : 'manual',
    roughRoomLocation: type === 'rough' ? room : '',
    roughDimensionLabels: dimensionLabels,
    modelRenderScope: scope?.id ?? '', modelRenderScopeLabel: scope?.name ?? '',
    projectId: project?.id || '', projectName, outputProjectName: projectName, outputDir,
    images: inputs, inputImages: inputs,
    provider: route.provider, endpointType: route.endpointType,
    aspectRatio: ratio, resolution, imageCount: Number($('imageCountSelect')?.value) || 1, reasoningStrength,
    providerParams: providerGenerationParams(route, ratio, resolution, reasoningStrength),
    verbatimPrompt: Boolean(smart), userPrompt, prompt,
    historyReferenceImages: referenceImagesForHistory(sources),
    ...(referencePayloads ? { historyReferencePayloads: referencePayloads, historyReferenceInputIndices: referenceIndices } : {}),
  };
}

// ---- queue --------------------------------------------------------------------------------

function sessionValues() {
  let stored = null;
  try {
    stored = JSON.parse(localStorage.getItem(STORAGE_KEYS.session) || 'null');
  } catch {
    stored = null;
  }
  const session = state.session || stored || {};
  return { accessToken: session.accessToken || '', apiKey: session.apiKey || '', userId: session.userId ?? '' };
}

function renderTasks(_tasks, { relist = false } = {}) {
  const list = els.historyList;
  const area = list?.querySelector('.generation-task-list');
  if (!relist && list && (area || !queue.tasks.length)) {
    const html = generationTaskCardsHtml();
    if (area) {
      if (html) area.outerHTML = html;
      else area.remove();
      return;
    }
    if (!html) return;
  }
  callHook('renderProjectImages', { syncDisk: relist });
}

export function generationTaskCardsHtml() {
  return renderGenerationTaskCards(visibleGenerationTasks(queue?.tasks ?? [], state.activeProjectId), modelDisplayName);
}

function createQueue() {
  return createGenerationQueue({
    assembleRequest: () => currentGenerationRequest(),
    runGeneration: (request, onProgress) => requestNewApiImageGeneration(request, onProgress, {
      invoke, listen, session: sessionValues(), baseUrl: newApiBaseUrl(), desktop: isDesktopRuntime(), ops: browserImageOps(), debug,
    }),
    persistResults: (request, payload) => persistGeneratedImages(request, payload, {
      invoke,
      project: (state.projects ?? []).find((project) => project.id === request?.projectId) ?? activeProjectRecord(),
      saveProjects: () => callHook('saveProjects') !== false,
      render: () => callHook('renderProjectImages', { syncDisk: true }),
      debug,
    }),
    render: renderTasks,
    setMessage: setGenerationMessage,
    debug,
    refreshAccount: () => callHook('refreshAccountStatus', { silent: true }),
  });
}

export async function handleGenerateImage() {
  if (queue.preparing) return;
  debugLog.clear();
  const button = els.generateButton;
  if (button) {
    button.disabled = true;
    button.textContent = '准备中';
  }
  const project = activeProjectRecord();
  state.preparingGeneration = true;
  try {
    await queue.start({ projectId: project?.id, projectName: project?.name, mode: state.activeMode, model: $('generationModelSelect')?.value });
  } finally {
    state.preparingGeneration = false;
    if (button) {
      button.disabled = false;
      button.textContent = state.activeMode === RETOUCH_MODE ? '开始精修' : '开始生成';
    }
  }
}

function bindTaskActions() {
  els.historyList?.addEventListener('click', async (event) => {
    const target = event.target.closest('[data-generation-task-retry], [data-generation-task-delete], [data-generation-task-repair], [data-generation-task-open]');
    if (!target) return;
    const id = (name) => target.getAttribute(name);
    if (target.hasAttribute('data-generation-task-retry')) {
      queue.retry(id('data-generation-task-retry')).catch((error) => setGenerationMessage(sanitizePublicServiceMessage(error?.message ?? error, '重试生成失败。'), 'error'));
    } else if (target.hasAttribute('data-generation-task-delete')) {
      queue.remove(id('data-generation-task-delete'));
    } else if (target.hasAttribute('data-generation-task-repair')) {
      target.disabled = true;
      await queue.repair(id('data-generation-task-repair'));
      target.disabled = false;
    } else {
      const task = queue.tasks.find((entry) => entry.id === id('data-generation-task-open'));
      const path = task?.savedPayload && (task.savedPayload.generatedImages?.[0]?.filePath || task.savedPayload.data?.generatedImages?.[0]?.filePath);
      await callHook('renderProjectImages', { syncDisk: true });
      const index = (state.historyImages ?? []).findIndex((entry) => (entry.filePath || entry.path) === path);
      if (index >= 0) callHook('openGeneratedImageViewer', index);
    }
  });
}

function bindWorkspaceEvents() {
  const saveDraft = () => saveCurrentGenerationModeDraft();
  $('generationModelSelect')?.addEventListener('change', () => { refreshModelRoute(); saveDraft(); });
  els.promptInput?.addEventListener('input', () => {
    const draft = ensureDrafts()[state.activeMode];
    if (draft) draft.promptOrigin = draft.promptOrigin === 'smart' || draft.promptOrigin === 'smart-edited' ? 'smart-edited' : 'manual';
    saveDraft();
  });
  for (const id of ['aspectRatioSelect', 'resolutionSelect', 'imageCountSelect', 'topViewTimeSelect', 'roughRoomLocation', 'roughDimensionLabels', 'modelRenderScopeSelect', 'topViewStyleSelect', 'topViewStyleReference']) {
    $(id)?.addEventListener('change', saveDraft);
  }
  els.generateButton?.addEventListener('click', () => {
    handleGenerateImage().catch((error) => {
      debug('生成按钮异常', { message: String(error?.message ?? error) });
      setGenerationMessage(sanitizePublicServiceMessage(error?.message ?? error, '生成图片失败。'), 'error');
    });
  });
  $('copyGenerationDebug')?.addEventListener('click', () => debugLog.copy());
  bindTaskActions();
}

function bindUploadEvents() {
  const zone = $('designDropZone');
  const input = $('designFileInput');
  input?.addEventListener('change', () => {
    handleImageFiles(input.files);
    input.value = '';
  });
  zone?.addEventListener('click', (event) => {
    const remove = event.target.closest('[data-remove-image]');
    if (remove) return removeUploadedImage(remove.getAttribute('data-remove-image'));
    input?.click();
  });
  zone?.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('dragover'); });
  zone?.addEventListener('dragleave', (event) => { if (!zone.contains(event.relatedTarget)) zone.classList.remove('dragover'); });
  zone?.addEventListener('drop', async (event) => {
    event.preventDefault();
    zone.classList.remove('dragover');
    try {
      const payload = [...(event.dataTransfer?.types ?? [])].includes(HISTORY_DRAG_MIME) || !(event.dataTransfer?.files?.length)
        ? await historyDropPayload(event) : null;
      if (payload?.filePath) await importHistoryImageFromDrop(payload);
      else await handleImageFiles(event.dataTransfer?.files);
    } catch (error) {
      window.alert(sanitizePublicServiceMessage(error?.message ?? error, '导入生成历史图片失败。'));
    }
  });
}

// The shell's file-drop events: enter, over, leave, and the drop with its {paths}.
async function bindNativeDropEvents() {
  if (!isDesktopRuntime()) return;
  const zone = () => $('designDropZone');
  await listen('file-drag-enter', () => zone()?.classList.add('dragover')).catch(() => {});
  await listen('file-drag-over', () => zone()?.classList.add('dragover')).catch(() => {});
  await listen('file-drag-leave', () => zone()?.classList.remove('dragover')).catch(() => {});
  await listen('file-drop', (event) => {
    zone()?.classList.remove('dragover');
    const paths = event?.payload?.paths ?? [];
    if (paths.length) handleNativeImagePaths(paths).catch((error) => window.alert(sanitizePublicServiceMessage(error?.message ?? error, '读取拖拽图片失败。')));
  }).catch(() => {});
}

function init() {
  ensureMarkup();
  debugLog = createDebugLog({ element: $('generationDebugLog'), notify: (text) => setGenerationMessage(text, 'error') });
  queue = createQueue();
  state.generationQueue = queue;
}

provideHooks({
  refreshGenerationModelOptions: () => { init(); refreshModelOptions(); },
  renderTopViewStyleOptions,
  renderTopViewTimeOptions,
  restoreModeDraft: (mode) => restoreGenerationModeDraft(mode),
  saveModeDraft: (mode) => saveCurrentGenerationModeDraft(mode),
  renderTopViewModeControls: () => renderTopViewModeControls(),
  refreshTopViewControls: (mode) => renderTopViewModeControls(mode),
  refreshModelRoute: () => refreshModelRoute(),
  bindGenerationWorkspaceEvents: bindWorkspaceEvents,
  bindImageUploadEvents: bindUploadEvents,
  bindNativeDropEvents,
  generationTaskCardsHtml,
  handleGenerateImage: () => handleGenerateImage(),
  pushGenerationDebug: (stage, data) => debug(stage, data),
});

export { modeDefaults };
