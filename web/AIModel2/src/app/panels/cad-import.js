// A drawing analysed by the host becomes walls of the current level and a true-scale underlay
// image; all scene changes of one import are one undo step.
import { parseNode } from '../../scene/schema.js';
import { generateId } from '../../scene/ids.js';
import { cadWallNodeFields, mergeCadWalls } from '../../geometry/cad-walls.js';

export const NO_LEVEL = '当前场景没有楼层，无法显示CAD图纸';
export const BAD_BOUNDS = 'CAD图纸边界无效，无法生成底图';
export const NOTHING_TO_DRAW = 'CAD文件没有可显示的二维实体，无法生成底图';
export const DEFAULT_HEIGHT_MM = 2800;
export const UNDERLAY_ELEVATION = 0.1;

const COLOURS = { 1: '#f87171', 2: '#fde047', 3: '#4ade80', 4: '#22d3ee', 5: '#60a5fa', 6: '#e879f9', 7: '#f8fafc' };

// Layer and file names come from the drawing: they go into the markup as text only.
export const escapeXml = (value) => String(value ?? '').replace(/[&<>"']/g, (c) => ({
  '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;',
})[c]).replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g, '');

const finite = (...values) => values.every((v) => Number.isFinite(v));
const num = (v) => Math.round(v * 1000) / 1000;

/** The underlay as SVG text: "original" draws the drawing's entities, "structure" the walls. */
export function cadUnderlaySvg(document, kind = 'original') {
  const b = document?.bounds ?? {};
  const width = b.maxX - b.minX;
  const height = b.maxY - b.minY;
  if (!finite(b.minX, b.minY, b.maxX, b.maxY) || !(width > 0 && height > 0)) throw new Error(BAD_BOUNDS);
  const larger = Math.max(width, height);
  const scale = Math.min(1, 2048 / larger);
  const stroke = Math.max(3, Math.min(12, larger / 1600));
  // Drawing y points up; the image's y points down.
  const flip = (p) => `${num(p.x)},${num(b.maxY + b.minY - p.y)}`;
  const parts = [];
  if (kind === 'structure') {
    for (const w of mergeCadWalls(document.walls ?? [])) {
      const dx = w.endMm.x - w.startMm.x;
      const dy = w.endMm.y - w.startMm.y;
      const length = Math.hypot(dx, dy);
      if (!(length > 0)) continue;
      const nx = (-dy / length) * (w.thicknessMm / 2);
      const ny = (dx / length) * (w.thicknessMm / 2);
      const corners = [[w.startMm, 1], [w.endMm, 1], [w.endMm, -1], [w.startMm, -1]].map(([p, s]) => flip({ x: p.x + nx * s, y: p.y + ny * s }));
      parts.push(`<polygon points="${corners.join(' ')}" fill="#ef4444" fill-opacity="0.82" stroke="#fecaca" stroke-width="${num(stroke)}"/>`);
    }
  } else {
    parts.push(`<rect x="${num(b.minX)}" y="${num(b.minY)}" width="${num(width)}" height="${num(height)}" fill="#071827" fill-opacity="0.9"/>`);
    for (const e of document.entities ?? []) {
      const points = (e.points ?? []).filter((p) => finite(p?.x, p?.y));
      if (points.length < 2) continue;
      const colour = COLOURS[e.colorIndex] ?? '#cbd5e1';
      parts.push(`<polyline points="${points.map(flip).join(' ')}" fill="none" stroke="${colour}" stroke-width="${num(stroke)}" `
        + `stroke-linecap="round" stroke-linejoin="round" opacity="${e.ignored ? 0.78 : 0.96}"><title>${escapeXml(e.layer || e.type)}</title></polyline>`);
    }
  }
  if (parts.length <= (kind === 'structure' ? 0 : 1)) throw new Error(NOTHING_TO_DRAW);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${num(b.minX)} ${num(b.minY)} ${num(width)} ${num(height)}" `
    + `width="${Math.round(width * scale)}" height="${Math.round(height * scale)}">${parts.join('')}</svg>`;
}

export function underlayFileName(fileName, kind) {
  const base = String(fileName ?? '').replace(/\.[^./\\]*$/, '');
  return `${base || 'cad-underlay'}-${kind}.svg`;
}

function targetLevel(nodes, selectedLevelId) {
  if (nodes[selectedLevelId]?.type === 'level') return selectedLevelId;
  return Object.values(nodes).find((n) => n?.type === 'level')?.id ?? null;
}

/**
 * Applies an analysis answer to the scene. mode "preview" shows only the underlay and hides
 * earlier CAD walls; "walls" replaces them with the drawing's walls. `storeAsset(blob, name)`
 * keeps the underlay image and answers its asset address.
 */
export async function applyCadResult(store, result, {
  mode = 'walls', heightMm, showOriginal = true, selectedLevelId, storeAsset, makeId = generateId,
} = {}) {
  const document = result?.document;
  const { nodes } = store.getState();
  const levelId = targetLevel(nodes, selectedLevelId);
  if (!levelId) throw new Error(NO_LEVEL);
  const manual = document?.source?.format === 'manual';
  const sourceRef = result?.sourceRef ?? result?.documentRef ?? '';
  const sourceFile = document?.source?.fileName ?? '';
  const walls = mode === 'walls'
    ? cadWallNodeFields(document, { heightMm, manual, sourceRef, sourceFile }).map((fields) => parseNode({ ...fields, id: makeId('wall') }).output)
    : [];
  // Everything that can fail happens before the scene is touched.
  let guide = null;
  if (!manual) {
    const svg = cadUnderlaySvg(document, 'original');
    const url = await storeAsset(new Blob([svg], { type: 'image/svg+xml' }), underlayFileName(sourceFile, 'original'));
    const b = document.bounds;
    guide = parseNode({
      id: makeId('guide'), type: 'guide', name: `CAD原始图 ${sourceFile}`, url, position: [0, UNDERLAY_ELEVATION, 0],
      scale: (b.maxX - b.minX) / 10000, opacity: 100, visible: showOriginal,
      metadata: {
        cadImport: true, cadUnderlay: true, cadUnderlayKind: 'original', cadPreviewOverlay: mode === 'preview', cadSourceRef: sourceRef,
        cadSourceFile: sourceFile, exactMillimeters: { width: b.maxX - b.minX, height: b.maxY - b.minY, bounds: b },
      },
    }).output;
  }
  store.runAsSingleSceneHistoryStep(() => {
    const current = store.getState().nodes;
    const earlier = Object.values(current).filter((n) => n?.metadata?.cadImport);
    const earlierWalls = earlier.filter((n) => n.type === 'wall');
    const earlierGuides = earlier.filter((n) => n.type === 'guide' && n.metadata?.cadUnderlay);
    const remove = [...earlierGuides.map((n) => n.id), ...(mode === 'walls' && !manual ? earlierWalls.map((n) => n.id) : [])];
    const update = mode === 'preview' ? earlierWalls.map((n) => ({ id: n.id, data: { visible: false } })) : [];
    const create = [...walls, ...(guide ? [guide] : [])].map((node) => ({ node, parentId: levelId }));
    store.getState().applyNodeChanges({ create, update, delete: remove });
  });
  return { levelId, walls, guide };
}
