// The 2D proofreading canvas: the drawing's line work under the project's walls, in drawing
// millimetres (y up on screen). It edits the project's wall objects in place and owns no copy.
import { isShownWall, point } from './project.js';

export const COLORS = Object.freeze({
  raw: '#7d8b99', ignored: '#4a535d', confirmed: '#dce5ed', candidate: '#f5b942', manual: '#54d6c6', rejected: '#e35d6a',
  selected: '#ffd43b', newWall: '#54d6c6', snap: '#32e3d1', aiKeep: '#54d6a1', aiReject: '#f06470', aiUncertain: '#f5b942', aiAdd: '#32e3d1',
});
const DECISION_COLORS = { keep: COLORS.aiKeep, reject: COLORS.aiReject, uncertain: COLORS.aiUncertain, add: COLORS.aiAdd };
const PAD = 46;
const SNAP_PX = 14;
const RULER_STEPS = [10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000];
const round1 = (v) => Math.round(v * 10) / 10;

function nearestOnSegment(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  const t = len2 > 0 ? Math.min(1, Math.max(0, ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2)) : 0;
  return { x: a.x + dx * t, y: a.y + dy * t };
}
const dist = (p, q) => Math.hypot(p.x - q.x, p.y - q.y);

export function fitTransform(bounds, viewport) {
  const bw = Number(bounds?.width ?? bounds?.maxX - bounds?.minX);
  const bh = Number(bounds?.height ?? bounds?.maxY - bounds?.minY);
  const uw = viewport.width - PAD * 2;
  const uh = viewport.height - PAD * 2;
  const scale = Math.min(uw / bw, uh / bh);
  if (![bw, bh, uw, uh, scale].every(Number.isFinite) || bw <= 0 || bh <= 0 || scale <= 0) return null;
  return { scale, offset: { x: PAD - bounds.minX * scale, y: PAD + bounds.maxY * scale } };
}

// Sizes of the two analysis pictures sent with the online cleanup.
export function analysisImageLayout(bounds, size = 1600) {
  const width = Math.max(0, Number(bounds.maxX) - Number(bounds.minX));
  const height = Math.max(0, Number(bounds.maxY) - Number(bounds.minY));
  const r = Math.min((size - 112) / Math.max(1, width), (size - 112) / Math.max(1, height));
  return {
    r,
    width: Math.max(320, Math.ceil(width * r + 112)),
    height: Math.max(320, Math.ceil(height * r + 112)),
    map: (p) => ({ x: 56 + (p.x - bounds.minX) * r, y: 56 + (bounds.maxY - p.y) * r }),
  };
}

export function wallHitTolerancePx(wall, scale) {
  return Math.max(12, (Number(wall.thicknessMm) || 0) * scale / 2);
}

// A text drawn on the canvas in the page's language (the page's tables reach only its markup).
const shown = (text) => globalThis.cvI18n?.tr?.(text) ?? text;

export class CadCanvasEditor {
  constructor(canvas, callbacks = {}) {
    this.canvas = canvas;
    this.ctx = canvas.getContext('2d');
    this.cb = callbacks;
    this.document = null;
    this.walls = [];
    this.selectedId = null;
    this.mode = 'select';
    this.scale = 0.07;
    this.offset = { x: 40, y: 40 };
    this.drag = null;
    this.pendingStart = null;
    this.snapEnabled = true;
    this.sourceVisible = true;
    this.snapIndicator = null;
    this.needsFit = true;
    this.viewport = { width: 1, height: 1, ratio: 1 };
    this.message = null;
    this.bind();
  }

  setData(document, walls) {
    if (document === undefined || document === null) {
      this.document = null;
      this.walls = walls ?? [];
      this.draw();
      return;
    }
    this.document = document;
    this.walls = walls ?? [];
    this.needsFit = true;
    this.fit();
  }

  setWalls(walls) { this.walls = walls ?? []; this.draw(); }
  select(id) { this.selectedId = id ?? null; this.draw(); }
  setMessage(lines) { this.message = lines; this.draw(); }

  setMode(mode) {
    this.mode = mode;
    this.pendingStart = null;
    this.snapIndicator = null;
    this.canvas.style.cursor = mode === 'pan' ? 'grab' : mode === 'add' ? 'crosshair' : 'default';
    this.draw();
  }

  setSnapEnabled(on) { this.snapEnabled = Boolean(on); this.draw(); }
  setSourceVisible(on) { this.sourceVisible = Boolean(on); this.draw(); }

  resize() {
    const parent = this.canvas.parentElement;
    const ratio = window.devicePixelRatio || 1;
    const width = parent?.clientWidth || 1;
    const height = parent?.clientHeight || 1;
    this.viewport = { width, height, ratio };
    this.canvas.width = Math.max(1, Math.round(width * ratio));
    this.canvas.height = Math.max(1, Math.round(height * ratio));
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    if (this.needsFit || !(this.scale > 0)) this.fit();
    else this.draw();
  }

  fit() {
    const t = this.document?.bounds ? fitTransform(this.document.bounds, this.viewport) : null;
    if (!t) {
      this.draw();
      return false;
    }
    this.scale = t.scale;
    this.offset = t.offset;
    this.needsFit = false;
    this.draw();
    return true;
  }

  worldToScreen(p) { return { x: p.x * this.scale + this.offset.x, y: -p.y * this.scale + this.offset.y }; }
  screenToWorld(p) { return { x: (p.x - this.offset.x) / this.scale, y: -(p.y - this.offset.y) / this.scale }; }

  shownWalls() { return this.walls.filter(isShownWall); }

  hitEndpoint(world) {
    const wall = this.walls.find((w) => w.id === this.selectedId);
    if (!wall || !isShownWall(wall)) return null;
    const tol = 11 / this.scale;
    const ends = [['startMm', point(wall.startMm)], ['endMm', point(wall.endMm)]].filter(([, p]) => p);
    let best = null;
    for (const [key, p] of ends) {
      const d = dist(world, p);
      if (d <= tol && (!best || d < best.d)) best = { wall, key, d };
    }
    return best;
  }

  hitWall(world) {
    let best = null;
    for (const wall of this.shownWalls()) {
      const a = point(wall.startMm);
      const b = point(wall.endMm);
      if (!a || !b) continue;
      const d = dist(world, nearestOnSegment(world, a, b));
      if (d <= wallHitTolerancePx(wall, this.scale) / this.scale && (!best || d < best.d)) best = { wall, d };
    }
    return best?.wall ?? null;
  }

  findSnap(world, exceptId) {
    const tol = SNAP_PX / this.scale;
    const others = this.shownWalls().filter((w) => w.id !== exceptId);
    let best = null;
    for (const w of others) {
      for (const p of [point(w.startMm), point(w.endMm)]) {
        if (!p) continue;
        const d = dist(world, p);
        if (d <= tol && (!best || d < best.d)) best = { point: p, kind: 'endpoint', d };
      }
    }
    if (best) return best;
    for (const w of others) {
      const a = point(w.startMm);
      const b = point(w.endMm);
      if (!a || !b) continue;
      const q = nearestOnSegment(world, a, b);
      const d = dist(world, q);
      if (d <= tol && (!best || d < best.d)) best = { point: q, kind: 'segment', d };
    }
    return best;
  }

  pointer(event) {
    const rect = this.canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  }

  bind() {
    const c = this.canvas;
    c.addEventListener('contextmenu', (e) => e.preventDefault());
    c.ownerDocument?.defaultView?.addEventListener('cv:languagechange', () => this.draw());
    c.addEventListener('wheel', (e) => {
      e.preventDefault();
      if (!(this.scale > 0)) { this.fit(); return; }
      const screen = this.pointer(e);
      const world = this.screenToWorld(screen);
      const factor = e.deltaY < 0 ? 1.12 : 0.89;
      this.scale = Math.min(4, Math.max(0.005, this.scale * factor));
      this.offset = { x: screen.x - world.x * this.scale, y: screen.y + world.y * this.scale };
      this.draw();
    }, { passive: false });
    c.addEventListener('pointerdown', (e) => this.onDown(e));
    c.addEventListener('pointermove', (e) => this.onMove(e));
    c.addEventListener('pointerup', () => this.endDrag());
    c.addEventListener('pointerleave', () => this.endDrag());
  }

  onDown(e) {
    const screen = this.pointer(e);
    const world = this.screenToWorld(screen);
    if (this.mode === 'pan' || e.button === 1 || e.button === 2) {
      this.drag = { kind: 'pan', last: screen };
      return;
    }
    if (e.button !== 0) return;
    if (this.mode === 'add') {
      const snap = this.snapEnabled ? this.findSnap(world, null) : null;
      const p = snap ? snap.point : world;
      this.snapIndicator = snap ? snap.point : null;
      if (!this.pendingStart) this.pendingStart = { x: p.x, y: p.y };
      else {
        const start = this.pendingStart;
        this.pendingStart = null;
        this.snapIndicator = null;
        this.cb.onAddWall?.(start, { x: p.x, y: p.y });
      }
      this.draw();
      return;
    }
    const end = this.hitEndpoint(world);
    if (end) {
      this.cb.onWallEditStart?.(end.wall.id);
      const fixedKey = end.key === 'startMm' ? 'endMm' : 'startMm';
      this.drag = { kind: 'end', wall: end.wall, key: end.key, fixed: point(end.wall[fixedKey]), moved: false };
      return;
    }
    const wall = this.hitWall(world);
    const id = wall?.id ?? null;
    if (id !== this.selectedId) {
      this.selectedId = id;
      this.cb.onSelect?.(id);
    }
    if (wall) {
      this.drag = {
        kind: 'body', wall, press: screen, world, started: false, moved: false,
        a: point(wall.startMm), b: point(wall.endMm),
      };
    }
    this.draw();
  }

  onMove(e) {
    const screen = this.pointer(e);
    const world = this.screenToWorld(screen);
    const d = this.drag;
    if (!d) {
      this.cb.onCoordinate?.(world);
      if (this.mode === 'pan') this.canvas.style.cursor = 'grab';
      else if (this.mode === 'add') {
        this.canvas.style.cursor = 'crosshair';
        if (this.snapEnabled) { this.snapIndicator = this.findSnap(world, null)?.point ?? null; this.draw(); }
      } else if (this.hitEndpoint(world)) this.canvas.style.cursor = 'crosshair';
      else this.canvas.style.cursor = this.hitWall(world) ? 'move' : 'default';
      return;
    }
    if (d.kind === 'pan') {
      this.offset = { x: this.offset.x + screen.x - d.last.x, y: this.offset.y + screen.y - d.last.y };
      d.last = screen;
      this.draw();
      return;
    }
    if (d.kind === 'end') {
      let p = world;
      if (e.shiftKey) {
        p = Math.abs(world.x - d.fixed.x) >= Math.abs(world.y - d.fixed.y) ? { x: world.x, y: d.fixed.y } : { x: d.fixed.x, y: world.y };
        this.snapIndicator = null;
      } else if (this.snapEnabled) {
        const snap = this.findSnap(world, d.wall.id);
        this.snapIndicator = snap?.point ?? null;
        if (snap) p = snap.point;
      }
      d.wall[d.key] = { x: round1(p.x), y: round1(p.y) };
      d.wall.locked = true;
      d.moved = true;
      this.draw();
      return;
    }
    if (d.kind === 'body') {
      if (!d.started) {
        if (Math.hypot(screen.x - d.press.x, screen.y - d.press.y) < 3) return;
        d.started = true;
        this.cb.onWallEditStart?.(d.wall.id);
      }
      let dx = world.x - d.world.x;
      let dy = world.y - d.world.y;
      if (e.shiftKey) {
        if (Math.abs(dx) >= Math.abs(dy)) dy = 0;
        else dx = 0;
      }
      let a = { x: d.a.x + dx, y: d.a.y + dy };
      let b = { x: d.b.x + dx, y: d.b.y + dy };
      if (this.snapEnabled) {
        const sa = this.findSnap(a, d.wall.id);
        const sb = this.findSnap(b, d.wall.id);
        const pick = sa && (!sb || sa.d <= sb.d) ? [sa, a] : sb ? [sb, b] : null;
        if (pick) {
          const sx = pick[0].point.x - pick[1].x;
          const sy = pick[0].point.y - pick[1].y;
          a = { x: a.x + sx, y: a.y + sy };
          b = { x: b.x + sx, y: b.y + sy };
          this.snapIndicator = pick[0].point;
        } else this.snapIndicator = null;
      }
      d.wall.startMm = { x: round1(a.x), y: round1(a.y) };
      d.wall.endMm = { x: round1(b.x), y: round1(b.y) };
      d.wall.locked = true;
      d.moved = true;
      this.draw();
    }
  }

  endDrag() {
    const d = this.drag;
    this.drag = null;
    if (!d || d.kind === 'pan') return;
    this.snapIndicator = null;
    if (d.moved) this.cb.onWallEditEnd?.(d.wall.id);
    this.draw();
  }

  wallColor(wall) {
    if (wall.id === this.selectedId) return COLORS.selected;
    return DECISION_COLORS[wall.aiDecision] ?? COLORS[wall.status] ?? COLORS.confirmed;
  }

  draw() {
    const { ctx, viewport } = this;
    const { width, height, ratio } = viewport;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);
    if (!(this.scale > 0) || !Number.isFinite(this.scale)) return;
    this.drawGrid();
    if (this.document && this.sourceVisible) {
      ctx.lineWidth = 1;
      for (const entity of this.document.entities ?? []) {
        const pts = (entity.points ?? []).map(point).filter(Boolean);
        if (pts.length < 2) continue;
        ctx.globalAlpha = entity.ignored ? 0.13 : 0.34;
        ctx.strokeStyle = entity.ignored ? COLORS.ignored : COLORS.raw;
        ctx.beginPath();
        pts.forEach((p, i) => { const s = this.worldToScreen(p); if (i) ctx.lineTo(s.x, s.y); else ctx.moveTo(s.x, s.y); });
        ctx.stroke();
      }
      ctx.globalAlpha = 1;
    }
    ctx.lineCap = 'butt';
    let selected = null;
    for (const wall of this.shownWalls()) {
      const a = point(wall.startMm);
      const b = point(wall.endMm);
      if (!a || !b) continue;
      const sa = this.worldToScreen(a);
      const sb = this.worldToScreen(b);
      ctx.strokeStyle = this.wallColor(wall);
      ctx.lineWidth = Math.max(3, (Number(wall.thicknessMm) || 0) * this.scale);
      ctx.beginPath();
      ctx.moveTo(sa.x, sa.y);
      ctx.lineTo(sb.x, sb.y);
      ctx.stroke();
      if (wall.id === this.selectedId) selected = { wall, sa, sb, a, b };
    }
    if (selected) {
      for (const s of [selected.sa, selected.sb]) {
        ctx.beginPath();
        ctx.arc(s.x, s.y, 7, 0, Math.PI * 2);
        ctx.fillStyle = '#081018';
        ctx.fill();
        ctx.lineWidth = 2;
        ctx.strokeStyle = COLORS.selected;
        ctx.stroke();
        ctx.beginPath();
        ctx.arc(s.x, s.y, 2.5, 0, Math.PI * 2);
        ctx.fillStyle = COLORS.selected;
        ctx.fill();
      }
    }
    if (this.pendingStart) {
      const s = this.worldToScreen(this.pendingStart);
      ctx.beginPath();
      ctx.arc(s.x, s.y, 6, 0, Math.PI * 2);
      ctx.fillStyle = COLORS.newWall;
      ctx.fill();
    }
    if (selected) {
      const label = `${Math.round(dist(selected.a, selected.b))} mm`;
      ctx.font = '10px "Microsoft YaHei UI", "Noto Sans CJK SC", sans-serif';
      const w = ctx.measureText(label).width + 10;
      const mx = (selected.sa.x + selected.sb.x) / 2;
      const my = (selected.sa.y + selected.sb.y) / 2 - 21;
      ctx.fillStyle = 'rgba(8, 16, 24, .9)';
      ctx.fillRect(mx - w / 2, my - 8, w, 16);
      ctx.fillStyle = COLORS.selected;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(label, mx, my);
    }
    if (this.snapIndicator) {
      const s = this.worldToScreen(this.snapIndicator);
      ctx.beginPath();
      ctx.arc(s.x, s.y, 10, 0, Math.PI * 2);
      ctx.fillStyle = 'rgba(50, 227, 209, .18)';
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = COLORS.snap;
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(s.x - 14, s.y); ctx.lineTo(s.x + 14, s.y);
      ctx.moveTo(s.x, s.y - 14); ctx.lineTo(s.x, s.y + 14);
      ctx.stroke();
    }
    this.drawRulers();
    if (this.message && !this.shownWalls().length) {
      ctx.fillStyle = '#8ea4b0';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.font = '15px "Noto Sans CJK SC", sans-serif';
      ctx.fillText(shown(this.message[0] ?? ''), width / 2, height / 2 - 12);
      ctx.font = '12px "Noto Sans CJK SC", sans-serif';
      ctx.fillText(shown(this.message[1] ?? ''), width / 2, height / 2 + 12);
    }
  }

  drawGrid() {
    const { ctx } = this;
    const { width, height } = this.viewport;
    const step = (this.scale > 0.3 ? 100 : this.scale > 0.08 ? 500 : 1000) * this.scale;
    if (!(step > 0)) return;
    ctx.strokeStyle = 'rgba(70, 102, 125, .16)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    const x0 = ((this.offset.x % step) + step) % step;
    const y0 = ((this.offset.y % step) + step) % step;
    for (let x = x0, n = 0; x < width && n < 4096; x += step, n += 1) { ctx.moveTo(x, 0); ctx.lineTo(x, height); }
    for (let y = y0, n = 0; y < height && n < 4096; y += step, n += 1) { ctx.moveTo(0, y); ctx.lineTo(width, y); }
    ctx.stroke();
  }

  drawRulers() {
    const { ctx } = this;
    const { width, height } = this.viewport;
    const step = RULER_STEPS.find((s) => s * this.scale >= 58) ?? 10000;
    ctx.fillStyle = 'rgba(8, 21, 30, .94)';
    ctx.fillRect(0, 0, width, 25);
    ctx.fillRect(0, 0, 38, height);
    ctx.strokeStyle = '#38515f';
    ctx.fillStyle = '#8ea4b0';
    ctx.font = '9px sans-serif';
    ctx.textAlign = 'left';
    ctx.textBaseline = 'top';
    ctx.beginPath();
    const left = this.screenToWorld({ x: 38, y: 0 }).x;
    const right = this.screenToWorld({ x: width, y: 0 }).x;
    for (let v = Math.ceil(left / step) * step, n = 0; v <= right && n < 500; v += step, n += 1) {
      const x = this.worldToScreen({ x: v, y: 0 }).x;
      ctx.moveTo(x, 25); ctx.lineTo(x, 18);
      // The last label runs back from its tick rather than past the edge.
      const label = String(Math.round(v));
      const w = ctx.measureText(label).width;
      ctx.fillText(label, x + 2 + w > width ? x - 2 - w : x + 2, 3);
    }
    const top = this.screenToWorld({ x: 0, y: 25 }).y;
    const bottom = this.screenToWorld({ x: 0, y: height }).y;
    for (let v = Math.ceil(bottom / step) * step, n = 0; v <= top && n < 500; v += step, n += 1) {
      const y = this.worldToScreen({ x: 0, y: v }).y;
      ctx.moveTo(38, y); ctx.lineTo(31, y);
      ctx.fillText(String(Math.round(v)), 2, y + 2, 34);
    }
    ctx.stroke();
    ctx.fillStyle = 'rgba(8, 21, 30, .94)';
    ctx.fillRect(0, 0, 38, 25);
    // The corner is narrower than "mm · 1000": unit and step take a line each, inside it.
    ctx.fillStyle = '#54d6c6';
    ctx.fillText('mm', 3, 3, 33);
    ctx.fillText(String(step), 3, 13, 33);
  }

  createSourceAnalysisImage(size = 1600) {
    const b = this.document?.bounds;
    const entities = (this.document?.entities ?? []).filter((e) => !e.ignored && (e.points ?? []).length);
    if (!b || !entities.length) return null;
    const layout = analysisImageLayout(b, size);
    const { canvas, ctx } = whiteCanvas(layout);
    ctx.strokeStyle = '#121820';
    ctx.lineWidth = 1;
    for (const e of entities) {
      const pts = e.points.map(point).filter(Boolean).map(layout.map);
      if (!pts.length) continue;
      ctx.beginPath();
      pts.forEach((p, i) => (i ? ctx.lineTo(p.x, p.y) : ctx.moveTo(p.x, p.y)));
      ctx.stroke();
    }
    return canvas.toDataURL('image/png');
  }

  createWallAnalysisImage(size = 1600, proposals = [], walls = this.walls) {
    const b = this.document?.bounds;
    if (!b || !walls?.length) return null;
    const layout = analysisImageLayout(b, size);
    const { canvas, ctx } = whiteCanvas(layout);
    const label = (text, at, font, fill, color) => {
      ctx.font = font;
      const w = ctx.measureText(text).width + 6;
      ctx.fillStyle = fill;
      ctx.fillRect(at.x - w / 2, at.y - 7, w, 14);
      ctx.fillStyle = color;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(text, at.x, at.y);
    };
    const shown = walls.filter((w) => isShownWall(w) && w.status !== 'manual' && point(w.startMm) && point(w.endMm));
    for (const w of shown) {
      const a = layout.map(point(w.startMm));
      const c = layout.map(point(w.endMm));
      ctx.strokeStyle = '#111820';
      ctx.lineWidth = Math.max(3, (Number(w.thicknessMm) || 0) * layout.r);
      ctx.beginPath(); ctx.moveTo(a.x, a.y); ctx.lineTo(c.x, c.y); ctx.stroke();
    }
    for (const w of shown) {
      const a = layout.map(point(w.startMm));
      const c = layout.map(point(w.endMm));
      label(String(w.id), { x: (a.x + c.x) / 2, y: (a.y + c.y) / 2 }, 'bold 11px Arial', 'rgba(255,255,255,.9)', '#075ea8');
    }
    for (const p of proposals ?? []) {
      const a0 = point(p.startMm);
      const c0 = point(p.endMm);
      if (!a0 || !c0) continue;
      const a = layout.map(a0);
      const c = layout.map(c0);
      ctx.setLineDash([8, 5]);
      ctx.lineWidth = 3;
      ctx.strokeStyle = '#e6007a';
      ctx.beginPath(); ctx.moveTo(a.x, a.y); ctx.lineTo(c.x, c.y); ctx.stroke();
      ctx.setLineDash([]);
      label(String(p.id), { x: (a.x + c.x) / 2, y: (a.y + c.y) / 2 }, 'bold 12px Arial', 'rgba(255,255,255,.95)', '#b0005d');
    }
    return canvas.toDataURL('image/png');
  }
}

function whiteCanvas(layout) {
  const canvas = document.createElement('canvas');
  canvas.width = layout.width;
  canvas.height = layout.height;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.lineCap = 'butt';
  ctx.lineJoin = 'miter';
  return { canvas, ctx };
}
