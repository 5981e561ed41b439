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

export const FILL_NOT_ENCLOSED = '填充失败：该位置没有形成由CAD原始线围合的封闭区域。';
export const FILL_NO_LINES = '当前没有CAD参考线，请使用画笔直接绘制墙体。';
const FILL_CELL_LIMIT = 500000;

// Runs of free cells merged across consecutive rows (or columns) with the same runs.
function coverWithRectangles(filled, cols, rows, horizontal) {
  const major = horizontal ? rows : cols;
  const minor = horizontal ? cols : rows;
  const at = (a, b) => (horizontal ? filled[a * cols + b] : filled[b * cols + a]);
  const rects = [];
  let open = new Map();
  for (let a = 0; a < major; a += 1) {
    const runs = [];
    for (let b = 0; b < minor; b += 1) {
      if (!at(a, b)) continue;
      const start = b;
      while (b + 1 < minor && at(a, b + 1)) b += 1;
      runs.push(`${start}:${b}`);
    }
    const next = new Map();
    for (const run of runs) {
      const rect = open.get(run);
      if (rect) {
        rect.a1 = a;
        next.set(run, rect);
      } else {
        const [b0, b1] = run.split(':').map(Number);
        const fresh = { a0: a, a1: a, b0, b1 };
        rects.push(fresh);
        next.set(run, fresh);
      }
    }
    open = next;
  }
  return rects.map(({ a0, a1, b0, b1 }) => (horizontal ? { c0: b0, c1: b1, r0: a0, r1: a1 } : { c0: a0, c1: a1, r0: b0, r1: b1 }));
}

/**
 * Fills the area the drawing's lines enclose around a click (drawing millimetres) and turns it
 * into solid wall blocks. `segments` are [[x0, y0], [x1, y1]] pairs; `bounds` the drawing's.
 */
export function fillEnclosedArea({ segments, bounds, click, makeId = (n) => `fill-${n}` }) {
  if (!segments.length) return { error: FILL_NO_LINES };
  const width = bounds.maxX - bounds.minX;
  const height = bounds.maxY - bounds.minY;
  const cell = Math.max(10, Math.ceil(Math.max(width, height) / 4092), Math.ceil(Math.sqrt((width * height) / 12000000)));
  const ox = bounds.minX - 3 * cell;
  const oy = bounds.minY - 3 * cell;
  const cols = Math.ceil((width + 6 * cell) / cell) + 1;
  const rows = Math.ceil((height + 6 * cell) / cell) + 1;
  const barrier = new Uint8Array(cols * rows);
  const mark = (c, r) => {
    for (let dc = -1; dc <= 1; dc += 1) for (let dr = -1; dr <= 1; dr += 1) {
      const cc = c + dc;
      const rr = r + dr;
      if (cc >= 0 && rr >= 0 && cc < cols && rr < rows) barrier[rr * cols + cc] = 1;
    }
  };
  for (const [[x0, y0], [x1, y1]] of segments) {
    const c0 = (x0 - ox) / cell;
    const r0 = (y0 - oy) / cell;
    const c1 = (x1 - ox) / cell;
    const r1 = (y1 - oy) / cell;
    const steps = Math.max(Math.abs(Math.round(c1) - Math.round(c0)), Math.abs(Math.round(r1) - Math.round(r0)), 1);
    for (let i = 0; i <= steps; i += 1) mark(Math.round(c0 + ((c1 - c0) * i) / steps), Math.round(r0 + ((r1 - r0) * i) / steps));
  }
  for (let c = 0; c < cols; c += 1) { barrier[c] = 1; barrier[(rows - 1) * cols + c] = 1; }
  for (let r = 0; r < rows; r += 1) { barrier[r * cols] = 1; barrier[r * cols + cols - 1] = 1; }

  const cc = Math.floor((click.x - ox) / cell);
  const cr = Math.floor((click.y - oy) / cell);
  let seed = null;
  let best = Infinity;
  for (let dc = -4; dc <= 4; dc += 1) for (let dr = -4; dr <= 4; dr += 1) {
    const c = cc + dc;
    const r = cr + dr;
    if (c < 1 || r < 1 || c >= cols - 1 || r >= rows - 1 || barrier[r * cols + c]) continue;
    const d = dc * dc + dr * dr;
    if (d < best) { best = d; seed = [c, r]; }
  }
  if (!seed) return { error: FILL_NOT_ENCLOSED };
  const filled = new Uint8Array(cols * rows);
  const queue = [seed];
  filled[seed[1] * cols + seed[0]] = 1;
  let count = 0;
  while (queue.length) {
    const [c, r] = queue.pop();
    count += 1;
    if (count > FILL_CELL_LIMIT || c <= 1 || r <= 1 || c >= cols - 2 || r >= rows - 2) return { error: FILL_NOT_ENCLOSED };
    for (const [nc, nr] of [[c + 1, r], [c - 1, r], [c, r + 1], [c, r - 1]]) {
      const i = nr * cols + nc;
      if (!barrier[i] && !filled[i]) { filled[i] = 1; queue.push([nc, nr]); }
    }
  }
  if (count < 4) return { error: FILL_NOT_ENCLOSED };
  const horizontal = coverWithRectangles(filled, cols, rows, true);
  const vertical = coverWithRectangles(filled, cols, rows, false);
  const useHorizontal = horizontal.length <= vertical.length;
  const grow = 2 * cell;
  const walls = (useHorizontal ? horizontal : vertical).map((rect, n) => {
    const x0 = ox + (rect.c0 + 0.5) * cell - grow;
    const x1 = ox + (rect.c1 + 0.5) * cell + grow;
    const y0 = oy + (rect.r0 + 0.5) * cell - grow;
    const y1 = oy + (rect.r1 + 0.5) * cell + grow;
    const midX = (x0 + x1) / 2;
    const midY = (y0 + y1) / 2;
    return {
      id: makeId(n), startMm: useHorizontal ? { x: x0, y: midY } : { x: midX, y: y0 }, endMm: useHorizontal ? { x: x1, y: midY } : { x: midX, y: y1 },
      thicknessMm: useHorizontal ? y1 - y0 : x1 - x0, heightMm: 2800, kind: 'exterior', status: 'confirmed', confidence: 1,
      sourceMode: 'region', kindSource: 'default-exterior', sourceEntityIds: [],
    };
  });
  return { walls, cell, message: `已按CAD原始线填充 ${walls.length} 个无重叠实心墙块，精度 ${cell} mm。` };
}

// Drawing millimetres (y up) to plan metres centred on the drawing (z down the plan).
export function cadPointToPlan({ x, y }, bounds) {
  const cx = (bounds.minX + bounds.maxX) / 2;
  const cy = (bounds.minY + bounds.maxY) / 2;
  return [(x - cx) / 1000, -(y - cy) / 1000];
}

/**
 * The wall nodes a CAD result becomes: merged, cut at junctions, degenerate walls dropped, moved
 * so the drawing's centre is the plan origin. `heightMm` is the section's height setting, if any.
 */
export function cadWallNodeFields(document, { heightMm, manual = false, sourceRef = '', sourceFile = '' } = {}) {
  const walls = splitCadWallsAtJunctions(mergeCadWalls(document.walls ?? []))
    .filter((w) => w.thicknessMm > 0 && (heightMm ?? w.heightMm) > 0 && lengthMm(w) >= 1);
  return walls.map((w, n) => {
    const height = heightMm ?? w.heightMm;
    const exterior = w.kind === 'exterior';
    return {
      type: 'wall', name: `${manual ? '手工墙体' : 'CAD墙体'} ${n + 1}`,
      start: cadPointToPlan(w.startMm, document.bounds), end: cadPointToPlan(w.endMm, document.bounds),
      thickness: w.thicknessMm / 1000, height: height / 1000,
      frontSide: exterior ? 'exterior' : 'interior', backSide: exterior ? 'interior' : 'unknown',
      metadata: {
        ...(manual ? { manualWallImport: true } : { cadImport: true }), cadSourceRef: sourceRef, cadSourceFile: sourceFile, cadWallId: w.id,
        sourceMode: w.sourceMode ?? 'paired', kindSource: w.kindSource, status: w.status, confidence: w.confidence,
        sourceEntityIds: w.sourceEntityIds ?? [], detectedThicknessMm: w.thicknessMm, appliedThicknessMm: w.thicknessMm, appliedHeightMm: height,
        exactMillimeters: { start: w.startMm, end: w.endMm, thickness: w.thicknessMm, height },
      },
    };
  });
}
