// Quantities taken off the scene and priced in fen (integer minor units of CNY), so sums never
// pick up floating-point cents.
import polygonClipping from 'polygon-clipping';
import { calculateLevelMiters, getWallCurveLength, getWallPlanFootprint, DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS } from '../geometry/walls.js';
import { signedArea } from '../geometry/polygons.js';
import { CATALOG_MATERIALS } from '../materials/library.js';
import { BUILT_IN_MODEL_CATEGORIES } from '../items/library.js';
import { pairEffectiveMaterial } from '../scene/surface-values.js';

const WALL_SIDE_DEFAULT = 'library:preset-white';
const collator = new Intl.Collator('zh-CN');
const round3 = (x) => Math.round(x * 1000) / 1000;
export const priceOf = (catalogue, key) => Math.max(0, Math.round(Number(catalogue?.[key]) || 0));

function ringArea(ring) {
  return Math.abs(signedArea(ring));
}
function multiArea(multi) {
  return multi.reduce((s, poly) => s + ringArea(poly[0]) - poly.slice(1).reduce((h, r) => h + ringArea(r), 0), 0);
}
export function unionArea(polygons) {
  const valid = polygons.filter((p) => p.length >= 3).map((p) => [p.map(([x, z]) => [x, z])]);
  if (!valid.length) return 0;
  return multiArea(polygonClipping.union(...valid));
}
function netArea(polygons, holes) {
  const shapes = polygons.filter((p) => p.length >= 3).map((p) => [p]);
  if (!shapes.length) return 0;
  const outline = polygonClipping.union(...shapes);
  const cut = holes.filter((h) => h.length >= 3).map((h) => [h]);
  return multiArea(cut.length ? polygonClipping.difference(outline, ...cut) : outline);
}

function levelLocation(level) {
  if (!level) return '未分层';
  return level.name || `第 ${(level.level ?? 0) + 1} 层`;
}

function levelOf(nodes, node) {
  let at = node;
  for (let guard = 0; at && guard < 64; guard += 1) {
    if (at.type === 'level') return at;
    at = nodes[at.parentId];
  }
  return null;
}

function materialKey(ref, material) {
  if (typeof ref === 'string' && (ref.startsWith('library:') || ref.startsWith('scene:'))) return ref;
  if (material) return `material:${material.id ?? material.baseMaterialRef ?? JSON.stringify(material)}`;
  if (typeof ref === 'string' && ref) return `preset:${ref}`;
  return 'preset:default';
}

const BUILT_IN_MATERIALS = new Map(CATALOG_MATERIALS.map((m) => [m.id, m]));
const CATEGORY_LABELS = new Map(BUILT_IN_MODEL_CATEGORIES.map((c) => [c.id, c.name]));

// What a person reads for a material key: the user's display name, the library's label or the scene
// material's name; a key never shows as such.
export function materialLabel(key, { names = {}, materials = {}, lookup } = {}) {
  const text = (x) => (typeof x === 'string' ? x.trim() : '');
  if (key.startsWith('library:')) {
    const id = key.slice(8);
    return text(names[key]) || text((lookup?.(id) ?? BUILT_IN_MATERIALS.get(id))?.label) || '未设置';
  }
  if (key.startsWith('scene:')) return text(materials[key.slice(6)]?.name) || '自定义材质';
  if (key.startsWith('material:')) return '自定义材质';
  if (key === 'preset:default') return '默认材质';
  if (key.startsWith('preset:')) return text(BUILT_IN_MATERIALS.get(key.slice(7))?.label) || '默认材质';
  return '未设置';
}

// The catalogue's own categories are stored as keys; the user's library names its own.
export function itemCategoryLabel(model, asset) {
  if (model?.categoryName) return model.categoryName;
  const raw = typeof asset?.category === 'string' ? asset.category.trim() : '';
  if (CATEGORY_LABELS.has(raw)) return CATEGORY_LABELS.get(raw);
  return raw && !/^[a-z0-9_-]+$/.test(raw) ? raw : '物品';
}

function line(catalogue, fields) {
  const unitPriceMinor = priceOf(catalogue, fields.priceKey);
  const quantity = round3(fields.quantity);
  return { color: '', location: '', sourceIds: [], ...fields, quantity, unitPriceMinor, amountMinor: Math.round(quantity * unitPriceMinor) };
}

const BAND_NAMES = ['下部', '中部', '上部', '顶部'];
function wallBands(wall, height) {
  const fb = wall.faceBands;
  if (!fb?.enabled || (fb.count ?? 3) < 2) return [{ name: '整体', from: 0, to: height, slot: '' }];
  const heights = [fb.lowerHeight ?? 0.84, fb.middleHeight ?? 0.61, fb.upperHeight ?? 0.61].slice(0, (fb.count ?? 3) - 1);
  const bands = [];
  let at = 0;
  heights.forEach((h, i) => {
    bands.push({ name: BAND_NAMES[i], from: at, to: Math.min(height, at + h), slot: ['lower', 'middle', 'upper'][i] });
    at = Math.min(height, at + h);
  });
  bands.push({ name: BAND_NAMES[3], from: at, to: height, slot: 'top' });
  return bands.filter((b) => b.to - b.from > 1e-9);
}

function sideMaterial(wall, side, band) {
  const cap = side === 'interior' ? 'Interior' : 'Exterior';
  const ref = (band.slot && wall.slots?.[`${band.slot}${cap}`]) || wall.slots?.[side] || wall[`${side}MaterialPreset`] || wall.materialPreset;
  const material = wall[`${side}Material`] ?? wall.material;
  return { key: materialKey(ref || (material ? undefined : WALL_SIDE_DEFAULT), ref ? undefined : material), color: material?.properties?.color ?? '' };
}

function deriveWalls(nodes, catalogue, lines, issues, summary, labels) {
  const byLevel = new Map();
  for (const w of Object.values(nodes)) {
    if (w.type !== 'wall' || w.visible === false) continue;
    const level = levelOf(nodes, w);
    if (!byLevel.has(level)) byLevel.set(level, []);
    byLevel.get(level).push(w);
  }
  let skipped = 0;
  const finishes = new Map();
  for (const [level, walls] of byLevel) {
    const location = levelLocation(level);
    const miters = calculateLevelMiters(walls);
    const seen = new Set();
    const counted = [];
    for (const w of walls) {
      const height = w.height ?? level?.height ?? DEFAULT_WALL_HEIGHT;
      const footprint = getWallPlanFootprint(w, miters);
      const key = `${height}|${footprint.map((p) => p.map((x) => Math.round(x * 1000)).join(',')).sort().join(';')}`;
      if (seen.has(key)) {
        skipped += 1;
        continue;
      }
      seen.add(key);
      counted.push({ w, height, footprint });
    }
    const heights = [...new Set([0, ...counted.map((c) => c.height)])].sort((a, b) => a - b);
    let volume = 0;
    for (let i = 1; i < heights.length; i += 1) {
      volume += unionArea(counted.filter((c) => c.height > heights[i - 1]).map((c) => c.footprint)) * (heights[i] - heights[i - 1]);
    }
    if (volume > 0) {
      lines.push(line(catalogue, {
        id: `${level?.id ?? 'none'}:wall-volume`, priceKey: 'structure:wall:m3', category: '墙体工程', name: '墙体结构体积',
        specification: '按平面并集去除重叠体积，未扣除门窗洞口', materialName: '综合墙体结构', location, quantity: volume, unit: 'm³',
        confidence: 'derived', sourceIds: counted.map((c) => c.w.id),
      }));
    }
    for (const { w, height } of counted) {
      const length = getWallCurveLength(w);
      const thickness = w.thickness ?? DEFAULT_WALL_THICKNESS;
      const openings = Object.values(nodes).filter((n) => (n.type === 'door' || n.type === 'window') && (n.parentId === w.id || n.wallId === w.id));
      const add = (key, color, area, source) => {
        const k = `${location}|${key}|${color}`;
        const entry = finishes.get(k) ?? { key, color, location, area: 0, sources: new Set(), ids: [] };
        entry.area += area;
        entry.sources.add(source);
        entry.ids.push(w.id);
        finishes.set(k, entry);
      };
      for (const side of ['interior', 'exterior']) {
        for (const band of wallBands(w, height)) {
          let area = length * (band.to - band.from);
          for (const o of openings) {
            const bottom = o.type === 'door' ? 0 : (o.position?.[1] ?? 0) - (o.height ?? 0) / 2;
            const bottomAt = o.type === 'door' ? Math.max(0, bottom) : bottom;
            const overlap = Math.max(0, Math.min(band.to, bottomAt + (o.height ?? 0)) - Math.max(band.from, bottomAt));
            area -= Math.min(length, o.width ?? 0) * overlap;
          }
          const { key, color } = sideMaterial(w, side, band);
          add(key, color, Math.max(0, area), 'opening');
        }
      }
      for (const slot of ['topSurface', 'bottomSurface']) if (w.slots?.[slot]) add(w.slots[slot], '', length * thickness, 'surface');
      for (const slot of ['startCap', 'endCap']) if (w.slots?.[slot]) add(w.slots[slot], '', height * thickness, 'cap');
    }
  }
  for (const f of finishes.values()) {
    lines.push(line(catalogue, {
      id: `wall-finish:${f.location}:${f.key}:${f.color}`, priceKey: `material:${f.key}`, category: '墙面工程', name: '墙面饰面',
      specification: f.sources.size > 1 ? '按墙体实际展开面积' : '按门窗洞口净面积', materialName: materialLabel(f.key, labels), color: f.color,
      location: f.location, quantity: f.area, unit: 'm²', confidence: 'exact', sourceIds: [...new Set(f.ids)],
    }));
    summary.wallFinishArea += round3(f.area);
  }
  if (skipped) issues.push(`已忽略 ${skipped} 个完全重叠且尺寸相同的墙体，避免重复计量。`);
}

function derivePlates(nodes, catalogue, lines, summary, labels) {
  const groups = new Map();
  for (const n of Object.values(nodes)) {
    if ((n.type !== 'slab' && n.type !== 'ceiling') || n.visible === false) continue;
    const level = levelOf(nodes, n);
    const key = materialKey(n.slots?.surface ?? n.materialPreset, n.slots?.surface || n.materialPreset ? undefined : n.material);
    const color = n.material?.properties?.color ?? '';
    const mm = Math.round(((n.type === 'slab' ? n.elevation : n.height) ?? 0) * 1000);
    const g = `${n.type}|${level?.id}|${mm}|${key}|${color}`;
    if (!groups.has(g)) groups.set(g, { type: n.type, level, key, color, mm, nodes: [] });
    groups.get(g).nodes.push(n);
  }
  for (const [g, group] of groups) {
    const holes = [...new Map(group.nodes.flatMap((n) => n.holes ?? []).map((h) => [JSON.stringify(h), h])).values()];
    const area = netArea(group.nodes.map((n) => n.polygon), holes);
    const slab = group.type === 'slab';
    const location = levelLocation(group.level);
    lines.push(line(catalogue, {
      id: `surface:${g}`, priceKey: `material:${group.key}`, category: slab ? '地面工程' : '天花工程', name: slab ? '地面饰面' : '天花饰面',
      specification: '同标高、同材质平面并集净面积', materialName: materialLabel(group.key, labels), color: group.color,
      location, quantity: area, unit: 'm²', confidence: 'exact', sourceIds: group.nodes.map((n) => n.id),
    }));
    if (slab) summary.floorArea += round3(area);
    else summary.ceilingArea += round3(area);
    const thickness = slab ? group.nodes[0].thickness : 0;
    if (slab && thickness > 0) {
      lines.push(line(catalogue, {
        id: `slab-volume:${g}`, priceKey: 'structure:slab:m3', category: '楼板工程', name: '楼板结构体积',
        specification: `${Math.round(thickness * 1000)} mm 厚`, materialName: '楼板结构', location, quantity: area * thickness, unit: 'm³',
        confidence: 'derived', sourceIds: group.nodes.map((n) => n.id),
      }));
    }
  }
}

function deriveOpeningsAndRoofs(nodes, catalogue, lines, issues, labels) {
  let sloped = false;
  for (const n of Object.values(nodes)) {
    if (n.visible === false) continue;
    const location = levelLocation(levelOf(nodes, n));
    if ((n.type === 'door' && n.openingKind !== 'opening') || (n.type === 'window' && n.openingKind !== 'opening')) {
      const door = n.type === 'door';
      lines.push(line(catalogue, {
        id: `opening:${n.id}`, priceKey: door ? `opening:door:${n.doorType ?? 'hinged'}` : `opening:window:${n.windowType ?? 'fixed'}`,
        category: '门窗工程', name: n.name || (door ? '门' : '窗'),
        specification: `${Math.round((n.width ?? 0) * 1000)}×${Math.round((n.height ?? 0) * 1000)} mm`, materialName: '未设置',
        location, quantity: 1, unit: '件', confidence: 'exact', sourceIds: [n.id],
      }));
    }
    if (n.type === 'roof-segment') {
      const t = n.trim ?? {};
      const flat = n.roofType === 'flat';
      const plan = Math.max(0, (n.width ?? 8) - (t.left ?? 0) - (t.right ?? 0)) * Math.max(0, (n.depth ?? 6) - (t.front ?? 0) - (t.back ?? 0));
      const pitch = n.pitch ?? 40;
      const area = flat ? plan : plan / Math.max(0.2, Math.cos((pitch * Math.PI) / 180));
      if (!flat) sloped = true;
      // A roof painted as a whole (a click on it) paints its segments' tops.
      const top = pairEffectiveMaterial(n, 'top', nodes);
      const key = materialKey(top?.materialPreset, top?.materialPreset ? undefined : top?.material);
      lines.push(line(catalogue, {
        id: `roof:${n.id}`, priceKey: `material:${key}`, category: '屋面工程', name: '屋面饰面',
        specification: `${n.roofType ?? 'gable'}，${Math.round(pitch)}°`, materialName: materialLabel(key, labels), location, quantity: area, unit: 'm²',
        confidence: flat ? 'exact' : 'review', sourceIds: [n.id],
      }));
    }
  }
  if (sloped) issues.push('复杂斜屋面的面积按投影面积和坡度推导，异形切割、搭接和檐口需在报价前复核。');
}

const UNIT_LABELS = { set: '套', 'linear-meter': 'm', 'square-meter': 'm²', 'cubic-meter': 'm³', kilogram: 'kg' };

function itemQuantity(quote, [w, h, d]) {
  if (!quote) return 1;
  switch (quote.quantityRule) {
    case 'length-width': return w;
    case 'length-height': return h;
    case 'length-depth': return d;
    case 'area-width-height': return w * h;
    case 'area-width-depth': return w * d;
    case 'area-height-depth': return h * d;
    case 'volume': return w * h * d;
    case 'weight': return quote.unitWeightKg ?? 0;
    case 'manual': return quote.manualQuantity ?? 0;
    default: return 1;
  }
}

// A cabinet run is costed as the catalogue's cabinet sized by the run, so the price and quote set
// on that tile apply to it (per run, or by its length, area or volume); its modules are parts of it.
const CABINET_ASSET = Object.freeze({ id: 'cabinet', name: 'Modular Cabinet', category: 'furniture' });
const costedAsItem = (n) => (n?.type === 'cabinet'
  ? { id: n.id, type: 'item', asset: { ...CABINET_ASSET, dimensions: [n.length ?? 0, n.height ?? 0, n.depth ?? 0] } }
  : n);

// The materials painted on an item's surfaces, by name, once each.
function paintedItemMaterial(node, labels) {
  const refs = [...Object.values(node.slots ?? {}), node.materialPreset].filter((r) => typeof r === 'string' && r);
  return [...new Set(refs.map((r) => materialLabel(r, labels)))].join('、');
}

function deriveItems(nodes, catalogue, library, quotes, items, lines, summary, labels) {
  const groups = new Map();
  for (const n of Object.values(nodes).map(costedAsItem)) {
    if (n.type !== 'item') continue;
    summary.itemCount += 1;
    const asset = n.asset ?? {};
    const model = library.find((m) => m.id === asset.id) ?? library.find((m) => m.src && m.src === asset.src);
    const quote = quotes[asset.id] ?? model?.quote ?? asset.quote;
    if (quote && quote.enabled === false) continue;
    const instance = !quote || quote.dimensionSource === 'instance';
    const dims = instance
      ? (asset.dimensions ?? [1, 1, 1]).map((x, i) => Math.round(x * (n.scale?.[i] ?? 1) * 1000))
      : [quote.specDimensionsMm?.width ?? 0, quote.specDimensionsMm?.height ?? 0, quote.specDimensionsMm?.depth ?? 0];
    const priceKey = `item:${quote?.sku || asset.id}`;
    const unitPriceMinor = Object.hasOwn(catalogue, priceKey) ? priceOf(catalogue, priceKey) : Math.max(0, Math.round(quote?.unitPriceMinor ?? 0));
    const fields = {
      priceKey, name: model?.name || n.name || asset.name || '未命名模型', category: itemCategoryLabel(model, asset),
      specification: `${dims[0]}×${dims[1]}×${dims[2]} mm`, materialName: quote?.materialName || paintedItemMaterial(n, labels) || '未设置',
      unit: UNIT_LABELS[quote?.billingUnit] ?? '件', unitPriceMinor, confidence: quote ? 'exact' : 'review',
    };
    const quantity = itemQuantity(quote, dims.map((x) => x / 1000));
    const key = JSON.stringify([asset.id, quote?.sku, fields.name, fields.category, fields.materialName, fields.specification, fields.unit, quote?.quantityRule, quote?.dimensionSource, unitPriceMinor]);
    const group = groups.get(key) ?? { id: `item:${groups.size + 1}`, ...fields, count: 0, quantity: 0, sourceIds: [] };
    group.count += 1;
    group.quantity += quantity;
    group.sourceIds.push(n.id);
    groups.set(key, group);
  }
  for (const g of groups.values()) {
    const quantity = round3(g.quantity);
    const item = { ...g, quantity, amountMinor: Math.round(quantity * g.unitPriceMinor) };
    items.push(item);
    lines.push({ ...item, id: `item-line:${g.id}`, location: '模型物品', color: '' });
  }
}

export function summarize(items, lines) {
  return lines.reduce((s, l) => {
    s.totalMinor += l.amountMinor;
    if (l.unitPriceMinor > 0) s.pricedLines += 1;
    else s.unpricedLines += 1;
    if (l.category === '墙面工程') s.wallFinishArea = round3(s.wallFinishArea + l.quantity);
    if (l.category === '地面工程') s.floorArea = round3(s.floorArea + l.quantity);
    if (l.category === '天花工程') s.ceilingArea = round3(s.ceilingArea + l.quantity);
    return s;
  }, { totalMinor: 0, pricedLines: 0, unpricedLines: 0, itemCount: items.reduce((n, i) => n + (i.count ?? 1), 0), wallFinishArea: 0, floorArea: 0, ceilingArea: 0 });
}

// `lookup` (optional) finds library materials beyond the built-in ones (the user's textures).
export function deriveCostEstimate(nodes, materials = {}, catalogue = {}, names = {}, library = [], quotes = {}, { lookup } = {}) {
  const labels = { names: names ?? {}, materials: materials ?? {}, lookup };
  const items = [];
  const lines = [];
  const issues = [];
  const summary = { itemCount: 0, wallFinishArea: 0, floorArea: 0, ceilingArea: 0 };
  deriveWalls(nodes, catalogue, lines, issues, summary, labels);
  derivePlates(nodes, catalogue, lines, summary, labels);
  deriveOpeningsAndRoofs(nodes, catalogue, lines, issues, labels);
  deriveItems(nodes, catalogue, library, quotes, items, lines, summary, labels);
  const byCategory = (a, b) => collator.compare(a.category, b.category);
  items.sort(byCategory);
  lines.sort(byCategory);
  const totals = summarize([], lines);
  return {
    items, lines, issues,
    summary: { ...totals, itemCount: summary.itemCount, wallFinishArea: round3(summary.wallFinishArea), floorArea: round3(summary.floorArea), ceilingArea: round3(summary.ceilingArea) },
  };
}
