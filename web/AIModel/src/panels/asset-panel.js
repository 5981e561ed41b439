// Furnishing: the inspector of the selected model (move, turn, scale, snapping, copy, delete),
// and the toolbar's menu that adds a built-in or library model to the scene.
import { BUILTIN_MODELS, builtinModel } from '../builtins.js';
import { clamp, clone } from '../project.js';
import { fieldNumber, heading, toolButton, typingFocus } from './widgets.js';

const TRANSFORM_WORDS = { translate: '移动', rotate: '旋转', scale: '缩放' };

export function installAssetPanel(ctx) {
  const { $, state: tool, signals, status, scene } = ctx;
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
    ctx.markDirty();
    await scene.setProject(tool.project, tool.selectedWallId);
    scene.selectAsset(copy.id);
    status(`已复制模型：${asset.name}`);
  }

  function turnAsset() {
    const asset = selectedAsset();
    if (asset) scene.updateSelectedAssetTransform({ rotationY: (Number(asset.rotation?.[1]) || 0) + Math.PI / 2 });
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
    ctx.markDirty();
    signals.tabRequested.dispatch('model');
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
    const children = [item('设置', () => signals.libraryRequested.dispatch()), head(`内置常用模型 (${BUILTIN_MODELS.length})`)];
    for (const m of BUILTIN_MODELS) children.push(item(m.name, () => addModel({ builtin: m.id })));
    for (const c of tool.library.categories) {
      const models = tool.library.models.filter((m) => m.categoryId === c.id);
      children.push(head(`${c.name} (${models.length})`));
      if (!models.length) children.push(item('暂无模型', () => {}, true));
      for (const m of models) children.push(item(m.name, () => addModel({ libraryId: m.id })));
    }
    menu.replaceChildren(...children);
  }

  signals.assetSelected.add((id, byUser) => {
    tool.selectedAssetId = id;
    if (id && tool.tab === 'model' && tool.inspector !== 'asset') signals.inspectorRequested.dispatch('asset');
    else renderAssetPanel();
    if (byUser) selectionStatus();
  });
  signals.assetsChanged.add(({ deleted = false } = {}) => {
    ctx.markDirty();
    if (deleted) tool.selectedAssetId = null;
    renderAssetPanel();
  });
  signals.inspectorShown.add((name) => { if (name === 'asset') renderAssetPanel(); });
  signals.modelRequested.add(addModel);
  $('addModelButton').addEventListener('click', (e) => {
    e.stopPropagation();
    renderAddMenu();
    $('addModelMenu').hidden = !$('addModelMenu').hidden;
  });
  document.addEventListener('click', (e) => {
    if (!$('addModelMenu').contains(e.target)) $('addModelMenu').hidden = true;
  });
  document.addEventListener('keydown', (e) => {
    if (typingFocus() || tool.tab !== 'model' || !tool.selectedAssetId) return;
    if (e.key === 'Delete' || e.key === 'Backspace') deleteSelectedAsset();
    if (e.key === 'Escape' && tool.selectedAssetId) { scene.selectAsset(null); selectionStatus(); }
  });
}
