// The design check beside the editor: sizes the drawings and the estimate need but the scene
// leaves to defaults, and, when asked for, clearance and module advisories. Rules are plain
// functions of the scene; the runner recomputes them 100 ms after the scene last changed.
import { getWallCurveLength, isCurvedWall } from '../geometry/walls.js';

export const DESIGN_CHECK_DELAY_MS = 100;
export const MIN_DOOR_WIDTH = 0.8;
export const DOOR_APPROACH_DEPTH = 0.9;
export const MIN_ROOM_HEIGHT = 2.4;
export const PLAN_MODULE = 0.1;
const MODULE_TOLERANCE = 0.001;
const OVERLAP_EPSILON = 1e-6;

const mm = (m) => Math.round(m * 1000);
const childrenOf = (nodes, id) => (nodes[id]?.children ?? []).map((c) => nodes[c]).filter(Boolean);
const hostOf = (nodes, n) => nodes[n.wallId] ?? (nodes[n.parentId]?.type === 'wall' ? nodes[n.parentId] : null);
const levelOf = (nodes, n) => {
  let at = n;
  for (let guard = 0; at && guard < 16; guard += 1) {
    if (at.type === 'level') return at;
    at = nodes[at.parentId];
  }
  return null;
};

// Plan outline of a floor item: its model box turned about the vertical axis.
function itemFootprint(item) {
  const [w, , d] = item.asset?.dimensions ?? [0, 0, 0];
  const [sx, , sz] = item.scale ?? [1, 1, 1];
  const hw = (w * sx) / 2;
  const hd = (d * sz) / 2;
  const a = item.rotation?.[1] ?? 0;
  const c = Math.cos(a);
  const s = Math.sin(a);
  const [x, , z] = item.position ?? [0, 0, 0];
  return [[-hw, -hd], [hw, -hd], [hw, hd], [-hw, hd]].map(([u, v]) => [x + u * c + v * s, z - u * s + v * c]);
}

// Separating axes of two convex outlines; touching edges do not count as overlap.
function convexOverlap(p, q) {
  for (const poly of [p, q]) {
    for (let i = 0; i < poly.length; i += 1) {
      const [ax, az] = poly[i];
      const [bx, bz] = poly[(i + 1) % poly.length];
      const n = [az - bz, bx - ax];
      const project = (pts) => pts.map(([x, z]) => x * n[0] + z * n[1]);
      const pp = project(p);
      const qp = project(q);
      if (Math.max(...pp) <= Math.min(...qp) + OVERLAP_EPSILON || Math.max(...qp) <= Math.min(...pp) + OVERLAP_EPSILON) return false;
    }
  }
  return true;
}

// The free floor on both sides of a door: its width along the wall, 0.9 m out from each face.
function doorApproach(door, wall) {
  const L = Math.hypot(wall.end[0] - wall.start[0], wall.end[1] - wall.start[1]) || 1;
  const dir = [(wall.end[0] - wall.start[0]) / L, (wall.end[1] - wall.start[1]) / L];
  const n = [-dir[1], dir[0]];
  const along = door.position?.[0] ?? 0;
  const half = (door.width ?? 0) / 2;
  const face = (wall.thickness ?? 0.1) / 2;
  const at = (t, off) => [wall.start[0] + dir[0] * t + n[0] * off, wall.start[1] + dir[1] * t + n[1] * off];
  const depth = face + DOOR_APPROACH_DEPTH;
  return [at(along - half, -depth), at(along + half, -depth), at(along + half, depth), at(along - half, depth)];
}

const offModule = (value) => Math.abs(value / PLAN_MODULE - Math.round(value / PLAN_MODULE)) * PLAN_MODULE > MODULE_TOLERANCE;
const isFloorItem = (nodes, n) => n.type === 'item' && !n.asset?.attachTo && !hostOf(nodes, n) && nodes[n.parentId]?.type === 'level';

function missingDimensions(nodes) {
  const out = [];
  for (const n of Object.values(nodes)) {
    if (n.type === 'wall') {
      if (n.thickness === undefined) out.push({ code: 'wall-thickness', nodeId: n.id, message: '墙体未设置厚度' });
      if (n.height === undefined && levelOf(nodes, n)?.height === undefined) {
        out.push({ code: 'wall-height', nodeId: n.id, message: '墙体未设置高度，所在楼层也没有层高' });
      }
    } else if (n.type === 'door' || n.type === 'window') {
      if (!(n.width > 0) || !(n.height > 0)) out.push({ code: 'opening-size', nodeId: n.id, message: '门窗缺少宽度或高度' });
    } else if (n.type === 'slab' || n.type === 'ceiling' || n.type === 'zone') {
      if ((n.polygon?.length ?? 0) < 3) out.push({ code: 'outline', nodeId: n.id, message: '轮廓少于 3 个点' });
    } else if (n.type === 'item') {
      const dims = n.asset?.dimensions ?? [];
      if (dims.length !== 3 || dims.some((d) => !(d > 0))) out.push({ code: 'item-size', nodeId: n.id, message: '物品缺少尺寸' });
    }
  }
  return out.map((f) => ({ kind: 'missing', ...f }));
}

function clearanceAdvisories(nodes) {
  const out = [];
  const floorItems = Object.values(nodes).filter((n) => isFloorItem(nodes, n));
  for (const door of Object.values(nodes).filter((n) => n.type === 'door' && n.openingKind !== 'opening')) {
    if (door.width < MIN_DOOR_WIDTH - MODULE_TOLERANCE) {
      out.push({ code: 'door-width', nodeId: door.id, message: `门宽 ${mm(door.width)} 毫米，小于 ${mm(MIN_DOOR_WIDTH)} 毫米` });
    }
    const wall = hostOf(nodes, door);
    if (!wall || isCurvedWall(wall)) continue;
    const zone = doorApproach(door, wall);
    const level = levelOf(nodes, wall);
    for (const item of floorItems) {
      if (levelOf(nodes, item) === level && convexOverlap(zone, itemFootprint(item))) {
        out.push({ code: 'door-approach', nodeId: door.id, otherId: item.id, message: `门前 ${mm(DOOR_APPROACH_DEPTH)} 毫米通行空间内有物品` });
      }
    }
  }
  for (const ceiling of Object.values(nodes).filter((n) => n.type === 'ceiling' && n.height !== undefined)) {
    if (ceiling.height < MIN_ROOM_HEIGHT - MODULE_TOLERANCE) {
      out.push({ code: 'room-height', nodeId: ceiling.id, message: `室内净高 ${mm(ceiling.height)} 毫米，低于 ${mm(MIN_ROOM_HEIGHT)} 毫米` });
    }
  }
  // Items that carry others (tables, carpets) are meant to share floor with them.
  const standing = floorItems.filter((n) => !n.asset?.surface);
  for (let i = 0; i < standing.length; i += 1) {
    for (let j = i + 1; j < standing.length; j += 1) {
      const [a, b] = [standing[i], standing[j]];
      if (a.parentId !== b.parentId || Math.abs((a.position?.[1] ?? 0) - (b.position?.[1] ?? 0)) > 0.01) continue;
      if (convexOverlap(itemFootprint(a), itemFootprint(b))) {
        out.push({ code: 'item-overlap', nodeId: a.id, otherId: b.id, message: '两个物品在平面上重叠' });
      }
    }
  }
  return out.map((f) => ({ kind: 'clearance', ...f }));
}

function moduleAdvisories(nodes) {
  const out = [];
  for (const n of Object.values(nodes)) {
    if (n.type === 'wall' && !isCurvedWall(n)) {
      const length = getWallCurveLength(n);
      if (offModule(length)) out.push({ code: 'module-length', nodeId: n.id, message: `墙长 ${mm(length)} 毫米不是 ${mm(PLAN_MODULE)} 毫米的整数倍` });
    } else if ((n.type === 'door' || n.type === 'window') && n.width > 0 && offModule(n.width)) {
      out.push({ code: 'module-opening', nodeId: n.id, message: `门窗宽 ${mm(n.width)} 毫米不是 ${mm(PLAN_MODULE)} 毫米的整数倍` });
    }
  }
  return out.map((f) => ({ kind: 'module', ...f }));
}

/** Findings in a fixed order: missing dimensions, then (with `advisories`) clearance, then module. */
export function runDesignCheck(nodes, { advisories = false } = {}) {
  const findings = missingDimensions(nodes);
  if (advisories) findings.push(...clearanceAdvisories(nodes), ...moduleAdvisories(nodes));
  return findings;
}

/** Keeps the check current: `onResult(findings)` 100 ms after the scene's nodes last changed. */
export function createDesignCheck({ store, onResult, timers = globalThis, advisories = false }) {
  let enabled = advisories;
  let timer = null;
  let last = store.getState().nodes;
  const run = () => {
    timer = null;
    onResult(runDesignCheck(store.getState().nodes, { advisories: enabled }));
  };
  const schedule = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(run, DESIGN_CHECK_DELAY_MS);
  };
  const unsubscribe = store.subscribe((state) => {
    if (state.nodes === last) return;
    last = state.nodes;
    schedule();
  });
  schedule();
  return {
    setAdvisories(on) {
      enabled = Boolean(on);
      schedule();
    },
    dispose() {
      unsubscribe();
      if (timer !== null) timers.clearTimeout(timer);
    },
  };
}
