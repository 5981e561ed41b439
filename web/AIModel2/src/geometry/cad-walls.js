// CAD wall lists in drawing millimetres: merging duplicates found by the normalizer or drawn by
// hand, and cutting walls where they cross before they become scene walls.
const COS_3 = Math.cos((3 * Math.PI) / 180);
const SIN_1 = Math.sin(Math.PI / 180);
// Angles compared at the limit must not fall off it through rounding.
const ANGLE_SLACK = 1e-12;

const vec = (w) => [w.endMm.x - w.startMm.x, w.endMm.y - w.startMm.y];
const lengthMm = (w) => Math.hypot(...vec(w));
const isRegion = (w) => w.sourceMode === 'region';

export function cadWallRank(w) {
  const mode = isRegion(w) ? 150000 : (w.sourceMode ?? 'paired') === 'paired' ? 100000 : 0;
  return (w.status === 'confirmed' ? 1000000 : 0) + mode + 10000 * (w.confidence ?? 0) + lengthMm(w);
}

// a's frame: unit direction, unit normal, and b's ends as (along, offset).
function frame(a, b) {
  const L = lengthMm(a);
  const d = [vec(a)[0] / L, vec(a)[1] / L];
  const n = [-d[1], d[0]];
  const rel = (p) => [(p.x - a.startMm.x) * d[0] + (p.y - a.startMm.y) * d[1], (p.x - a.startMm.x) * n[0] + (p.y - a.startMm.y) * n[1]];
  return { L, d, n, bs: rel(b.startMm), be: rel(b.endMm) };
}

export function mergeTwoCadWalls(a, b) {
  const la = lengthMm(a);
  const lb = lengthMm(b);
  if (la < 1 || lb < 1) return null;
  const [ax, ay] = vec(a);
  const [bx, by] = vec(b);
  if (Math.abs(ax * bx + ay * by) / (la * lb) < COS_3 - ANGLE_SLACK) return null;
  const { L, d, n, bs, be } = frame(a, b);
  const thinner = Math.min(a.thicknessMm, b.thicknessMm);
  if (Math.abs(bs[1] - be[1]) > Math.max(20, 0.2 * thinner)) return null;
  const bLo = Math.min(bs[0], be[0]);
  const bHi = Math.max(bs[0], be[0]);
  const gap = Math.max(0, bLo - L, -bHi);
  if (gap > 20) return null;
  const mean = (bs[1] + be[1]) / 2;
  const aBand = [-a.thicknessMm / 2, a.thicknessMm / 2];
  const bBand = [mean - b.thicknessMm / 2, mean + b.thicknessMm / 2];
  const overlap = Math.min(aBand[1], bBand[1]) - Math.max(aBand[0], bBand[0]);
  if (overlap < 0.45 * thinner) return null;
  const strict = Math.max(5, 0.05 * thinner);
  const close = Math.abs(mean) <= strict && Math.abs(a.thicknessMm - b.thicknessMm) <= strict;
  const shared = {
    heightMm: Math.max(a.heightMm ?? 0, b.heightMm ?? 0),
    status: a.status === 'confirmed' || b.status === 'confirmed' ? 'confirmed' : a.status ?? b.status,
    confidence: Math.max(a.confidence ?? 0, b.confidence ?? 0),
    sourceEntityIds: [...new Set([...(a.sourceEntityIds ?? []), ...(b.sourceEntityIds ?? [])])],
  };
  if (isRegion(a) !== isRegion(b)) {
    if (gap > 0 || !close) return null;
    return { ...(isRegion(a) ? a : b), ...shared };
  }
  if (isRegion(a) && isRegion(b) && !close) return null;
  const lo = Math.min(0, bLo);
  const hi = Math.max(L, bHi);
  const band = [Math.min(aBand[0], bBand[0]), Math.max(aBand[1], bBand[1])];
  const mid = (band[0] + band[1]) / 2;
  const at = (t) => ({ x: a.startMm.x + d[0] * t + n[0] * mid, y: a.startMm.y + d[1] * t + n[1] * mid });
  const modes = [a.sourceMode ?? 'paired', b.sourceMode ?? 'paired'];
  const top = cadWallRank(a) >= cadWallRank(b) ? a : b;
  return {
    ...top, ...shared, startMm: at(lo), endMm: at(hi), thicknessMm: band[1] - band[0],
    sourceMode: modes.includes('region') ? 'region' : modes.includes('paired') ? 'paired' : 'single',
  };
}

export function mergeCadWalls(walls) {
  const kept = [];
  for (const wall of walls) {
    let current = wall;
    for (let i = 0; i < kept.length;) {
      const merged = mergeTwoCadWalls(kept[i], current);
      if (merged) {
        kept.splice(i, 1);
        current = merged;
        i = 0;
      } else i += 1;
    }
    kept.push(current);
  }
  return kept;
}

export function splitCadWallsAtJunctions(walls) {
  const cuts = walls.map(() => []);
  const usable = walls.map((w) => lengthMm(w) >= 1);
  for (let i = 0; i < walls.length; i += 1) {
    for (let j = i + 1; j < walls.length; j += 1) {
      if (!usable[i] || !usable[j]) continue;
      const r = vec(walls[i]);
      const s = vec(walls[j]);
      const cross = r[0] * s[1] - r[1] * s[0];
      if (Math.abs(cross) <= lengthMm(walls[i]) * lengthMm(walls[j]) * SIN_1) continue;
      const q = [walls[j].startMm.x - walls[i].startMm.x, walls[j].startMm.y - walls[i].startMm.y];
      const ti = (q[0] * s[1] - q[1] * s[0]) / cross;
      const tj = (q[0] * r[1] - q[1] * r[0]) / cross;
      const toli = 1 / lengthMm(walls[i]);
      const tolj = 1 / lengthMm(walls[j]);
      if (ti < -toli || ti > 1 + toli || tj < -tolj || tj > 1 + tolj) continue;
      for (const [k, t, tol] of [[i, ti, toli], [j, tj, tolj]]) {
        if (Math.abs(t) <= tol || Math.abs(t - 1) <= tol || cuts[k].some((c) => Math.abs(c - t) <= tol)) continue;
        cuts[k].push(t);
      }
    }
  }
  const out = [];
  walls.forEach((wall, k) => {
    if (!cuts[k].length) {
      out.push(wall);
      return;
    }
    const ts = [0, ...cuts[k].sort((x, y) => x - y), 1];
    const [dx, dy] = vec(wall);
    const at = (t) => ({ x: wall.startMm.x + dx * t, y: wall.startMm.y + dy * t });
    for (let n = 1; n < ts.length; n += 1) {
      const piece = { ...wall, id: `${wall.id}::junction-${n}`, startMm: at(ts[n - 1]), endMm: at(ts[n]) };
      if (lengthMm(piece) >= 1) out.push(piece);
    }
  });
  return out;
}
