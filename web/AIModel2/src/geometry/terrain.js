// Site terrain: a height field of signed 16-bit samples, brush strokes over it, and its stored form.
import { pointInPolygon } from './polygons.js';

export const DEFAULT_TERRAIN_SPACING = 0.5;
export const RAISE_METRES_PER_STROKE = 1;
const NEW_FIELD_STEP = 0.01;
const SIZES = [33, 65, 129, 257];

export function quantize(field, height) {
  if (!Number.isFinite(height)) return 0;
  return Math.max(-32768, Math.min(32767, Math.round(height / field.step)));
}

export function flatField({ origin = [-16, -16], cols = 65, rows = 65, spacing = DEFAULT_TERRAIN_SPACING, step = NEW_FIELD_STEP } = {}) {
  return { origin: origin.slice(), spacing, cols, rows, step, heights: new Int16Array(cols * rows) };
}

const clampIndex = (i, n) => Math.max(0, Math.min(n - 1, i));
export const heightAtSample = (field, col, row) => field.heights[clampIndex(row, field.rows) * field.cols + clampIndex(col, field.cols)] * field.step;

export function heightAt(field, x, z) {
  if (field.cols < 2 || field.rows < 2) return field.heights[0] * field.step;
  const gx = Math.max(0, Math.min(field.cols - 1, (x - field.origin[0]) / field.spacing));
  const gz = Math.max(0, Math.min(field.rows - 1, (z - field.origin[1]) / field.spacing));
  const c = Math.min(Math.floor(gx), field.cols - 2);
  const r = Math.min(Math.floor(gz), field.rows - 2);
  const fx = gx - c;
  const fz = gz - r;
  const h00 = heightAtSample(field, c, r);
  const h10 = heightAtSample(field, c + 1, r);
  const h01 = heightAtSample(field, c, r + 1);
  const h11 = heightAtSample(field, c + 1, r + 1);
  // The cell splits along the diagonal from (c + 1, r) to (c, r + 1).
  if (fx + fz <= 1) return h00 + (h10 - h00) * fx + (h01 - h00) * fz;
  return h11 + (h01 - h11) * (1 - fx) + (h10 - h11) * (1 - fz);
}

export function normalAt(field, x, z) {
  const s = field.spacing;
  const dx = (heightAt(field, x + s, z) - heightAt(field, x - s, z)) / (2 * s);
  const dz = (heightAt(field, x, z + s) - heightAt(field, x, z - s)) / (2 * s);
  const n = [-dx, 1, -dz];
  const len = Math.hypot(...n);
  return n.map((v) => v / len);
}

export function fieldExtentForSite(site) {
  const points = site?.polygon?.points ?? [];
  if (points.length < 3) return { origin: [-16, -16], cols: 65, rows: 65, spacing: DEFAULT_TERRAIN_SPACING };
  const xs = points.map((p) => p[0]);
  const zs = points.map((p) => p[1]);
  const a = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...zs) - Math.min(...zs)) + 2 * 2 * 0.5;
  const c = [(Math.max(...xs) + Math.min(...xs)) / 2, (Math.max(...zs) + Math.min(...zs)) / 2];
  const count = SIZES.find((n) => n >= Math.ceil(a / 0.5) + 1) ?? 257;
  const spacing = Math.max(0.5, a / (count - 1));
  const half = ((count - 1) * spacing) / 2;
  return { origin: [c[0] - half, c[1] - half], cols: count, rows: count, spacing };
}

export function decodeTerrain(stored) {
  if (!stored || stored.type !== 'heightfield') return null;
  const { origin, spacing, cols, rows, step, heights } = stored;
  if (!Array.isArray(origin) || !origin.every(Number.isFinite) || !(spacing > 0) || !(step > 0)) return null;
  if (![cols, rows].every((n) => Number.isInteger(n) && n >= 1 && n <= 257) || typeof heights !== 'string') return null;
  let bytes;
  try {
    bytes = Uint8Array.from(atob(heights), (ch) => ch.charCodeAt(0));
  } catch {
    return null;
  }
  if (bytes.length !== cols * rows * 2 || encodeBytes(bytes) !== heights) return null;
  const view = new DataView(bytes.buffer);
  const values = new Int16Array(cols * rows);
  for (let i = 0; i < values.length; i += 1) values[i] = view.getInt16(i * 2, true);
  return { origin: origin.slice(), spacing, cols, rows, step, heights: values };
}

function encodeBytes(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

// A field that is flat at 0 is stored as no terrain at all.
export function encodeTerrain(field) {
  if (field.heights.every((h) => h === 0)) return undefined;
  const bytes = new Uint8Array(field.heights.length * 2);
  const view = new DataView(bytes.buffer);
  field.heights.forEach((h, i) => view.setInt16(i * 2, h, true));
  return { type: 'heightfield', origin: field.origin.slice(), spacing: field.spacing, cols: field.cols, rows: field.rows, step: field.step, heights: encodeBytes(bytes) };
}

export function sculptFieldForSite(site) {
  return decodeTerrain(site?.terrain) ?? flatField(fieldExtentForSite(site));
}

export function brushRadiusRange(site) {
  const min = 1.5 * fieldExtentForSite(site).spacing;
  return [min, Math.max(min, 20)];
}
export function clampBrushRadius(site, radius) {
  const [min, max] = brushRadiusRange(site);
  return Math.max(min, Math.min(max, radius));
}

function influence(settings, dx, dz) {
  const r = Math.max(settings.radius, 0.000001);
  const d = (settings.shape === 'square' ? Math.max(Math.abs(dx), Math.abs(dz)) : Math.hypot(dx, dz)) / r;
  if (d >= 1) return 0;
  const f = Math.max(0, Math.min(1, settings.falloff));
  if (f === 0 || d <= 1 - f) return 1;
  return 0.5 * (1 + Math.cos(((d - (1 - f)) / f) * Math.PI));
}

export function beginStroke({ verb = 'flatten', settings, field, target }) {
  return {
    verb, settings: { radius: 2, strength: 0.6, falloff: 0.6, shape: 'round', ...settings }, field, target,
    snapshot: Int16Array.from(field.heights), mask: new Float32Array(field.heights.length), smoothed: null, last: null,
    touched: null,
  };
}

function smoothedSnapshot(stroke) {
  if (stroke.smoothed) return stroke.smoothed;
  const { cols, rows } = stroke.field;
  let h = Int32Array.from(stroke.snapshot);
  for (let pass = 0; pass < 8; pass += 1) {
    const next = new Int32Array(h.length);
    for (let r = 0; r < rows; r += 1) {
      for (let c = 0; c < cols; c += 1) {
        const at = (cc, rr) => h[clampIndex(rr, rows) * cols + clampIndex(cc, cols)];
        const here = at(c, r);
        next[r * cols + c] = Math.round(here + 0.25 * (at(c - 1, r) + at(c + 1, r) + at(c, r - 1) + at(c, r + 1) - 4 * here));
      }
    }
    h = next;
  }
  stroke.smoothed = h;
  return h;
}

function dab(stroke, x, z) {
  const { field, settings, mask } = stroke;
  const r = settings.radius;
  const c0 = Math.max(0, Math.ceil((x - r - field.origin[0]) / field.spacing));
  const c1 = Math.min(field.cols - 1, Math.floor((x + r - field.origin[0]) / field.spacing));
  const r0 = Math.max(0, Math.ceil((z - r - field.origin[1]) / field.spacing));
  const r1 = Math.min(field.rows - 1, Math.floor((z + r - field.origin[1]) / field.spacing));
  if (c0 > c1 || r0 > r1) return;
  for (let row = r0; row <= r1; row += 1) {
    for (let col = c0; col <= c1; col += 1) {
      const w = influence(settings, field.origin[0] + col * field.spacing - x, field.origin[1] + row * field.spacing - z);
      const i = row * field.cols + col;
      if (w > mask[i]) mask[i] = w;
    }
  }
  const t = stroke.touched;
  stroke.touched = t ? { c0: Math.min(t.c0, c0), c1: Math.max(t.c1, c1), r0: Math.min(t.r0, r0), r1: Math.max(t.r1, r1) } : { c0, c1, r0, r1 };
}

// Applies the stroke so far to the field and returns the patch of the touched rectangle.
export function advanceStroke(stroke, x, z) {
  const spacingStep = Math.max(0.001, 0.25 * stroke.settings.radius);
  if (!stroke.last) {
    dab(stroke, x, z);
    stroke.last = [x, z];
  } else {
    const length = Math.hypot(x - stroke.last[0], z - stroke.last[1]);
    if (length < spacingStep) return null;
    const steps = Math.floor(length / spacingStep);
    const dir = [(x - stroke.last[0]) / length, (z - stroke.last[1]) / length];
    for (let i = 1; i <= steps; i += 1) dab(stroke, stroke.last[0] + dir[0] * spacingStep * i, stroke.last[1] + dir[1] * spacingStep * i);
    stroke.last = [stroke.last[0] + dir[0] * spacingStep * steps, stroke.last[1] + dir[1] * spacingStep * steps];
  }
  if (!stroke.touched) return null;
  const { field, snapshot, mask, settings, verb } = stroke;
  const { c0, c1, r0, r1 } = stroke.touched;
  const smooth = verb === 'smooth' ? smoothedSnapshot(stroke) : null;
  const target = Number.isFinite(stroke.target) ? stroke.target : 0;
  const heights = [];
  for (let row = r0; row <= r1; row += 1) {
    for (let col = c0; col <= c1; col += 1) {
      const i = row * field.cols + col;
      const h = snapshot[i] * field.step;
      const w = mask[i] * settings.strength;
      let next = h;
      if (verb === 'raise') next = h + w * RAISE_METRES_PER_STROKE;
      else if (verb === 'lower') next = h - w * RAISE_METRES_PER_STROKE;
      else if (verb === 'flatten') next = h + (target - h) * w;
      else if (verb === 'smooth') next = h + (smooth[i] * field.step - h) * w;
      field.heights[i] = quantize(field, next);
      heights.push(field.heights[i]);
    }
  }
  return { col0: c0, row0: r0, cols: c1 - c0 + 1, rows: r1 - r0 + 1, heights };
}

export function detachStrokeAnchor(stroke) {
  stroke.last = null;
}

// Samples outside the site outline keep their height from before the stroke.
export function clipTerrainPatchToSite(stroke, patch, site) {
  const outline = site?.polygon?.points ?? [];
  if (outline.length < 3 || !patch) return patch;
  const { field, snapshot } = stroke;
  const heights = patch.heights.slice();
  for (let r = 0; r < patch.rows; r += 1) {
    for (let c = 0; c < patch.cols; c += 1) {
      const col = patch.col0 + c;
      const row = patch.row0 + r;
      const p = [field.origin[0] + col * field.spacing, field.origin[1] + row * field.spacing];
      if (pointInPolygon(p, outline) || onOutline(p, outline)) continue;
      const i = row * field.cols + col;
      field.heights[i] = snapshot[i];
      heights[r * patch.cols + c] = snapshot[i];
    }
  }
  return { ...patch, heights };
}

function onOutline([x, z], outline) {
  return outline.some(([ax, az], i) => {
    const [bx, bz] = outline[(i + 1) % outline.length];
    const cross = (bx - ax) * (z - az) - (bz - az) * (x - ax);
    const within = Math.min(ax, bx) - 1e-9 <= x && x <= Math.max(ax, bx) + 1e-9 && Math.min(az, bz) - 1e-9 <= z && z <= Math.max(az, bz) + 1e-9;
    return Math.abs(cross) < 1e-9 && within;
  });
}

export function commitStroke(store, siteId, field) {
  const terrain = encodeTerrain(field);
  store.getState().updateNode(siteId, { terrain });
}

export function flattenSite(store, site, height) {
  const field = sculptFieldForSite(site);
  field.heights.fill(quantize(field, Number.isFinite(height) ? height : 0));
  commitStroke(store, site.id, field);
}

export function resetSiteTerrain(store, site) {
  store.getState().updateNode(site.id, { terrain: undefined });
}
