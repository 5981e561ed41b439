// Wall geometry of the 3D scene in millimetres: a wall cut around its openings into box
// sections, and the bounds the scene is centred on.
import { isShownWall, point, readOpening, wallLength } from './project.js';

const EPS = 0.5;
const clampTo = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const n = (v, fallback) => (Number.isFinite(Number(v)) && v !== null && v !== '' ? Number(v) : fallback);

export function splitWallSections(wall, openings = []) {
  const L = wallLength(wall);
  const H = Math.max(1, n(wall?.heightMm, 2800));
  const rects = [];
  for (const raw of openings) {
    const o = readOpening(raw);
    if (String(o.wallId) !== String(wall?.id)) continue;
    const start = clampTo(n(o.offsetMm, 0), 0, L);
    const end = clampTo(start + n(o.widthMm, 0), 0, L);
    const bottom = clampTo(n(o.sillHeightMm, 0), 0, H);
    const top = clampTo(bottom + n(o.heightMm, 0), 0, H);
    if (end - start > 1 && top - bottom > 1) rects.push({ start, end, bottom, top });
  }
  if (!rects.length) return L >= 1 ? [{ start: 0, end: L, bottom: 0, height: H }] : [];
  const breaks = [...new Set([0, L, ...rects.flatMap((r) => [r.start, r.end])])].sort((a, b) => a - b);
  const sections = [];
  for (let i = 0; i + 1 < breaks.length; i += 1) {
    const a = breaks[i];
    const b = breaks[i + 1];
    if (b - a < 1) continue;
    const mid = (a + b) / 2;
    const blocked = rects.filter((r) => r.start <= mid && r.end >= mid)
      .map((r) => [clampTo(r.bottom, 0, H), clampTo(r.top, 0, H)])
      .filter(([lo, hi]) => hi - lo > EPS)
      .sort((p, q) => p[0] - q[0]);
    const merged = [];
    for (const span of blocked) {
      const last = merged[merged.length - 1];
      if (last && span[0] <= last[1] + EPS) last[1] = Math.max(last[1], span[1]);
      else merged.push(span.slice());
    }
    let cursor = 0;
    const free = [];
    for (const [lo, hi] of merged) {
      if (lo - cursor > EPS) free.push([cursor, lo]);
      cursor = Math.max(cursor, hi);
    }
    if (H - cursor > EPS) free.push([cursor, H]);
    for (const [lo, hi] of free) {
      const prev = sections.find((s) => Math.abs(s.end - a) <= EPS && Math.abs(s.bottom - lo) <= EPS && Math.abs(s.height - (hi - lo)) <= EPS);
      if (prev) prev.end = b;
      else sections.push({ start: a, end: b, bottom: lo, height: hi - lo });
    }
  }
  return sections.filter((s) => s.end - s.start >= 1 && s.height >= 1);
}

export function structureBounds(project) {
  const walls = (project?.walls ?? []).filter((w) => isShownWall(w) && wallLength(w) > 0);
  if (!walls.length) {
    const b = project?.bounds ?? {};
    return { minX: n(b.minX, 0), minY: n(b.minY, 0), maxX: n(b.maxX, 0), maxY: n(b.maxY, 0) };
  }
  const pad = Math.max(...walls.map((w) => n(w.thicknessMm, 0))) / 2;
  const pts = walls.flatMap((w) => [point(w.startMm), point(w.endMm)]);
  return {
    minX: Math.min(...pts.map((p) => p.x)) - pad,
    minY: Math.min(...pts.map((p) => p.y)) - pad,
    maxX: Math.max(...pts.map((p) => p.x)) + pad,
    maxY: Math.max(...pts.map((p) => p.y)) + pad,
  };
}

// Control characters and / \ : * ? " < > | become blanks; blanks collapse.
export function sanitizeExportName(name, fallback) {
  // eslint-disable-next-line no-control-regex
  const cleaned = String(name ?? '').replace(/[\u0000-\u001f\u007f/\\:*?"<>|]+/g, ' ').replace(/\s+/g, ' ').trim();
  return cleaned || fallback;
}

const two = (v) => String(v).padStart(2, '0');

// Export names for wall sections: "Wall_{nn}" per wall in order of first appearance, with
// "_{k}" when the wall has several visible sections.
export function wallExportNames(sections) {
  const order = [];
  const counts = new Map();
  for (const s of sections) {
    if (!counts.has(s.wallId)) order.push(s.wallId);
    counts.set(s.wallId, (counts.get(s.wallId) ?? 0) + 1);
  }
  const seen = new Map();
  return sections.map((s) => {
    const nn = two(order.indexOf(s.wallId) + 1);
    if (counts.get(s.wallId) === 1) return `Wall_${nn}`;
    const k = (seen.get(s.wallId) ?? 0) + 1;
    seen.set(s.wallId, k);
    return `Wall_${nn}_${k}`;
  });
}

export function kindExportNames(base, count) {
  return Array.from({ length: count }, (_, i) => (count > 1 ? `${base}_${two(i + 1)}` : base));
}
