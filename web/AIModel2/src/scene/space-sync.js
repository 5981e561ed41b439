// Keeps rooms, automatic slabs and ceilings, zones and wall sides in step with the walls after
// every scene change. Its own changes ride on the user's edit: history is paused while it runs.
import { createStore } from 'zustand/vanilla';
import { generateId } from './ids.js';
import { parseNode } from './schema.js';
import {
  detectSpacesForLevel, planAutoCeilingsForLevel, planAutoSlabsForLevel, planAutoZones, roomElevations, DEFAULT_STOREY_HEIGHT,
} from '../geometry/rooms.js';

let pauseDepth = 0;
export const pauseSpaceDetection = () => { pauseDepth += 1; };
export const resumeSpaceDetection = () => { pauseDepth = Math.max(0, pauseDepth - 1); };
export function runWithSpaceDetectionPaused(action) {
  pauseSpaceDetection();
  try {
    return action();
  } finally {
    resumeSpaceDetection();
  }
}

const f4 = (x) => (Number.isFinite(x) ? x.toFixed(4) : String(x));
const childrenOf = (nodes, level) => (level.children ?? []).map((id) => nodes[id]).filter(Boolean);

function levelSignature(nodes, level, below, terrainHeightAt) {
  const parts = [f4(level.height ?? DEFAULT_STOREY_HEIGHT)];
  const kids = childrenOf(nodes, level);
  for (const w of kids.filter((n) => n.type === 'wall')) {
    parts.push([
      w.id, f4(w.start[0]), f4(w.start[1]), f4(w.end[0]), f4(w.end[1]), f4(w.thickness ?? 0.2), w.height === undefined ? 'plane' : f4(w.height),
      w.supportSlabId ?? 'elected', f4(w.supportOffset ?? 0), f4(w.curveOffset ?? 0), f4(terrainHeightAt(w.start[0], w.start[1])),
    ].join(':'));
  }
  for (const z of kids.filter((n) => n.type === 'zone')) {
    parts.push(`zone:${z.id}:${Boolean(z.autoFromWalls)}:${[...(z.boundaryWallIds ?? [])].sort().join(',')}:${z.polygon.map((p) => p.map(f4).join(',')).join(';')}`);
  }
  for (const s of kids.filter((n) => n.type === 'slab')) parts.push(`slab:${f4(s.elevation ?? 0.05)}`);
  for (const s of below.filter((n) => n.type === 'slab' && !n.recessed)) parts.push(`below:${f4((s.elevation ?? 0.05) - (s.thickness ?? 0.05))}`);
  return parts.join('|');
}

export function initSpaceDetectionSync(sceneStore, editorStore = createStore(() => ({ spaces: {} })), {
  terrainHeightAt = () => 0, makeId = generateId,
} = {}) {
  let signatures = new Map();
  let running = false;

  const levels = (nodes) => Object.values(nodes).filter((n) => n.type === 'level');
  const levelBelow = (nodes, level) => levels(nodes).filter((l) => l.parentId === level.parentId && l.level === level.level - 1)
    .flatMap((l) => childrenOf(nodes, l));
  const compute = (nodes) => new Map(levels(nodes).map((l) => [l.id, levelSignature(nodes, l, levelBelow(nodes, l), terrainHeightAt)]));

  function detectLevel(levelId) {
    const s = sceneStore.getState();
    const level = s.nodes[levelId];
    const kids = childrenOf(s.nodes, level);
    const walls = kids.filter((n) => n.type === 'wall');
    const { rooms, spaces, wallUpdates } = detectSpacesForLevel(levelId, walls);
    const wallsById = new Map(walls.map((w) => [w.id, w]));
    const slabElevation = (id) => s.nodes[id]?.elevation ?? 0;
    const elevations = rooms.map((r) => roomElevations(r, wallsById, { levelHeight: level.height, terrainHeightAt, slabElevation }));
    const polygons = rooms.map((r) => r.polygon);
    const names = kids.map((n) => n.name);
    const slabPlan = planAutoSlabsForLevel(polygons, kids.filter((n) => n.type === 'slab'), {
      elevationForRoom: (i) => elevations[i]?.elevation, levelNames: names.filter((n) => !/ Ceiling$/.test(n ?? '')),
    });
    const ceilingPlan = planAutoCeilingsForLevel(polygons, kids.filter((n) => n.type === 'ceiling'), {
      storeyHeight: level.height ?? DEFAULT_STOREY_HEIGHT, heightForRoom: (i) => elevations[i]?.height,
      levelNames: names.filter((n) => !/ Slab$/.test(n ?? '')),
    });
    const zoneUpdates = planAutoZones(rooms, kids.filter((n) => n.type === 'zone'));
    const create = [...slabPlan.create, ...ceilingPlan.create].map((fields) => ({
      node: parseNode({ ...fields, id: makeId(fields.type), parentId: levelId }).output, parentId: levelId,
    }));
    // Lamps and fans under a ceiling that goes stay where they hang, on the level.
    const rehung = ceilingPlan.delete.flatMap((id) => (s.nodes[id]?.children ?? []).map((c) => (typeof c === 'string' ? c : c?.id)))
      .filter((id) => s.nodes[id]?.type === 'item').map((id) => ({ id, data: { parentId: levelId } }));
    s.applyNodeChanges({
      delete: [...slabPlan.delete, ...ceilingPlan.delete],
      update: [
        ...rehung,
        ...wallUpdates.map(({ wallId, frontSide, backSide }) => ({ id: wallId, data: { frontSide, backSide } })),
        ...slabPlan.update, ...ceilingPlan.update, ...zoneUpdates,
      ],
      create,
    });
    return spaces;
  }

  function run(changed) {
    running = true;
    sceneStore.history.pause();
    try {
      const spaces = { ...editorStore.getState().spaces };
      for (const levelId of changed) {
        for (const [id, space] of Object.entries(spaces)) if (space.levelId === levelId) delete spaces[id];
        for (const space of detectLevel(levelId)) spaces[space.id] = space;
      }
      editorStore.setState({ spaces });
    } finally {
      sceneStore.history.resume();
      running = false;
    }
  }

  function onChange() {
    if (running) return;
    const next = compute(sceneStore.getState().nodes);
    if (pauseDepth > 0 || sceneStore.history.depth() > 0) {
      signatures = next;
      return;
    }
    const changed = [...next].filter(([id, sig]) => signatures.has(id) && signatures.get(id) !== sig).map(([id]) => id);
    signatures = next;
    if (changed.length) {
      run(changed);
      signatures = compute(sceneStore.getState().nodes);
    }
  }

  signatures = compute(sceneStore.getState().nodes);
  const unsubscribe = sceneStore.subscribe(onChange);
  return Object.assign(unsubscribe, {
    editorStore,
    // Detects every level now, as on a scene just loaded.
    refreshAll() {
      run(levels(sceneStore.getState().nodes).map((l) => l.id));
      signatures = compute(sceneStore.getState().nodes);
    },
  });
}
