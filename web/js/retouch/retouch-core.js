// Pure pieces of the retouch and rough annotation editors: mentions, prompts, brush geometry,
// colour detection and the compact undo list. No DOM here, so node's test runner covers them.

export const MAX_UNDO_STEPS = 12;
export const MAX_ROUGH_UNDO_STEPS = 20;
export const MAX_REFERENCE_IMAGES = 5;
export const MAX_CANVAS_EDGE = 2048;
export const RETOUCH_COLORS = Object.freeze(['#facc15', '#ef4444', '#3b82f6']);
export const RETOUCH_RATIOS = Object.freeze(['1:1', '4:5', '5:4', '3:4', '4:3', '2:3', '3:2', '9:16', '16:9', '21:9', '9:21']);
export const RETOUCH_RESULT_TIMEOUT_MS = 10 * 60 * 1000;
export const FALLBACK_RETOUCH_MODELS = Object.freeze([
  '图片模型-全能模型-V3-PRO',
  '图片模型-全能模型-快速版-V3.1',
  '图片模型-海报模型-G2',
  'doubao-seedream-5-0-pro-260628',
  'doubao-seedream-5-0-260128',
]);

export const ROUGH_ANNOTATION_COLORS = Object.freeze([
  { id: 'yellow', color: '#FACC15', name: '黄色' },
  { id: 'red', color: '#EF4444', name: '红色' },
  { id: 'blue', color: '#3B82F6', name: '蓝色' },
  { id: 'green', color: '#22C55E', name: '绿色' },
  { id: 'purple', color: '#A855F7', name: '紫色' },
  { id: 'orange', color: '#F97316', name: '橙色' },
  { id: 'cyan', color: '#06B6D4', name: '青色' },
  { id: 'pink', color: '#EC4899', name: '粉色' },
].map((entry) => Object.freeze(entry)));

export function referenceMention(index) {
  return `@图片${index}`;
}

// "@图片 12" counts as a mention of 12; the digits run is taken whole, so 12 is never read as 1.
const MENTION_PATTERN = /@图片[ \t]*(\d+)/g;

export function mentionedReferenceIndices(text) {
  return [...String(text ?? '').matchAll(MENTION_PATTERN)].map((match) => Number(match[1]));
}

export function invalidReferenceMentions(text, validIndices) {
  const valid = new Set([...(validIndices ?? [])].map(Number));
  const seen = [];
  for (const index of mentionedReferenceIndices(text)) {
    if (!valid.has(index) && !seen.includes(index)) seen.push(index);
  }
  return seen;
}

export function missingReferenceMessage(index) {
  return `提示词引用的 @图片${index} 已不存在，请重新选择参考图。`;
}

export function removeReferenceMentions(text, index) {
  const pattern = new RegExp(`@图片[ \\t]*${Number(index)}(?!\\d)`, 'g');
  return String(text ?? '')
    .replace(pattern, '')
    .split('\n')
    .map((line) => line.replace(/[ \t]+/g, ' ').trim())
    .join('\n');
}

export const REFERENCE_RULES_HEADING = '辅助参考图使用规则（必须遵守）：';
export const REFERENCE_RULES = Object.freeze([
  '1. 第一张图是唯一需要修改的原图（带标记），输出必须基于这张图进行精修。',
  '2. 第二张图是辅助参考图索引，仅用于说明 @图片N 与后续参考图的对应关系，禁止把索引图复制、拼贴或合成到结果中。',
  '3. 后续参考图只在提示词中被 @图片N 引用的位置作为参考使用。',
  '4. 只输出一张基于第一张图的完整图片。',
]);

export function buildRetouchGenerationPrompt(text, hasIndexSheet) {
  const prompt = String(text ?? '').trim();
  if (!hasIndexSheet) return prompt;
  return [prompt, '', REFERENCE_RULES_HEADING, ...REFERENCE_RULES].join('\n');
}

// The typed part of a mention right before the caret ("@", "@原", "@图片1" ...), or null.
export function mentionQueryAt(value, caret) {
  const before = String(value ?? '').slice(0, caret);
  const match = /@(?:原图?|图(?:片\d*)?)?$/.exec(before); // "@图" too, on the way to "@图片"
  return match ? { query: match[0], start: match.index } : null;
}

export function mentionMenuItems(query, referenceIndices) {
  const items = ['@原图', ...[...referenceIndices].map(referenceMention)];
  return items.filter((item) => item.includes(query));
}

// Replaces value[replaceStart, selectionEnd) with the mention; a blank follows unless the text
// after it already begins with white space.
export function insertMentionText(value, selectionStart, selectionEnd, mention, replaceStart = selectionStart) {
  const text = String(value ?? '');
  const start = Math.max(0, Math.min(replaceStart ?? selectionStart, selectionStart));
  const end = Math.max(selectionStart, selectionEnd);
  const after = text.slice(end);
  const insert = /^\s/.test(after) ? mention : `${mention} `;
  const next = text.slice(0, start) + insert + after;
  return { value: next, caret: start + insert.length };
}

// Stamp centres along a square-brush segment: every max(1, size / 4) px, start excluded, end included.
export function squareBrushSegmentPoints(from, to, size) {
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  const length = Math.hypot(dx, dy);
  const step = Math.max(1, Number(size) / 4);
  const points = [];
  if (length === 0) return [{ x: to.x, y: to.y }];
  for (let d = step; d < length; d += step) {
    points.push({ x: from.x + (dx * d) / length, y: from.y + (dy * d) / length });
  }
  points.push({ x: to.x, y: to.y });
  return points;
}

export function fitCanvasSize(width, height, maxEdge = MAX_CANVAS_EDGE) {
  const w = Math.max(1, Math.round(Number(width) || 1));
  const h = Math.max(1, Math.round(Number(height) || 1));
  const scale = Math.min(1, maxEdge / Math.max(w, h));
  return { width: Math.max(1, Math.round(w * scale)), height: Math.max(1, Math.round(h * scale)) };
}

export function naturalSizeLabel(width, height) {
  return `${width} × ${height}`;
}

// Nearest by absolute difference of the proportions; the first wins a tie.
export function nearestRetouchRatio(width, height) {
  const value = Number(width) / Number(height);
  if (!Number.isFinite(value) || value <= 0) return '1:1';
  let best = RETOUCH_RATIOS[0];
  let distance = Infinity;
  for (const ratio of RETOUCH_RATIOS) {
    const [a, b] = ratio.split(':').map(Number);
    const d = Math.abs(a / b - value);
    if (d < distance) {
      best = ratio;
      distance = d;
    }
  }
  return best;
}

function hexRgb(hex) {
  const n = Number.parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const PALETTE_RGB = ROUGH_ANNOTATION_COLORS.map((entry) => ({ id: entry.id, rgb: hexRgb(entry.color) }));

// Per-pixel nearest allowed palette colour; returns { id: count } for pixels within distance 48.
export function countRoughAnnotationColors(pixels, allowedIds, { start = 0, end = pixels.length } = {}) {
  const allowed = PALETTE_RGB.filter((entry) => !allowedIds || [...allowedIds].includes(entry.id));
  const counts = Object.fromEntries(allowed.map((entry) => [entry.id, 0]));
  if (!allowed.length) return counts;
  for (let i = start - (start % 4); i + 3 < end; i += 4) {
    if (pixels[i + 3] < 24) continue;
    let bestId = '';
    let best = Infinity;
    for (const { id, rgb } of allowed) {
      const d = Math.abs(pixels[i] - rgb[0]) + Math.abs(pixels[i + 1] - rgb[1]) + Math.abs(pixels[i + 2] - rgb[2]);
      if (d < best) {
        best = d;
        bestId = id;
      }
    }
    if (best <= 48) counts[bestId] += 1;
  }
  return counts;
}

export function detectUsedRoughAnnotationColors(pixels, allowedIds) {
  const counts = countRoughAnnotationColors(pixels, allowedIds);
  return ROUGH_ANNOTATION_COLORS.filter((entry) => counts[entry.id] > 0).map((entry) => entry.id);
}

export function roughColor(id) {
  return ROUGH_ANNOTATION_COLORS.find((entry) => entry.id === id) ?? null;
}

// Legend rows in palette order; missing labels name the colours that still need one.
export function buildRoughLegend(usedIds, labels) {
  const used = new Set(usedIds);
  const rows = ROUGH_ANNOTATION_COLORS.filter((entry) => used.has(entry.id)).map((entry) => ({
    id: entry.id, color: entry.color, colorName: entry.name, label: String(labels?.[entry.id] ?? '').trim().slice(0, 80),
  }));
  if (!rows.length) return { error: '请先在原图上涂抹至少一个需要指定的区域。', missing: [] };
  const missing = rows.filter((row) => !row.label);
  if (missing.length) {
    return { error: `请填写${missing.map((row) => row.colorName).join('、')}区域表示的内容。`, missing: missing.map((row) => row.id) };
  }
  return { legend: rows };
}

export function legendCardHeight(rows) {
  return 150 + 104 * rows + 64;
}

export function composeRoughGenerationImages(taskImages, annotationImages) {
  const images = Array.isArray(taskImages) ? taskImages : [];
  if (!Array.isArray(annotationImages) || annotationImages.length !== 2) return images.slice();
  return [annotationImages[0], annotationImages[1], ...images.slice(1)];
}

// Undo list of encoded snapshots (blobs or bitmaps, never raw pixel copies); past the limit the
// oldest is dropped, so undo walks back at most limit - 1 steps.
export function createUndoStack(limit, release = () => {}) {
  let entries = [];
  return {
    push(snapshot) {
      entries.push(snapshot);
      while (entries.length > limit) release(entries.shift());
    },
    // Drops the newest snapshot and answers the one to restore, or null with only the initial one.
    undo() {
      if (entries.length < 2) return null;
      release(entries.pop());
      return entries[entries.length - 1];
    },
    canUndo: () => entries.length > 1,
    get size() {
      return entries.length;
    },
    clear() {
      for (const entry of entries) release(entry);
      entries = [];
    },
  };
}

export function newRequestId(prefix) {
  try {
    return globalThis.crypto.randomUUID();
  } catch {
    return `${prefix}-${Date.now()}`;
  }
}
