// The tabs (CAD, model, walk-through, render), the one inspector the right-hand panel shows at a
// time, the 3D toolbar and the step from walls to the 3D scene.
import { normalizeTravel } from '../project.js';

const TAB_NOTES = {
  model: '点击家具后可移动、旋转、缩放；地板和天花板材质可在工具栏选择',
  travel: '先在完整3D场景中检查模型并设置旅行起点，点击“进入视角”后才启动第一人称控制',
  render: '文字模型会为墙地顶和全部3D模型规划颜色、粗糙度与金属度，并直接应用到当前场景',
};

const INSPECTOR_PANELS = { asset: 'assetPanel', floor: 'surfacePanel', ceiling: 'surfacePanel', light: 'lightPanel', render: 'renderPanel', travel: 'travelPanel' };
const TAB_INSPECTORS = { model: 'asset', render: 'render', travel: 'travel' };

export function installTabs(ctx) {
  const { $, state: tool, signals, status, fail, canvas, scene } = ctx;

  function showInspector(name) {
    tool.inspector = tool.tab === 'cad' ? null : name;
    for (const id of new Set(Object.values(INSPECTOR_PANELS))) $(id).hidden = id !== INSPECTOR_PANELS[tool.inspector];
    signals.inspectorShown.dispatch(tool.inspector);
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
    document.querySelector('.tool').dataset.view = tab === 'cad' ? 'cad' : 'scene';
    $('wallPanel').hidden = tab !== 'cad';
    $('sceneNote').textContent = TAB_NOTES[tab] ?? '';
    if (tab === 'cad') {
      if (tool.travel.active) signals.travelLeaveRequested.dispatch();
      showInspector(null);
      setTimeout(() => canvas.resize(), 30);
    } else {
      if (tool.travel.active && tab !== 'travel') signals.travelLeaveRequested.dispatch();
      if (tab === 'travel' && previous !== 'travel') {
        tool.travel.placing = false;
        scene.setTravelStartPlacementEnabled(false);
      }
      if (!tool.travel.active) scene.setWorkspaceMode(tab === 'render' ? 'render' : 'edit');
      if (tab === 'render') scene.perspective(false);
      ctx.setStep(3);
      setTimeout(() => scene.resize(), 30);
      showInspector(TAB_INSPECTORS[tab]);
    }
    updateSceneTools();
  }

  async function generate3d() {
    if (!tool.project) return;
    try {
      if (tool.travel.active) signals.travelLeaveRequested.dispatch();
      await scene.setProject(tool.project, tool.selectedWallId);
      scene.perspective(true);
      tool.project.camera = scene.getCameraState();
      setTab('model');
      ctx.setStep(3);
      status('3D已按当前墙体毫米坐标生成；默认使用透视视图，可切换俯视查看');
    } catch (error) {
      fail(error, '3D场景生成失败');
    }
  }

  signals.tabRequested.add(setTab);
  signals.inspectorRequested.add(showInspector);
  signals.sceneToolsChanged.add(updateSceneTools);
  for (const b of document.querySelectorAll('#tabs [data-tab]')) b.addEventListener('click', () => setTab(b.dataset.tab));
  $('generate3dButton').addEventListener('click', generate3d);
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
  $('lightButton').addEventListener('click', () => {
    if (!tool.project) return;
    showInspector(tool.inspector === 'light' ? TAB_INSPECTORS[tool.tab] : 'light');
  });
}
