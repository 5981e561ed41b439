// A drawing becomes a project: picking the file, the host's analysis with the online wall
// correction beside the local reading, the choice between the two solutions, and the canvas
// toolbar (tools, fit, snapping, the drawing's overlay).
import {
  CORRECTION_WALL_LIMIT, applyCorrectionDecision, blockingDiagnostics, buildTarvikProject, clone, commitCorrectionDecision, formatFileSize,
  isShownWall, projectFromSolution, summarizeWallsForCorrection, validCamera,
} from '../project.js';
import { NO_DRAWING_MESSAGE } from '../tool-context.js';

export function installCadImport(ctx) {
  const { $, state: tool, history, host, signals, status, fail, canvas, scene } = ctx;
  const refreshControls = () => signals.controlsChanged.dispatch();

  // The analysis models the host offers, keeping the choice while it is still offered.
  signals.contextChanged.add((context) => {
    const select = $('analysisModelSelect');
    const current = select.value;
    const models = (context.analysisModels ?? []).filter((m) => typeof m === 'string' && (m.startsWith('分析模型-') || m.startsWith('OrmvelCAD')));
    select.replaceChildren(new Option('选择分析模型', ''), ...models.map((m) => new Option(m, m)));
    select.value = models.includes(current) ? current : models.includes(context.analysisModel) ? context.analysisModel : models[0] ?? '';
  });

  function resetTool() {
    Object.assign(tool, { document: null, project: null, selectedWallId: null, dirty: false, selected: null, selectedAssetId: null });
    tool.solutions = { local: null, online: null, onlineState: 'idle', onlineStats: null, decision: null, model: '' };
    tool.travel = { placing: false, active: false, locked: false };
    history.clear();
    canvas.setData(null, []);
    canvas.select(null);
    canvas.setMessage(NO_DRAWING_MESSAGE);
    $('parseBadge').textContent = '未解析';
    $('solutionCard').hidden = true;
    signals.tabRequested.dispatch('cad');
    scene.setProject(null);
    ctx.setStep(1);
    refreshControls();
    signals.wallsChanged.dispatch();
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
    signals.projectLoaded.dispatch();
    $('exteriorWidthInput').value = tool.project.settings.exteriorWidthMm ?? 240;
    $('interiorWidthInput').value = tool.project.settings.interiorWidthMm ?? 120;
    scene.setProject(tool.project).then(() => {
      if (!scene.applyCameraState(validCamera(tool.project.camera))) scene.fit();
    });
    refreshControls();
    signals.wallsChanged.dispatch();
    const shown = tool.project.walls.filter(isShownWall).length;
    const blocking = shown ? [] : blockingDiagnostics(tool.project);
    if (blocking.length) status(blocking.join('；'), '错误');
    else status(which === 'online' ? `已选择方案2：在线分析，保留 ${shown} 面墙体` : `已选择方案1：本地解析，共 ${tool.project.walls.length} 面候选墙体`, '待校对');
    ctx.setStep(2);
  }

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
  $('pickButton').addEventListener('click', pickCad);
  $('analyzeButton').addEventListener('click', analyse);
  $('solutionLocal').addEventListener('click', () => selectSolution('local'));
  $('solutionOnline').addEventListener('click', () => selectSolution('online'));
}
