// The AI modelling tool: import and analyse a drawing, proofread its walls on the canvas, view
// and furnish them in 3D, export a GLB file. Every desktop operation goes through the host.
import { createTarvikHost } from './bridge.js';
import { CadCanvasEditor } from './canvas-editor.js';
import { ModelScene } from './scene.js';
import { openModelLibrary, DEFAULT_CATEGORY_ID } from './library.js';
import { materialPlanPrompt } from './prompts.js';
import { ballHandlePosition, lightFromBall } from './light-ball.js';
import { readSurfacePicture } from './surface-picture.js';
import { TRAVEL_KEYS } from './travel.js';
import { BUILTIN_MODELS, SURFACE_PRESETS, LIGHT_PRESETS, builtinModel } from './builtins.js';
import {
  CORRECTION_WALL_LIMIT, applyCorrectionDecision, buildTarvikProject, clamp, clone, commitCorrectionDecision, createUndoHistory,
  chooseRenderModel, formatFileSize, isManualWall, isShownWall, normalizeLighting, normalizeMaterialPlan, normalizeSurface, normalizeTravel, offeredTextModels,
  projectFromSolution, projectMetrics, summarizeWallsForCorrection, validCamera, wallLength,
} from './project.js';

const $ = (id) => document.getElementById(id);
const host = createTarvikHost();
const library = openModelLibrary();

const tool = {
  context: null, file: null, document: null, project: null, selectedWallId: null, tab: 'cad', dirty: false,
  solutions: { local: null, online: null, onlineState: 'idle', onlineStats: null, decision: null, model: '' },
  selected: null, analysing: false, exporting: false, library: { categories: [], models: [], selected: DEFAULT_CATEGORY_ID },
  selectedAssetId: null, travel: { placing: false, active: false, locked: false }, renderBusy: false,
  inspector: null, transformMode: 'translate', assetSnap: true, floorSnap: true, surfaceUpload: null,
};
const history = createUndoHistory();
window.__tarvikTool = tool;

// ---- status ----------------------------------------------------------------------------------

function status(text, state = '就绪') {
  $('statusText').textContent = text;
  $('statusState').textContent = state;
  $('statusState').dataset.state = state;
}
const fail = (error, fallback) => status(String(error?.message || error || fallback), '错误');

function setStep(n) {
  for (const li of document.querySelectorAll('#steps li')) li.classList.toggle('active', Number(li.dataset.step) === n);
  $('steps').dataset.step = String(n);
}

// ---- canvas ----------------------------------------------------------------------------------

const canvas = new CadCanvasEditor($('cadCanvas'), {
  onSelect: (id) => selectWall(id),
  onAddWall: (a, b) => addManualWall(a, b),
  onWallEditStart: () => history.push(tool.project),
  onWallEditEnd: () => { edited(); status('墙体位置已更新，可撤销或继续校对'); },
  onCoordinate: (p) => { $('coordText').textContent = `坐标：X ${Math.round(p.x)} · Y ${Math.round(p.y)} mm`; },
});
canvas.setMessage(['请先导入CAD图纸', '解析后可在画布中选择和校对墙体']);
window.__tarvikCanvas = canvas;
new ResizeObserver(() => canvas.resize()).observe($('cadCanvas').parentElement);

// ---- 3D scene --------------------------------------------------------------------------------

const scene = new ModelScene($('sceneHost'), {
  resolveAsset: (id) => library.readModelBytes(id),
  onAssetSelect: (id, byUser) => {
    tool.selectedAssetId = id;
    if (id && tool.tab === 'model' && tool.inspector !== 'asset') showInspector('asset');
    else renderAssetPanel();
    if (byUser) selectionStatus();
  },
  onAssetChange: () => { markDirty(); renderAssetPanel(); },
  onAssetDelete: () => { markDirty(); tool.selectedAssetId = null; renderAssetPanel(); },
  onAssetError: (asset, error) => status(`${asset.name || '模型'}加载失败：${error?.message || error}`, '错误'),
  onTravelStartChange: (start) => {
    tool.project.settings.travel.startPosition = start;
    tool.travel.placing = false;
    markDirty();
    renderTravelPanel();
    status('旅行起始位置已设置，可点击“进入视角”');
  },
  onTravelStartError: (error) => status(error?.message || '该位置不能作为旅行起点', '错误'),
  onTravelLockChange: (locked) => { tool.travel.locked = locked; renderTravelButtons(); },
});
window.__tarvikScene = scene;
host.onVisibility(() => {});

// ---- host context ----------------------------------------------------------------------------

host.onContext((context) => {
  tool.context = context;
  const select = $('analysisModelSelect');
  const current = select.value;
  const models = (context.analysisModels ?? []).filter((m) => typeof m === 'string' && (m.startsWith('分析模型-') || m.startsWith('OrmvelCAD')));
  select.replaceChildren(new Option('选择分析模型', ''), ...models.map((m) => new Option(m, m)));
  select.value = models.includes(current) ? current : models.includes(context.analysisModel) ? context.analysisModel : models[0] ?? '';
  renderRenderPanel();
});

// ---- picking and analysing -------------------------------------------------------------------

function resetTool() {
  Object.assign(tool, { document: null, project: null, selectedWallId: null, dirty: false, selected: null, selectedAssetId: null });
  tool.solutions = { local: null, online: null, onlineState: 'idle', onlineStats: null, decision: null, model: '' };
  tool.travel = { placing: false, active: false, locked: false };
  history.clear();
  canvas.setData(null, []);
  canvas.select(null);
  canvas.setMessage(['请先导入CAD图纸', '解析后可在画布中选择和校对墙体']);
  $('parseBadge').textContent = '未解析';
  $('solutionCard').hidden = true;
  setTab('cad');
  scene.setProject(null);
  setStep(1);
  refreshControls();
  renderWalls();
}

async function pickCad() {
  status('正在打开CAD文件选择器…', '选择文件');
  try {
    const file = await host.request('tarvik:pick-cad');
    if (!file) { status('已取消选择'); return; }
    resetTool();
    tool.file = { path: file.path, fileName: file.fileName, format: file.format, size: file.size };
    $('fileName').textContent = file.fileName || file.path;
    $('fileMeta').textContent = `${String(file.format || '').toUpperCase()} · ${formatFileSize(file.size)} · 点击可重新选择`;
    refreshControls();
    status('文件已选择，点击“分析CAD文件参数”继续');
  } catch (error) {
    fail(error);
  }
}

async function analyse() {
  if (!tool.file || tool.analysing) return;
  const select = $('analysisModelSelect');
  if (select.options.length <= 1) { status('当前账号未开通CAD辅助识别模型，请联系管理员开通。', '错误'); return; }
  const model = select.value;
  if (!model) { status('请选择CAD辅助识别模型后再分析CAD文件参数。', '错误'); return; }
  tool.analysing = true;
  $('analyzeButton').textContent = '模型正在分析';
  select.disabled = true;
  tool.solutions = { local: null, online: null, onlineState: 'idle', onlineStats: null, decision: null, model };
  tool.project = null;
  tool.selected = null;
  refreshControls();
  canvas.setWalls([]);
  canvas.setSourceVisible(false);
  setOverlayToggle(false, true);
  scene.setProject(null);
  status('模型正在分析CAD文件，请等待在线模型返回…', '在线分析中');
  try {
    const analysis = await host.request('tarvik:analyze-cad', { path: tool.file.path, jobId: crypto.randomUUID(), options: {} });
    const doc = await host.request('tarvik:load-cad-document', { documentRef: analysis?.documentRef });
    tool.document = doc;
    const local = buildTarvikProject(doc, null);
    tool.solutions.local = local;
    tool.solutions.onlineState = 'pending';
    canvas.setData(doc, []);
    canvas.setMessage(['正在生成CAD校对结果', '原始图与解析墙体将在方案完成后一起显示']);
    for (const id of ['metricSize', 'metricUnit', 'metricWalls', 'metricCandidates']) $(id).textContent = '--';
    $('parseBadge').textContent = '分析中';
    $('wallList').replaceChildren(Object.assign(document.createElement('li'), { textContent: '等待在线模型返回' }));
    await onlineCorrection(local, model);
    showSolutions();
    selectSolution(tool.solutions.onlineState === 'success' ? 'online' : 'local');
  } catch (error) {
    fail(error);
  } finally {
    tool.analysing = false;
    $('analyzeButton').textContent = '分析CAD文件参数';
    select.disabled = false;
    // A failed analysis selects no solution; the overlay comes back with its toggle.
    if (!tool.selected) {
      canvas.setSourceVisible(true);
      setOverlayToggle(true, false);
    }
    refreshControls();
  }
}

async function onlineCorrection(local, model) {
  const copy = clone(local);
  const walls = summarizeWallsForCorrection(copy.walls);
  try {
    if (!walls.length) throw new Error('没有可供AI校正的墙体候选');
    if (walls.length > CORRECTION_WALL_LIMIT) throw new Error('墙体候选超过600面，请先人工删除明显错误后再使用AI校正');
    status(`正在使用CAD辅助识别模型分析 ${walls.length} 面墙体候选，请稍候…`, 'AI分析中');
    const decision = await host.request('tarvik:ai-correct-structure', {
      model,
      sourcePreviewImage: canvas.createSourceAnalysisImage(1600),
      candidatePreviewImage: canvas.createWallAnalysisImage(1600, [], copy.walls),
      walls,
      summary: {
        bounds: clone(tool.document?.bounds ?? null),
        unit: copy.coordinateSystem?.unit || 'mm',
        wallHeightMm: Number($('wallHeightInput').value) || 2800,
        exteriorWidthMm: Number($('exteriorWidthInput').value) || 240,
        interiorWidthMm: Number($('interiorWidthInput').value) || 120,
      },
    });
    applyCorrectionDecision(copy, decision);
    const stats = commitCorrectionDecision(copy, decision, { model });
    tool.solutions.online = copy;
    tool.solutions.onlineStats = stats;
    tool.solutions.onlineState = 'success';
  } catch (error) {
    const message = String(error?.message || error);
    tool.solutions.online = null;
    tool.solutions.onlineState = /超时|timeout/i.test(message) ? 'timeout' : 'error';
    tool.solutions.onlineMessage = message;
    console.warn('online wall correction failed', message);
  }
}

function showSolutions() {
  $('solutionCard').hidden = false;
  const { local, online, onlineState, onlineStats } = tool.solutions;
  $('solutionLocalText').textContent = `${local?.walls.length ?? 0} 面候选墙体`;
  $('solutionOnline').disabled = !online;
  $('solutionNote').textContent = onlineState === 'error' ? tool.solutions.onlineMessage ?? '' : '';
  $('solutionOnlineText').textContent = onlineState === 'success'
    ? `保留 ${onlineStats.retained} 面 · 清理 ${onlineStats.rejected} 面`
    : onlineState === 'timeout' ? '分析超时，请使用方案1' : '分析未完成，请使用方案1';
}

function selectSolution(which) {
  const solution = tool.solutions[which];
  if (!solution) return;
  tool.project = projectFromSolution(solution, tool.project, tool.selected !== null);
  tool.selected = which;
  tool.selectedWallId = null;
  history.clear();
  for (const b of document.querySelectorAll('.solution')) b.classList.toggle('active', b.dataset.solution === which);
  canvas.setSourceVisible(true);
  setOverlayToggle(true, false);
  canvas.setMessage(null);
  canvas.setData(tool.document ?? { bounds: tool.project.bounds, entities: [] }, tool.project.walls);
  canvas.select(null);
  renderSurfaceSelectors();
  $('exteriorWidthInput').value = tool.project.settings.exteriorWidthMm ?? 240;
  $('interiorWidthInput').value = tool.project.settings.interiorWidthMm ?? 120;
  scene.setProject(tool.project).then(() => {
    if (!scene.applyCameraState(validCamera(tool.project.camera))) scene.fit();
  });
  refreshControls();
  renderWalls();
  const shown = tool.project.walls.filter(isShownWall).length;
  status(which === 'online' ? `已选择方案2：在线分析，保留 ${shown} 面墙体` : `已选择方案1：本地解析，共 ${tool.project.walls.length} 面候选墙体`, '待校对');
  setStep(2);
}

// ---- wall edits ------------------------------------------------------------------------------

function markDirty() {
  if (!tool.project) return;
  tool.dirty = true;
  tool.project.updatedAt = new Date().toISOString();
  refreshControls();
}

function edited() {
  markDirty();
  canvas.setWalls(tool.project.walls);
  canvas.select(tool.selectedWallId);
  renderWalls();
  scene.setProject(tool.project, tool.selectedWallId);
}

function selectWall(id) {
  tool.selectedWallId = id;
  canvas.select(id);
  renderWalls();
  if (tool.project) scene.setProject(tool.project, id);
  refreshControls();
  if (id) status('已选择墙体：拖动黄色端点可拉长或截断，拖动墙身可整体移动；磁吸已开启');
}

function addManualWall(a, b) {
  if (!tool.project || Math.hypot(b.x - a.x, b.y - a.y) < 100) return;
  history.push(tool.project);
  const kind = $('newWallKindSelect').value === 'exterior' ? 'exterior' : 'interior';
  const width = kind === 'exterior' ? Number($('exteriorWidthInput').value) || 240 : Number($('interiorWidthInput').value) || 120;
  const wall = {
    id: `manual-${Date.now()}`, startMm: { x: Math.round(a.x), y: Math.round(a.y) }, endMm: { x: Math.round(b.x), y: Math.round(b.y) },
    thicknessMm: width, heightMm: Number($('wallHeightInput').value) || 2800, kind, status: 'manual', confidence: 1,
    sourceEntityIds: [], locked: true, visible: true,
  };
  tool.project.walls.push(wall);
  tool.selectedWallId = wall.id;
  edited();
}

// A blank or unreadable field keeps the value it had.
function fieldNumber(input, previous) {
  const text = String(input?.value ?? '').trim();
  const value = Number(text);
  return text !== '' && Number.isFinite(value) ? value : previous;
}

function applyWallForm() {
  const wall = tool.project?.walls.find((w) => w.id === tool.selectedWallId);
  if (!wall) return;
  history.push(tool.project);
  const form = $('wallForm');
  const q = (name) => form.querySelector(`[name="${name}"]`);
  wall.startMm = { x: fieldNumber(q('sx'), wall.startMm.x), y: fieldNumber(q('sy'), wall.startMm.y) };
  wall.endMm = { x: fieldNumber(q('ex'), wall.endMm.x), y: fieldNumber(q('ey'), wall.endMm.y) };
  wall.thicknessMm = Math.max(50, fieldNumber(q('thickness'), wall.thicknessMm ?? 120));
  wall.heightMm = Math.max(1000, fieldNumber(q('height'), wall.heightMm ?? 2800));
  wall.kind = q('kind').value;
  wall.status = q('status').value;
  wall.locked = true;
  edited();
}

function deleteSelectedWall() {
  if (!tool.project || !tool.selectedWallId) return;
  history.push(tool.project);
  tool.project.walls = tool.project.walls.filter((w) => w.id !== tool.selectedWallId);
  tool.selectedWallId = null;
  edited();
}

function clearModel() {
  if (!tool.project) return;
  if (!tool.project.walls.length) { status('CAD校对模型已经为空'); return; }
  if (!window.confirm('确定清空CAD校对中的全部墙体和门窗吗？原始CAD底图会保留，并且可以撤销。')) return;
  history.push(tool.project);
  tool.project.walls = [];
  tool.project.openings = [];
  tool.selectedWallId = null;
  edited();
  status('已清空CAD校对模型，原始CAD底图已保留；可点击撤销恢复', '已清空');
}

function undo() {
  if (!tool.project || !history.undo(tool.project)) return;
  tool.selectedWallId = null;
  edited();
  status('已撤销上一步CAD校对操作');
}

function applyWallHeight() {
  if (!tool.project) return;
  history.push(tool.project);
  const height = Math.max(1000, fieldNumber($('wallHeightInput'), 2800));
  for (const w of tool.project.walls.filter(isShownWall)) w.heightMm = height;
  edited();
}

function applyWidths() {
  if (!tool.project) return;
  history.push(tool.project);
  const e = Math.max(80, fieldNumber($('exteriorWidthInput'), 240));
  const i = Math.max(50, fieldNumber($('interiorWidthInput'), 120));
  Object.assign(tool.project.settings, { exteriorWidthMm: e, interiorWidthMm: i });
  const walls = tool.project.walls.filter(isShownWall);
  for (const w of walls) {
    w.thicknessMm = w.kind === 'exterior' ? e : i;
    w.locked = true;
  }
  edited();
  status(`已统一更新 ${walls.length} 面墙体：外墙 ${e} mm，内墙 ${i} mm`);
}

function confirmAll() {
  if (!tool.project) return;
  history.push(tool.project);
  for (const w of tool.project.walls.filter((x) => x.status === 'candidate')) {
    w.status = 'confirmed';
    w.locked = true;
  }
  edited();
  status('所有候选墙体已标记为确认，请继续检查画布');
}

// ---- wall list, form, metrics ------------------------------------------------------------------

function renderWalls() {
  const project = tool.project;
  const list = $('wallList');
  if (!project) {
    $('wallListHeader').textContent = '尚无墙体数据';
    list.replaceChildren();
    $('wallForm').replaceChildren();
    return;
  }
  const m = projectMetrics(project);
  $('wallListHeader').textContent = `${m.visible} 面可见 · ${m.totalMetres.toFixed(1)} m总长`;
  $('metricSize').textContent = `${m.width} × ${m.height}`;
  $('metricUnit').textContent = m.unit;
  $('metricWalls').textContent = `${m.visible} 面`;
  $('metricCandidates').textContent = `${m.candidates} 面`;
  $('parseBadge').textContent = m.candidates ? '需要校对' : '参数已确认';
  list.replaceChildren(...project.walls.map((w) => {
    const li = document.createElement('li');
    li.dataset.status = w.status;
    li.dataset.id = w.id;
    li.classList.toggle('selected', w.id === tool.selectedWallId);
    li.textContent = `${w.id} · ${w.kind === 'exterior' ? '外墙' : '内墙'}`;
    const len = document.createElement('span');
    len.textContent = `${Math.round(wallLength(w))} mm`;
    li.append(len);
    li.addEventListener('click', () => selectWall(w.id));
    return li;
  }));
  renderWallForm();
}

function renderWallForm() {
  const form = $('wallForm');
  const wall = tool.project?.walls.find((w) => w.id === tool.selectedWallId);
  if (!wall) {
    const p = document.createElement('p');
    p.className = 'hint';
    p.textContent = '在画布或列表中选择墙体后，可以修改起点、终点、厚度、高度和确认状态。';
    form.replaceChildren(p);
    delete form.dataset.wallId;
    return;
  }
  // The same wall's form keeps its elements, so typing in one field survives an edit of another.
  const values = {
    sx: wall.startMm.x.toFixed(1), sy: wall.startMm.y.toFixed(1), ex: wall.endMm.x.toFixed(1), ey: wall.endMm.y.toFixed(1),
    thickness: wall.thicknessMm ?? 120, height: wall.heightMm ?? 2800, kind: wall.kind, status: wall.status,
  };
  if (form.dataset.wallId === String(wall.id)) {
    for (const [name, value] of Object.entries(values)) {
      const el = form.querySelector(`[name="${name}"]`);
      if (el && el !== document.activeElement) el.value = String(value);
    }
    return;
  }
  form.dataset.wallId = String(wall.id);
  const num = (name, label, value, attrs) => {
    const l = document.createElement('label');
    l.className = 'field';
    l.append(label);
    const input = Object.assign(document.createElement('input'), { type: 'number', name, value: String(value), ...attrs });
    input.addEventListener('change', applyWallForm);
    l.append(input);
    return l;
  };
  const sel = (name, label, value, options) => {
    const l = document.createElement('label');
    l.className = 'field';
    l.append(label);
    const s = document.createElement('select');
    s.name = name;
    for (const [v, t] of options) s.append(new Option(t, v));
    s.value = value;
    s.addEventListener('change', applyWallForm);
    l.append(s);
    return l;
  };
  const del = Object.assign(document.createElement('button'), { type: 'button', textContent: '删除这面墙', className: 'danger' });
  del.addEventListener('click', deleteSelectedWall);
  const grid = document.createElement('div');
  grid.className = 'form-grid';
  grid.append(
    num('sx', '起点 X', values.sx, { step: 1 }), num('sy', '起点 Y', values.sy, { step: 1 }),
    num('ex', '终点 X', values.ex, { step: 1 }), num('ey', '终点 Y', values.ey, { step: 1 }),
    num('thickness', '墙厚', values.thickness, { min: 50, max: 1000, step: 10 }),
    num('height', '墙高', values.height, { min: 1000, max: 8000, step: 50 }),
    sel('kind', '墙体类型', values.kind, [['exterior', '外墙'], ['interior', '内墙']]),
    sel('status', '确认状态', values.status, [['confirmed', '已确认'], ['candidate', '待确认'], ['manual', '人工创建'], ['rejected', '忽略']]),
  );
  form.replaceChildren(grid, del);
}

function refreshControls() {
  const p = tool.project;
  const hasWalls = Boolean(p?.walls.length);
  $('analyzeButton').disabled = !tool.file || tool.analysing;
  for (const id of ['wallHeightInput', 'exteriorWidthInput', 'interiorWidthInput', 'applyWidthsButton', 'newWallKindSelect']) $(id).disabled = !p;
  $('confirmAllButton').disabled = !hasWalls;
  $('generate3dButton').disabled = !hasWalls;
  $('exportButton').disabled = !hasWalls || tool.exporting;
  $('saveButton').disabled = !p || !tool.dirty;
  $('undoButton').disabled = history.size === 0;
  $('deleteWallButton').disabled = !tool.selectedWallId;
  for (const b of document.querySelectorAll('#tabs [data-tab]')) if (b.dataset.tab !== 'cad') b.disabled = !hasWalls;
}

// ---- canvas tools ----------------------------------------------------------------------------

function setOverlayToggle(on, analysing) {
  const b = $('overlayButton');
  b.disabled = analysing;
  b.title = analysing ? '分析完成后显示原始CAD叠加' : `原始CAD叠加：${on ? '开启' : '关闭'}`;
  b.classList.toggle('active', on);
}

for (const b of document.querySelectorAll('[data-tool]')) {
  b.addEventListener('click', () => {
    for (const o of document.querySelectorAll('[data-tool]')) o.classList.toggle('active', o === b);
    canvas.setMode(b.dataset.tool);
  });
}
$('fitButton').addEventListener('click', () => canvas.fit());
$('snapButton').addEventListener('click', () => {
  canvas.setSnapEnabled(!canvas.snapEnabled);
  const word = canvas.snapEnabled ? '开启' : '关闭';
  $('snapButton').title = `磁吸：${word}`;
  $('snapButton').classList.toggle('active', canvas.snapEnabled);
  status(`墙体磁吸已${word}`);
});
$('overlayButton').addEventListener('click', () => {
  canvas.setSourceVisible(!canvas.sourceVisible);
  setOverlayToggle(canvas.sourceVisible, false);
  status(canvas.sourceVisible ? '已显示原始CAD叠加' : '已隐藏原始CAD，仅显示校正结构');
});
$('undoButton').addEventListener('click', undo);
$('deleteWallButton').addEventListener('click', deleteSelectedWall);
$('clearButton').addEventListener('click', clearModel);
$('pickButton').addEventListener('click', pickCad);
$('analyzeButton').addEventListener('click', analyse);
$('solutionLocal').addEventListener('click', () => selectSolution('local'));
$('solutionOnline').addEventListener('click', () => selectSolution('online'));
$('wallHeightInput').addEventListener('change', applyWallHeight);
$('applyWidthsButton').addEventListener('click', applyWidths);
$('confirmAllButton').addEventListener('click', confirmAll);
const typingFocus = () => ['INPUT', 'SELECT', 'TEXTAREA'].includes(document.activeElement?.tagName);
document.addEventListener('keydown', (e) => {
  if (typingFocus()) return;
  const remove = e.key === 'Delete' || e.key === 'Backspace';
  if (tool.tab === 'cad' && remove) deleteSelectedWall();
  if (tool.tab === 'model' && remove && tool.selectedAssetId) deleteSelectedAsset();
  if (tool.tab === 'model' && e.key === 'Escape' && tool.selectedAssetId) { scene.selectAsset(null); selectionStatus(); }
  const action = TRAVEL_KEYS[e.key.toLowerCase()];
  if (action && tool.travel.active) {
    e.preventDefault();
    scene.setTravelAction(action, true);
  }
});
document.addEventListener('keyup', (e) => {
  const action = TRAVEL_KEYS[e.key.toLowerCase()];
  if (action) scene.setTravelAction(action, false);
});
// The pad holds an action while pressed, like a key.
for (const b of document.querySelectorAll('#travelPad [data-action]')) {
  const release = () => scene.setTravelAction(b.dataset.action, false);
  b.addEventListener('pointerdown', (e) => {
    e.preventDefault();
    b.setPointerCapture?.(e.pointerId);
    scene.setTravelAction(b.dataset.action, true);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) b.addEventListener(type, release);
}

// ---- 3D, tabs, save, export --------------------------------------------------------------------

const TAB_NOTES = {
  model: '点击家具后可移动、旋转、缩放；地板和天花板材质可在工具栏选择',
  travel: '先在完整3D场景中检查模型并设置旅行起点，点击“进入视角”后才启动第一人称控制',
  render: '文字模型会为墙地顶和全部3D模型规划颜色、粗糙度与金属度，并直接应用到当前场景',
};

const INSPECTOR_PANELS = { asset: 'assetPanel', floor: 'surfacePanel', ceiling: 'surfacePanel', light: 'lightPanel', render: 'renderPanel', travel: 'travelPanel' };
const TAB_INSPECTORS = { model: 'asset', render: 'render', travel: 'travel' };

// The right-hand panel shows one inspector at a time.
function showInspector(name) {
  tool.inspector = tool.tab === 'cad' ? null : name;
  for (const id of new Set(Object.values(INSPECTOR_PANELS))) $(id).hidden = id !== INSPECTOR_PANELS[tool.inspector];
  if (tool.inspector === 'asset') renderAssetPanel();
  if (tool.inspector === 'floor' || tool.inspector === 'ceiling') renderSurfacePanel();
  if (tool.inspector === 'light') renderLightPanel();
  if (tool.inspector === 'render') renderRenderPanel();
  if (tool.inspector === 'travel') renderTravelPanel();
}

// Views and surfaces while the 3D scene can be looked at from outside; top view, light and the
// model menu only where furnishing happens.
function updateSceneTools() {
  const outside = tool.tab === 'model' || tool.tab === 'render' || (tool.tab === 'travel' && !tool.travel.active);
  const furnishing = tool.tab === 'model' || (tool.tab === 'travel' && !tool.travel.active);
  for (const id of ['perspectiveButton', 'resetViewButton', 'floorPresetLabel', 'ceilingPresetLabel', 'floorToggle', 'ceilingToggle']) $(id).hidden = !outside;
  for (const id of ['topViewButton', 'lightButton', 'addModelMenuHost']) $(id).hidden = !furnishing;
  $('travelEnterButton').hidden = tool.tab !== 'travel';
  $('travelPad').hidden = !tool.travel.active;
  $('travelPad').dataset.mode = normalizeTravel(tool.project?.settings.travel).mode;
  scene.setTravelStartMarkerVisible(tool.tab === 'travel' && !tool.travel.active);
}

function setTab(tab) {
  // Leaving a 3D tab for any other keeps its camera in the record.
  if (tool.tab !== 'cad' && tab !== tool.tab && tool.project) tool.project.camera = scene.getCameraState();
  const previous = tool.tab;
  tool.tab = tab;
  for (const b of document.querySelectorAll('#tabs [data-tab]')) b.classList.toggle('active', b.dataset.tab === tab);
  $('cadView').hidden = tab !== 'cad';
  $('sceneView').hidden = tab === 'cad';
  $('wallPanel').hidden = tab !== 'cad';
  $('sceneNote').textContent = TAB_NOTES[tab] ?? '';
  if (tab === 'cad') {
    if (tool.travel.active) leaveTravel();
    showInspector(null);
    setTimeout(() => canvas.resize(), 30);
  } else {
    if (tool.travel.active && tab !== 'travel') leaveTravel();
    if (tab === 'travel' && previous !== 'travel') {
      tool.travel.placing = false;
      scene.setTravelStartPlacementEnabled(false);
    }
    if (!tool.travel.active) scene.setWorkspaceMode(tab === 'render' ? 'render' : 'edit');
    if (tab === 'render') scene.perspective(false);
    setStep(3);
    setTimeout(() => scene.resize(), 30);
    showInspector(TAB_INSPECTORS[tab]);
  }
  updateSceneTools();
}
for (const b of document.querySelectorAll('#tabs [data-tab]')) b.addEventListener('click', () => setTab(b.dataset.tab));

async function generate3d() {
  if (!tool.project) return;
  try {
    if (tool.travel.active) leaveTravel();
    await scene.setProject(tool.project, tool.selectedWallId);
    scene.perspective(true);
    tool.project.camera = scene.getCameraState();
    setTab('model');
    setStep(3);
    status('3D已按当前墙体毫米坐标生成；默认使用透视视图，可切换俯视查看');
  } catch (error) {
    fail(error, '3D场景生成失败');
  }
}
$('generate3dButton').addEventListener('click', generate3d);

async function save() {
  if (!tool.project) return;
  status('正在保存结构参数…', '保存中');
  try {
    await host.request('tarvik:save-project', { project: tool.project });
    tool.dirty = false;
    refreshControls();
    status('结构参数已保存到当前项目');
  } catch (error) {
    fail(error);
  }
}
$('saveButton').addEventListener('click', save);

async function exportGlb() {
  if ($('exportButton').disabled || !tool.project) return;
  const saveWasDisabled = $('saveButton').disabled;
  tool.exporting = true;
  refreshControls();
  status('请选择模型保存位置和文件名…', '选择路径');
  try {
    const target = await host.request('tarvik:pick-glb-export-path', {});
    if (!target?.path) { status('已取消导出模型'); return; }
    status('正在生成并写入真实GLB模型…', '导出中');
    const bytes = await scene.exportGlb();
    await host.request('tarvik:export-glb', {
      targetPath: target.path, bytes,
      stats: { walls: tool.project.walls.filter(isShownWall).length, assets: tool.project.assets.length, bounds: clone(tool.project.bounds) },
    });
    setStep(4);
    status(`GLB模型已导出：${target.path}`, '已完成');
  } catch (error) {
    fail(error);
  } finally {
    tool.exporting = false;
    refreshControls();
    $('saveButton').disabled = saveWasDisabled;
  }
}
$('exportButton').addEventListener('click', exportGlb);

$('topViewButton').addEventListener('click', () => scene.top());
$('perspectiveButton').addEventListener('click', () => scene.perspective(true));
$('resetViewButton').addEventListener('click', () => scene.fit());
$('floorToggle').addEventListener('click', () => {
  scene.toggleFloor();
  $('floorToggle').textContent = `地板：${scene.showFloor ? '开启' : '关闭'}`;
});
$('ceilingToggle').addEventListener('click', () => {
  scene.toggleRoof();
  $('ceilingToggle').textContent = `天花板：${scene.showCeiling ? '开启' : '关闭'}`;
});
// ---- floor and ceiling surfaces ----------------------------------------------------------------

const SURFACES = {
  floor: { key: 'floorSurface', select: 'floorPresetSelect', fallback: 'default', word: '地板' },
  ceiling: { key: 'ceilingSurface', select: 'ceilingPresetSelect', fallback: 'warm-white', word: '天花板' },
};
const hasPicture = (surface) => typeof surface?.dataUrl === 'string' && surface.dataUrl.startsWith('data:image/');

// The selectors show "custom" while a picture is stored, else the preset.
function renderSurfaceSelectors() {
  for (const [which, s] of Object.entries(SURFACES)) {
    const surface = tool.project?.settings[s.key];
    const select = $(s.select);
    const options = SURFACE_PRESETS.map((p) => new Option(p.name, p.id));
    if (hasPicture(surface)) options.push(new Option(`自定义贴图：${surface.fileName || '图片'}`, 'custom'));
    options.push(new Option('上传贴图…', 'upload'));
    select.replaceChildren(...options);
    select.value = hasPicture(surface) ? 'custom' : SURFACE_PRESETS.some((p) => p.id === surface?.preset) ? surface.preset : s.fallback;
    select.dataset.surface = which;
  }
}

function storeSurface(which, changes) {
  if (!tool.project) return;
  const s = SURFACES[which];
  tool.project.settings[s.key] = normalizeSurface({ ...tool.project.settings[s.key], ...changes }, s.fallback);
  scene.setSurface(which, tool.project.settings[s.key]);
  markDirty();
}

function openSurfaceUpload(which) {
  tool.surfaceUpload = which;
  $('surfaceFileInput').value = '';
  $('surfaceFileInput').click();
}

for (const [which, s] of Object.entries(SURFACES)) {
  $(s.select).addEventListener('change', () => {
    const value = $(s.select).value;
    if (!tool.project) return;
    if (value === 'upload') {
      renderSurfaceSelectors();
      openSurfaceUpload(which);
      return;
    }
    if (value === 'custom') { showInspector(which); return; }
    const { dataUrl, fileName, color, name, metalness, ...rest } = tool.project.settings[s.key] ?? {};
    storeSurface(which, { ...rest, dataUrl: undefined, fileName: undefined, preset: value });
    for (const k of ['dataUrl', 'fileName']) delete tool.project.settings[s.key][k];
    renderSurfaceSelectors();
    showInspector(which);
  });
}

$('surfaceFileInput').addEventListener('change', async () => {
  const which = tool.surfaceUpload;
  const file = $('surfaceFileInput').files?.[0];
  $('surfaceFileInput').value = '';
  if (!file || !which || !tool.project) return;
  status('正在处理贴图…');
  try {
    const picture = await readSurfacePicture(file);
    storeSurface(which, { preset: 'custom', dataUrl: picture.dataUrl, fileName: picture.fileName });
    renderSurfaceSelectors();
    showInspector(which);
    status(`${SURFACES[which].word}贴图已应用`);
  } catch (error) {
    renderSurfaceSelectors();
    fail(error, '贴图加载失败');
  }
});

function rangeField(label, value, { min, max, step }, onInput, format = (v) => String(v)) {
  const l = Object.assign(document.createElement('label'), { className: 'field range' });
  const shown = Object.assign(document.createElement('output'), { textContent: format(value) });
  const head = document.createElement('span');
  head.append(label, shown);
  const i = Object.assign(document.createElement('input'), { type: 'range', min, max, step, value });
  i.addEventListener('input', () => { shown.textContent = format(Number(i.value)); onInput(Number(i.value)); });
  l.append(head, i);
  return l;
}

const heading = (text) => Object.assign(document.createElement('h4'), { textContent: text });

function renderSurfacePanel() {
  const which = tool.inspector;
  const s = SURFACES[which];
  const panel = $('surfacePanel');
  panel.dataset.surface = which;
  const surface = normalizeSurface(tool.project?.settings[s.key], s.fallback);
  const title = Object.assign(document.createElement('h3'), { textContent: `${s.word}属性` });
  const hint = Object.assign(document.createElement('p'), {
    className: 'hint', textContent: hasPicture(surface) ? `自定义贴图：${surface.fileName || '图片'}` : '预设材质',
  });
  const mode = document.createElement('select');
  mode.name = 'textureMode';
  mode.append(new Option('重复平铺', 'tile'), new Option('拉伸填满', 'stretch'));
  mode.value = surface.textureMode;
  const modeField = Object.assign(document.createElement('label'), { className: 'field' });
  modeField.append('铺贴模式', mode);
  const repeat = rangeField('重复次数', surface.repeat, { min: 1, max: 20, step: 1 }, (v) => storeSurface(which, { repeat: v }));
  repeat.hidden = surface.textureMode === 'stretch';
  mode.addEventListener('change', () => {
    storeSurface(which, { textureMode: mode.value });
    repeat.hidden = mode.value === 'stretch';
  });
  const upload = Object.assign(document.createElement('button'), { type: 'button', textContent: '上传或替换贴图' });
  upload.addEventListener('click', () => openSurfaceUpload(which));
  panel.replaceChildren(title, hint,
    heading('显示效果'),
    rangeField('亮度', surface.brightness, { min: 0.2, max: 2, step: 0.05 }, (v) => storeSurface(which, { brightness: v })),
    rangeField('粗糙度', surface.roughness, { min: 0.05, max: 1, step: 0.05 }, (v) => storeSurface(which, { roughness: v })),
    heading('贴图方式'), modeField, repeat,
    rangeField('旋转角度', surface.rotation, { min: 0, max: 360, step: 5 }, (v) => storeSurface(which, { rotation: v })),
    upload);
}

// ---- assets and the model menu ------------------------------------------------------------------

const TRANSFORM_WORDS = { translate: '移动', rotate: '旋转', scale: '缩放' };
const selectedAsset = () => tool.project?.assets.find((a) => a.id === tool.selectedAssetId) ?? null;

function selectionStatus() {
  const asset = selectedAsset();
  status(asset ? `已选择模型：${asset.name}，可移动、旋转或缩放` : '未选择场景模型');
}

function deleteSelectedAsset() {
  if (!tool.selectedAssetId) return;
  scene.deleteSelectedAsset();
  status('已删除选中的场景模型');
}

async function duplicateAsset() {
  const asset = selectedAsset();
  if (!asset) return;
  const copy = clone(asset);
  copy.id = crypto.randomUUID();
  copy.name = `${asset.name} 副本`;
  const [x, y, z] = asset.position;
  copy.position = [x + 0.25, y, z + 0.25];
  tool.project.assets.push(copy);
  markDirty();
  await scene.setProject(tool.project, tool.selectedWallId);
  scene.selectAsset(copy.id);
  status(`已复制模型：${asset.name}`);
}

function turnAsset() {
  const asset = selectedAsset();
  if (asset) scene.updateSelectedAssetTransform({ rotationY: (Number(asset.rotation?.[1]) || 0) + Math.PI / 2 });
}

function toolButton(text, onClick, { active = false, disabled = false, name, wide = false } = {}) {
  const b = Object.assign(document.createElement('button'), { type: 'button', textContent: text, disabled });
  b.classList.toggle('active', active);
  b.classList.toggle('wide', wide);
  if (name) b.dataset.name = name;
  b.addEventListener('click', onClick);
  return b;
}

function renderAssetPanel() {
  const panel = $('assetPanel');
  const asset = selectedAsset();
  const title = Object.assign(document.createElement('h3'), { textContent: '模型属性' });
  const hint = Object.assign(document.createElement('p'), { className: 'hint', textContent: asset ? asset.name : '点击场景中的家具开始编辑' });
  const tools = document.createElement('div');
  tools.className = 'tool-grid';
  for (const [mode, word] of Object.entries(TRANSFORM_WORDS)) {
    tools.append(toolButton(word, () => {
      tool.transformMode = mode;
      scene.setTransformMode(mode);
      status(`模型编辑工具：${word}`);
      renderAssetPanel();
    }, { active: tool.transformMode === mode, name: mode }));
  }
  const word = (on) => (on ? '开启' : '关闭');
  tools.append(
    toolButton(`表面磁吸：${word(tool.assetSnap)}`, () => {
      tool.assetSnap = !tool.assetSnap;
      scene.setAssetSnapEnabled(tool.assetSnap);
      status(`模型表面磁吸已${word(tool.assetSnap)}`);
      renderAssetPanel();
    }, { active: tool.assetSnap, name: 'assetSnap', wide: true }),
    toolButton(`贴合地面：${word(tool.floorSnap)}`, () => {
      tool.floorSnap = !tool.floorSnap;
      scene.setFloorSnapEnabled(tool.floorSnap);
      if (tool.floorSnap) scene.constrainSelectedAsset();
      status(`模型贴合地面已${word(tool.floorSnap)}`);
      renderAssetPanel();
    }, { active: tool.floorSnap, name: 'floorSnap', wide: true }),
    toolButton('复制模型', duplicateAsset, { disabled: !asset, name: 'duplicate' }),
    toolButton('旋转90°', turnAsset, { disabled: !asset, name: 'turn90' }),
    toolButton('删除模型', deleteSelectedAsset, { disabled: !asset, name: 'delete' }),
  );
  if (!asset) {
    const none = Object.assign(document.createElement('p'), { textContent: '未选择模型' });
    panel.replaceChildren(title, hint, none, tools);
    return;
  }
  const kind = Object.assign(document.createElement('p'), { textContent: asset.builtinType ? '内置模型' : '模型库' });
  const input = (name, label, value, attrs = {}) => {
    const l = Object.assign(document.createElement('label'), { className: 'field' });
    l.append(label);
    const i = Object.assign(document.createElement('input'), { type: 'number', name, value: String(value), ...attrs });
    i.addEventListener('change', applyAssetForm);
    l.append(i);
    return l;
  };
  const grid = (...children) => {
    const g = Object.assign(document.createElement('div'), { className: 'form-grid three' });
    g.append(...children);
    return g;
  };
  const [x, y, z] = asset.position;
  const [w, h, d] = asset.scale;
  const reset = toolButton('重置变换', () => scene.updateSelectedAssetTransform({ position: [0, 0, 0], rotationY: 0, scale: [1, 1, 1] }), { name: 'reset' });
  panel.replaceChildren(title, hint, kind, tools,
    heading('位置（米）'),
    grid(input('x', 'X', x.toFixed(2), { step: 0.05 }), input('y', 'Y', y.toFixed(2), { step: 0.05, min: 0 }), input('z', 'Z', z.toFixed(2), { step: 0.05 })),
    heading('旋转'),
    input('turn', '垂直旋转角度', Math.round((asset.rotation[1] * 180) / Math.PI), { step: 5 }),
    heading('缩放'),
    grid(input('w', '宽', w.toFixed(2), { min: 0.05, max: 20, step: 0.05 }), input('h', '高', h.toFixed(2), { min: 0.05, max: 20, step: 0.05 }),
      input('d', '深', d.toFixed(2), { min: 0.05, max: 20, step: 0.05 })),
    reset);
}

function applyAssetForm() {
  const asset = selectedAsset();
  if (!asset) return;
  const q = (n) => $('assetPanel').querySelector(`[name="${n}"]`);
  const [x, y, z] = asset.position;
  const [w, h, d] = asset.scale;
  scene.updateSelectedAssetTransform({
    position: [fieldNumber(q('x'), x), Math.max(0, fieldNumber(q('y'), y)), fieldNumber(q('z'), z)],
    rotationY: (fieldNumber(q('turn'), (asset.rotation[1] * 180) / Math.PI) * Math.PI) / 180,
    scale: [fieldNumber(q('w'), w), fieldNumber(q('h'), h), fieldNumber(q('d'), d)].map((v) => clamp(v, 0.05, 20)),
  });
}

async function addModel({ builtin, libraryId }) {
  if (!tool.project) { status('请先完成CAD结构方案选择', '错误'); return; }
  let asset;
  if (builtin) {
    const model = builtinModel(builtin);
    if (!model) { status('找不到内置模型', '错误'); return; }
    asset = { id: crypto.randomUUID(), builtinType: model.id, name: model.name, categoryId: `builtin-${model.category}` };
  } else {
    const model = tool.library.models.find((m) => m.id === libraryId);
    if (!model) { status('模型库中找不到该模型，请刷新模型库', '错误'); return; }
    asset = { id: crypto.randomUUID(), libraryModelId: model.id, name: model.name, categoryId: model.categoryId };
  }
  Object.assign(asset, { position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], visible: true });
  tool.project.assets.push(asset);
  markDirty();
  setTab('model');
  await scene.setProject(tool.project, tool.selectedWallId);
  scene.selectAsset(asset.id);
  scene.perspective(true);
  status(builtin ? `已加入内置模型：${asset.name}` : `已加入模型：${asset.name}，可使用移动、旋转和缩放工具调整`);
}

function renderAddMenu() {
  const menu = $('addModelMenu');
  const item = (text, onClick, disabled = false) => {
    const b = Object.assign(document.createElement('button'), { type: 'button', textContent: text, disabled });
    b.addEventListener('click', () => { menu.hidden = true; onClick(); });
    return b;
  };
  const head = (text) => Object.assign(document.createElement('h5'), { textContent: text });
  const children = [item('设置', openLibrary), head(`内置常用模型 (${BUILTIN_MODELS.length})`)];
  for (const m of BUILTIN_MODELS) children.push(item(m.name, () => addModel({ builtin: m.id })));
  for (const c of tool.library.categories) {
    const models = tool.library.models.filter((m) => m.categoryId === c.id);
    children.push(head(`${c.name} (${models.length})`));
    if (!models.length) children.push(item('暂无模型', () => {}, true));
    for (const m of models) children.push(item(m.name, () => addModel({ libraryId: m.id })));
  }
  menu.replaceChildren(...children);
}
$('addModelButton').addEventListener('click', (e) => {
  e.stopPropagation();
  renderAddMenu();
  $('addModelMenu').hidden = !$('addModelMenu').hidden;
});
document.addEventListener('click', (e) => {
  if (!$('addModelMenu').contains(e.target)) $('addModelMenu').hidden = true;
});

// ---- model library window ----------------------------------------------------------------------

const libraryMessage = (text) => { $('libraryMessage').textContent = text; };

async function reloadLibrary() {
  const { categories, models } = await library.list();
  tool.library.categories = categories;
  tool.library.models = models;
  if (!categories.some((c) => c.id === tool.library.selected)) tool.library.selected = categories[0]?.id ?? DEFAULT_CATEGORY_ID;
  renderLibrary();
}

function renderLibrary() {
  const { categories, models, selected } = tool.library;
  $('categoryList').replaceChildren(...categories.map((c) => {
    const li = document.createElement('li');
    li.classList.toggle('active', c.id === selected);
    const name = Object.assign(document.createElement('button'), { type: 'button', textContent: `${c.name} (${models.filter((m) => m.categoryId === c.id).length})` });
    name.addEventListener('click', () => { tool.library.selected = c.id; renderLibrary(); });
    li.append(name);
    if (!c.locked) {
      const x = Object.assign(document.createElement('button'), { type: 'button', textContent: '×', title: '删除分类', className: 'icon' });
      x.addEventListener('click', () => deleteCategory(c.id));
      li.append(x);
    }
    return li;
  }));
  const current = categories.find((c) => c.id === selected);
  const shown = models.filter((m) => m.categoryId === selected);
  $('categoryTitle').textContent = current?.name || '模型';
  $('categoryCount').textContent = `${shown.length} 个模型`;
  if (!shown.length) {
    $('modelList').replaceChildren(
      Object.assign(document.createElement('li'), { textContent: '当前分类没有模型' }),
      Object.assign(document.createElement('li'), { textContent: '点击“导入GLB”建立自己的模型库', className: 'hint' }),
    );
    return;
  }
  $('modelList').replaceChildren(...shown.map((m) => {
    const li = document.createElement('li');
    li.append(Object.assign(document.createElement('span'), { textContent: m.name }));
    li.append(Object.assign(document.createElement('small'), { textContent: `${(m.size / 1024 / 1024).toFixed(2)} MB · GLB` }));
    const add = Object.assign(document.createElement('button'), { type: 'button', textContent: '加入场景' });
    add.addEventListener('click', () => { closeLibrary(); addModel({ libraryId: m.id }); });
    const del = Object.assign(document.createElement('button'), { type: 'button', textContent: '×', title: '删除模型', className: 'icon' });
    del.addEventListener('click', () => deleteModels([m.id], () => library.deleteModel(m.id), '确定从模型库删除这个模型吗？', '模型已删除'));
    li.append(add, del);
    return li;
  }));
}

// Deleting library models also removes every placed copy, from the project and both solutions.
async function deleteModels(ids, run, question, done) {
  if (!window.confirm(question)) return;
  try {
    const removed = (await run()) ?? ids;
    const gone = new Set(removed);
    for (const p of [tool.project, tool.solutions.local, tool.solutions.online]) {
      if (p) p.assets = p.assets.filter((a) => !gone.has(a.libraryModelId));
    }
    if (tool.project) { markDirty(); scene.setProject(tool.project, tool.selectedWallId); }
    await reloadLibrary();
    libraryMessage(done);
  } catch (error) {
    libraryMessage(error.message);
  }
}

function deleteCategory(id) {
  if (id === DEFAULT_CATEGORY_ID) { libraryMessage('默认分类不能删除'); return; }
  const ids = tool.library.models.filter((m) => m.categoryId === id).map((m) => m.id);
  deleteModels(ids, () => library.deleteCategory(id), '删除分类会同时删除其中的全部模型，是否继续？', '分类及其模型已删除');
}

function openLibrary() { $('libraryWindow').hidden = false; libraryMessage(''); reloadLibrary().catch((e) => libraryMessage(e.message)); }
function closeLibrary() { $('libraryWindow').hidden = true; }
$('libraryClose').addEventListener('click', closeLibrary);
$('libraryWindow').addEventListener('click', (e) => { if (e.target === $('libraryWindow')) closeLibrary(); });
$('createCategoryButton').addEventListener('click', async () => {
  try {
    const category = await library.createCategory($('newCategoryInput').value);
    tool.library.selected = category.id;
    $('newCategoryInput').value = '';
    await reloadLibrary();
    libraryMessage('分类已创建');
  } catch (error) {
    libraryMessage(error.message);
  }
});
$('importGlbButton').addEventListener('click', () => $('glbInput').click());
$('glbInput').addEventListener('change', async () => {
  const file = $('glbInput').files?.[0];
  $('glbInput').value = '';
  if (!file) return;
  $('importGlbButton').disabled = true;
  libraryMessage('正在导入模型…');
  try {
    await library.importModel(file, tool.library.selected);
    await reloadLibrary();
    libraryMessage(`${file.name} 已导入模型库`);
  } catch (error) {
    libraryMessage(error.message);
  } finally {
    $('importGlbButton').disabled = false;
  }
});

// ---- material plan -----------------------------------------------------------------------------

const two = (n) => String(n).padStart(2, '0');

// Local time to the minute, e.g. "2026-12-15 21:05".
function formatAppliedAt(value) {
  const d = new Date(value);
  if (!value || Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function renderRenderPanel() {
  const panel = $('renderPanel');
  const models = offeredTextModels(tool.context);
  const render = tool.project?.settings.render ?? {};
  const chosen = chooseRenderModel(render.model, models);
  if (tool.project) tool.project.settings.render.model = chosen;
  const title = Object.assign(document.createElement('h3'), { textContent: '模型渲染' });
  const select = document.createElement('select');
  select.id = 'renderModelSelect';
  if (!models.length) select.append(new Option('未配置文字模型', ''));
  for (const m of models) select.append(new Option(m, m));
  select.value = models.includes(chosen) ? chosen : models[0] ?? '';
  select.addEventListener('change', () => { if (tool.project) tool.project.settings.render.model = select.value; });
  const text = Object.assign(document.createElement('textarea'), {
    id: 'renderPrompt', value: render.prompt ?? '', placeholder: '例如：现代自然风，暖白墙面、浅橡木地板，家具采用低饱和米灰和胡桃木配色',
  });
  text.addEventListener('input', () => { if (tool.project) tool.project.settings.render.prompt = text.value; });
  const label = Object.assign(document.createElement('label'), { className: 'field' });
  label.append('整体材质要求', text);
  const note = Object.assign(document.createElement('p'), { className: 'hint', textContent: '文字模型只规划颜色、粗糙度和金属度，不生成二维图片，也不改变户型、尺寸、位置或模型数量。' });
  const plan = document.createElement('div');
  plan.className = 'plan';
  if (!render.plan) plan.textContent = '尚未应用材质方案。输入整体风格或配色要求后，文字模型会为全部表面和每个3D模型生成材质参数。';
  else {
    const rows = [['外墙', render.plan.walls.exterior], ['内墙', render.plan.walls.interior], ['地板', render.plan.floor], ['天花板', render.plan.ceiling],
      ...render.plan.assets.map((a) => [tool.project.assets.find((x) => x.id === a.assetId)?.name ?? '模型', a])];
    for (const [name, m] of rows) {
      const row = document.createElement('div');
      const swatch = Object.assign(document.createElement('i'), { className: 'swatch' });
      swatch.style.background = m.color;
      row.append(swatch, `${name} · ${m.name}`);
      plan.append(row);
    }
    const when = formatAppliedAt(render.appliedAt);
    if (when) plan.append(Object.assign(document.createElement('small'), { className: 'applied-at', textContent: `应用时间：${when}` }));
  }
  const button = Object.assign(document.createElement('button'), {
    type: 'button', className: 'primary', textContent: tool.renderBusy ? '正在生成并应用材质…' : '生成并应用全部材质', disabled: !models.length || tool.renderBusy,
  });
  button.addEventListener('click', () => materialPlan(select.value, text.value));
  panel.replaceChildren(title, select, label, note, plan, button);
}

async function materialPlan(model, text) {
  if (!tool.project) return;
  if (!model) { status('请先在客户端模型设置中配置文字模型', '错误'); return; }
  tool.renderBusy = true;
  renderRenderPanel();
  status('文字模型正在为全部3D表面规划材质…', '渲染中');
  try {
    const inventory = {
      walls: tool.project.walls.filter(isShownWall).map((w) => ({ id: w.id, kind: w.kind === 'exterior' ? 'exterior' : 'interior', heightMm: w.heightMm ?? 2800 })),
      surfaces: { floor: true, ceiling: true },
      assets: tool.project.assets.filter((a) => a.visible !== false).map((a) => ({
        id: a.id, name: a.name || a.builtinType || '未命名模型', type: a.builtinType || a.libraryModelId || 'imported-model',
      })),
    };
    const prompt = materialPlanPrompt(text, inventory);
    const answer = await host.request('tarvik:material-render', { model, prompt, inventory });
    const plan = normalizeMaterialPlan(answer?.plan, inventory);
    tool.project.settings.render = { ...tool.project.settings.render, model, prompt: text, plan, appliedAt: new Date().toISOString() };
    await scene.applyMaterialPlan(plan);
    await host.request('tarvik:save-project', { project: tool.project });
    tool.dirty = false;
    status(`材质渲染完成，已应用到墙地顶和 ${plan.assets.length} 个3D模型`, '已完成');
  } catch (error) {
    fail(error, '模型渲染失败');
  } finally {
    tool.renderBusy = false;
    renderRenderPanel();
    refreshControls();
  }
}

// ---- walk-through ------------------------------------------------------------------------------

function travelSettings() { return normalizeTravel(tool.project?.settings.travel); }

function setTravelOption(changes) {
  if (!tool.project) return;
  const travel = normalizeTravel({ ...tool.project.settings.travel, ...changes });
  tool.project.settings.travel = travel;
  scene.setTravelSettings(travel);
  markDirty();
  updateSceneTools();
}

// The toolbar button follows the pointer lock: release it, take it again, or enter the view.
function renderTravelButtons() {
  const start = travelSettings().startPosition;
  const b = $('travelEnterButton');
  b.textContent = tool.travel.locked ? '释放鼠标' : tool.travel.active ? '重新进入视角' : '进入视角';
  b.disabled = !tool.travel.active && !start;
  const enter = $('travelPanel').querySelector('[data-name="enter"]');
  if (enter) {
    enter.textContent = tool.travel.active ? '退出视角' : '进入视角';
    enter.disabled = !tool.travel.active && !start;
  }
}

function renderTravelPanel() {
  const panel = $('travelPanel');
  const travel = travelSettings();
  const start = travel.startPosition;
  const title = Object.assign(document.createElement('h3'), { textContent: '旅行视角' });
  const hint = Object.assign(document.createElement('p'), { className: 'hint', textContent: tool.travel.active ? '第一人称移动中' : '先在完整3D场景中设置起始位置' });
  const card = document.createElement('div');
  card.className = 'plan';
  card.append(Object.assign(document.createElement('b'), { textContent: '旅行起始位置' }),
    Object.assign(document.createElement('p'), { textContent: start ? `X ${start[0].toFixed(2)} · Z ${start[2].toFixed(2)} 米` : '尚未设置' }),
    Object.assign(document.createElement('small'), {
      textContent: tool.travel.placing ? '请点击场景地面完成设置' : start ? '可重新设置，进入视角后从此处开始' : '必须设置后才能进入第一人称',
    }));
  const place = toolButton(tool.travel.placing ? '取消设置' : start ? '重新设置起点' : '设置起始位置', () => {
    if (tool.travel.active) return;
    tool.travel.placing = !tool.travel.placing;
    scene.setTravelStartPlacementEnabled(tool.travel.placing);
    status(tool.travel.placing ? '请在3D地面上点击旅行起始位置' : '已取消设置旅行起点');
    renderTravelPanel();
  }, { disabled: tool.travel.active, name: 'place' });
  const enter = toolButton(tool.travel.active ? '退出视角' : '进入视角', () => (tool.travel.active ? leaveTravel() : enterTravel()), { name: 'enter' });
  const mode = document.createElement('select');
  mode.name = 'travelMode';
  mode.append(new Option('行走', 'walk'), new Option('飞行', 'fly'));
  mode.value = travel.mode;
  mode.addEventListener('change', () => setTravelOption({ mode: mode.value }));
  const modeField = Object.assign(document.createElement('label'), { className: 'field' });
  modeField.append('移动模式', mode);
  const help = document.createElement('ul');
  help.className = 'hint';
  for (const line of ['WASD / 方向键：平移', '鼠标：转动视线', 'Q / E：飞行下降与上升', 'Esc：释放鼠标，模型仍停留在旅行模式']) help.append(Object.assign(document.createElement('li'), { textContent: line }));
  panel.replaceChildren(title, hint, card, place, enter, modeField,
    rangeField('速度', travel.speed, { min: 0.5, max: 8, step: 0.1 }, (v) => setTravelOption({ speed: v }), (v) => `${Number(v).toFixed(1)} m/s`),
    rangeField('视线高度', travel.eyeHeight, { min: 1.2, max: 2.2, step: 0.05 }, (v) => setTravelOption({ eyeHeight: v }), (v) => `${Number(v).toFixed(2)} m`),
    help);
  renderTravelButtons();
}
$('travelEnterButton').addEventListener('click', () => {
  if (tool.travel.locked) scene.unlockTravelPointer();
  else if (tool.travel.active) scene.lockTravelPointer();
  else enterTravel();
});

function enterTravel() {
  const travel = travelSettings();
  if (!travel.startPosition) { status('请先设置旅行起始位置', '错误'); return; }
  tool.travel.placing = false;
  scene.setTravelStartPlacementEnabled(false);
  if (!scene.setWorkspaceMode('travel', travel)) { status('旅行起点不可用，请重新设置', '错误'); renderTravelPanel(); return; }
  tool.travel.active = true;
  scene.lockTravelPointer();
  updateSceneTools();
  renderTravelPanel();
}

function leaveTravel() {
  scene.setWorkspaceMode('edit');
  tool.travel.active = false;
  tool.travel.locked = false;
  updateSceneTools();
  renderTravelPanel();
  status('已退出旅行视角，可继续调整3D场景或重新设置起点');
}

// ---- light -------------------------------------------------------------------------------------

function setLighting(changes) {
  if (!tool.project) return;
  const lighting = normalizeLighting({ ...tool.project.settings.lighting, ...changes });
  tool.project.settings.lighting = lighting;
  scene.setLighting(lighting);
  markDirty();
}

function renderLightPanel() {
  const panel = $('lightPanel');
  const lighting = normalizeLighting(tool.project?.settings.lighting);
  const title = Object.assign(document.createElement('h3'), { textContent: '光线设置' });
  const hint = Object.assign(document.createElement('p'), { className: 'hint', textContent: '拖动光照球调整照射角度' });
  const ball = Object.assign(document.createElement('div'), { className: 'light-ball', id: 'lightBall' });
  const handle = Object.assign(document.createElement('i'), { className: 'light-handle' });
  ball.append(handle);
  const place = (l) => {
    const at = ballHandlePosition(l.azimuth, l.elevation);
    handle.style.left = `${at.left}%`;
    handle.style.top = `${at.top}%`;
  };
  place(lighting);
  const aim = (e) => {
    const r = ball.getBoundingClientRect();
    setLighting(lightFromBall(e.clientX - r.left, e.clientY - r.top, r.width, r.height));
    renderLightPanel();
  };
  ball.addEventListener('pointerdown', (e) => {
    ball.setPointerCapture?.(e.pointerId);
    ball.dataset.dragging = 'true';
    aim(e);
  });
  ball.addEventListener('pointermove', (e) => { if (ball.dataset.dragging === 'true') aim(e); });
  ball.addEventListener('pointerup', () => { delete ball.dataset.dragging; });
  const presets = document.createElement('div');
  presets.className = 'tool-grid';
  for (const p of LIGHT_PRESETS) {
    presets.append(toolButton(p.name, () => {
      setLighting({ azimuth: p.azimuth, elevation: p.elevation, intensity: p.intensity, ambient: p.ambient, color: p.color });
      renderLightPanel();
    }, { name: p.id }));
  }
  const colour = Object.assign(document.createElement('input'), { type: 'color', name: 'lightColor', value: lighting.color });
  colour.addEventListener('input', () => setLighting({ color: colour.value }));
  const colourField = Object.assign(document.createElement('label'), { className: 'field' });
  colourField.append('光线颜色', colour);
  const keep = (key) => (v) => { setLighting({ [key]: v }); place(normalizeLighting(tool.project?.settings.lighting)); };
  panel.replaceChildren(title, hint, ball, presets,
    rangeField('方位角', lighting.azimuth, { min: -180, max: 180, step: 1 }, keep('azimuth'), (v) => `${v}°`),
    rangeField('高度角', lighting.elevation, { min: 5, max: 85, step: 1 }, keep('elevation'), (v) => `${v}°`),
    rangeField('主光强度', lighting.intensity, { min: 0, max: 4, step: 0.05 }, keep('intensity')),
    rangeField('环境光', lighting.ambient, { min: 0.1, max: 2.5, step: 0.05 }, keep('ambient')),
    colourField);
}

$('lightButton').addEventListener('click', () => {
  if (!tool.project) return;
  showInspector(tool.inspector === 'light' ? TAB_INSPECTORS[tool.tab] : 'light');
});

// ---- start -------------------------------------------------------------------------------------

refreshControls();
renderWalls();
renderSurfaceSelectors();
updateSceneTools();
reloadLibrary().catch((error) => status(`模型库初始化失败：${error.message}`, '错误'));
host.ready();
