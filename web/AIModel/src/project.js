// The modelling project record and the pure steps of the workflow: building it from a CAD
// document, the wall summary for the online cleanup, applying a cleanup decision, choosing a
// solution, the undo history and the settings' value ranges.
import { isSupportedTextModel } from '../../shared/models/model-capabilities.js';
import { originalTextModelName } from '../../shared/models/model-routing.js';

export const PROJECT_VERSION = 'tarvik-project-v3';
export const UNDO_LIMIT = 40;
export const CORRECTION_WALL_LIMIT = 600;

export const clone = (value) => (value === undefined ? undefined : structuredClone(value));
const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const num = (v, fallback) => (finite(Number(v)) && v !== '' && v !== null ? Number(v) : fallback);
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function isManualWall(wall) {
  return wall?.status === 'manual' || wall?.source === 'manual' || String(wall?.id ?? '').startsWith('manual-');
}

export const isShownWall = (wall) => wall && wall.visible !== false && wall.status !== 'rejected';

export function point(value) {
  if (Array.isArray(value) && value.length >= 2 && finite(value[0]) && finite(value[1])) return { x: value[0], y: value[1] };
  if (value && typeof value === 'object') {
    const x = value.x ?? value.xMm;
    const y = value.y ?? value.yMm;
    if (finite(x) && finite(y)) return { x, y };
  }
  return null;
}

export function wallLength(wall) {
  const a = point(wall?.startMm);
  const b = point(wall?.endMm);
  return a && b ? Math.hypot(b.x - a.x, b.y - a.y) : 0;
}

export function normalizeTravel(travel = {}) {
  const start = Array.isArray(travel?.startPosition) && travel.startPosition.length === 3 && travel.startPosition.every(finite)
    ? travel.startPosition.slice() : null;
  return {
    mode: travel?.mode === 'fly' ? 'fly' : 'walk',
    speed: clamp(num(travel?.speed, 2.2), 0.5, 8),
    eyeHeight: clamp(num(travel?.eyeHeight, 1.65), 1.2, 2.2),
    collisionRadius: clamp(num(travel?.collisionRadius, 0.25), 0.15, 0.5),
    startPosition: start,
  };
}

export function normalizeLighting(lighting = {}) {
  return {
    azimuth: clamp(num(lighting?.azimuth, 35), -180, 180),
    elevation: clamp(num(lighting?.elevation, 50), 5, 85),
    intensity: clamp(num(lighting?.intensity, 1.5), 0, 4),
    ambient: clamp(num(lighting?.ambient, 1.25), 0.1, 2.5),
    color: /^#[0-9a-f]{6}$/i.test(lighting?.color ?? '') ? lighting.color : '#ffffff',
  };
}

export function normalizeSurface(surface = {}, defaultPreset) {
  return {
    ...surface,
    preset: typeof surface?.preset === 'string' && surface.preset ? surface.preset : defaultPreset,
    brightness: clamp(num(surface?.brightness, 1), 0.2, 2),
    roughness: clamp(num(surface?.roughness, 0.86), 0.05, 1),
    textureMode: surface?.textureMode === 'stretch' ? 'stretch' : 'tile',
    repeat: clamp(Math.round(num(surface?.repeat, 4)), 1, 20),
    rotation: clamp(Math.round(num(surface?.rotation, 0) / 5) * 5, 0, 360),
  };
}

// The material plan's text models: the accepted ones among the context's text models and
// models, as gateway ids, each once.
export function offeredTextModels(context) {
  const names = [...(context?.textModels ?? []), ...(context?.models ?? [])];
  const ids = names.filter((m) => typeof m === 'string' && isSupportedTextModel(m)).map((m) => originalTextModelName(m));
  return [...new Set(ids)];
}

// The stored model when still offered, else the first offered, else the stored one.
export function chooseRenderModel(stored, offered) {
  const wanted = typeof stored === 'string' ? originalTextModelName(stored) : '';
  if (offered.includes(wanted)) return wanted;
  return offered[0] ?? wanted;
}

export function normalizeSettings(settings = {}) {
  const render = settings?.render ?? {};
  return {
    ...clone(settings ?? {}),
    travel: normalizeTravel(settings?.travel),
    render: { model: render.model ?? '', prompt: render.prompt ?? '', plan: render.plan ?? null, appliedAt: render.appliedAt ?? null },
    exteriorWidthMm: num(settings?.exteriorWidthMm, 240),
    interiorWidthMm: num(settings?.interiorWidthMm, 120),
    floorSurface: normalizeSurface(settings?.floorSurface, 'default'),
    ceilingSurface: normalizeSurface(settings?.ceilingSurface, 'warm-white'),
    lighting: normalizeLighting(settings?.lighting),
  };
}

const OPENING_KEYS = ['id', 'type', 'wallId', 'offsetMm', 'widthMm', 'heightMm', 'sillHeightMm'];
const capitalised = (key) => key[0].toUpperCase() + key.slice(1);

export function readOpening(opening) {
  const out = {};
  for (const key of OPENING_KEYS) out[key] = opening?.[key] ?? opening?.[capitalised(key)];
  return out;
}

export function buildTarvikProject(document, previous = null, now = new Date()) {
  return {
    version: PROJECT_VERSION,
    source: clone(document?.source ?? null),
    coordinateSystem: clone(document?.coordinateSystem ?? null),
    bounds: clone(document?.bounds ?? null),
    layers: clone(document?.layers ?? []),
    diagnostics: clone(document?.diagnostics ?? []),
    walls: clone(Array.isArray(document?.walls) ? document.walls : []),
    rooms: clone(Array.isArray(document?.rooms) ? document.rooms : []),
    openings: (Array.isArray(document?.openings) ? document.openings : []).map(readOpening),
    assets: clone(previous?.assets ?? []),
    camera: clone(previous?.camera ?? null),
    renderHistory: clone(previous?.renderHistory ?? []),
    settings: normalizeSettings(previous?.settings ?? {}),
    updatedAt: now.toISOString(),
  };
}

export function summarizeWallsForCorrection(walls) {
  const chosen = (walls ?? []).filter((w) => isShownWall(w) && !isManualWall(w) && point(w.startMm) && point(w.endMm));
  const rounded = chosen.map((w) => {
    const a = point(w.startMm);
    const b = point(w.endMm);
    return {
      id: w.id,
      startMm: [Math.round(a.x), Math.round(a.y)],
      endMm: [Math.round(b.x), Math.round(b.y)],
      lengthMm: Math.round(wallLength(w)),
      thicknessMm: Math.round(num(w.thicknessMm, 0)),
      kind: w.kind,
      status: w.status,
      confidence: num(w.confidence, 0),
    };
  });
  const near = (p, q) => Math.hypot(p[0] - q[0], p[1] - q[1]) <= 80;
  for (const w of rounded) {
    w.connectionCount = rounded.filter((o) => o !== w
      && [w.startMm, w.endMm].some((p) => near(p, o.startMm) || near(p, o.endMm))).length;
  }
  return rounded;
}

// Marks each wall with the decision; a later list wins (reject over uncertain over keep).
export function applyCorrectionDecision(project, decision) {
  project.walls = project.walls.filter((w) => w.source !== 'ai-proposal');
  const counts = { keep: 0, reject: 0, uncertain: 0, add: 0 };
  const marks = new Map();
  for (const [list, mark] of [['keepWallIds', 'keep'], ['uncertainWallIds', 'uncertain'], ['rejectWallIds', 'reject']]) {
    for (const id of decision?.[list] ?? []) marks.set(String(id), mark);
  }
  const ext = new Set((decision?.exteriorWallIds ?? []).map(String));
  const int = new Set((decision?.interiorWallIds ?? []).map(String));
  for (const wall of project.walls) {
    const id = String(wall.id);
    const mark = marks.get(id);
    if (mark) {
      wall.aiDecision = mark;
      counts[mark] += 1;
    }
    if (ext.has(id)) wall.aiSuggestedKind = 'exterior';
    else if (int.has(id)) wall.aiSuggestedKind = 'interior';
  }
  for (const add of decision?.addWalls ?? []) {
    project.walls.push({
      id: add.id, startMm: clone(add.startMm), endMm: clone(add.endMm), thicknessMm: add.thicknessMm, heightMm: add.heightMm,
      kind: add.kind, status: 'candidate', confidence: add.confidence, source: 'ai-proposal', locked: false, visible: true,
      aiDecision: 'add', aiReason: add.reason || 'AI发现结构缺口',
    });
    counts.add += 1;
  }
  return counts;
}

export function commitCorrectionDecision(project, decision, { model = '', now = new Date() } = {}) {
  const counts = { added: 0, protected: 0, kindChanged: 0, confirmed: 0, rejected: 0, uncertain: 0 };
  for (const wall of project.walls) {
    const mark = wall.aiDecision;
    if (wall.source === 'ai-proposal') {
      wall.source = 'ai';
      wall.status = 'candidate';
      counts.added += 1;
    } else if (mark && (wall.locked || isManualWall(wall))) {
      counts.protected += 1;
    } else if (mark === 'keep') {
      wall.status = 'confirmed';
      counts.confirmed += 1;
    } else if (mark === 'reject') {
      wall.status = 'rejected';
      counts.rejected += 1;
    } else if (mark === 'uncertain') {
      wall.status = 'candidate';
      counts.uncertain += 1;
    }
    if (wall.aiSuggestedKind && wall.aiSuggestedKind !== wall.kind && !wall.locked && !isManualWall(wall)) {
      wall.kind = wall.aiSuggestedKind;
      counts.kindChanged += 1;
    }
    delete wall.aiDecision;
    delete wall.aiSuggestedKind;
  }
  const stats = {
    retained: project.walls.filter(isShownWall).length,
    rejected: project.walls.filter((w) => w.status === 'rejected').length,
    protected: (decision?.protectedWallIds ?? []).length,
    counts,
  };
  project.generation = { ...(project.generation ?? {}), aiStructureCorrection: { model, appliedAt: now.toISOString(), result: clone(decision) } };
  return stats;
}

// The project a chosen solution gives. After an earlier choice the user's manual walls, assets
// and settings carry over.
export function projectFromSolution(solution, current, hadSelection) {
  const next = clone(solution);
  if (!hadSelection || !current) return next;
  for (const wall of current.walls ?? []) {
    if (!isManualWall(wall)) continue;
    const at = next.walls.findIndex((w) => w.id === wall.id);
    if (at >= 0) next.walls[at] = clone(wall);
    else next.walls.push(clone(wall));
  }
  next.assets = clone(current.assets ?? []);
  next.settings = clone(current.settings ?? next.settings);
  return next;
}

export function createUndoHistory(limit = UNDO_LIMIT) {
  let stack = [];
  return {
    push(project) {
      stack.push({ walls: clone(project.walls ?? []), openings: clone(project.openings ?? []) });
      if (stack.length > limit) stack = stack.slice(stack.length - limit);
    },
    undo(project) {
      const snap = stack.pop();
      if (!snap) return false;
      // An old snapshot may be a bare list of walls.
      if (Array.isArray(snap)) project.walls = snap;
      else {
        project.walls = snap.walls ?? [];
        project.openings = snap.openings ?? [];
      }
      return true;
    },
    clear() {
      stack = [];
    },
    get size() {
      return stack.length;
    },
  };
}

export function validCamera(camera) {
  if (!camera || typeof camera !== 'object' || camera.mode === 'top') return null;
  const { position, quaternion } = camera;
  if (!Array.isArray(position) || position.length !== 3 || !position.every(finite)) return null;
  if (!Array.isArray(quaternion) || quaternion.length !== 4 || !quaternion.every(finite)) return null;
  const target = Array.isArray(camera.target) && camera.target.length === 3 && camera.target.every(finite) ? camera.target : [0, 1, 0];
  return { mode: 'perspective', position: position.slice(), quaternion: quaternion.slice(), target: target.slice(), fov: clamp(num(camera.fov, 45), 20, 100) };
}

const MATERIAL_DEFAULTS = {
  exterior: { name: '外墙涂层', color: '#aebbc4', roughness: 0.88, metalness: 0 },
  interior: { name: '内墙涂层', color: '#e6e2da', roughness: 0.9, metalness: 0 },
  floor: { name: '地面材质', color: '#b69f82', roughness: 0.74, metalness: 0.02 },
  ceiling: { name: '天花板涂层', color: '#eeeae2', roughness: 0.94, metalness: 0 },
};
const PALETTE = ['#6f8794', '#a77d62', '#71836b', '#8d7896', '#aa8f58', '#657b9c', '#9a6c72', '#667f7a'];

export function normalizeMaterial(material, defaults = {}) {
  const name = String(material?.name ?? '').trim() || defaults.name || '基础材质';
  const color = /^#[0-9a-f]{6}$/i.test(material?.color ?? '') ? material.color.toLowerCase() : defaults.color || '#b8c4cc';
  return {
    name: name.slice(0, 40),
    color,
    roughness: clamp(num(material?.roughness, defaults.roughness ?? 0.78), 0.05, 1),
    metalness: clamp(num(material?.metalness, defaults.metalness ?? 0.02), 0, 1),
  };
}

export function normalizeMaterialPlan(plan, inventory) {
  const entries = Array.isArray(plan?.assets) ? plan.assets : [];
  return {
    walls: {
      exterior: normalizeMaterial(plan?.walls?.exterior, MATERIAL_DEFAULTS.exterior),
      interior: normalizeMaterial(plan?.walls?.interior, MATERIAL_DEFAULTS.interior),
    },
    floor: normalizeMaterial(plan?.floor, MATERIAL_DEFAULTS.floor),
    ceiling: normalizeMaterial(plan?.ceiling, MATERIAL_DEFAULTS.ceiling),
    assets: (inventory?.assets ?? []).map((asset, i) => {
      const entry = entries.find((e) => String(e?.assetId ?? e?.id) === String(asset.id));
      return {
        assetId: asset.id,
        ...normalizeMaterial(entry, { name: `${asset.name || '模型'}材质`, color: PALETTE[i % PALETTE.length], roughness: 0.72, metalness: 0.04 }),
      };
    }),
  };
}

export function projectMetrics(project) {
  const walls = project?.walls ?? [];
  const shown = walls.filter((w) => w.visible !== false);
  return {
    width: Math.round(num(project?.bounds?.width, 0)),
    height: Math.round(num(project?.bounds?.height, 0)),
    unit: project?.coordinateSystem?.unit || project?.source?.unit || 'mm',
    visible: shown.length,
    candidates: walls.filter((w) => w.status === 'candidate').length,
    totalMetres: shown.filter((w) => w.status !== 'rejected').reduce((sum, w) => sum + wallLength(w), 0) / 1000,
  };
}

export function formatFileSize(bytes) {
  const size = num(bytes, 0);
  return size >= 1024 * 1024 ? `${(size / 1024 / 1024).toFixed(2)} MB` : `${(size / 1024).toFixed(1)} KB`;
}

// The messages of a project's blocking diagnostics (a drawing without walls says why).
export function blockingDiagnostics(project) {
  return (project?.diagnostics ?? []).filter((d) => d?.severity === 'blocking' && d.message).map((d) => String(d.message));
}
