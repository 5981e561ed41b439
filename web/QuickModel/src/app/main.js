// The quick modelling tool: one room blocked out in 3D, an editing view and a walk-around view
// drawn on demand, and captures of the walk-around view sent to the host for rendering.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { CATALOGUE, isCeilingMounted, isWallMounted } from '../model/catalogue.js';
import {
  addItem, createRoom, deleteItem, deleteWall, editItem, editWall, finishDraftWall, formatLength, moveItemTo, moveWallBy,
  moveWallEnd, parseLength, resizeRoom, UNITS, wallAngleDeg,
} from '../model/room.js';
import { clampWallCurve, constrainPointToRoomFootprint, nearestPointOnWallArc, roomFootprintPoints, wallArcLengthMm, wallArcMetrics, wallCurveLabel } from '../geometry/wall-curve.js';
import { addLights, buildRoomScene, disposeScene, RENDERER_OPTIONS, toScene } from '../render/scene.js';
import { captureSize, createRenderLoop, FRAMES } from '../render/render-loop.js';
import { isFramed, listenToHost, postToHost, requestRender } from '../host.js';
import { el, readFileAsDataUrl, watchHostLanguage } from '../../../toolkit/frame-host.js';
import { ITEM_NAMES_EN, chooseLanguage, makeTranslator } from './texts.js';
import { offerProbe } from '../probe.js';
import { modelDisplayName } from '../../../shared/models/model-display.js';

let language = chooseLanguage();
let t = makeTranslator(language);
document.documentElement.lang = language;
const itemLabel = (name) => (language === 'en' ? ITEM_NAMES_EN[name] ?? name : name);

const BUILT_IN_SCOPES = [
  { id: 'material-only', name: '仅材质化', prompt: '只为当前白模分配真实材质、颜色、纹理和灯光，不新增、删除或移动物品。' },
  { id: 'soft-furnishing', name: '软装完善', prompt: '保留当前模型结构与大型家具，允许补充少量窗帘、地毯、靠垫、绿植和小型摆件。' },
];
const DEFAULT_IMAGE_MODELS = ['grok-imagine-image', 'grok-imagine-image-2.0', 'gpt-image-2.5-sunburst', 'gpt-image-2', 'gemini-3-pro-image-preview', 'nano-banana-2.1', 'seedream-5.0-pro', 'qwen-image-3.0-pro'];
const MAX_REFERENCES = 6;

const ui = {
  room: createRoom(), unit: 'm', tab: 'preview', viewMode: 'perspective', clarity: 70, selection: {}, tool: 'select',
  paused: false, hostVisible: true, context: null, ratio: '4:3', fov: 58, start: null, placingStart: false,
  references: [], history: [], generating: false, pending: null, editedItemId: null, message: { text: '', kind: '' },
  options: { models: [], styles: [], times: [], scopes: [] }, choice: { model: '', style: 'preset:modern-minimal', time: 'noon', scope: 'material-only', count: 1, requirements: '' },
};


// `text` is the Chinese source (the tool's own or the host's); it is translated when shown, so a
// language switch re-shows it.
function showMessage(text, kind = '') {
  ui.message = { text, kind };
  const line = document.querySelector('[data-q=message]');
  if (line) {
    line.textContent = t(text);
    line.className = `message ${kind}`;
  }
}

// ---- layout ---------------------------------------------------------------------------------

const app = document.getElementById('app');
const side = el('aside', { class: 'side' });
const main = el('section', { class: 'main' });
app.append(side, main);

const tabs = el('div', { class: 'tabs' });
const editView = el('div', { class: 'view', 'data-q': 'edit-view' });
const walkArea = el('div', { class: 'walk-view', 'data-q': 'walk-view', hidden: true });
const walkPanel = el('div', { class: 'walk-panel', hidden: true });
const views = el('div', { class: 'views' }, editView, walkArea, walkPanel);
const lengthBadge = el('div', { class: 'length-badge', hidden: true, 'data-q': 'length-badge' });
editView.append(lengthBadge);
const picker = el('div', { class: 'picker', hidden: true, 'data-q': 'picker' });
main.append(tabs, el('div', { class: 'message', 'data-q': 'message' }), views, picker);

// ---- the editing renderer -------------------------------------------------------------------

const loader = new GLTFLoader();
const edit = { renderer: null, scene: null, camera: null, controls: null, parts: null, dirty: true, positioned: false, snapshot: null, still: null, lost: false };
const drag = { kind: null };

function canDraw() {
  return !ui.paused && ui.hostVisible && !document.hidden && editView.isConnected;
}

// The layout size, scaled up evenly to at least the minimum so the picture keeps its shape.
function viewSize(node, minW, minH) {
  const r = node.getBoundingClientRect();
  const w = Math.max(1, r.width);
  const h = Math.max(1, r.height);
  const k = Math.max(1, minW / w, minH / h);
  return [Math.round(w * k), Math.round(h * k)];
}

function makeEditRenderer() {
  const renderer = new THREE.WebGLRenderer({ ...RENDERER_OPTIONS });
  renderer.setPixelRatio(Math.min(1.5, window.devicePixelRatio || 1));
  renderer.shadowMap.enabled = false;
  renderer.domElement.addEventListener('webglcontextlost', (event) => {
    // One let go of when the view slept: its successor is not lost.
    if (renderer !== edit.renderer) return;
    event.preventDefault();
    edit.lost = true;
    edit.dirty = true;
  });
  renderer.domElement.addEventListener('webglcontextrestored', () => {
    edit.lost = false;
    edit.positioned = false;
    loop.request(FRAMES.end);
  });
  editView.prepend(renderer.domElement);
  const camera = edit.camera ?? new THREE.PerspectiveCamera(48, 1, 0.05, 120);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.screenSpacePanning = true;
  controls.minDistance = 0.18;
  controls.maxDistance = 80;
  controls.minPolarAngle = 0.01;
  controls.maxPolarAngle = Math.PI - 0.01;
  controls.target.set(0, 0.9, 0);
  controls.addEventListener('start', () => loop.request(FRAMES.orbitStart));
  controls.addEventListener('change', () => loop.request(FRAMES.change));
  controls.addEventListener('end', () => loop.request(FRAMES.end));
  Object.assign(edit, { renderer, camera, controls });
  bindEditPointer(renderer.domElement);
}

function roomBounds() {
  const { room } = ui;
  let minX = -room.length / 2000; let maxX = -minX; let minZ = -room.width / 2000; let maxZ = -minZ;
  for (const wall of room.walls) {
    const m = wallArcMetrics(wall, room);
    const half = Math.max(50, wall.thickness / 2);
    const pts = m.straight ? [m.a, m.b] : Array.from({ length: 17 }, (_, i) => {
      const a = m.startAngle + m.sweep * (i / 16);
      return { x: m.centre.x + m.radius * Math.cos(a), z: m.centre.z + m.radius * Math.sin(a) };
    });
    for (const p of pts) {
      for (const [dx, dz] of [[half, 0], [-half, 0], [0, half], [0, -half]]) {
        const s = toScene(room, p.x + dx, p.z + dz);
        minX = Math.min(minX, s.x); maxX = Math.max(maxX, s.x); minZ = Math.min(minZ, s.z); maxZ = Math.max(maxZ, s.z);
      }
    }
  }
  return { minX, maxX, minZ, maxZ, cx: (minX + maxX) / 2, cz: (minZ + maxZ) / 2 };
}

function positionEditCamera() {
  const { camera, controls } = edit;
  const b = roomBounds();
  const L = ui.room.length / 1000;
  const W = ui.room.width / 1000;
  if (ui.viewMode === 'top') {
    const span = Math.max(b.maxZ - b.minZ, (b.maxX - b.minX) / camera.aspect);
    const h = span * 0.62 / Math.tan((camera.fov * Math.PI) / 360);
    camera.position.set(b.cx, ui.room.height / 1000 + h, b.cz + 0.001);
    controls.target.set(b.cx, 0, b.cz);
  } else {
    const larger = Math.max(b.maxX - b.minX, b.maxZ - b.minZ);
    camera.position.set(b.cx + 0.82 * L, 1.45 * larger + 1.2, b.cz + 0.92 * W);
    controls.target.set(b.cx, 0.25, b.cz);
  }
  camera.lookAt(controls.target);
  controls.update();
  edit.positioned = true;
}

function rebuildEditScene() {
  disposeScene(edit.scene);
  const draft = drag.kind === 'draft' ? drag.wall : null;
  const marker = ui.placingStart && ui.previewMarker ? { ...ui.previewMarker, opacity: 0.72 } : ui.start ? ui.start.marker : null;
  edit.parts = buildRoomScene(ui.room, { view: 'edit', tab: ui.tab, selection: ui.selection, draft, clarity: ui.clarity, loader, marker, onModel: () => { walk.dirty = true; loop.request(FRAMES.change); } });
  edit.scene = edit.parts.scene;
  addLights(edit.scene, 'edit');
  edit.dirty = false;
}

// WebKit refuses the page a WebGL context while a worker holds one: the host's warm-up may
// still be compiling this view's programs in its worker when the tool opens (a second or so).
// Until then the view asks again each frame.
const CONTEXT_WAIT_MS = 10000;
let refusedSince = 0;
function madeEditRenderer() {
  try {
    makeEditRenderer();
    return true;
  } catch (error) {
    refusedSince ||= performance.now();
    if (performance.now() - refusedSince > CONTEXT_WAIT_MS) throw error;
    loop.request(FRAMES.end);
    return false;
  }
}

function drawEdit() {
  if (edit.lost) return;
  if (!edit.renderer && !madeEditRenderer()) return;
  const [w, h] = viewSize(editView, 640, 420);
  const size = edit.renderer.getSize(new THREE.Vector2());
  if (size.x !== w || size.y !== h) {
    edit.renderer.setSize(w, h, false);
    edit.renderer.domElement.style.width = '100%';
    edit.renderer.domElement.style.height = '100%';
    edit.camera.aspect = w / h;
    edit.camera.updateProjectionMatrix();
  }
  if (edit.dirty || !edit.scene) rebuildEditScene();
  if (!edit.positioned) positionEditCamera();
  edit.controls.update();
  edit.renderer.render(edit.scene, edit.camera);
  document.documentElement.dataset.viewReady = 'true';
  if (ui.tab === 'walk') drawWalk();
}

function sleepEdit() {
  if (!edit.renderer) return;
  edit.snapshot = { position: edit.camera.position.clone(), target: edit.controls.target.clone(), zoom: edit.camera.zoom };
  if (edit.scene) edit.renderer.render(edit.scene, edit.camera);
  const still = edit.renderer.domElement.toDataURL('image/jpeg', 0.82);
  if (!ui.paused) {
    edit.still?.remove();
    edit.still = el('img', { class: 'still', src: still, alt: '', 'data-q': 'still' });
    editView.append(edit.still);
  }
  const { renderer } = edit;
  edit.controls.dispose();
  renderer.domElement.remove();
  disposeScene(edit.scene);
  Object.assign(edit, { renderer: null, controls: null, scene: null, dirty: true });
  release(renderer);
  disposeWalk();
  document.documentElement.dataset.sleeping = 'true';
}

function wakeEdit() {
  edit.still?.remove();
  edit.still = null;
  document.documentElement.dataset.sleeping = 'false';
  makeEditRenderer();
  if (edit.snapshot && edit.positioned) {
    edit.camera.position.copy(edit.snapshot.position);
    edit.camera.zoom = edit.snapshot.zoom;
    edit.camera.updateProjectionMatrix();
    edit.controls.target.copy(edit.snapshot.target);
    edit.controls.update();
  }
}

const loop = createRenderLoop({
  draw: drawEdit, sleep: sleepEdit, wake: wakeEdit, canDraw,
  busy: () => edit.dirty || drag.kind !== null || ui.placingStart,
});

function changed({ frames = FRAMES.change, walls = true } = {}) {
  edit.dirty = true;
  walk.dirty = true;
  if (walls) renderHud();
  loop.request(frames);
}

for (const type of ['pointerenter', 'pointerdown', 'pointermove']) editView.addEventListener(type, () => { if (loop.sleeping) loop.request(FRAMES.change); });

// ---- pointer editing ------------------------------------------------------------------------

const ray = new THREE.Raycaster();
const floorPlane = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);

function pointerNdc(event, canvas) {
  const r = canvas.getBoundingClientRect();
  return new THREE.Vector2(((event.clientX - r.left) / r.width) * 2 - 1, -((event.clientY - r.top) / r.height) * 2 + 1);
}

function floorPoint(event, canvas, camera) {
  ray.setFromCamera(pointerNdc(event, canvas), camera);
  const hit = new THREE.Vector3();
  if (!ray.ray.intersectPlane(floorPlane, hit)) return null;
  const xMm = (hit.x + ui.room.length / 2000) * 1000;
  const zMm = (hit.z + ui.room.width / 2000) * 1000;
  return { xMm, zMm, nx: xMm / ui.room.length, nz: zMm / ui.room.width };
}

function hitObject(event, canvas, group, key) {
  ray.setFromCamera(pointerNdc(event, canvas), edit.camera);
  for (const hit of ray.intersectObjects(group.children, true)) {
    let node = hit.object;
    while (node && node.userData[key] === undefined) node = node.parent;
    if (node && !hit.object.userData.outline && hit.object.visible !== false) return node.userData[key];
  }
  return undefined;
}

function showLengthBadge(wall) {
  const curved = clampWallCurve(wall.curve) !== 0;
  lengthBadge.hidden = false;
  lengthBadge.textContent = `${t(curved ? '墙体弧长' : '墙体长度')} ${formatLength(wallArcLengthMm(wall, ui.room), ui.unit)} ${ui.unit}`;
}

function bindEditPointer(canvas) {
  canvas.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    const p = floorPoint(event, canvas, edit.camera);
    if (ui.placingStart) {
      if (p) placeStart(p);
      return;
    }
    if (ui.tool === 'wall') {
      if (!p) return;
      const selected = ui.room.walls.find((w) => w.id === ui.selection.wallId);
      drag.kind = 'draft';
      drag.wall = { a: { nx: p.nx, nz: p.nz }, b: { nx: p.nx, nz: p.nz }, thickness: selected?.thickness ?? 120, height: selected?.height ?? ui.room.height, curve: 0 };
      edit.controls.enabled = false;
      canvas.setPointerCapture(event.pointerId);
      return;
    }
    const handle = hitObject(event, canvas, edit.parts.handles, 'handle');
    const selectedWall = ui.room.walls.find((w) => w.id === ui.selection.wallId);
    if (handle && selectedWall) {
      if (!selectedWall.locked) startDrag({ kind: 'end', wall: selectedWall, end: handle }, canvas, event);
      return;
    }
    const itemId = hitObject(event, canvas, edit.parts.items, 'itemId');
    if (itemId) {
      const item = ui.room.furniture.find((f) => f.id === itemId);
      select({ itemId });
      if (item && !item.locked) startDrag({ kind: 'item', item }, canvas, event);
      return;
    }
    const wallId = hitObject(event, canvas, edit.parts.walls, 'wallId');
    if (wallId) {
      const wall = ui.room.walls.find((w) => w.id === wallId);
      select({ wallId });
      if (wall && !wall.locked && p) startDrag({ kind: 'wall', wall, last: p }, canvas, event);
      return;
    }
    select({});
    picker.hidden = true;
  });
  canvas.addEventListener('pointermove', (event) => {
    const p = floorPoint(event, canvas, edit.camera);
    if (ui.placingStart && p) {
      const c = constrainPointToRoomFootprint(p.xMm, p.zMm, ui.room.walls, ui.room);
      ui.previewMarker = { nx: c.x / ui.room.length, nz: c.z / ui.room.width };
      changed({ walls: false });
      return;
    }
    if (!drag.kind || !p) return;
    if (drag.kind === 'draft') {
      drag.wall.b = { nx: p.nx, nz: p.nz };
      showLengthBadge(drag.wall);
    } else if (drag.kind === 'end') {
      moveWallEnd(drag.wall, ui.room, drag.end, p.nx, p.nz);
      showLengthBadge(drag.wall);
    } else if (drag.kind === 'item') {
      moveItemTo(drag.item, ui.room, p.xMm, p.zMm);
      fillItemEditor(true);
    } else if (drag.kind === 'wall') {
      moveWallBy(drag.wall, ui.room, p.nx - drag.last.nx, p.nz - drag.last.nz);
      drag.last = p;
      showLengthBadge(drag.wall);
    }
    changed();
  });
  const end = () => {
    if (!drag.kind) return;
    if (drag.kind === 'draft') {
      const wall = finishDraftWall(ui.room, drag.wall);
      ui.tool = 'select';
      renderTools();
      if (wall) select({ wallId: wall.id });
    }
    if (drag.kind === 'wall' || drag.kind === 'end' || drag.kind === 'draft') setTimeout(() => { lengthBadge.hidden = true; }, 1200);
    drag.kind = null;
    if (edit.controls) edit.controls.enabled = true;
    renderEditors();
    changed({ frames: FRAMES.end });
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
}

function startDrag(state, canvas, event) {
  Object.assign(drag, state);
  edit.controls.enabled = false;
  canvas.setPointerCapture(event.pointerId);
}

function select(selection) {
  ui.selection = selection;
  renderEditors();
  changed({ walls: false });
}

document.addEventListener('keydown', (event) => {
  const inInput = ['INPUT', 'TEXTAREA', 'SELECT'].includes(document.activeElement?.tagName);
  if (event.key === 'Escape' && ui.placingStart) {
    cancelStart();
    return;
  }
  if ((event.key === 'Delete' || event.key === 'Del') && !inInput) {
    if (ui.selection.itemId ? deleteItem(ui.room, ui.selection.itemId) : ui.selection.wallId ? deleteWall(ui.room, ui.selection.wallId) : false) {
      select({});
      changed();
    }
  }
});

// ---- side panel -----------------------------------------------------------------------------

function numberRow(label, valueMm, onValue, { disabled = false, min, max, slider = true, unitless = false, q } = {}) {
  const shown = unitless ? String(valueMm) : formatLength(valueMm, ui.unit);
  const step = unitless ? 1 : UNITS[ui.unit].step;
  const input = el('input', { type: 'number', value: shown, step, disabled, 'data-q': q });
  const range = slider ? el('input', { type: 'range', value: shown, step, min: unitless ? min : formatLength(min, ui.unit), max: unitless ? max : formatLength(max, ui.unit), disabled }) : null;
  const apply = (text, previous) => onValue(unitless ? (Number.isFinite(Number(text)) && String(text).trim() !== '' ? Number(text) : previous) : parseLength(text, ui.unit, previous));
  input.addEventListener('change', () => apply(input.value, valueMm));
  range?.addEventListener('input', () => { input.value = range.value; apply(range.value, valueMm); });
  return el('label', { class: slider ? 'row' : 'row two' }, el('span', { text: unitless ? t(label) : `${t(label)} ${ui.unit}` }), range ?? input, range ? input : null);
}

const roomCard = el('div', { class: 'card' });
const toolsCard = el('div', { class: 'card' });
const wallCard = el('div', { class: 'card', 'data-q': 'wall-editor' });
const itemCard = el('div', { class: 'card', 'data-q': 'item-editor', hidden: true });
const heading = el('h1');
const renderHeading = () => heading.replaceChildren(el('span', { text: t('快速建模') }), el('span', { class: 'badge', text: t('实验功能') }));
renderHeading();
side.append(heading, roomCard, toolsCard, wallCard, itemCard);

function renderRoomCard() {
  roomCard.replaceChildren(
    el('h2', {}, el('span', { text: `${t('房间')} · ${t(ui.room.type)}` }), unitSelect()),
    ...[['长', 'length', 1800, 20000], ['宽', 'width', 1800, 20000], ['高', 'height', 2200, 5000]].map(([label, field, min, max]) =>
      numberRow(label, ui.room[field], (mm) => { resizeRoom(ui.room, field, mm); renderAll(); changed(); }, { min, max, q: `room-${field}` })),
    el('div', { class: 'walls', 'data-q': 'wall-list' }, ...ui.room.walls.map((w, i) => el('button', {
      type: 'button', 'aria-pressed': String(w.id === ui.selection.wallId), text: `${t('墙体')} ${i + 1}`, on: { click: () => select({ wallId: w.id }) },
    }))),
  );
}

function unitSelect() {
  const s = el('select', { 'data-q': 'unit', 'aria-label': t('单位'), on: { change: (e) => { ui.unit = e.target.value; ui.editedItemId = null; renderAll(); renderHud(); } } },
    ...['m', 'cm'].map((u) => el('option', { value: u, text: u, selected: u === ui.unit })));
  s.style.width = '64px';
  return s;
}

function renderTools() {
  toolsCard.replaceChildren(el('div', { class: 'buttons' },
    el('button', { type: 'button', 'aria-pressed': String(ui.tool === 'wall'), text: t('创建墙体'), 'data-q': 'create-wall', on: { click: () => { ui.tool = ui.tool === 'wall' ? 'select' : 'wall'; renderTools(); } } }),
    el('button', { type: 'button', text: t('添加模型'), 'data-q': 'add-model', on: { click: () => { picker.hidden = !picker.hidden; } } }),
    el('button', {
      type: 'button', text: t('一键清空'), title: t('删除全部家具和放置模型，保留房间与墙体'), disabled: !ui.room.furniture.length, 'data-q': 'clear',
      on: { click: () => { if (window.confirm(t('将删除当前场景中的全部家具和放置模型，房间尺寸与墙体会保留。是否继续？'))) { ui.room.furniture = []; select({}); renderAll(); changed(); } } },
    }),
  ), ...(ui.tool === 'wall' ? [el('div', { class: 'hud', text: `${t('拖拽新建墙体')} · ${t('墙体起点')}` })] : []));
}

function renderPicker() {
  picker.replaceChildren(...CATALOGUE.map((row) => el('button', {
    type: 'button', text: itemLabel(row.name), 'data-item': row.name,
    on: { click: () => { const item = addItem(row.name, ui.room); picker.hidden = true; select({ itemId: item.id }); renderAll(); changed(); } },
  })));
}

function renderEditors() {
  const wall = ui.room.walls.find((w) => w.id === ui.selection.wallId);
  const index = ui.room.walls.indexOf(wall);
  const off = !wall || wall.locked;
  const onWall = (field) => (value) => { editWall(wall, ui.room, field, value); renderEditors(); changed(); };
  const curved = wall && clampWallCurve(wall.curve) !== 0;
  wallCard.replaceChildren(
    el('h2', {}, el('span', { text: `${t('墙体编辑')} · ${wall ? `${t('墙体')} ${index + 1}` : t('未选择墙体')}` }),
      wall ? el('button', { type: 'button', text: t(wall.locked ? '解锁' : '锁定'), on: { click: () => { wall.locked = !wall.locked; renderEditors(); } } }) : ''),
    numberRow(curved ? '弧长' : '长度', wall ? Math.round(wallArcLengthMm(wall, ui.room)) : 0, (v) => onWall('length')(v), { disabled: off, min: 100, max: 20000, q: 'wall-length' }),
    numberRow('宽度', wall?.thickness ?? 120, (v) => onWall('thickness')(v), { disabled: off, min: 50, max: 1000, q: 'wall-thickness' }),
    numberRow('高度', wall?.height ?? ui.room.height, (v) => onWall('height')(v), { disabled: off, min: 300, max: 5000, q: 'wall-height' }),
    numberRow('角度', wall ? wallAngleDeg(wall, ui.room) : 0, (v) => onWall('angle')(v), { disabled: off, min: -180, max: 180, unitless: true, q: 'wall-angle' }),
    numberRow('弧形', wall ? clampWallCurve(wall.curve) : 0, (v) => { onWall('curve')(v); if (ui.viewMode === 'top') edit.positioned = false; }, { disabled: off, min: -100, max: 100, unitless: true, q: 'wall-curve' }),
    el('div', { class: 'hud', 'data-q': 'curve-label', text: wall ? curveText(wall.curve) : '' }),
  );
  fillItemEditor();
  renderRoomCard();
}

function curveText(curve) {
  const label = wallCurveLabel(curve);
  if (language !== 'en') return label;
  const n = Math.abs(clampWallCurve(curve));
  return n === 0 ? t('直墙') : `${t(curve > 0 ? '内弧' : '外弧')} ${n}`;
}

function fillItemEditor(force = false) {
  const item = ui.room.furniture.find((f) => f.id === ui.selection.itemId);
  itemCard.hidden = !item;
  if (!item) return;
  if (!force && ui.editedItemId === item.id && itemCard.childElementCount) return;
  ui.editedItemId = item.id;
  const wallItem = isWallMounted(item.name);
  const ceiling = isCeilingMounted(item.name);
  const off = item.locked;
  const on = (field) => (value) => { editItem(item, ui.room, field, value); fillItemEditor(true); changed(); };
  itemCard.replaceChildren(
    el('h2', {}, el('span', { text: `${t('模型编辑')} · ${itemLabel(item.name)}` }),
      el('button', { type: 'button', text: t(item.locked ? '解锁' : '锁定'), on: { click: () => { item.locked = !item.locked; fillItemEditor(true); } } })),
    numberRow('长度', item.width, on('width'), { disabled: off, min: 100, max: 10000, q: 'item-width' }),
    numberRow(wallItem ? '厚度' : '宽度', item.depth, on('depth'), { disabled: off, min: wallItem ? 10 : 100, max: wallItem ? 300 : 10000, q: 'item-depth' }),
    numberRow('高度', item.height, on('height'), { disabled: off, min: 100, max: 5000, q: 'item-height' }),
    numberRow('离地距离', item.sillHeight, on('sillHeight'), { disabled: off || ceiling, min: 0, max: 3000, q: 'item-sill' }),
    numberRow('旋转角度', Math.round(item.rotation), on('rotation'), { disabled: off || wallItem, min: -180, max: 180, unitless: true, q: 'item-rotation' }),
  );
}

// ---- tabs and head-up texts -----------------------------------------------------------------

const hud = el('span', { class: 'hud', 'data-q': 'hud' });
const stopButton = el('button', { type: 'button', 'data-q': 'stop', on: { click: () => togglePaused() } });

function renderHud() {
  const { room } = ui;
  hud.textContent = `${[room.length, room.width, room.height].map((v) => formatLength(v, ui.unit)).join(' x ')} ${ui.unit} · ${room.walls.length} ${t('面墙体')}`;
}

function renderTabs() {
  const tab = (id, label) => el('button', { type: 'button', 'aria-pressed': String(ui.tab === id), text: t(label), 'data-q': `tab-${id}`, on: { click: () => switchTab(id) } });
  const viewButton = (id, label) => el('button', { type: 'button', 'aria-pressed': String(ui.viewMode === id), text: t(label), on: { click: () => { ui.viewMode = id; edit.positioned = false; renderTabs(); changed({ walls: false }); } } });
  const clarity = el('input', { type: 'range', min: 0, max: 100, step: 5, value: ui.clarity, 'aria-label': t('轮廓清晰度'), on: { input: (e) => { ui.clarity = Number(e.target.value); changed({ walls: false }); } } });
  clarity.style.width = '90px';
  stopButton.textContent = t(ui.paused ? '恢复3D渲染' : '停止3D渲染');
  stopButton.setAttribute('aria-pressed', String(ui.paused));
  tabs.replaceChildren(tab('preview', '3D预览'), tab('walk', '漫游'), hud, el('span', { class: 'spacer' }), viewButton('perspective', '透视'), viewButton('top', '顶视'),
    el('span', { class: 'hud', text: t('轮廓清晰度') }), clarity, stopButton);
  renderHud();
}

function switchTab(id) {
  ui.tab = id;
  walkArea.hidden = id !== 'walk';
  walkPanel.hidden = id !== 'walk';
  views.classList.toggle('walking', id === 'walk');
  if (id === 'walk') placeWalkCamera();
  else disposeWalk();
  renderTabs();
  changed({ walls: false });
}

function togglePaused() {
  ui.paused = !ui.paused;
  if (ui.paused) {
    loop.forceSleep();
    disposeWalk();
    edit.still?.remove();
    edit.still = null;
    showMessage('3D渲染已冻结，点击“恢复3D渲染”后继续。');
  } else {
    edit.dirty = true;
    walk.dirty = true;
    showMessage('3D渲染已恢复。');
    loop.request(FRAMES.end);
  }
  renderTabs();
}

// ---- walk-around view -----------------------------------------------------------------------

const walk = { renderer: null, scene: null, camera: null, controls: null, dirty: true, frames: 0 };

function walkDefaults() {
  const L = ui.room.length / 1000;
  const W = ui.room.width / 1000;
  return { position: new THREE.Vector3(0, 1.45, 0.38 * W), target: new THREE.Vector3(Math.min(0.25, 0.06 * L), 1.25, -0.32 * W) };
}

function ensureWalkRenderer() {
  if (walk.renderer) return;
  const renderer = new THREE.WebGLRenderer({ ...RENDERER_OPTIONS });
  renderer.setPixelRatio(Math.min(1.25, window.devicePixelRatio || 1));
  walkArea.append(renderer.domElement);
  const [rw, rh] = captureSize(ui.ratio);
  const camera = new THREE.PerspectiveCamera(ui.fov, rw / rh, 0.05, 80);
  const controls = new OrbitControls(camera, renderer.domElement);
  controls.enableDamping = true;
  controls.dampingFactor = 0.08;
  controls.enablePan = false;
  controls.minDistance = 0.35;
  controls.maxDistance = Math.max(2.2, Math.hypot(ui.room.length, ui.room.width) / 1000);
  controls.minPolarAngle = 0.02;
  controls.maxPolarAngle = Math.PI - 0.02;
  controls.addEventListener('start', () => loop.request(FRAMES.orbitStart));
  controls.addEventListener('change', () => loop.request(FRAMES.change));
  controls.addEventListener('end', () => loop.request(FRAMES.end));
  renderer.domElement.addEventListener('pointerdown', () => { if (loop.sleeping) loop.request(FRAMES.change); });
  Object.assign(walk, { renderer, camera, controls, dirty: true });
  placeWalkCamera();
}

function placeWalkCamera() {
  if (!walk.camera) return;
  const start = ui.start ?? walkDefaults();
  walk.camera.position.copy(start.position);
  walk.controls.target.copy(start.target);
  walk.controls.update();
}

function disposeWalk() {
  if (!walk.renderer) return;
  const { renderer } = walk;
  walk.controls.dispose();
  renderer.domElement.remove();
  disposeScene(walk.scene);
  Object.assign(walk, { renderer: null, scene: null, camera: null, controls: null, dirty: true, frames: 0 });
  release(renderer);
}

// A disposed renderer still holds its WebGL context (and its multisampled buffers) until
// its canvas is collected; every show makes new ones, so the old are given up at once.
function release(renderer) {
  renderer.dispose();
  renderer.forceContextLoss?.();
}

// Pushes a point (metres, scene) into the footprint and out of every wall by `radius`.
function keepInside(point, radius) {
  const { room } = ui;
  const toMm = (p) => ({ x: (p.x + room.length / 2000) * 1000, z: (p.z + room.width / 2000) * 1000 });
  const footprint = roomFootprintPoints(room.walls, room);
  let mm = toMm(point);
  const inside = () => { const c = constrainPointToRoomFootprint(mm.x, mm.z, room.walls, room, footprint); mm = { x: c.x, z: c.z }; };
  inside();
  for (let round = 0; round < 3; round += 1) {
    for (const wall of room.walls) {
      const near = nearestPointOnWallArc(wall, room, mm.x, mm.z);
      if (!near) continue;
      const keep = (Math.max(0.04, wall.thickness / 2000) + radius + 0.04) * 1000;
      if (near.distance >= keep) continue;
      const dir = near.distance > 1e-6 ? { x: (mm.x - near.x) / near.distance, z: (mm.z - near.z) / near.distance } : near.normal;
      mm = { x: near.x + dir.x * keep, z: near.z + dir.z * keep };
    }
    inside();
  }
  const s = toScene(room, mm.x, mm.z);
  return new THREE.Vector3(s.x, point.y, s.z);
}

function constrainWalkCamera() {
  const { camera, controls } = walk;
  const h = ui.room.height / 1000;
  const before = camera.position.clone();
  const pos = keepInside(camera.position, 0.18);
  pos.y = Math.max(0.75, Math.min(Math.max(0.9, h - 0.18), Number.isFinite(pos.y) ? pos.y : 1.45));
  controls.target.add(pos.clone().sub(before));
  camera.position.copy(pos);
  const target = keepInside(controls.target, 0.08);
  target.y = Math.max(0.55, Math.min(Math.max(0.8, h - 0.2), target.y));
  controls.target.copy(target);
  const offset = camera.position.clone().sub(target);
  if (offset.length() < 0.35) {
    const dir = offset.length() > 1e-6 ? offset.normalize() : new THREE.Vector3(0, 0, 1);
    camera.position.copy(keepInside(target.clone().add(dir.multiplyScalar(0.35)), 0.18));
  }
  camera.lookAt(target);
}

function drawWalk() {
  ensureWalkRenderer();
  const [rw, rh] = captureSize(ui.ratio);
  const [aw, ah] = viewSize(walkArea, 360, 260);
  const scale = Math.min(aw / rw, ah / rh);
  // The picture keeps the ratio's shape; a small area scales it up evenly to the minimum.
  const grow = Math.max(1, 360 / (rw * scale), 260 / (rh * scale));
  const w = Math.round(rw * scale * grow);
  const h = Math.round(rh * scale * grow);
  const current = walk.renderer.getSize(new THREE.Vector2());
  if (current.x !== w || current.y !== h) walk.renderer.setSize(w, h);
  walk.camera.aspect = rw / rh;
  walk.camera.fov = ui.fov;
  walk.camera.updateProjectionMatrix();
  if (walk.dirty || !walk.scene) {
    disposeScene(walk.scene);
    walk.scene = buildRoomScene(ui.room, { view: 'walk', clarity: ui.clarity, loader, onModel: () => { walk.dirty = true; loop.request(FRAMES.change); } }).scene;
    addLights(walk.scene, 'walk');
    walk.dirty = false;
  }
  walk.controls.update();
  constrainWalkCamera();
  walk.renderer.render(walk.scene, walk.camera);
  walk.frames += 1;
}

// ---- start point ----------------------------------------------------------------------------

const startText = el('div', { class: 'hud', 'data-q': 'start-text', text: t('出生点：默认入口视角') });

function beginStart() {
  ui.placingStart = true;
  if (edit.controls) edit.controls.enabled = false;
  startText.textContent = t('出生点：选择房间内地面位置');
  renderWalkPanel();
}

function cancelStart() {
  ui.placingStart = false;
  ui.previewMarker = null;
  if (edit.controls) edit.controls.enabled = true;
  startText.textContent = t(ui.start ? '出生点：已保存标记位置' : '出生点：默认入口视角');
  renderWalkPanel();
  changed({ walls: false });
}

function placeStart(p) {
  const c = constrainPointToRoomFootprint(p.xMm, p.zMm, ui.room.walls, ui.room);
  const marker = { nx: c.x / ui.room.length, nz: c.z / ui.room.width };
  const s = toScene(ui.room, c.x, c.z);
  const position = new THREE.Vector3(s.x, 1.45, s.z);
  const heading = new THREE.Vector3();
  edit.camera.getWorldDirection(heading);
  heading.y = 0;
  if (heading.lengthSq() < 1e-6) heading.set(-s.x, 0, -s.z);
  if (heading.lengthSq() < 1e-6) heading.set(0, 0, -1);
  heading.normalize();
  const target = position.clone().add(heading.multiplyScalar(1.6));
  target.y = 1.25;
  ui.start = { marker, position, target };
  ui.placingStart = false;
  ui.previewMarker = null;
  if (edit.controls) edit.controls.enabled = true;
  startText.textContent = `${t('出生点：已放置')} ${formatLength(c.x, ui.unit)} ${ui.unit}, ${formatLength(c.z, ui.unit)} ${ui.unit}`;
  placeWalkCamera();
  renderWalkPanel();
  changed({ walls: false });
}

// ---- generation -----------------------------------------------------------------------------

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

async function captureWalk() {
  switchTab('walk');
  loop.request(FRAMES.end);
  const before = walk.frames;
  for (let i = 0; i < 30 && walk.frames < before + 2; i += 1) await nextFrame();
  if (!walk.renderer || !walk.scene || walk.frames < before + 2) throw new Error('漫游视角未准备完成，请稍后再生成。');
  const [w, h] = captureSize(ui.ratio);
  const canvas = document.createElement('canvas');
  canvas.width = w;
  canvas.height = h;
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(w, h, false);
  const camera = walk.camera.clone();
  camera.aspect = w / h;
  camera.updateProjectionMatrix();
  renderer.render(walk.scene, camera);
  const dataUrl = canvas.toDataURL('image/png');
  renderer.dispose();
  renderer.forceContextLoss?.();
  if (!dataUrl.startsWith('data:image/png')) throw new Error('漫游视角2K截图生成失败。');
  return { name: `快速建模-漫游视角-${Date.now()}.png`, dataUrl, width: w, height: h, aspectRatio: ui.ratio };
}

function pushHistory(entry) {
  ui.history = [entry, ...ui.history].slice(0, 4);
  renderWalkPanel();
}

function renderRequest(capture) {
  const pick = (list, id) => list.find((o) => o.id === id) ?? list[0] ?? {};
  const style = pick(ui.options.styles, ui.choice.style);
  const time = pick(ui.options.times, ui.choice.time);
  const scope = pick(ui.options.scopes, ui.choice.scope);
  return {
    projectId: ui.context?.projectId || 'default', projectName: ui.context?.projectName || '默认项目',
    model: ui.choice.model || ui.options.models[0] || DEFAULT_IMAGE_MODELS[0],
    source: capture, referenceImages: ui.references.map(({ name, size, type, dataUrl }) => ({ name, size, type, dataUrl })),
    aspectRatio: capture.aspectRatio, fov: ui.fov,
    style: style.id || 'preset:modern-minimal', styleName: style.name || '现代简约', stylePrompt: style.prompt || '',
    time: time.id || 'noon', timeName: time.name || '中午', timePrompt: time.prompt || '',
    renderScope: scope.id || 'material-only', renderScopeName: scope.name || '仅材质化', renderScopePrompt: scope.prompt || '',
    imageCount: Math.max(1, Math.min(4, Number(ui.choice.count) || 1)), userRequirements: ui.choice.requirements.trim(),
    room: { length: ui.room.length, width: ui.room.width, height: ui.room.height, wallCount: ui.room.walls.length, furnitureCount: ui.room.furniture.length },
  };
}

async function generate() {
  if (ui.generating) return;
  if (ui.paused) {
    showMessage('3D渲染已停止，请重新进入快速建模后再生成图片。', 'error');
    return;
  }
  ui.generating = true;
  renderWalkPanel();
  showMessage('正在生成中，请稍等');
  let entry = null;
  try {
    const capture = await captureWalk();
    entry = { title: `2K漫游参考图 ${capture.aspectRatio}`, detail: '正在作为3D塑膜渲染参考图上传生成。', thumbnail: capture.dataUrl };
    pushHistory(entry);
    if (!isFramed()) {
      entry.detail = '独立预览模式下仅生成参考图，桌面端可继续调用生成图片。';
      renderWalkPanel();
      showMessage('已生成2K参考图；在桌面主程序内可继续生成图片。');
      return;
    }
    const request = renderRequest(capture);
    const answer = await requestRender(request);
    const results = Array.isArray(answer?.results) ? answer.results : [];
    if (!results.length) throw new Error('生成完成，但没有返回可显示图片。');
    const fallbackDetail = [request.styleName, request.timeName, request.aspectRatio].join(' / ');
    const entries = results.map((r, n) => ({ title: r.name || `3D塑膜渲染结果 #${n + 1}`, detail: r.filePath || fallbackDetail, path: Boolean(r.filePath), thumbnail: r.dataUrl || capture.dataUrl }));
    ui.history = [...entries, ...ui.history.filter((h) => h !== entry)].slice(0, 4);
    showMessage(`生成完成：${results.length} 张图片已保存到项目历史。`);
  } catch (error) {
    showMessage(error?.message || '3D塑膜渲染失败。', 'error');
  } finally {
    ui.generating = false;
    renderWalkPanel();
  }
}

// ---- reference pictures ---------------------------------------------------------------------

const readFile = (file) => readFileAsDataUrl(file, '参考图读取失败。');

export async function addReferences(files) {
  const picked = [...files].slice(0, MAX_REFERENCES);
  try {
    if (picked.some((f) => !String(f.type).startsWith('image/'))) throw new Error('只能上传图片格式的参考图。');
    const read = [];
    for (const file of picked) read.push({ id: `roam-reference-${Date.now()}-${Math.random().toString(16).slice(2)}`, name: file.name || '参考图.png', size: file.size, type: file.type || 'image/png', dataUrl: await readFile(file) });
    ui.references = [...ui.references, ...read].slice(0, MAX_REFERENCES);
    showMessage(`已添加 ${read.length} 张参考图。`);
  } catch (error) {
    showMessage(error?.message || '参考图上传失败。', 'error');
  }
  renderWalkPanel();
}

// ---- walk panel -----------------------------------------------------------------------------

function selectRow(label, options, value, onChange, q) {
  const select = el('select', { 'data-q': q, on: { change: (e) => onChange(e.target.value) } },
    ...(options.length ? options.map((o) => el('option', { value: o.id, text: t(o.name), selected: o.id === value })) : [el('option', { value: '', text: t('未配置') })]));
  return el('label', { class: 'row two' }, el('span', { text: t(label) }), select);
}

function renderWalkPanel() {
  const fileInput = el('input', { type: 'file', accept: 'image/*', multiple: true, hidden: true, 'data-q': 'reference-input', on: { change: (e) => { addReferences(e.target.files); e.target.value = ''; } } });
  // Named as the workspace and the model settings name them.
  const models = ui.options.models.map((m) => ({ id: m, name: modelDisplayName(m) }));
  walkPanel.replaceChildren(
    // The generation card first: at the smallest window its button is in sight without scrolling.
    el('div', { class: 'card' },
      selectRow('图片模型', models, ui.choice.model, (v) => { ui.choice.model = v; }, 'model'),
      selectRow('装修风格', ui.options.styles, ui.choice.style, (v) => { ui.choice.style = v; }, 'style'),
      selectRow('时间', ui.options.times, ui.choice.time, (v) => { ui.choice.time = v; }, 'time'),
      selectRow('渲染范围', ui.options.scopes, ui.choice.scope, (v) => { ui.choice.scope = v; }, 'scope'),
      selectRow('生成数量', [1, 2, 3, 4].map((n) => ({ id: String(n), name: String(n) })), String(ui.choice.count), (v) => { ui.choice.count = Number(v); }, 'count'),
      el('label', { class: 'row two' }, el('span', { text: t('补充需求') }), el('textarea', { rows: 2, on: { input: (e) => { ui.choice.requirements = e.target.value; } } })),
      el('div', { class: 'buttons' },
        el('button', { type: 'button', text: t('上传参考图'), on: { click: () => fileInput.click() } }), fileInput,
        el('button', { type: 'button', 'data-q': 'generate', disabled: ui.generating, text: t(ui.generating ? '正在生成中' : '生成图片'), on: { click: () => generate() } })),
      el('div', { class: 'list', 'data-q': 'references' }, ...(ui.references.length ? ui.references.map((r) => el('div', { class: 'entry' },
        el('img', { src: r.dataUrl, alt: '' }), el('span', { text: r.name }),
        el('button', { type: 'button', text: '×', title: t('删除参考图'), on: { click: () => { ui.references = ui.references.filter((x) => x !== r); renderWalkPanel(); } } }))) : [el('div', { class: 'hud', text: t('未上传参考图') })])),
    ),
    el('div', { class: 'card' },
      el('h2', {}, el('span', { text: t('漫游') }), el('span', { class: 'badge', 'data-q': 'ratio-badge', text: `2K · ${ui.ratio}` })),
      selectRow('画面比例', ['4:3', '1:1', '3:4'].map((r) => ({ id: r, name: r })), ui.ratio, (v) => { ui.ratio = v; renderWalkPanel(); changed({ walls: false }); }, 'ratio'),
      el('label', { class: 'row' }, el('span', { text: t('广角度') }),
        el('input', { type: 'range', min: 35, max: 88, value: ui.fov, on: { input: (e) => { ui.fov = Number(e.target.value); e.target.parentElement.lastChild.textContent = `${ui.fov}°`; changed({ walls: false }); } } }),
        el('span', { text: `${ui.fov}°` })),
      el('div', { class: 'buttons' }, el('button', { type: 'button', text: t(ui.placingStart ? '点击地面放置' : '设为出生点'), 'data-q': 'set-start', on: { click: () => (ui.placingStart ? cancelStart() : beginStart()) } })),
      startText,
    ),
    el('div', { class: 'card' },
      el('h2', {}, el('span', { text: t('快速历史') }), el('span', { class: 'hud', text: t('仅显示本页实验记录') })),
      el('div', { class: 'list', 'data-q': 'history' }, ...(ui.history.length ? ui.history.map((h) => el('div', { class: 'entry' },
        el('img', { src: h.thumbnail, alt: '' }), el('div', {}, el('div', { text: t(h.title) }), el('div', { class: 'hud', text: h.path ? h.detail : h.detail.split(' / ').map((part) => t(part)).join(' / ') })))) : [el('div', { class: 'hud', text: t('暂无生成记录') })])),
    ),
  );
}

// ---- host -----------------------------------------------------------------------------------

function uniqueById(list) {
  const seen = new Set();
  return list.filter((o) => o && o.id && !seen.has(o.id) && seen.add(o.id));
}

function applyContext(context) {
  ui.context = context;
  const styles = uniqueById([...(Array.isArray(context.styles) ? context.styles : [])]);
  const times = uniqueById([...(Array.isArray(context.times) ? context.times : [])]);
  const scopes = uniqueById([...(Array.isArray(context.renderScopes) ? context.renderScopes : []), ...BUILT_IN_SCOPES]);
  const keep = (value, list, fallback) => (list.some((o) => o.id === value) ? value : list.some((o) => o.id === fallback) ? fallback : list[0]?.id ?? '');
  ui.options = { models: DEFAULT_IMAGE_MODELS, styles, times, scopes };
  ui.choice.model = ui.options.models.includes(ui.choice.model) ? ui.choice.model : ui.options.models[0];
  ui.choice.style = keep(ui.choice.style, styles, 'preset:modern-minimal');
  ui.choice.time = keep(ui.choice.time, times, 'noon');
  ui.choice.scope = keep(ui.choice.scope, scopes, 'material-only');
  renderWalkPanel();
}

function setHostVisible(visible) {
  ui.hostVisible = visible;
  if (!visible) {
    loop.forceSleep();
    disposeWalk();
  } else if (!ui.paused) {
    loop.request(FRAMES.end);
  }
}

document.addEventListener('visibilitychange', () => setHostVisible(ui.hostVisible));
window.addEventListener('pagehide', () => { loop.forceSleep(); disposeWalk(); });
window.addEventListener('error', (event) => showMessage(`快速建模启动失败：${event.message || '未知错误'}`, 'error'));
window.addEventListener('unhandledrejection', (event) => showMessage(`快速建模启动失败：${event.reason?.message || '未知错误'}`, 'error'));

function renderAll() {
  renderTabs();
  renderTools();
  renderEditors();
  renderWalkPanel();
}

ui.options = { models: DEFAULT_IMAGE_MODELS, styles: [], times: [], scopes: BUILT_IN_SCOPES };
ui.choice.model = DEFAULT_IMAGE_MODELS[0];
renderPicker();
renderAll();
listenToHost({ onContext: applyContext, onVisibility: setHostVisible });
watchHostLanguage((next) => {
  if (next === language) return;
  language = next;
  t = makeTranslator(language);
  document.documentElement.lang = language;
  ui.editedItemId = null;
  renderHeading();
  renderPicker();
  renderAll();
  startText.textContent = t('出生点：默认入口视角');
  showMessage(ui.message.text, ui.message.kind);
});
if (isFramed()) postToHost({ type: 'quick-modeling:ready' });
loop.request(FRAMES.end);

offerProbe('view', { ui, edit, editView, walk });
