// The viewpoint tool: a camera placed on a top-down picture, a text model's reading of what it
// sees (checked against the camera), and eye-level views generated and ranked by their review.
import { drawCameraMarker, handleDistance } from './marker.js';
import { analysisKey, applyReview, chatAnswerText, checkSpaceReading, fillPrompt, generationOutcome, normaliseAngle, normaliseResults, promptValues } from '../review.js';
import { historyDropPayload, isFramed, listenToHost, postToHost, requestHost } from '../host.js';
import { CUSTOM_VIEWPOINT_PROMPT, QUALITY_REVIEW_PROMPT, SPACE_ANALYSIS_PROMPT } from '../prompts.js';
import { el, readFileAsDataUrl, watchHostLanguage } from '../../../toolkit/frame-host.js';
import { makeTranslator, chooseLanguage } from './texts.js';
import { modelDisplayName } from '../../../shared/models/model-display.js';

let language = chooseLanguage();
let t = makeTranslator(language);
document.documentElement.lang = language;

const FALLBACK_RATIOS = ['1:1', '4:5', '5:4', '4:3', '3:4', '16:9', '9:16', '3:2', '2:3', '21:9', '9:21'];
const FALLBACK_RESOLUTIONS = ['2k', '4k'];
const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

const ui = {
  context: { projectId: 'default', projectName: '默认项目', desktop: false, textModels: [], imageModels: [], imageModelCapabilities: {} },
  // In the client, until the host's context comes, nothing is said about models or the mode.
  contextKnown: !isFramed(),
  source: null, image: null, camera: null, view: { scale: 1, ox: 0, oy: 0 },
  analysis: { state: 'idle', key: '', description: '', warnings: [], message: '' },
  generation: { state: 'idle', results: [], status: '', allPassed: false },
  settings: { textModel: '', imageModel: '', ratio: '16:9', resolution: '2k', count: 1, review: true, requirements: '' },
  pending: { analysis: null, generation: null }, note: '', preview: null,
};
const busy = () => ui.analysis.state === 'running' || ui.generation.state === 'running';


const app = document.getElementById('app');
const side = el('aside', { class: 'side' });
const canvasBox = el('div', { class: 'canvas', 'data-q': 'canvas' });
const canvas = el('canvas');
const empty = el('div', { class: 'empty' }, el('strong', { text: t('等待顶视3D图') }), el('span', { text: t('上传图片后，在画布中点击放置摄影师') }));
const note = el('div', { class: 'note', 'data-q': 'note', hidden: true });
canvasBox.append(canvas, empty, note);
const toolbar = el('div', { class: 'toolbar' });
const results = el('div', { class: 'results', 'data-q': 'results' });
const main = el('section', { class: 'main' }, toolbar, canvasBox, results);
app.append(side, main);

// Notes, states and statuses keep their Chinese source (the tool's own, the host's or a reading
// check's) and are translated when shown, so they follow a language switch.
function showNote(text) {
  ui.note = text;
  note.hidden = !text;
  note.textContent = t(text);
}

// ---- canvas ---------------------------------------------------------------------------------

function fit() {
  if (!ui.image) return;
  const r = canvasBox.getBoundingClientRect();
  const scale = Math.min(r.width / ui.image.width, r.height / ui.image.height);
  ui.view = { scale, ox: (r.width - ui.image.width * scale) / 2, oy: (r.height - ui.image.height * scale) / 2 };
  draw();
}

function draw() {
  const r = canvasBox.getBoundingClientRect();
  const dpr = window.devicePixelRatio || 1;
  canvas.width = Math.max(1, Math.round(r.width * dpr));
  canvas.height = Math.max(1, Math.round(r.height * dpr));
  const ctx = canvas.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = '#07131d';
  ctx.fillRect(0, 0, r.width, r.height);
  empty.hidden = Boolean(ui.image);
  if (!ui.image) return;
  const { scale, ox, oy } = ui.view;
  ctx.setTransform(dpr * scale, 0, 0, dpr * scale, dpr * ox, dpr * oy);
  ctx.drawImage(ui.image, 0, 0);
  if (ui.camera) drawCameraMarker(ctx, ui.camera, ui.image.width, ui.image.height, 1 / scale);
}

new ResizeObserver(() => fit()).observe(canvasBox);

const toPicture = (event) => {
  const r = canvas.getBoundingClientRect();
  return { x: (event.clientX - r.left - ui.view.ox) / ui.view.scale, y: (event.clientY - r.top - ui.view.oy) / ui.view.scale };
};

let gesture = null;
let spaceHeld = false;
window.addEventListener('keydown', (e) => { if (e.code === 'Space') spaceHeld = true; });
window.addEventListener('keyup', (e) => { if (e.code === 'Space') spaceHeld = false; });

function cameraChanged() {
  if (ui.analysis.state === 'ready' || ui.analysis.state === 'stale') ui.analysis.state = 'stale';
  render();
  draw();
}

function pointAt(p) {
  const dx = p.x - ui.camera.x * ui.image.width;
  const dy = p.y - ui.camera.y * ui.image.height;
  if (Math.hypot(dx, dy) < 1e-6) return;
  ui.camera.angleDeg = normaliseAngle((Math.atan2(dy, dx) * 180) / Math.PI);
}

canvas.addEventListener('wheel', (event) => {
  if (!ui.image) return;
  event.preventDefault();
  const factor = event.deltaY < 0 ? 1.12 : 0.89;
  const scale = Math.max(0.08, Math.min(8, ui.view.scale * factor));
  const r = canvas.getBoundingClientRect();
  const px = event.clientX - r.left;
  const py = event.clientY - r.top;
  ui.view = { scale, ox: px - ((px - ui.view.ox) / ui.view.scale) * scale, oy: py - ((py - ui.view.oy) / ui.view.scale) * scale };
  draw();
}, { passive: false });

canvas.addEventListener('pointerdown', (event) => {
  if (!ui.image) return;
  canvas.setPointerCapture(event.pointerId);
  if (event.button === 1 || spaceHeld) {
    gesture = { kind: 'pan', x: event.clientX, y: event.clientY, ox: ui.view.ox, oy: ui.view.oy };
    return;
  }
  if (event.button !== 0 || busy()) return;
  const p = toPicture(event);
  const clampX = (v) => Math.max(0, Math.min(1, v));
  if (!ui.camera) {
    ui.camera = { x: clampX(p.x / ui.image.width), y: clampX(p.y / ui.image.height), angleDeg: 0, fovDeg: 60, heightM: 1.6 };
    gesture = { kind: 'move' };
    cameraChanged();
    return;
  }
  const u = 1 / ui.view.scale;
  const s = Math.min(ui.image.width, ui.image.height);
  const cx = ui.camera.x * ui.image.width;
  const cy = ui.camera.y * ui.image.height;
  const a = (ui.camera.angleDeg * Math.PI) / 180;
  const d = handleDistance(s, u);
  const hx = cx + Math.cos(a) * d;
  const hy = cy + Math.sin(a) * d;
  if (Math.hypot(p.x - hx, p.y - hy) <= 22 * u) gesture = { kind: 'turn' };
  else if (Math.hypot(p.x - cx, p.y - cy) <= 28 * u) gesture = { kind: 'move' };
  else {
    pointAt(p);
    gesture = { kind: 'turn' };
    cameraChanged();
  }
});

canvas.addEventListener('pointermove', (event) => {
  if (!gesture) return;
  if (gesture.kind === 'pan') {
    ui.view.ox = gesture.ox + event.clientX - gesture.x;
    ui.view.oy = gesture.oy + event.clientY - gesture.y;
    draw();
    return;
  }
  if (busy() || !ui.camera) return;
  const p = toPicture(event);
  if (gesture.kind === 'move') {
    ui.camera.x = Math.max(0, Math.min(1, p.x / ui.image.width));
    ui.camera.y = Math.max(0, Math.min(1, p.y / ui.image.height));
  } else {
    pointAt(p);
  }
  cameraChanged();
});
const endGesture = () => { gesture = null; };
canvas.addEventListener('pointerup', endGesture);
canvas.addEventListener('pointercancel', endGesture);

function annotatedImage() {
  const { width, height } = ui.image;
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const ctx = c.getContext('2d');
  ctx.drawImage(ui.image, 0, 0);
  drawCameraMarker(ctx, ui.camera, width, height, Math.max(1, width / 1200));
  return c.toDataURL('image/png');
}

// ---- source ---------------------------------------------------------------------------------

function loadImage(dataUrl) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => (img.naturalWidth && img.naturalHeight ? resolve(img) : reject(new Error('无法读取图片尺寸')));
    img.onerror = () => reject(new Error('无法读取图片尺寸'));
    img.src = dataUrl;
  });
}

function resetForSource() {
  ui.camera = null;
  ui.analysis = { state: 'idle', key: '', description: '', warnings: [], message: '' };
  ui.generation = { state: 'idle', results: [], status: '', allPassed: false };
  ui.pending = { analysis: null, generation: null };
}

async function setSource(source) {
  const image = await loadImage(source.dataUrl);
  resetForSource();
  ui.source = { ...source, width: image.naturalWidth, height: image.naturalHeight };
  ui.image = image;
  fit();
  render();
}

const readFile = (file) => readFileAsDataUrl(file, '图片读取失败');

async function importFile(file) {
  if (busy()) return;
  try {
    if (!IMAGE_TYPES.includes(file.type)) throw new Error('只支持PNG、JPG和WebP图片');
    await setSource({ name: file.name, dataUrl: await readFile(file), filePath: '', origin: 'upload' });
    showNote('');
  } catch (error) {
    showNote(error?.message || '图片导入失败');
  }
}

async function importHistory(dataTransfer) {
  if (busy()) return;
  const payload = historyDropPayload(dataTransfer);
  try {
    const answer = await requestHost('viewpoint:resolve-history-image', payload);
    await setSource({ name: answer.name || '顶视图.png', dataUrl: answer.dataUrl, filePath: answer.filePath || '', origin: 'history' });
    showNote('已从生成历史导入顶视图');
  } catch (error) {
    showNote(error?.message || '生成历史图片读取失败');
  }
}

// ---- analysis and generation ----------------------------------------------------------------

const currentKey = () => analysisKey(ui.source, ui.camera);

async function analyze() {
  if (!ui.source || !ui.camera || !ui.settings.textModel || busy()) return;
  let annotated;
  try {
    annotated = annotatedImage();
  } catch {
    return;
  }
  const key = currentKey();
  ui.analysis = { ...ui.analysis, state: 'running', key, message: '文字模型正在解读', warnings: [] };
  render();
  const camera = { ...ui.camera };
  const request = requestHost('viewpoint:analyze-space', {
    projectId: ui.context.projectId, source: { name: ui.source.name, dataUrl: ui.source.dataUrl, filePath: ui.source.filePath || '' },
    annotatedImage: annotated, camera, model: ui.settings.textModel, prompt: fillPrompt(SPACE_ANALYSIS_PROMPT, promptValues(camera)),
  });
  ui.pending.analysis = request;
  try {
    const answer = await request;
    if (ui.pending.analysis !== request) return;
    if (!ui.camera) throw new Error('当前摄影机已重置，请重新分析');
    const reading = checkSpaceReading(chatAnswerText(answer.result), camera);
    ui.analysis = { ...ui.analysis, state: 'ready', description: reading.description, warnings: reading.warnings, message: '' };
  } catch (error) {
    if (ui.pending.analysis !== request) return;
    ui.analysis = { ...ui.analysis, state: 'error', message: error?.message || '空间解读无法解析' };
  }
  ui.pending.analysis = null;
  render();
}

async function generate() {
  if (ui.analysis.state !== 'ready' || !ui.analysis.description.trim() || !ui.settings.imageModel || busy()) return;
  if (currentKey() !== ui.analysis.key) {
    ui.analysis.state = 'stale';
    render();
    return;
  }
  const annotated = annotatedImage();
  const camera = { ...ui.camera };
  const values = promptValues(camera, { sceneDescription: ui.analysis.description, userRequirements: ui.settings.requirements, imageCount: ui.settings.count });
  ui.generation = { state: 'running', results: [], status: '正在生成视角图', allPassed: false };
  render();
  const request = requestHost('viewpoint:generate', {
    projectId: ui.context.projectId, source: { name: ui.source.name, dataUrl: ui.source.dataUrl, filePath: ui.source.filePath || '' },
    annotatedImage: annotated, camera, analysisModel: ui.settings.textModel, sceneDescription: ui.analysis.description.trim(),
    userRequirements: ui.settings.requirements.trim(), model: ui.settings.imageModel, aspectRatio: ui.settings.ratio,
    resolution: ui.settings.resolution, imageCount: ui.settings.count, prompt: fillPrompt(CUSTOM_VIEWPOINT_PROMPT, values),
    accuracyReview: ui.settings.review, reviewPrompt: ui.settings.review ? fillPrompt(QUALITY_REVIEW_PROMPT, values) : '',
  });
  ui.pending.generation = request;
  try {
    const answer = await request;
    if (ui.pending.generation !== request) return;
    const list = normaliseResults(answer.results);
    const reviewed = answer.qualityReview ? applyReview(list, answer.qualityReview) : { results: list, reviewError: '' };
    const outcome = generationOutcome({ results: reviewed.results, failureCount: answer.failureCount, reviewError: reviewed.reviewError, hostReviewError: answer.reviewError });
    ui.generation = { state: outcome.state, results: reviewed.results, status: outcome.status, allPassed: outcome.allPassed };
    showNote(outcome.allPassed ? '全部结果已通过精度复核' : ui.note);
  } catch (error) {
    if (ui.pending.generation !== request) return;
    ui.generation = { state: 'error', results: [], status: error?.message || '操作失败', allPassed: false };
  }
  ui.pending.generation = null;
  render();
}

// ---- panels ---------------------------------------------------------------------------------

// `stacked`: the label above a full-width select, for model names longer than the side column.
function selectRow(label, options, value, onChange, q, { disabled = false, empty: emptyText = '', stacked = false } = {}) {
  const select = el('select', { 'data-q': q, disabled: disabled || !options.length, on: { change: (e) => onChange(e.target.value) } },
    ...(options.length ? options.map(([v, text]) => el('option', { value: v, text, selected: v === value })) : [el('option', { value: '', text: emptyText })]));
  return el('label', { class: stacked ? 'row stacked' : 'row' }, el('span', { text: t(label) }), select);
}

function capabilities(model) {
  const c = ui.context.imageModelCapabilities?.[model] ?? {};
  return {
    ratios: Array.isArray(c.aspectRatios) && c.aspectRatios.length ? c.aspectRatios.filter((r) => r !== 'auto') : FALLBACK_RATIOS,
    resolutions: Array.isArray(c.resolutions) && c.resolutions.length ? c.resolutions : FALLBACK_RESOLUTIONS,
  };
}

function applyContext(context) {
  ui.contextKnown = true;
  ui.context = { ...ui.context, ...context };
  const texts = Array.isArray(context.textModels) ? context.textModels : [];
  const images = Array.isArray(context.imageModels) ? context.imageModels : [];
  if (!texts.includes(ui.settings.textModel)) ui.settings.textModel = texts[0] ?? '';
  if (!images.includes(ui.settings.imageModel)) setImageModel(images[0] ?? '');
  render();
}

function setImageModel(model) {
  ui.settings.imageModel = model;
  const { ratios, resolutions } = capabilities(model);
  ui.settings.ratio = ratios.includes('16:9') ? '16:9' : ratios[0];
  ui.settings.resolution = resolutions.includes('2k') ? '2k' : resolutions[0];
}

const stateText = () => {
  const a = ui.analysis;
  if (a.state === 'running') return [t(a.message), ''];
  if (a.state === 'error') return [t(a.message), 'error'];
  if (a.state === 'stale') return [t('机位或空间解读模型已变化，请重新解读空间'), 'warn'];
  return ['', ''];
};

function render() {
  const { camera, source, settings } = ui;
  const [analysisText, analysisKind] = stateText();
  const texts = ui.context.textModels ?? [];
  const images = ui.context.imageModels ?? [];
  const { ratios, resolutions } = capabilities(settings.imageModel);
  const fileInput = el('input', { type: 'file', accept: IMAGE_TYPES.join(','), hidden: true, 'data-q': 'source-input', on: { change: (e) => { if (e.target.files[0]) importFile(e.target.files[0]); e.target.value = ''; } } });
  const drop = el('div', { class: 'drop', 'data-q': 'drop', on: {
    click: () => fileInput.click(), dragover: (e) => e.preventDefault(),
    drop: (e) => { e.preventDefault(); if (e.dataTransfer.files.length) importFile(e.dataTransfer.files[0]); else importHistory(e.dataTransfer); },
  } }, el('div', { text: t('上传或拖入顶视3D图') }), el('div', { class: 'sub', text: t('支持生成历史图片拖入') }));
  const canGenerate = ui.analysis.state === 'ready' && ui.analysis.description.trim() && settings.imageModel && !busy();
  side.replaceChildren(
    el('h1', { text: t('自定义视角生成') }), el('div', { class: 'sub', text: t('定位摄影机，解读空间后生成平视效果图') }),
    el('div', { class: 'sub', text: ui.contextKnown ? `${t(ui.context.desktop ? '桌面模式' : '浏览器预览')} · ${ui.context.projectName === '默认项目' ? t('默认项目') : ui.context.projectName}` : t('正在读取项目和模型…') }),
    el('div', { class: 'card' }, el('h2', { text: `1 ${t('顶视3D图')}` }), drop, fileInput,
      source ? el('div', {}, el('img', { class: 'thumb', src: source.dataUrl, alt: '' }), el('div', { 'data-q': 'source-name', text: `${source.name} · ${source.width} × ${source.height}` }),
        el('button', { type: 'button', disabled: busy(), text: t('清除图片'), on: { click: () => { resetForSource(); ui.source = null; ui.image = null; draw(); render(); } } })) : null),
    el('div', { class: 'card' }, el('h2', { text: `2 ${t('摄影机设置')}` }),
      el('div', { class: 'row' }, el('span', { text: t('位置') }), el('span', { 'data-q': 'camera-position', text: camera ? `${(camera.x * 100).toFixed(1)}%, ${(camera.y * 100).toFixed(1)}%` : t('未放置') })),
      el('div', { class: 'row' }, el('span', { text: t('方向') }), el('span', { 'data-q': 'camera-angle', text: camera ? `${camera.angleDeg}°` : '--' })),
      el('div', { class: 'row' }, el('span', { text: t('高度') }), el('span', { text: '1.6 m' })),
      el('label', { class: 'row' }, el('span', { text: t('视野范围') }), el('input', { type: 'range', min: 30, max: 120, value: camera?.fovDeg ?? 60, disabled: !camera || ui.generation.state === 'running', 'data-q': 'fov',
        on: { input: (e) => { if (!ui.camera) return; ui.camera.fovDeg = Number(e.target.value); cameraChanged(); } } })),
      el('div', { class: 'buttons' }, el('button', { type: 'button', text: t('适应画布'), on: { click: () => fit() } }),
        el('button', { type: 'button', text: t('重置机位'), disabled: busy(), on: { click: () => { ui.camera = null; ui.analysis = { state: 'idle', key: '', description: '', warnings: [], message: '' }; render(); draw(); } } }))),
    el('div', { class: 'card' }, el('h2', { text: `3 ${t('模型设置')}` }),
      selectRow('空间解读模型', texts.map((m) => [m, t(m)]), settings.textModel, (v) => { settings.textModel = v; if (ui.analysis.description) ui.analysis.state = 'stale'; render(); }, 'text-model', { empty: t(ui.contextKnown ? '未配置文字模型' : '正在读取模型…'), stacked: true }),
      texts.length || !ui.contextKnown ? null : el('div', { class: 'sub', text: t('请联系管理员开通文字模型') }),
      selectRow('视角生成模型', images.map((m) => [m, t(modelDisplayName(m))]), settings.imageModel, (v) => { setImageModel(v); render(); }, 'image-model', { empty: t(ui.contextKnown ? '未配置图片模型' : '正在读取模型…'), stacked: true }),
      images.length || !ui.contextKnown ? null : el('div', { class: 'sub', text: t('请联系管理员开通图片模型') })),
    el('div', { class: 'card' }, el('h2', { text: `4 ${t('空间解读')}` }),
      el('button', { type: 'button', 'data-q': 'analyze', disabled: !source || !camera || !settings.textModel || busy(), text: t('解读空间'), on: { click: () => analyze() } }),
      el('div', { class: `status ${analysisKind}`, 'data-q': 'analysis-status', text: analysisText }),
      el('label', {}, el('div', { text: t('空间解读内容（可修改）') }), el('textarea', { rows: 5, 'data-q': 'description', on: { input: (e) => { ui.analysis.description = e.target.value; } } }, document.createTextNode(ui.analysis.description))),
      ...ui.analysis.warnings.map((w) => el('div', { class: 'warn', text: w }))),
    el('div', { class: 'card' }, el('h2', { text: `5 ${t('生成设置')}` }),
      selectRow('画面比例', ratios.map((r) => [r, r]), settings.ratio, (v) => { settings.ratio = v; }, 'ratio'),
      selectRow('分辨率', resolutions.map((r) => [r, r.toUpperCase()]), settings.resolution, (v) => { settings.resolution = v; }, 'resolution'),
      selectRow('生成数量', [1, 2, 4].map((n) => [String(n), t(`${n} 张`)]), String(settings.count), (v) => { settings.count = Number(v); render(); }, 'count'),
      el('label', { class: 'row' }, el('span', { text: t('生成后精度复核') }), el('span', {}, el('input', { type: 'checkbox', checked: settings.review, 'data-q': 'review', on: { change: (e) => { settings.review = e.target.checked; render(); } } }), ` ${t('检查机位、遮挡和空间结构，并按得分排序')}`)),
      el('label', {}, el('div', { text: t('补充要求') }), el('textarea', { rows: 2, placeholder: t('只补充灯光、材质或画面氛围'), on: { input: (e) => { settings.requirements = e.target.value; } } }, document.createTextNode(settings.requirements))),
      el('div', { class: 'sub', text: t(`文字模型调用${settings.review ? 2 : 1}次 + 图片生成${settings.count}张`) }),
      el('button', { type: 'button', 'data-q': 'generate', disabled: !canGenerate, text: t('生成视角图'), on: { click: () => generate() } }),
      el('div', { class: `status ${ui.generation.state === 'partial' ? 'warn' : ui.generation.state === 'error' ? 'error' : ''}`, 'data-q': 'generation-status', text: t(ui.generation.status) })),
  );
  toolbar.replaceChildren(el('strong', { text: t('摄影机定位') }), el('span', { class: 'sub', text: t('点击放置摄影师，拖动黄色控制点调整方向') }), el('span', { class: 'spacer' }),
    el('span', { 'data-q': 'badge', text: camera ? `${camera.angleDeg}° · ${camera.fovDeg}° FOV` : '' }));
  renderResults();
}

function renderResults() {
  const list = ui.generation.results;
  results.replaceChildren(
    el('div', {}, el('strong', { text: t('本次生成') }), el('div', { class: 'sub', text: list.length ? `${list.length}${t('张已写入生成历史')}` : '' })),
    ...list.map((r) => el('button', { type: 'button', class: 'result', 'data-q': 'result', on: { click: () => openPreview(r) } },
      el('img', { src: r.url, alt: t(r.name) }),
      r.review ? el('span', { class: `score ${r.review.passed ? 'passed' : 'failed'}`, text: `${r.review.score}${t('分')}` }) : null,
      el('div', { text: t(r.name) }))),
  );
}

function openPreview(result) {
  ui.preview?.remove();
  const review = result.review;
  ui.preview = el('div', { class: 'preview', 'data-q': 'preview' },
    el('img', { src: result.url, alt: result.name }),
    review ? el('div', { text: `${review.score}${t('分')} · ${t(review.passed ? '通过精度复核' : '需要重新生成')}` }) : null,
    review ? el('div', { text: `${t('机位')} ${review.cameraMatch} · ${t('结构')} ${review.structureMatch}` }) : null,
    review?.issues.length ? el('div', { text: review.issues.join('；') }) : null,
    el('button', { type: 'button', text: t('关闭预览'), on: { click: () => { ui.preview.remove(); ui.preview = null; } } }));
  document.body.append(ui.preview);
}

listenToHost({ onContext: applyContext });
watchHostLanguage((next) => {
  if (next === language) return;
  language = next;
  t = makeTranslator(language);
  document.documentElement.lang = language;
  empty.replaceChildren(el('strong', { text: t('等待顶视3D图') }), el('span', { text: t('上传图片后，在画布中点击放置摄影师') }));
  showNote(ui.note);
  render();
});
render();
draw();
if (isFramed()) postToHost({ type: 'viewpoint:ready' });
