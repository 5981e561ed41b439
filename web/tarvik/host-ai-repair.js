// Turns a vision model's list of non-wall candidates into a deletion decision the tool may apply,
// and checks model-proposed wall additions. The model's word is never taken as it comes: exterior
// walls and walls along the drawing's outline stay, and only ids that were sent can be touched.
// Pure; millimetres throughout.

const finite = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

export function readPoint(value) {
  if (Array.isArray(value)) {
    if (value.length < 2) return null;
    const [x, y] = value;
    return finite(x) && finite(y) ? { x, y } : null;
  }
  if (value && typeof value === 'object') {
    const { x, y } = value;
    return finite(x) && finite(y) ? { x, y } : null;
  }
  return null;
}

const idText = (id) => (id === undefined || id === null ? '' : String(id));

function readBounds(summary) {
  const b = summary?.bounds ?? {};
  const minX = Number(b.minX);
  const minY = Number(b.minY);
  const maxX = Number(b.maxX);
  const maxY = Number(b.maxY);
  const width = b.width !== undefined && b.width !== null ? Number(b.width) : maxX - minX;
  const height = b.height !== undefined && b.height !== null ? Number(b.height) : maxY - minY;
  const valid = [minX, minY, maxX, maxY, width, height].every(Number.isFinite);
  return { minX, minY, maxX, maxY, width, height, valid };
}

export function boundaryToleranceMm(summary) {
  const b = readBounds(summary);
  if (!b.valid) return 0;
  return Math.max(180, Math.min(600, Math.max(b.width, b.height) * 0.025));
}

function alongOutline(wall, bounds, tolerance) {
  if (!bounds.valid) return false;
  const a = readPoint(wall.startMm);
  const b = readPoint(wall.endMm);
  if (!a || !b) return false;
  const near = (p, q, edge) => Math.abs(p - edge) <= tolerance && Math.abs(q - edge) <= tolerance;
  return near(a.x, b.x, bounds.minX) || near(a.x, b.x, bounds.maxX)
    || near(a.y, b.y, bounds.minY) || near(a.y, b.y, bounds.maxY);
}

export function buildWallDeletionDecision(walls, answer, summary) {
  const list = Array.isArray(walls) ? walls.filter((w) => w && typeof w === 'object') : [];
  const bounds = readBounds(summary);
  const tolerance = boundaryToleranceMm(summary);
  const sent = [];
  const protectedIds = [];
  for (const wall of list) {
    const id = idText(wall.id);
    if (!id || sent.includes(id)) continue;
    sent.push(id);
    if (wall.kind === 'exterior' || alongOutline(wall, bounds, tolerance)) protectedIds.push(id);
  }
  const asked = Array.isArray(answer?.rejectWallIds) ? answer.rejectWallIds : [];
  const rejectWallIds = [];
  for (const raw of asked) {
    const id = idText(raw);
    if (sent.includes(id) && !protectedIds.includes(id) && !rejectWallIds.includes(id)) rejectWallIds.push(id);
  }
  return {
    keepWallIds: sent.filter((id) => !rejectWallIds.includes(id)),
    rejectWallIds,
    uncertainWallIds: [],
    exteriorWallIds: [],
    interiorWallIds: [],
    addWalls: [],
    protectedWallIds: protectedIds,
  };
}

export function selectGapCompletionCandidates(candidates, acceptedIds, rejectedIds, maximumFallback = 2) {
  const list = Array.isArray(candidates) ? candidates.filter((c) => c && typeof c === 'object') : [];
  const rejected = new Set((Array.isArray(rejectedIds) ? rejectedIds : []).map(idText));
  const byId = new Map();
  for (const c of list) {
    const id = idText(c.id);
    if (id && !byId.has(id)) byId.set(id, c);
  }
  const explicit = [];
  for (const raw of Array.isArray(acceptedIds) ? acceptedIds : []) {
    const id = idText(raw);
    if (byId.has(id) && !rejected.has(id) && !explicit.includes(id)) explicit.push(id);
  }
  if (explicit.length) return { candidates: explicit.map((id) => byId.get(id)), mode: 'ai', selectedIds: explicit };

  const max = typeof maximumFallback === 'number' && Number.isFinite(maximumFallback) && maximumFallback !== 0
    ? maximumFallback : 2;
  const limit = Math.max(0, Math.min(4, max));
  const chosen = [];
  for (const c of list) {
    if (chosen.length >= limit) break;
    const id = idText(c.id);
    if (!id || rejected.has(id)) continue;
    if (c.kind !== 'exterior' || c.source !== 'endpoint-segment') continue;
    const anchors = new Set((Array.isArray(c.anchorWallIds) ? c.anchorWallIds : []).map(idText).filter(Boolean));
    if (anchors.size < 2) continue;
    if (!finite(c.lengthMm) || c.lengthMm < 300 || c.lengthMm > 700) continue;
    chosen.push(c);
  }
  return {
    candidates: chosen,
    mode: chosen.length ? 'local-review' : 'none',
    selectedIds: chosen.map((c) => idText(c.id)),
  };
}

function nearestOnSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0, 1) : 0;
  return { x: a.x + dx * t, y: a.y + dy * t };
}

const dist = (p, q) => Math.hypot(p.x - q.x, p.y - q.y);
const round1 = (v) => Math.round(v * 10) / 10;

// Endpoints come before segment points; within each kind the nearer wins.
function snapPoint(p, sources, tolerance) {
  let best = null;
  for (const s of sources) {
    for (const end of [s.a, s.b]) {
      const d = dist(p, end);
      if (d <= tolerance && (!best || d < best.d)) best = { point: end, d, wallId: s.id };
    }
  }
  if (best) return best;
  for (const s of sources) {
    const q = nearestOnSegment(p, s.a, s.b);
    const d = dist(p, q);
    if (d <= tolerance && (!best || d < best.d)) best = { point: q, d, wallId: s.id };
  }
  return best;
}

function isDuplicate(a, b, segments) {
  const angle = Math.atan2(b.y - a.y, b.x - a.x);
  for (const s of segments) {
    const other = Math.atan2(s.b.y - s.a.y, s.b.x - s.a.x);
    let diff = Math.abs(angle - other) % Math.PI;
    diff = Math.min(diff, Math.PI - diff);
    if (diff > 0.08) continue;
    if (dist(a, nearestOnSegment(a, s.a, s.b)) <= 160 && dist(b, nearestOnSegment(b, s.a, s.b)) <= 160) return true;
  }
  return false;
}

export function validateAiWallAdditions(proposals, walls, summary) {
  const sources = [];
  for (const w of Array.isArray(walls) ? walls : []) {
    const id = idText(w?.id);
    const a = readPoint(w?.startMm);
    const b = readPoint(w?.endMm);
    if (!id || !a || !b || dist(a, b) < 1) continue;
    sources.push({ id, a, b, thicknessMm: finite(w.thicknessMm) ? w.thicknessMm : 120 });
  }
  const bRaw = summary?.bounds ?? {};
  const minX = Number(bRaw.minX);
  const minY = Number(bRaw.minY);
  const maxX = Number(bRaw.maxX);
  const maxY = Number(bRaw.maxY);
  const boundsValid = [minX, minY, maxX, maxY].every(Number.isFinite);
  const width = finite(bRaw.width) ? bRaw.width : Math.max(1, maxX - minX);
  const height = finite(bRaw.height) ? bRaw.height : Math.max(1, maxY - minY);
  const span = Math.max(finite(width) ? width : 1, finite(height) ? height : 1);
  const maxLength = Math.max(finite(width) ? width : 0, finite(height) ? height : 0, 1000) * 1.05;
  const snapToleranceMm = Math.max(250, Math.min(600, span * 0.04));
  const wallHeight = clamp(finite(summary?.wallHeightMm) ? summary.wallHeightMm : 2800, 1000, 6000);
  const extWidth = clamp(finite(summary?.exteriorWidthMm) ? summary.exteriorWidthMm : 240, 80, 600);
  const intWidth = clamp(finite(summary?.interiorWidthMm) ? summary.interiorWidthMm : 120, 50, 400);

  const rejected = { invalid: 0, bounds: 0, unsnapped: 0, length: 0, duplicate: 0, confidence: 0, limit: 0 };
  const addWalls = [];
  const accepted = [];
  const outside = (p) => p.x < minX - snapToleranceMm || p.x > maxX + snapToleranceMm
    || p.y < minY - snapToleranceMm || p.y > maxY + snapToleranceMm;

  for (const proposal of (Array.isArray(proposals) ? proposals : []).slice(0, 40)) {
    if (addWalls.length >= 24) { rejected.limit += 1; continue; }
    const a = readPoint(proposal?.startMm);
    const b = readPoint(proposal?.endMm);
    if (!a || !b) { rejected.invalid += 1; continue; }
    if (boundsValid && (outside(a) || outside(b))) { rejected.bounds += 1; continue; }
    const confidence = clamp(finite(proposal.confidence) ? proposal.confidence : 0, 0, 1);
    if (confidence < 0.6) { rejected.confidence += 1; continue; }
    const sa = snapPoint(a, sources, snapToleranceMm);
    const sb = snapPoint(b, sources, snapToleranceMm);
    if (!sa || !sb) { rejected.unsnapped += 1; continue; }
    const start = { x: round1(sa.point.x), y: round1(sa.point.y) };
    const end = { x: round1(sb.point.x), y: round1(sb.point.y) };
    const length = dist(start, end);
    const minLength = proposal.topologyCandidate === true ? 120 : 300;
    if (length < minLength || length > maxLength) { rejected.length += 1; continue; }
    if (isDuplicate(start, end, [...sources, ...accepted])) { rejected.duplicate += 1; continue; }
    const kind = proposal.kind === 'exterior' ? 'exterior' : 'interior';
    const thicknessMm = finite(proposal.thicknessMm)
      ? clamp(proposal.thicknessMm, 50, 600) : (kind === 'exterior' ? extWidth : intWidth);
    const reason = proposal.reason !== undefined && proposal.reason !== null && String(proposal.reason)
      ? String(proposal.reason) : 'AI发现原始CAD中存在结构缺口';
    const anchorWallIds = [...new Set([sa.wallId, sb.wallId])];
    const id = `ai-add-${String(addWalls.length + 1).padStart(3, '0')}`;
    accepted.push({ id, a: start, b: end });
    addWalls.push({
      id, startMm: start, endMm: end, thicknessMm, heightMm: wallHeight, kind, confidence,
      reason: reason.slice(0, 180), anchorWallIds,
    });
  }
  return { addWalls, validation: { accepted: addWalls.length, rejected, snapToleranceMm } };
}
