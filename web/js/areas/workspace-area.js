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
import { bindGenerationModelPicker as bindModelPicker, refreshGenerationModelOptions as fillModelOptions } from '../models/model-picker.js';
import { imageModelForChannel, selectedImageModelChannel } from '../models/image-model-channels.js';
import { createCustomPromptLibrary, createInteriorStyleLibrary } from '../prompts/prompt-library.js';
import { createCustomPromptControls } from '../prompts/prompt-library-dialog.js';
import { createStyleManager } from '../prompts/style-manager.js';
import { readEvidenceCache } from '../smart-prompt/smart-prompt.js';
import { readStyleAnalysisCache } from '../style-analysis/style-analysis.js';
import { generationModelRoute, providerGenerationParams } from '../models/generation-route.js';
import { closestImageModelAspectRatio, replaceAspectRatioOptions, replaceResolutionOptions } from '../models/image-model-capabilities.js';
import { modelDisplayName } from '../../shared/models/model-display.js';
import { DEFAULT_INTERIOR_STYLE_VALUE, MODEL_RENDER_SCOPES, TOP_VIEW_TIME_PRESETS, modelRenderScopeById, topViewTimePresetById } from '../prompts/interior-style-presets.js';
import { topViewStyleOptions, resolveTopViewStyle, CUSTOM_STYLE_VALUE, STYLE_SETTINGS_VALUE } from '../prompts/style-options.js';
import { buildRoughAnnotationPrompt, buildTopViewPromptFromTemplate, composeGrokTopViewPrompt } from '../prompts/top-view-prompts.js';
import { HISTORY_DRAG_MIME, readHistoryDragData } from '../history/history-cards.js';
import { createGenerationQueue } from '../generation/generation-queue.js';
import { renderGenerationTaskCards, visibleGenerationTasks } from '../generation/task-cards.js';
import { generationImagesForRequest, requestNewApiImageGeneration } from '../generation/generation-call.js';
import { persistGeneratedImages } from '../generation/persist-results.js';
import { browserImageOps } from '../generation/image-ops.js';
import { createDebugLog } from '../generation/debug-log.js';
import { createUploadDebug, uploadInitEntry } from '../generation/upload-debug.js';
import { generationErrorDisplay, generationTaskErrorMessage } from '../generation/failure-policy.js';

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

export const MAX_STYLE_REFERENCE_IMAGES = 5;

const CONTROLS = `
  <div class="generation-controls">
    <div class="field model-field"><span>模型</span>
      <div id="imageModelChannels" class="model-channels" role="radiogroup" aria-label="模型通道">
        <label class="check" data-focus-ring="within"><input type="radio" name="imageModelChannel" value="stable" checked> <span>稳定</span></label>
        <label class="check" data-focus-ring="within"><input type="radio" name="imageModelChannel" value="special"> <span>特惠</span></label>
      </div>
      <div id="generationModelPicker" class="model-picker"><select id="generationModelSelect" aria-label="模型"></select></div>
    </div>
    <label class="field"><span>比例</span><select id="aspectRatioSelect"></select></label>
    <label class="field"><span>分辨率</span><select id="resolutionSelect"></select></label>
    <label class="field"><span>数量</span><select id="imageCountSelect"><option value="1">1</option><option value="2">2</option><option value="4">4</option></select></label>
  </div>
  <label id="customPromptField" class="field"><span>自定义提示词</span><select id="customPromptSelect"></select></label>
  <div id="topViewControls" class="top-view-controls" hidden>
    <label class="field"><span>装修风格</span><select id="topViewStyleSelect"></select></label>
    <label class="field"><span>时间</span><select id="topViewTimeSelect"></select></label>
    <label class="check"><input id="topViewStyleReference" type="checkbox"> <span>参考图风格</span></label>
    <button id="openSmartPromptButton" type="button" class="secondary-button small">智能提示词</button>
    <label id="roughRoomField" class="field" hidden><span>房间位置</span><input id="roughRoomLocation" type="text"></label>
    <label id="roughDimensionField" class="check" hidden><input id="roughDimensionLabels" type="checkbox"> <span>家具尺寸标记</span></label>
    <label id="modelRenderScopeField" class="field" hidden><span>渲染范围</span><select id="modelRenderScopeSelect"></select></label>
    <div id="styleReferencePanel" class="style-reference-panel" hidden>
      <label class="field"><span>风格分析模型</span><select id="styleAnalysisModelSelect"></select></label>
      <div id="styleReferenceDropZone" class="drop-zone upload-zone style-reference-zone" tabindex="0" role="button">
        <input id="styleReferenceInput" type="file" accept="image/*" multiple hidden>
        <p id="styleReferenceHint" class="upload-hint"></p>
        <div id="styleReferenceList" class="uploaded-images"></div>
      </div>
      <button id="analyzeStyleButton" type="button" class="secondary-button small">分析装修风格</button>
      <label class="field"><span>参考图风格解析</span><textarea id="topViewCustomStyle" rows="4" readonly></textarea></label>
    </div>
    <div id="styleReferenceMessage" class="message" role="status"></div>
  </div>
  <div id="designDropZone" class="drop-zone upload-zone" tabindex="0" role="button">
    <input id="designFileInput" type="file" accept="image/*" multiple hidden>
    <p id="uploadHint" class="upload-hint"></p>
    <div id="uploadedImageList" class="uploaded-images"></div>
  </div>`;
const DEBUG_PANEL = `
  <details class="generation-debug"><summary>生成调试</summary>
    <button id="copyGenerationDebug" type="button" class="link-button">复制</button>
    <p id="generationDebugEmpty" class="generation-debug-empty">主窗口生成调试等待开始...</p>
    <pre id="generationDebugLog"></pre>
  </details>`;

const $ = (id) => document.getElementById(id);
let drafts = null;
let queue = null;
let debugLog = null;
let picker = null;
const uploadDebug = createUploadDebug();
let promptControls = null;
let styleManager = null;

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

function textModels() {
  const list = state.modelSettings?.textModels;
  return Array.isArray(list) && list.length ? list : [...DEFAULT_MODEL_SETTINGS.text];
}

const modelChannel = () => selectedImageModelChannel($('imageModelChannels'));

function refreshModelOptions() {
  const select = $('generationModelSelect');
  if (!select) return;
  if (picker) picker.refresh();
  else fillModelOptions(select, imageModels(), modelChannel());
  refreshModelRoute();
}

function bindGenerationModelPicker() {
  init();
  const select = $('generationModelSelect');
  const container = $('generationModelPicker');
  if (picker || !select || !container) return;
  picker = bindModelPicker({
    select,
    container,
    channelRoot: $('imageModelChannels'),
    getModels: imageModels,
    getChannel: modelChannel,
    onModelChange: () => { refreshModelRoute(); saveCurrentGenerationModeDraft(); },
    onChannelChange: () => saveCurrentGenerationModeDraft(),
  });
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
  init();
  const scope = $('modelRenderScopeSelect');
  setOptions(scope, MODEL_RENDER_SCOPES.map((entry) => ({ value: entry.id, label: entry.name })), scope?.value || 'material-only');
  if (styleManager) return styleManager.renderTopViewStyleOptions();
  const select = $('topViewStyleSelect');
  setOptions(select, topViewStyleOptions(state.customInteriorStyles ?? []).map(({ value, label }) => ({ value, label })), select?.value || DEFAULT_INTERIOR_STYLE_VALUE);
  if (select && !select.value) select.value = DEFAULT_INTERIOR_STYLE_VALUE;
  return select?.value;
}

function renderTopViewTimeOptions() {
  init();
  if (styleManager) return styleManager.renderTopViewTimeOptions();
  const select = $('topViewTimeSelect');
  setOptions(select, TOP_VIEW_TIME_PRESETS.map((preset) => ({ value: preset.id, label: preset.name })), select?.value || 'noon');
  return select?.value;
}

function setStyleMessage(text, kind = '') {
  const line = $('styleReferenceMessage');
  if (!line) return;
  line.textContent = sanitizePublicServiceMessage(text);
  line.className = `message${kind ? ` ${kind}` : ''}`;
}

function currentDraft() {
  return ensureDrafts()[state.activeMode] ?? null;
}

function renderTopViewModeControls(mode = state.activeMode) {
  const type = topViewTypeForMode(mode);
  const block = $('topViewControls');
  if (block) block.hidden = !type;
  const show = (id, visible) => { const node = $(id); if (node) node.hidden = !visible; };
  show('roughRoomField', type === 'rough');
  show('roughDimensionField', type === 'render' || type === 'rough');
  show('modelRenderScopeField', type === 'model');
  // The library prompts are free-mode texts; the top-view modes and retouching compose their own.
  const hideCustomPrompt = Boolean(type) || mode === RETOUCH_MODE;
  show('customPromptField', !hideCustomPrompt);
  if (hideCustomPrompt && $('customPromptSelect')) $('customPromptSelect').value = '';
  renderStyleReferenceMode(mode);
  const label = els.promptInput?.closest('label')?.querySelector('span');
  if (label) label.textContent = mode === RETOUCH_MODE ? '精修要求' : '提示词';
  const ratio = $('aspectRatioSelect');
  if (ratio) ratio.title = type ? '上传设计图后自动匹配比例，也可以手动调整' : '';
  if (els.generateButton && !queue?.preparing && !state.preparingGeneration) els.generateButton.textContent = mode === RETOUCH_MODE ? '开始精修' : '开始生成';
  renderUploadedImages();
}

// Reference-style sub-mode: the analysed text, the analysis model and the drop zone replace the
// style selector.
function renderStyleReferenceMode(mode = state.activeMode) {
  const on = Boolean(topViewTypeForMode(mode)) && Boolean($('topViewStyleReference')?.checked);
  const panel = $('styleReferencePanel');
  if (panel) panel.hidden = !on;
  const select = $('topViewStyleSelect');
  if (select) select.disabled = on;
  const field = $('topViewCustomStyle');
  if (field) field.value = currentDraft()?.topViewCustomStyle ?? '';
  renderStyleReferenceImages();
}

function styleReferences() {
  return currentDraft()?.styleReferenceImages ?? [];
}

function renderStyleReferenceImages() {
  const list = $('styleReferenceList');
  const hint = $('styleReferenceHint');
  const images = styleReferences();
  state.styleReferenceImages = images;
  if (hint) hint.textContent = images.length ? '' : `上传装修风格参考图，最多 ${MAX_STYLE_REFERENCE_IMAGES} 张`;
  if (!list) return;
  list.innerHTML = images.map((image) => `<figure class="uploaded-image" data-style-reference-id="${escapeHtml(image.id)}">`
    + `<img src="${escapeHtml(image.url)}" alt=""><figcaption>${escapeHtml(image.name)}</figcaption>`
    + `<button type="button" class="remove-image" data-remove-style-reference="${escapeHtml(image.id)}" aria-label="移除">×</button></figure>`).join('');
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
  const rough = type === 'rough';
  list.innerHTML = images.map((image, n) => `<figure class="uploaded-image" data-image-id="${escapeHtml(image.id)}">`
    + `<img src="${escapeHtml(image.url)}" alt=""><figcaption>${escapeHtml(image.name)}</figcaption>`
    + (rough && n === 0
      ? `<button type="button" class="edit-annotation" data-edit-annotation="${escapeHtml(image.id)}">${image.roughAnnotation?.legend?.length ? `空间标注（${image.roughAnnotation.legend.length}）` : '空间标注'}</button>`
      : '')
    + `<button type="button" class="remove-image" data-remove-image="${escapeHtml(image.id)}" aria-label="移除">×</button></figure>`).join('');
}

// The bare-room photo's colour annotation: the editor hands back the record, stored on the image.
function openRoughAnnotation(id) {
  if (state.activeMode !== '毛胚图渲染') return;
  const image = currentImages()[0];
  if (!image || image.id !== id) return;
  callHook('openRoughAnnotationEditor', image, (annotation) => {
    const target = currentImages().find((entry) => entry.id === id);
    if (!target) return '毛胚原图已被移除，无法保存标注。';
    target.roughAnnotation = annotation;
    saveCurrentGenerationModeDraft();
    renderUploadedImages();
    setGenerationMessage(`空间标注已保存：${annotation?.legend?.length ?? 0}项。`, 'ok');
    return '';
  });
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
    topViewPromptModel: draft.topViewPromptModel || '',
  });
  return draft;
}

export function restoreGenerationModeDraft(mode) {
  const draft = ensureDrafts()[mode];
  if (!draft) return false;
  const model = $('generationModelSelect');
  if (model) {
    const wanted = imageModelForChannel(draft.model, modelChannel());
    model.value = wanted;
    if (model.value !== wanted) model.selectedIndex = 0;
    draft.model = model.value;
    picker?.refresh();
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
  const textModelList = textModels();
  if (!textModelList.includes(draft.topViewPromptModel)) draft.topViewPromptModel = textModelList[0] ?? '';
  state.uploadedImages = draft.uploadedImages;
  renderUploadedImages();
  renderStyleReferenceMode(mode);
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

// The native read takes at most ten paths a call. Reading goes on in batches until more images
// came than there are free places, so the workspace can say that some were left out.
const NATIVE_READ_BATCH = 10;

export async function handleNativeImagePaths(paths) {
  const all = [...(paths ?? [])];
  const free = Math.max(0, MAX_UPLOAD_IMAGES - currentImages().length);
  const payloads = [];
  for (let at = 0; at < all.length && payloads.length <= free; at += NATIVE_READ_BATCH) {
    const read = await invoke('read_local_images', { paths: all.slice(at, at + NATIVE_READ_BATCH) });
    if (Array.isArray(read)) payloads.push(...read);
  }
  uploadDebug.add('native-drop', { paths: all.length, images: payloads.length });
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

// ---- style references ---------------------------------------------------------------------

// Any change of the references makes the analysed text stale.
function styleReferencesChanged(message) {
  const draft = currentDraft();
  if (draft) draft.topViewCustomStyle = '';
  const field = $('topViewCustomStyle');
  if (field) field.value = '';
  saveCurrentGenerationModeDraft();
  renderStyleReferenceImages();
  setStyleMessage(message);
}

function acceptStyleReferences(images) {
  const draft = currentDraft();
  if (!draft) return;
  const message = acceptIntoList(draft.styleReferenceImages, images, MAX_STYLE_REFERENCE_IMAGES);
  for (const image of images) if (!draft.styleReferenceImages.includes(image) && image.url?.startsWith('blob:')) URL.revokeObjectURL(image.url);
  if (images.some((image) => draft.styleReferenceImages.includes(image))) styleReferencesChanged('参考图已更新，请分析装修风格。');
  if (message) window.alert(message);
}

export function handleStyleReferenceFiles(files) {
  const images = [...(files ?? [])].filter((file) => String(file?.type ?? '').startsWith('image/'))
    .map((file) => ({ id: newImageId(), file, url: URL.createObjectURL(file), name: file.name, size: file.size, native: false }));
  acceptStyleReferences(images);
}

export function handleNativeStyleReferencePayloads(payloads, { firstName = '' } = {}) {
  const known = new Set(styleReferences().map((image) => String(image.path ?? '').toLowerCase()).filter(Boolean));
  const images = [];
  for (const payload of payloads ?? []) {
    const path = String(payload?.path ?? '');
    if (!String(payload?.mime ?? '').startsWith('image/') || !payload?.data_url || !path || known.has(path.toLowerCase())) continue;
    known.add(path.toLowerCase());
    images.push({ id: newImageId(), file: null, url: payload.data_url, name: payload.name, size: payload.size, native: true, path });
  }
  if (firstName && images[0]) images[0].name = firstName;
  acceptStyleReferences(images);
}

export function removeStyleReferenceImage(id) {
  const list = styleReferences();
  const index = list.findIndex((image) => image.id === id);
  if (index < 0) return;
  const [image] = list.splice(index, 1);
  if (!image.native && image.url?.startsWith('blob:')) URL.revokeObjectURL(image.url);
  styleReferencesChanged(list.length ? '参考图已更新，请重新分析装修风格。' : '请上传清晰的室内装修效果参考图。');
}

// target "reference": a style reference; else a task image.
export async function importHistoryImageFromDrop(payload, target = 'design') {
  if (!payload?.filePath) return false;
  if (!isDesktopRuntime()) throw new Error('生成历史图片导入需要在桌面客户端中运行。');
  const images = await invoke('read_local_images', { paths: [payload.filePath] });
  if (!Array.isArray(images) || !images.length) throw new Error(`无法读取生成历史图片：${payload.fileName || payload.filePath}`);
  const options = { firstName: payload.fileName || '' };
  if (target === 'reference') handleNativeStyleReferencePayloads(images, options);
  else await handleNativeImagePayloads(images, options);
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

export const SAVE_FOLDER_REQUEST = '请先选择生成文件保存路径，再开始生成。';
export const SAVE_FOLDER_CANCELLED = '未选择保存路径，已取消生成。请在生成历史中选择保存路径。';

// The line the user sees while the chooser is asked for: the workspace's message line in the
// generation modes; in a tool's mode (the workspace hidden) the line under the save-path field,
// which goes once the chooser has answered: the tool shows a cancel where its user acted.
function saveFolderLine() {
  const general = els.generationMessage;
  const line = document.getElementById('savePathMessage');
  if (general?.getClientRects().length || !line) return { show: setGenerationMessage, tool: false };
  return {
    tool: true,
    show(text, kind = '') {
      line.textContent = sanitizePublicServiceMessage(text);
      line.className = `message save-path-message${kind ? ` ${kind}` : ''}`;
      line.hidden = !text;
    },
  };
}

// Resolves once a frame with the current DOM has been drawn: the chooser is modal and the page
// is not drawn again while it is open. A hidden page draws no frames and has nothing to show.
function afterNextPaint() {
  if (document.visibilityState === 'hidden' || typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

export async function ensureActiveProjectSavePath(project = activeProjectRecord()) {
  if (!project) throw new Error('当前项目不存在，请先创建项目。');
  if (String(project.savePath ?? '').trim()) return project.savePath;
  const line = saveFolderLine();
  line.show(SAVE_FOLDER_REQUEST, 'error');
  await afterNextPaint();
  let chosen = false;
  try {
    await callHook('chooseSavePath');
    chosen = Boolean(String(project.savePath ?? '').trim());
  } finally {
    // In the same turn as the path field shows the choice, so no frame has both.
    if (chosen || line.tool) line.show('');
    else line.show(SAVE_FOLDER_CANCELLED, 'error');
  }
  if (chosen) return project.savePath;
  document.getElementById('savePathInput')?.focus();
  throw new Error(SAVE_FOLDER_CANCELLED);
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
  if (type && !smart && draft.topViewStyleReference && !draft.topViewCustomStyle) {
    const analysisModel = $('styleAnalysisModelSelect')?.value || '';
    setStyleMessage(`正在使用 ${analysisModel ? modelDisplayName(analysisModel) || analysisModel : '所选模型'} 解析参考图风格...`);
    setGenerationMessage('正在解析参考图装修风格，完成后将自动继续生成图片...');
    const progress = $('styleReferenceMessage')?.textContent;
    try {
      await analyzeReferenceStyle({ silent: true, draft, type });
      // A silent cache hit says nothing; the progress line must not stay behind.
      if ($('styleReferenceMessage')?.textContent === progress) setStyleMessage('已使用缓存的参考图风格分析。', 'ok');
    } catch (error) {
      setStyleMessage(error?.message ?? String(error), 'error');
      throw error;
    }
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
  if (type === 'rough' && annotation?.legend?.length && annotation.markedImageDataUrl && annotation.legendImageDataUrl) {
    const card = (name, dataUrl) => ({ name, native: true, url: dataUrl, dataUrl, size: dataUrl.length });
    inputs = [card('毛胚原图-彩色区域标注.png', annotation.markedImageDataUrl), card('毛胚原图-颜色标注说明.png', annotation.legendImageDataUrl), ...sources.slice(1)];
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

// ---- style analysis and smart prompt ------------------------------------------------------

// Workspace image records -> prepared rows (the generation call's shrinking), for the chat models.
function prepareImagesForModel(images, options) {
  const inputs = (images ?? []).map((image) => ({
    name: image.name, size: image.size, file: image.file, path: image.path, native: image.native, url: image.url,
    dataUrl: image.native ? image.url : '', preprocessOptions: options,
  }));
  return generationImagesForRequest(inputs, browserImageOps());
}

function analyzeReferenceStyle({ silent = false, draft = currentDraft(), type = topViewTypeForMode(state.activeMode) } = {}) {
  if (!hasHook('analyzeTopViewStyle')) return Promise.reject(new Error('风格分析需要在桌面客户端中运行。'));
  const mode = state.activeMode;
  return callHook('analyzeTopViewStyle', {
    type,
    model: $('styleAnalysisModelSelect')?.value || '',
    references: draft?.styleReferenceImages ?? [],
    session: sessionValues(),
    newApiBaseUrl: newApiBaseUrl(),
    prepareImages: (references) => prepareImagesForModel(references),
    setStyleText: (text) => {
      if (draft) draft.topViewCustomStyle = text;
      if (state.activeMode === mode && $('topViewCustomStyle')) $('topViewCustomStyle').value = text;
    },
    refreshRoute: () => refreshModelRoute(),
    showMessage: (text) => setStyleMessage(text, 'ok'),
    invoke,
    isDesktop: isDesktopRuntime,
  }, { silent });
}

function smartPromptParameters() {
  const type = topViewTypeForMode(state.activeMode);
  const draft = currentDraft() ?? {};
  const style = resolveTopViewStyle($('topViewStyleSelect')?.value, state.customInteriorStyles ?? [], draft.topViewCustomStyle);
  const time = topViewTimePresetById($('topViewTimeSelect')?.value || 'noon');
  const scope = type === 'model' ? modelRenderScopeById($('modelRenderScopeSelect')?.value) : null;
  const legend = currentImages()[0]?.roughAnnotation?.legend ?? [];
  return {
    imageModel: $('generationModelSelect')?.value || '',
    styleName: style.name,
    styleSpecification: style.prompt,
    timeEnvironment: { id: time.id, name: time.name, requirement: time.prompt },
    roomLocation: String($('roughRoomLocation')?.value ?? '').trim(),
    furnitureDimensionLabels: Boolean($('roughDimensionLabels')?.checked),
    modelRenderScope: scope ? { id: scope.id, name: scope.name, requirement: scope.prompt } : null,
    output: { aspectRatio: $('aspectRatioSelect')?.value || '1:1', resolution: $('resolutionSelect')?.value || '2k', imageCount: Number($('imageCountSelect')?.value) || 1 },
    userAnnotations: type === 'rough' ? legend.map((entry) => ({ color: entry.colorName || entry.color, requirement: entry.label })) : [],
  };
}

// The smart prompt replaces the style choice: references off, "__custom", no analysed text.
export function applySmartPrompt(prompt) {
  const reference = $('topViewStyleReference');
  if (reference) reference.checked = false;
  const select = $('topViewStyleSelect');
  if (select) select.value = CUSTOM_STYLE_VALUE;
  const draft = currentDraft();
  if (draft) draft.topViewCustomStyle = '';
  renderStyleReferenceMode();
  refreshModelRoute();
  setStyleMessage('智能模式已整合用户要求和当前参数，并切换为自定义装修风格。', 'ok');
  if (els.promptInput) els.promptInput.value = prompt;
  saveCurrentGenerationModeDraft();
  if (draft) draft.promptOrigin = 'smart';
}

function smartPromptHost() {
  const type = () => topViewTypeForMode(state.activeMode);
  return {
    type,
    typeLabel: () => TOP_VIEW_LABELS[type()] || '',
    isTopView: () => Boolean(type()),
    taskImages: () => currentImages(),
    styleImages: () => styleReferences(),
    styleReferenceEnabled: () => Boolean($('topViewStyleReference')?.checked),
    textModels,
    selectedTextModel: () => currentDraft()?.topViewPromptModel || textModels()[0] || '',
    session: () => sessionValues(),
    newApiBaseUrl: () => newApiBaseUrl(),
    parameters: smartPromptParameters,
    timeName: () => topViewTimePresetById($('topViewTimeSelect')?.value || 'noon').name,
    resolutionLabel: () => $('resolutionSelect')?.selectedOptions?.[0]?.textContent || '',
    prepareImages: prepareImagesForModel,
    currentPrompt: () => els.promptInput?.value ?? '',
    promptField: () => els.promptInput,
    applySmartPrompt,
    showWorkspaceMessage: (text) => setGenerationMessage(text),
    debug: (label, detail) => debug(label, { message: detail }),
    // The code alone does not tell the user what to change; the reason follows it.
    failureDisplayText: (raw) => `${generationErrorDisplay(raw)} ${generationTaskErrorMessage(raw)}`,
    refreshAccountStatus: (options) => callHook('refreshAccountStatus', options),
  };
}

// ---- queue --------------------------------------------------------------------------------

export function sessionValues() {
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

function generationDeps() {
  return { invoke, listen, session: sessionValues(), baseUrl: newApiBaseUrl(), desktop: isDesktopRuntime(), ops: browserImageOps(), debug };
}

function persistDeps(request) {
  return {
    invoke,
    project: (state.projects ?? []).find((project) => project.id === request?.projectId) ?? activeProjectRecord(),
    saveProjects: () => callHook('saveProjects') !== false,
    render: () => callHook('renderProjectImages', { syncDisk: true }),
    debug,
  };
}

function createQueue() {
  return createGenerationQueue({
    assembleRequest: () => currentGenerationRequest(),
    runGeneration: (request, onProgress) => requestNewApiImageGeneration(request, onProgress, generationDeps()),
    persistResults: (request, payload) => persistGeneratedImages(request, payload, persistDeps(request)),
    render: renderTasks,
    setMessage: setGenerationMessage,
    debug,
    refreshAccount: () => callHook('refreshAccountStatus', { silent: true }),
  });
}

// One generation outside the queue (retouch window, tools): the same call and history records,
// but no task card and no automatic retry; the caller shows its own outcome.
export async function runUnqueuedGeneration(request, onProgress) {
  const payload = await requestNewApiImageGeneration(request, onProgress, generationDeps());
  debug('生成任务返回', { mode: request?.mode, model: request?.model });
  const persisted = await persistGeneratedImages(request, payload, persistDeps(request));
  return { ...persisted, payload, generatedCount: persisted.generated.length };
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

// A status line belongs to the moment it was shown: a mode switch clears both lines, and a
// change in the panel clears an error it may have answered. The change is seen first, so the
// handlers below may still set a new line.
function clearStatusLines({ errorsOnly = false } = {}) {
  for (const line of [els.generationMessage, $('styleReferenceMessage')]) {
    if (!line || (errorsOnly && !line.classList.contains('error'))) continue;
    line.textContent = '';
    line.classList.remove('error', 'ok');
  }
}

function bindWorkspaceEvents() {
  const saveDraft = () => saveCurrentGenerationModeDraft();
  for (const type of ['input', 'change']) els.inputPanel?.addEventListener(type, () => clearStatusLines({ errorsOnly: true }), true);
  // With the picker bound, its own change handler refreshes the route and saves the draft.
  $('generationModelSelect')?.addEventListener('change', () => { if (!picker) { refreshModelRoute(); saveDraft(); } });
  els.promptInput?.addEventListener('input', () => {
    const draft = ensureDrafts()[state.activeMode];
    if (draft) draft.promptOrigin = draft.promptOrigin === 'smart' || draft.promptOrigin === 'smart-edited' ? 'smart-edited' : 'manual';
    saveDraft();
  });
  for (const id of ['aspectRatioSelect', 'resolutionSelect', 'imageCountSelect', 'topViewTimeSelect', 'roughRoomLocation', 'roughDimensionLabels', 'modelRenderScopeSelect']) {
    $(id)?.addEventListener('change', saveDraft);
  }
  $('topViewStyleSelect')?.addEventListener('change', () => {
    // "管理我的风格" is handled (and reset) by the style manager.
    if ($('topViewStyleSelect').value === STYLE_SETTINGS_VALUE) return;
    refreshModelRoute();
    saveDraft();
  });
  $('topViewStyleReference')?.addEventListener('change', () => {
    saveDraft();
    renderStyleReferenceMode();
    refreshModelRoute();
    if ($('topViewStyleReference').checked && !styleReferences().length) setStyleMessage('请上传清晰的室内装修效果参考图，并选择模型分析风格。');
  });
  $('styleAnalysisModelSelect')?.addEventListener('change', () => {
    if (!$('topViewStyleReference')?.checked) return;
    const draft = currentDraft();
    if (draft) draft.topViewCustomStyle = '';
    if ($('topViewCustomStyle')) $('topViewCustomStyle').value = '';
    saveDraft();
    setStyleMessage('风格分析模型已更换，请重新分析参考图。');
  });
  $('analyzeStyleButton')?.addEventListener('click', async () => {
    const button = $('analyzeStyleButton');
    button.disabled = true;
    try {
      await analyzeReferenceStyle({ silent: false });
      saveDraft();
    } catch (error) {
      setStyleMessage(error?.message ?? String(error), 'error');
    } finally {
      button.disabled = false;
    }
  });
  $('openSmartPromptButton')?.addEventListener('click', () => callHook('openSmartPromptDialog'));
  // The smart prompt's text model is remembered per mode, like every other choice.
  document.addEventListener('change', (event) => {
    if (!event.target?.matches?.('[data-smart-prompt="model"]')) return;
    const draft = currentDraft();
    if (draft) draft.topViewPromptModel = event.target.value;
  });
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
    const annotate = event.target.closest('[data-edit-annotation]');
    if (annotate) return openRoughAnnotation(annotate.getAttribute('data-edit-annotation'));
    input?.click();
  });
  zone?.addEventListener('keydown', (event) => {
    if (event.target !== zone || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    input?.click();
  });
  for (const type of ['dragenter', 'dragover']) {
    zone?.addEventListener(type, (event) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
      zone.classList.add('dragover');
    });
  }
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
  bindStyleReferenceZone();
}

// The style zone sits inside the design zone's panel: it takes its drags first (capture phase)
// and keeps them from reaching the design zone.
function bindStyleReferenceZone() {
  const zone = $('styleReferenceDropZone');
  const input = $('styleReferenceInput');
  input?.addEventListener('change', () => {
    handleStyleReferenceFiles(input.files);
    input.value = '';
  });
  zone?.addEventListener('click', (event) => {
    event.stopPropagation();
    const remove = event.target.closest('[data-remove-style-reference]');
    if (remove) return removeStyleReferenceImage(remove.getAttribute('data-remove-style-reference'));
    if (event.target === input) return;
    input?.click();
  });
  zone?.addEventListener('keydown', (event) => {
    if (event.target !== zone || (event.key !== 'Enter' && event.key !== ' ')) return;
    event.preventDefault();
    event.stopPropagation();
    input?.click();
  });
  for (const type of ['dragenter', 'dragover']) {
    zone?.addEventListener(type, (event) => {
      event.preventDefault();
      event.stopPropagation();
      zone.classList.add('dragover');
    }, true);
  }
  zone?.addEventListener('dragleave', (event) => {
    if (!zone.contains(event.relatedTarget)) zone.classList.remove('dragover');
  });
  zone?.addEventListener('drop', async (event) => {
    event.preventDefault();
    event.stopPropagation();
    zone.classList.remove('dragover');
    // The drop's data is readable only while the event is dispatched.
    const files = [...(event.dataTransfer?.files ?? [])];
    try {
      const payload = await historyDropPayload(event);
      if (payload?.filePath) await importHistoryImageFromDrop(payload, 'reference');
      else handleStyleReferenceFiles(files);
    } catch (error) {
      setStyleMessage(sanitizePublicServiceMessage(error?.message ?? error, '导入生成历史图片失败。'), 'error');
    }
  }, true);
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
  if (queue) return;
  ensureMarkup();
  debugLog = createDebugLog({ element: $('generationDebugLog'), emptyElement: $('generationDebugEmpty'), notify: (text) => setGenerationMessage(text, 'error') });
  queue = createQueue();
  state.generationQueue = queue;
  const storage = window.localStorage;
  if ($('customPromptSelect') && els.promptInput) {
    promptControls = createCustomPromptControls({
      select: $('customPromptSelect'),
      promptInput: els.promptInput,
      dialogHost: document.body,
      library: createCustomPromptLibrary({ storage }),
      onApplied: () => {
        const draft = currentDraft();
        if (draft) draft.promptOrigin = 'manual';
        saveCurrentGenerationModeDraft();
      },
    });
  }
  if ($('topViewStyleSelect')) {
    styleManager = createStyleManager({
      styleSelect: $('topViewStyleSelect'),
      timeSelect: $('topViewTimeSelect'),
      analysisModelSelect: $('styleAnalysisModelSelect'),
      dialogHost: document.body,
      library: createInteriorStyleLibrary({ storage }),
      getTextModels: textModels,
      onStylesChanged: (styles) => {
        state.customInteriorStyles = styles;
        saveCurrentGenerationModeDraft();
        callHook('interiorStylesChanged', styles);
      },
    });
  }
  callHook('smartPromptInstall', smartPromptHost());
}

function loadInteriorStyles() {
  init();
  state.customInteriorStyles = styleManager ? styleManager.loadInteriorStyles() : [];
  state.styleAnalysisCache = readStyleAnalysisCache(window.localStorage);
}

provideHooks({
  loadCustomPrompts: () => { init(); state.customPrompts = promptControls?.loadCustomPrompts() ?? []; },
  loadInteriorStyles,
  loadSmartPromptEvidenceCache: () => { state.smartPromptEvidenceCache = readEvidenceCache(window.localStorage); },
  refreshGenerationModelOptions: () => { init(); refreshModelOptions(); },
  bindGenerationModelPicker,
  renderStyleReferenceImages: () => { init(); renderStyleReferenceImages(); },
  renderCustomPromptOptions: () => { init(); promptControls?.renderSelector(); },
  applySmartPrompt: (prompt) => applySmartPrompt(prompt),
  analyzeReferenceStyle: (options) => analyzeReferenceStyle(options),
  renderTopViewStyleOptions,
  renderTopViewTimeOptions,
  restoreModeDraft: (mode) => restoreGenerationModeDraft(mode),
  saveModeDraft: (mode) => {
    saveCurrentGenerationModeDraft(mode);
    clearStatusLines();
  },
  hideModelTooltip: () => picker?.hideTooltip(),
  bindUploadDiagnostics: () => {
    uploadDebug.add('init', uploadInitEntry({
      desktop: isDesktopRuntime(), userAgent: navigator.userAgent, hasDropZone: Boolean($('designDropZone')), hasFileInput: Boolean($('designFileInput')),
    }));
  },
  uploadDebug: (label, data) => uploadDebug.add(label, data),
  renderTopViewModeControls: () => renderTopViewModeControls(),
  refreshTopViewControls: (mode) => renderTopViewModeControls(mode),
  refreshModelRoute: () => refreshModelRoute(),
  bindGenerationWorkspaceEvents: bindWorkspaceEvents,
  bindImageUploadEvents: bindUploadEvents,
  bindNativeDropEvents,
  generationTaskCardsHtml,
  handleGenerateImage: () => handleGenerateImage(),
  pushGenerationDebug: (stage, data) => debug(stage, data),
  addGenerationDebugRow: (stage, data) => debug(stage, data),
  clearGenerationDebug: () => debugLog?.clear(),
  currentImageModel: () => $('generationModelSelect')?.value || '',
  currentGenerationOptions: () => ({ aspectRatio: $('aspectRatioSelect')?.value || '', resolution: $('resolutionSelect')?.value || '' }),
  runUnqueuedGeneration: (request, onProgress) => runUnqueuedGeneration(request, onProgress),
});

export { modeDefaults };
