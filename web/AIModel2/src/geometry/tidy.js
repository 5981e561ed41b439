// Wall tidy-up planners: split walls where they cross, merge collinear pieces with equal
// properties. Both only read the scene; the caller applies the plans as one undo step.
const EPS = 0.000001;
const GAP = 0.005;
const SIN_HALF_DEGREE = Math.sin((0.5 * Math.PI) / 180);

const len = (w) => Math.hypot(w.end[0] - w.start[0], w.end[1] - w.start[1]);

export function participates(wall) {
  const r = wall.rotation ?? [0, 0, 0];
  return len(wall) > GAP && Math.abs(wall.curveOffset ?? 0) <= EPS && Math.abs(r[0]) <= EPS && Math.abs(r[2]) <= EPS;
}

function hostedOf(nodes, wall) {
  return Object.values(nodes).filter((n) => n.id !== wall.id && (n.parentId === wall.id || n.wallId === wall.id));
}

function hostedInterval(node, L) {
  const p = node.position?.[0];
  if (!Number.isFinite(p)) return null;
  const half = (node.width ?? 0) / (2 * L);
  return [p / L - half, p / L + half];
}

const pointAt = (w, t) => [w.start[0] + (w.end[0] - w.start[0]) * t, w.start[1] + (w.end[1] - w.start[1]) * t];

function rehost(node, fromId, toId, distance, pieceLength) {
  const data = { position: [distance, ...(node.position ?? [0, 0, 0]).slice(1)] };
  if (node.parentId === fromId) data.parentId = toId;
  if (node.wallId === fromId) data.wallId = toId;
  if (node.wallT !== undefined) data.wallT = pieceLength > 0 ? distance / pieceLength : 0;
  return data;
}

export function buildWallIntersectionSplitPlan(nodes, makeId) {
  const walls = Object.values(nodes).filter((n) => n.type === 'wall' && participates(n));
  const cuts = new Map(walls.map((w) => [w.id, []]));
  const crossings = new Set();
  for (let i = 0; i < walls.length; i += 1) {
    for (let j = i + 1; j < walls.length; j += 1) {
      const a = walls[i];
      const b = walls[j];
      if ((a.parentId ?? null) !== (b.parentId ?? null)) continue;
      const r = [a.end[0] - a.start[0], a.end[1] - a.start[1]];
      const s = [b.end[0] - b.start[0], b.end[1] - b.start[1]];
      const cross = r[0] * s[1] - r[1] * s[0];
      if (Math.abs(cross) <= EPS) continue;
      const ta = ((b.start[0] - a.start[0]) * s[1] - (b.start[1] - a.start[1]) * s[0]) / cross;
      const tb = ((b.start[0] - a.start[0]) * r[1] - (b.start[1] - a.start[1]) * r[0]) / cross;
      if (ta < -EPS || ta > 1 + EPS || tb < -EPS || tb > 1 + EPS) continue;
      const interior = (w, t) => t > GAP / len(w) && t < 1 - GAP / len(w);
      let recorded = false;
      for (const [w, t] of [[a, ta], [b, tb]]) {
        if (!interior(w, t)) continue;
        const L = len(w);
        const widen = GAP / Math.max(L, GAP);
        const blocked = hostedOf(nodes, w).some((h) => {
          const iv = hostedInterval(h, L);
          return iv && t >= iv[0] - widen && t <= iv[1] + widen;
        });
        if (blocked) continue;
        cuts.get(w.id).push(t);
        recorded = true;
      }
      if (recorded) {
        const p = pointAt(a, ta);
        crossings.add(`${a.parentId ?? ''}|${Math.round(p[0] / GAP)},${Math.round(p[1] / GAP)}`);
      }
    }
  }

  const plan = { creates: [], updates: [], splitWallCount: 0, intersectionCount: crossings.size, createdWallCount: 0 };
  for (const wall of walls) {
    const L = len(wall);
    const min = GAP / Math.max(L, GAP);
    const ts = [];
    for (const t of [...cuts.get(wall.id)].sort((x, y) => x - y)) if (!ts.length || t - ts[ts.length - 1] >= min) ts.push(t);
    if (!ts.length) continue;
    plan.splitWallCount += 1;
    const bounds = [0, ...ts, 1];
    const pieces = bounds.slice(1).map((t1, i) => ({ t0: bounds[i], t1, hosted: [] }));
    for (const h of hostedOf(nodes, wall)) {
      const iv = hostedInterval(h, L);
      const centre = iv ? (iv[0] + iv[1]) / 2 : 0;
      (pieces.find((p) => centre >= p.t0 && centre <= p.t1) ?? pieces[0]).hosted.push(h);
    }
    const keeper = pieces.reduce((best, p) => (p.hosted.length > best.hosted.length
      || (p.hosted.length === best.hosted.length && p.t1 - p.t0 > best.t1 - best.t0) ? p : best), pieces[0]);
    for (const piece of pieces) {
      const id = piece === keeper ? wall.id : makeId('wall');
      const pieceLength = (piece.t1 - piece.t0) * L;
      const fields = { start: pointAt(wall, piece.t0), end: pointAt(wall, piece.t1), children: piece.hosted.filter((h) => h.parentId === wall.id).map((h) => h.id) };
      if (piece === keeper) plan.updates.push({ id, data: fields });
      else {
        plan.creates.push({ node: { ...structuredClone(wall), id, ...fields }, parentId: wall.parentId });
        plan.createdWallCount += 1;
      }
      for (const h of piece.hosted) {
        const distance = Math.max(0, Math.min(pieceLength, (h.position?.[0] ?? 0) - piece.t0 * L));
        plan.updates.push({ id: h.id, data: rehost(h, wall.id, id, distance, pieceLength) });
      }
    }
  }
  return plan;
}

// Property comparison ignores identity and placement; a reversed wall compares with sides swapped.
const IGNORED = new Set(['id', 'name', 'metadata', 'parentId', 'children', 'start', 'end', 'rotation']);
const swapSide = (key) => key
  .replace(/^interior/, '\u0001').replace(/^exterior/, 'interior').replace(/^\u0001/, 'exterior')
  .replace(/Interior$/, '\u0002').replace(/Exterior$/, 'Interior').replace(/\u0002$/, 'Exterior')
  .replace(/^frontSide$/, '\u0003').replace(/^backSide$/, 'frontSide').replace(/^\u0003$/, 'backSide')
  .replace(/^startCap$/, '\u0004').replace(/^endCap$/, 'startCap').replace(/^\u0004$/, 'endCap');

function canonical(value) {
  if (typeof value === 'number') return Math.round(value * 1e6) / 1e6;
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    const out = {};
    for (const key of Object.keys(value).sort()) if (value[key] !== undefined && value[key] !== null) out[key] = canonical(value[key]);
    return out;
  }
  return value;
}

const swapKeys = (object) => Object.fromEntries(Object.entries(object).map(([k, v]) => [swapSide(k), v]));
const otherSide = { interior: 'exterior', exterior: 'interior' };

function propertyKey(wall, swap) {
  let fields = {};
  for (const [k, v] of Object.entries(wall)) if (!IGNORED.has(k)) fields[k] = v;
  const r = wall.rotation ?? [0, 0, 0];
  fields.rotationXZ = [r[0], r[2]];
  if (swap) {
    fields = swapKeys(fields);
    if (fields.slots) fields.slots = swapKeys(fields.slots);
    for (const band of ['skirting', 'crown', 'chairRail']) {
      if (fields[band]?.sides in otherSide) fields[band] = { ...fields[band], sides: otherSide[fields[band].sides] };
    }
  }
  return JSON.stringify(canonical(fields));
}

export function buildWallCleanupPlan(nodes) {
  const all = Object.values(nodes).filter((n) => n.type === 'wall');
  const walls = all.filter(participates);
  const hostedCount = (w) => hostedOf(nodes, w).length;
  const merged = new Set();
  const plan = {
    updates: [], deleteIds: [], mergedGroupCount: 0, mergedWallCount: 0, wallCountBefore: all.length, wallCountAfter: all.length,
    skippedCurvedOrTilted: all.length - walls.length,
  };
  for (const first of walls) {
    if (merged.has(first.id)) continue;
    const group = [first];
    merged.add(first.id);
    let span = { start: first.start, end: first.end };
    const forwardKey = propertyKey(first, false);
    for (;;) {
      const L = len(span);
      const dir = [(span.end[0] - span.start[0]) / L, (span.end[1] - span.start[1]) / L];
      const along = (p) => (p[0] - span.start[0]) * dir[0] + (p[1] - span.start[1]) * dir[1];
      const off = (p) => Math.abs((p[0] - span.start[0]) * dir[1] - (p[1] - span.start[1]) * dir[0]);
      const candidates = walls.filter((w) => {
        if (merged.has(w.id) || (w.parentId ?? null) !== (first.parentId ?? null)) return false;
        const wl = len(w);
        const wd = [(w.end[0] - w.start[0]) / wl, (w.end[1] - w.start[1]) / wl];
        const sin = Math.abs(wd[0] * dir[1] - wd[1] * dir[0]);
        if (sin > SIN_HALF_DEGREE || off(w.start) > GAP || off(w.end) > GAP) return false;
        const reversed = wd[0] * dir[0] + wd[1] * dir[1] < 0;
        if (propertyKey(w, reversed) !== forwardKey) return false;
        const a = along(w.start);
        const b = along(w.end);
        return Math.max(a, b) >= -GAP && Math.min(a, b) <= L + GAP;
      }).sort((x, y) => hostedCount(y) - hostedCount(x) || (x.id < y.id ? -1 : 1));
      let joined = null;
      for (const w of candidates) {
        const ts = [0, L, along(w.start), along(w.end)];
        const lo = Math.min(...ts);
        const hi = Math.max(...ts);
        const next = { start: [span.start[0] + dir[0] * lo, span.start[1] + dir[1] * lo], end: [span.start[0] + dir[0] * hi, span.start[1] + dir[1] * hi] };
        const crossed = all.some((o) => {
          if (group.includes(o) || o === w || (o.parentId ?? null) !== (first.parentId ?? null)) return false;
          return crossesInterior(next, o);
        });
        if (!crossed) {
          joined = { w, next };
          break;
        }
      }
      if (!joined) break;
      group.push(joined.w);
      merged.add(joined.w.id);
      span = joined.next;
    }
    if (group.length < 2) continue;
    const keep = [...group].sort((a, b) => hostedCount(b) - hostedCount(a) || len(b) - len(a) || (a.id < b.id ? -1 : 1))[0];
    const kd = [keep.end[0] - keep.start[0], keep.end[1] - keep.start[1]];
    const sd = [span.end[0] - span.start[0], span.end[1] - span.start[1]];
    if (kd[0] * sd[0] + kd[1] * sd[1] < 0) span = { start: span.end, end: span.start };
    const L = len(span);
    const dir = [(span.end[0] - span.start[0]) / L, (span.end[1] - span.start[1]) / L];
    const children = [];
    for (const member of group) {
      for (const h of hostedOf(nodes, member)) {
        const p = h.position ? pointAt(member, (h.position[0] ?? 0) / len(member)) : member.start;
        const d = Math.max(0, Math.min(L, (p[0] - span.start[0]) * dir[0] + (p[1] - span.start[1]) * dir[1]));
        if (h.parentId === member.id) children.push(h.id);
        plan.updates.push({ id: h.id, data: rehost(h, member.id, keep.id, d, L) });
      }
    }
    plan.updates.push({ id: keep.id, data: { start: span.start, end: span.end, children } });
    for (const member of group) if (member !== keep) plan.deleteIds.push(member.id);
    plan.mergedGroupCount += 1;
    plan.mergedWallCount += group.length;
  }
  plan.wallCountAfter = all.length - plan.deleteIds.length;
  return plan;
}

function crossesInterior(span, wall) {
  const r = [span.end[0] - span.start[0], span.end[1] - span.start[1]];
  const s = [wall.end[0] - wall.start[0], wall.end[1] - wall.start[1]];
  const cross = r[0] * s[1] - r[1] * s[0];
  if (Math.abs(cross) <= EPS) return false;
  const t = ((wall.start[0] - span.start[0]) * s[1] - (wall.start[1] - span.start[1]) * s[0]) / cross;
  const u = ((wall.start[0] - span.start[0]) * r[1] - (wall.start[1] - span.start[1]) * r[0]) / cross;
  const L = len(span);
  return u >= -EPS && u <= 1 + EPS && t * L > GAP && t * L < L - GAP;
}

/** What the tidy-up dialog says before anything changes: the counts, and whether there is work. */
export function describeWallTidyUp(nodes) {
  const split = buildWallIntersectionSplitPlan(nodes, () => 'wall_preview');
  const merge = buildWallCleanupPlan(nodes);
  const actionable = merge.deleteIds.length > 0 || split.creates.length > 0;
  const skipped = merge.skippedCurvedOrTilted;
  return {
    actionable,
    title: actionable ? '确认整理墙面' : '墙面无需整理',
    text: actionable
      ? `检测到 ${split.intersectionCount} 个墙身交点和 ${merge.mergedGroupCount} 组可合并墙面。交叉墙会在交点拆分为独立墙段，重叠墙会按交点区间整理。`
      : '没有检测到可安全整理的墙身交点、共线重叠或连续墙面。不同材质、曲面和倾斜墙不会被自动修改。',
    buttons: actionable ? ['取消', '开始整理'] : ['知道了'],
    note: skipped > 0 ? `已跳过 ${skipped} 面曲线或倾斜墙；穿过门窗洞口的交点也不会拆分。` : null,
  };
}

/**
 * "整理墙面": splits, then merges what the split left, as one undo step with room detection
 * held back until the walls are tidy. `runPaused` holds detection; `detect` runs it once after.
 */
export function applyWallTidyUp(store, { makeId, runPaused = (fn) => fn(), detect = () => {} }) {
  const before = store.getState().nodes;
  const split = buildWallIntersectionSplitPlan(before, makeId);
  let merge = null;
  runPaused(() => store.runAsSingleSceneHistoryStep(() => {
    store.getState().applyNodeChanges({ create: split.creates, update: split.updates });
    merge = buildWallCleanupPlan(store.getState().nodes);
    store.getState().applyNodeChanges({ update: merge.updates, delete: merge.deleteIds });
  }));
  detect();
  return { split, merge };
}
