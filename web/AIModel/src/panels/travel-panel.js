// The walk-through: its start on the scene's floor, walking or flying through the scene in the
// first person (keys, the on-screen pad, the pointer lock), its speed and eye height.
import { normalizeTravel } from '../project.js';
import { TRAVEL_KEYS } from '../travel.js';
import { rangeField, toolButton, typingFocus } from './widgets.js';

export function installTravelPanel(ctx) {
  const { $, state: tool, signals, status, scene } = ctx;
  const updateSceneTools = () => signals.sceneToolsChanged.dispatch();
  const travelSettings = () => normalizeTravel(tool.project?.settings.travel);

  function setTravelOption(changes) {
    if (!tool.project) return;
    const travel = normalizeTravel({ ...tool.project.settings.travel, ...changes });
    tool.project.settings.travel = travel;
    scene.setTravelSettings(travel);
    ctx.markDirty();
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

  signals.travelLeaveRequested.add(leaveTravel);
  signals.inspectorShown.add((name) => { if (name === 'travel') renderTravelPanel(); });
  signals.travelStartChanged.add((start) => {
    tool.project.settings.travel.startPosition = start;
    tool.travel.placing = false;
    ctx.markDirty();
    renderTravelPanel();
    status('旅行起始位置已设置，可点击“进入视角”');
  });
  signals.travelStartFailed.add((error) => status(error?.message || '该位置不能作为旅行起点', '错误'));
  signals.travelLockChanged.add((locked) => { tool.travel.locked = locked; renderTravelButtons(); });

  $('travelEnterButton').addEventListener('click', () => {
    if (tool.travel.locked) scene.unlockTravelPointer();
    else if (tool.travel.active) scene.lockTravelPointer();
    else enterTravel();
  });
  document.addEventListener('keydown', (e) => {
    if (typingFocus()) return;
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
}
