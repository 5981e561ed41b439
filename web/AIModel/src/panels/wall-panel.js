// Proofreading the walls: the CAD canvas, the wall list with its form and metrics, and the edits
// of walls (by hand on the canvas, in the form, or all at once), each one undoable.
import { CadCanvasEditor } from '../canvas-editor.js';
import { blockingDiagnostics, isShownWall, projectMetrics, wallLength } from '../project.js';
import { NO_DRAWING_MESSAGE } from '../tool-context.js';
import { fieldNumber, typingFocus } from './widgets.js';

export function installWallPanel(ctx) {
  const { $, state: tool, history, signals, status } = ctx;

  const canvas = new CadCanvasEditor($('cadCanvas'), {
    onSelect: (id) => selectWall(id),
    onAddWall: (a, b) => addManualWall(a, b),
    onWallEditStart: () => history.push(tool.project),
    onWallEditEnd: () => { edited(); status('墙体位置已更新，可撤销或继续校对'); },
    onCoordinate: (p) => { $('coordText').textContent = `坐标：X ${Math.round(p.x)} · Y ${Math.round(p.y)} mm`; },
  });
  canvas.setMessage(NO_DRAWING_MESSAGE);
  ctx.canvas = canvas;
  new ResizeObserver(() => canvas.resize()).observe($('cadCanvas').parentElement);

  function edited() {
    ctx.markDirty();
    canvas.setWalls(tool.project.walls);
    canvas.select(tool.selectedWallId);
    renderWalls();
    ctx.scene.setProject(tool.project, tool.selectedWallId);
  }

  function selectWall(id) {
    tool.selectedWallId = id;
    canvas.select(id);
    renderWalls();
    if (tool.project) ctx.scene.setProject(tool.project, id);
    signals.controlsChanged.dispatch();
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
    // Nothing to confirm: a drawing without walls says why, in the document's own words.
    const blocking = m.visible ? [] : blockingDiagnostics(project);
    $('parseBadge').textContent = m.candidates ? '需要校对' : blocking.length ? blocking.join('；') : '参数已确认';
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

  signals.wallsChanged.add(renderWalls);
  $('undoButton').addEventListener('click', undo);
  $('deleteWallButton').addEventListener('click', deleteSelectedWall);
  $('clearButton').addEventListener('click', clearModel);
  $('wallHeightInput').addEventListener('change', applyWallHeight);
  $('applyWidthsButton').addEventListener('click', applyWidths);
  $('confirmAllButton').addEventListener('click', confirmAll);
  document.addEventListener('keydown', (e) => {
    if (!typingFocus() && tool.tab === 'cad' && (e.key === 'Delete' || e.key === 'Backspace')) deleteSelectedWall();
  });
}
