// The CAD section's state beside the scene: the picked drawing, its analysis answer with the red
// walls (always kept merged), the wall tools and their undo list, the manual document for walls
// drawn without a drawing, and the section's statistics. Nothing here is saved with the scene.
import { createStore } from 'zustand/vanilla';
import { fillEnclosedArea, FILL_NOT_ENCLOSED, mergeCadWalls } from '../../geometry/cad-walls.js';

export const HISTORY_LIMIT = 50;
export const TOOLS = ['none', 'fill', 'brush', 'delete'];
export const DEFAULT_BRUSH_MM = 120;
export const BRUSH_HEIGHT_MM = 2800;
export const OVERLAY_ELEVATION = 0.103;
export const DELETE_REACH_MM = 60;
export const MIN_BRUSH_MM = 20;
export const MANUAL_SOURCE_REF = 'manual://wall-editor';

export const BRUSH_ADDED = '画笔墙段已加入并自动消除重叠。';
export const BRUSH_SKIPPED = '该画笔墙段过短或已经存在。';
export const FILL_EXISTS = '该红色墙块已经存在，没有重复创建墙体。';
export const DELETED = '已删除选中的红色墙段。';
export const NOTHING_DELETED = '没有选中可删除的红色墙段。';

export const clampBrushWidth = (value) => {
  const n = Number(value);
  return !Number.isFinite(n) || n === 0 ? DEFAULT_BRUSH_MM : Math.min(1000, Math.max(20, n));
};

export function manualCadDocument() {
  return {
    sourceRef: MANUAL_SOURCE_REF, documentRef: `${MANUAL_SOURCE_REF}/document`, summary: { manual: true },
    document: {
      version: 'tarvik-cad-document-v2', source: { fileName: '手工墙体', format: 'manual', cadVersion: '' },
      coordinateSystem: { unit: 'mm', sourceUnit: 'Millimeters', confirmed: true },
      bounds: { minX: -50000, minY: -50000, maxX: 50000, maxY: 50000, width: 100000, height: 100000 },
      entities: [], walls: [], diagnostics: [],
    },
  };
}

const withWalls = (result, walls) => ({ ...result, document: { ...result.document, walls } });
const lengthMm = (w) => Math.hypot(w.endMm.x - w.startMm.x, w.endMm.y - w.startMm.y);
const near = (a, b, tol) => Math.hypot(a.x - b.x, a.y - b.y) <= tol;

/** True when a wall with both ends and the thickness within tolerance is already there. */
export function wallExists(walls, wall) {
  return walls.some((w) => {
    const tol = Math.max(20, 0.15 * Math.min(w.thicknessMm, wall.thicknessMm));
    const ends = (near(w.startMm, wall.startMm, tol) && near(w.endMm, wall.endMm, tol)) || (near(w.startMm, wall.endMm, tol) && near(w.endMm, wall.startMm, tol));
    return ends && Math.abs(w.thicknessMm - wall.thicknessMm) <= tol;
  });
}

/** The new walls worth adding: at least 20 mm long and not already there. */
export const freshWalls = (walls, added) => added.filter((w) => lengthMm(w) >= MIN_BRUSH_MM && !wallExists(walls, w));

export function brushWall(start, end, thicknessMm, id) {
  return {
    id, startMm: start, endMm: end, thicknessMm: clampBrushWidth(thicknessMm), heightMm: BRUSH_HEIGHT_MM, kind: 'exterior',
    status: 'confirmed', confidence: 1, sourceMode: 'single', sourceEntityIds: [],
  };
}

/** The wall whose band lies nearest the point, within 60 mm; null otherwise. */
export function nearestWallIndex(walls, point) {
  let best = -1;
  let bestDistance = Infinity;
  walls.forEach((w, i) => {
    const dx = w.endMm.x - w.startMm.x;
    const dy = w.endMm.y - w.startMm.y;
    const L2 = dx * dx + dy * dy;
    const t = L2 > 0 ? Math.max(0, Math.min(1, ((point.x - w.startMm.x) * dx + (point.y - w.startMm.y) * dy) / L2)) : 0;
    const d = Math.hypot(point.x - (w.startMm.x + dx * t), point.y - (w.startMm.y + dy * t)) - w.thicknessMm / 2;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  });
  return best >= 0 && bestDistance <= DELETE_REACH_MM ? best : -1;
}

// Line segments of entities: [[x, y], [x, y]] pairs of consecutive points.
function segmentsOf(entities) {
  const out = [];
  for (const e of entities) {
    const pts = (e.points ?? []).filter((p) => Number.isFinite(p?.x) && Number.isFinite(p?.y));
    for (let i = 1; i < pts.length; i += 1) out.push([[pts[i - 1].x, pts[i - 1].y], [pts[i].x, pts[i].y]]);
  }
  return out;
}

/**
 * Fill at a click: the lines the detected walls came from (all entities not ignored when none),
 * falling back to all entities not ignored when the first try fails.
 */
export function fillAt(document, click, makeId) {
  const entities = document.entities ?? [];
  const live = entities.filter((e) => !e.ignored);
  const sourceIds = new Set((document.walls ?? []).flatMap((w) => w.sourceEntityIds ?? []));
  const sourced = sourceIds.size ? live.filter((e) => sourceIds.has(e.id)) : live;
  const first = fillEnclosedArea({ segments: segmentsOf(sourced), bounds: document.bounds, click, makeId });
  if (!first.error || sourced === live || !live.length) return first;
  const second = fillEnclosedArea({ segments: segmentsOf(live), bounds: document.bounds, click, makeId });
  return second.error ? { error: first.error === FILL_NOT_ENCLOSED ? second.error : first.error } : second;
}

export function createCadImportState() {
  return createStore((set, get) => ({
    pickedFile: null, result: null, visible: false, editingEnabled: false, activeTool: 'none', rememberedTool: 'none',
    newWallThicknessMm: DEFAULT_BRUSH_MM, lastEditMessage: '', history: [],
    setPickedFile: (pickedFile) => set({ pickedFile }),
    // A new answer: its walls merged, history, tool and editing reset, the overlay shown.
    setResult: (result) => set({
      result: result ? withWalls(result, mergeCadWalls(result.document?.walls ?? [])) : null,
      history: [], activeTool: 'none', rememberedTool: 'none', editingEnabled: false, visible: Boolean(result), lastEditMessage: '',
    }),
    replaceWalls: (walls, message = get().lastEditMessage) => {
      const { result, history } = get();
      if (!result) return;
      set({
        result: withWalls(result, mergeCadWalls(walls)),
        history: [...history, result.document.walls ?? []].slice(-HISTORY_LIMIT), lastEditMessage: message,
      });
    },
    undo: () => {
      const { result, history } = get();
      if (!result || !history.length) return false;
      set({ result: withWalls(result, history[history.length - 1]), history: history.slice(0, -1) });
      return true;
    },
    setTool: (tool) => {
      if (!get().editingEnabled || !TOOLS.includes(tool)) return;
      set({ activeTool: tool, rememberedTool: tool });
    },
    // Turning editing on shows the overlay and brings the last tool back; off keeps it in mind.
    setEditing: (on) => {
      if (on) set({ editingEnabled: true, visible: true, activeTool: get().rememberedTool });
      else set({ editingEnabled: false, rememberedTool: get().activeTool, activeTool: 'none' });
    },
    setVisible: (visible) => set(visible ? { visible, activeTool: get().editingEnabled ? get().rememberedTool : 'none' } : { visible, rememberedTool: get().activeTool, activeTool: 'none' }),
    setThickness: (value) => set({ newWallThicknessMm: clampBrushWidth(value) }),
    setMessage: (lastEditMessage) => set({ lastEditMessage }),
    reset: () => set({ pickedFile: null, result: null, visible: false, editingEnabled: false, activeTool: 'none', rememberedTool: 'none', history: [], lastEditMessage: '' }),
  }));
}

const round1 = (v) => Math.round(v * 10) / 10;
function range(list) {
  if (!list.length) return null;
  return { min: round1(Math.min(...list)), max: round1(Math.max(...list)) };
}

/** The statistics panel's numbers for a CAD document. */
export function cadStatistics(document) {
  const walls = document?.walls ?? [];
  const mode = (w) => w.sourceMode ?? 'paired';
  const b = document?.bounds ?? {};
  return {
    total: walls.length,
    paired: walls.filter((w) => mode(w) === 'paired').length,
    region: walls.filter((w) => mode(w) === 'region').length,
    single: walls.filter((w) => mode(w) === 'single').length,
    interior: walls.filter((w) => w.kind === 'interior').length,
    exterior: walls.filter((w) => w.kind === 'exterior').length,
    fromLayers: walls.filter((w) => w.kindSource === 'layer-inner' || w.kindSource === 'layer-exterior').length,
    defaultExterior: walls.filter((w) => w.kindSource === 'default-exterior').length,
    layers: (document?.layers ?? []).length,
    entities: (document?.entities ?? []).length,
    size: Number.isFinite(b.maxX - b.minX) && Number.isFinite(b.maxY - b.minY) ? { w: round1(b.maxX - b.minX), h: round1(b.maxY - b.minY) } : null,
    interiorThickness: range(walls.filter((w) => w.kind === 'interior').map((w) => w.thicknessMm)),
    exteriorThickness: range(walls.filter((w) => w.kind === 'exterior').map((w) => w.thicknessMm)),
  };
}

/** "{t} 毫米", "{min} - {max} 毫米" or "未识别". */
export function thicknessText(r, unit = '毫米', none = '未识别') {
  if (!r) return none;
  return r.min === r.max ? `${r.min} ${unit}` : `${r.min} - ${r.max} ${unit}`;
}

// Drawing millimetres ↔ plan metres (centred on the drawing, plan z down the drawing's y).
export function planToCad([x, z], bounds) {
  const cx = (bounds.minX + bounds.maxX) / 2;
  const cy = (bounds.minY + bounds.maxY) / 2;
  return { x: x * 1000 + cx, y: -z * 1000 + cy };
}
