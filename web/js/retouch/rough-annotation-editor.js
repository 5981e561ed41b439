// The rough annotation editor of the bare-room mode: translucent colour regions on the first
// photo, one label per colour, saved as overlay, merged image and legend card.
import {
  MAX_ROUGH_UNDO_STEPS, ROUGH_ANNOTATION_COLORS, buildRoughLegend, countRoughAnnotationColors, legendCardHeight,
  naturalSizeLabel, roughColor,
} from './retouch-core.js';
import { canvasToDataUrl, mountPaintEditor, paintEditorMarkup } from './paint-surface.js';

export { composeRoughGenerationImages, detectUsedRoughAnnotationColors, ROUGH_ANNOTATION_COLORS } from './retouch-core.js';

export const ROUGH_MARK_OPACITY = 0.72;

function fitText(ctx, text, width) {
  if (ctx.measureText(text).width <= width) return text;
  let cut = text;
  while (cut.length && ctx.measureText(`${cut}...`).width > width) cut = cut.slice(0, -1);
  return `${cut}...`;
}

export function createLegendImage(legend) {
  const canvas = document.createElement('canvas');
  canvas.width = 1200;
  canvas.height = legendCardHeight(legend.length);
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('无法创建颜色标注说明图。');
  ctx.fillStyle = '#F8FAFC';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = '#0F172A';
  ctx.font = 'bold 42px sans-serif';
  ctx.fillText('颜色标注说明', 64, 68);
  ctx.fillStyle = '#475569';
  ctx.font = '24px sans-serif';
  ctx.fillText('颜色对应带涂抹原图中的放置区域和用户要求', 64, 112);
  ctx.textBaseline = 'middle';
  for (const [i, row] of legend.entries()) {
    const y = 150 + i * 104;
    ctx.fillStyle = i % 2 ? '#F1F5F9' : '#FFFFFF';
    ctx.fillRect(40, y, 1120, 96);
    ctx.fillStyle = row.color;
    ctx.fillRect(64, y + 20, 64, 56);
    ctx.fillStyle = '#334155';
    ctx.font = '26px sans-serif';
    ctx.fillText(`${row.colorName} ${row.color}`, 152, y + 48);
    ctx.fillStyle = '#0F172A';
    ctx.font = 'bold 30px sans-serif';
    ctx.fillText(fitText(ctx, `= ${row.label}`, 700), 420, y + 48);
  }
  return canvas;
}

// Shown texts, one literal each so the language layer can pair them with English.
const T = {
  title: '空间标注',
  close: '关闭',
  brush: '画笔',
  eraser: '橡皮',
  size: '笔刷',
  undo: '撤销',
  clear: '清除标记',
  placeholder: '填写该颜色表示的物品或要求',
  save: '保存标注',
};

const MARKUP = paintEditorMarkup({
  key: 'a', text: T, keys: { title: 'roughAnnotation.layoutAnnotation', undo: 'roughAnnotation.undo', clear: 'roughAnnotation.clearMarks' }, stageClass: 'rough-stage', sizeMax: 120, sizeValue: 28,
  tools: [
    `<button type="button" data-a="brush" aria-pressed="true" data-i18n="roughAnnotation.brush">${T.brush}</button>`
      + `<button type="button" data-a="eraser" aria-pressed="false" data-i18n="roughAnnotation.eraser">${T.eraser}</button>`,
    '',
  ],
  side: `
      <section class="retouch-group">
        <ul class="rough-legend" data-a="legend">
          ${ROUGH_ANNOTATION_COLORS.map((c) => `<li data-color-id="${c.id}"><button type="button" style="background:${c.color}" aria-label="${c.name}" aria-pressed="false"></button><span>${c.name}</span><input type="text" maxlength="80" placeholder="${T.placeholder}"></li>`).join('')}
        </ul>
      </section>`,
  footer: `
      <div class="retouch-actions">
        <p class="retouch-message" data-a="message" role="status"></p>
        <button type="button" class="retouch-primary" data-a="save" data-i18n="roughAnnotation.saveAnnotation">${T.save}</button>
      </div>`,
});

// onSave(annotation) stores it on the image; it may answer a text to show instead of closing.
export function createRoughAnnotationEditor({ root, onSave, onClose }) {
  const { $, surface, message } = mountPaintEditor({
    root, markup: MARKUP, key: 'a', undoLimit: MAX_ROUGH_UNDO_STEPS, markOpacity: ROUGH_MARK_OPACITY,
    onStrokeEnd: (stroke) => {
      recount = recount.then(() => countStroke(stroke)).catch(() => fullCount());
    },
  });
  const el = { size: $('size'), close: $('close'), stage: $('stage'), brush: $('brush'), eraser: $('eraser'), sizeInput: $('size-input'), undo: $('undo'), clear: $('clear'), legend: $('legend'), message: $('message'), save: $('save') };
  let used = new Set();
  let counts = {};
  let recount = Promise.resolve();
  let open = false;
  let taskImage = null;
  const field = (id) => el.legend.querySelector(`[data-color-id="${id}"] input`);

  function fullCount() {
    counts = countRoughAnnotationColors(surface.markPixels(), used);
    pruneUsed();
  }

  // Counts change only inside the stroke's box: subtract that box as it was, add it as it is.
  // A colour new to the set can take pixels anywhere, so that case counts the whole layer.
  function countStroke({ before, box }) {
    const color = ROUGH_ANNOTATION_COLORS.find((c) => c.color.toLowerCase() === surface.brush.color.toLowerCase());
    const grew = surface.brush.tool === 'brush' && color && !used.has(color.id);
    if (grew) used.add(color.id);
    if (grew || !before || !box.w || !box.h) return fullCount();
    const scratch = document.createElement('canvas');
    scratch.width = box.w;
    scratch.height = box.h;
    const ctx = scratch.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(before, box.x, box.y, box.w, box.h, 0, 0, box.w, box.h);
    const old = countRoughAnnotationColors(ctx.getImageData(0, 0, box.w, box.h).data, used);
    const now = countRoughAnnotationColors(surface.markPixels(box.x, box.y, box.w, box.h), used);
    for (const id of used) counts[id] = (counts[id] ?? 0) - (old[id] ?? 0) + (now[id] ?? 0);
    pruneUsed();
  }

  function pruneUsed() {
    used = new Set([...used].filter((id) => counts[id] > 0));
  }

  function selectColor(id) {
    surface.brush.color = roughColor(id).color;
    surface.brush.tool = 'brush';
    for (const item of el.legend.querySelectorAll('[data-color-id]')) {
      item.querySelector('button').setAttribute('aria-pressed', String(item.dataset.colorId === id));
    }
    el.brush.setAttribute('aria-pressed', 'true');
    el.eraser.setAttribute('aria-pressed', 'false');
  }

  for (const item of el.legend.querySelectorAll('[data-color-id]')) {
    item.querySelector('button').addEventListener('click', () => selectColor(item.dataset.colorId));
  }
  el.brush.addEventListener('click', () => selectColor(ROUGH_ANNOTATION_COLORS.find((c) => c.color === surface.brush.color)?.id ?? 'yellow'));
  el.eraser.addEventListener('click', () => {
    surface.brush.tool = 'eraser';
    el.brush.setAttribute('aria-pressed', 'false');
    el.eraser.setAttribute('aria-pressed', 'true');
  });
  el.sizeInput.addEventListener('input', () => {
    surface.brush.size = Math.min(120, Math.max(4, Number(el.sizeInput.value) || 28));
  });
  el.undo.addEventListener('click', () => {
    recount = recount.then(async () => {
      if (await surface.undo()) fullCount();
    });
  });
  el.clear.addEventListener('click', () => {
    recount = recount.then(async () => {
      await surface.clearMarks();
      fullCount();
    });
  });
  el.close.addEventListener('click', () => close());
  el.save.addEventListener('click', () => save());
  document.addEventListener('keydown', (event) => {
    if (!open) return;
    if (event.key === 'Escape') close();
    else if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'z' && event.target?.localName !== 'input') {
      event.preventDefault();
      el.undo.click();
    }
  });

  async function openEditor(image) {
    const url = image?.dataUrl || image?.url || image?.src || '';
    if (!url) throw new Error('毛胚原图无法读取，请重新上传。');
    taskImage = image;
    open = true;
    const stored = image.roughAnnotation ?? null;
    const legend = Array.isArray(stored?.legend) ? stored.legend : [];
    used = new Set(legend.map((row) => row.id).filter((id) => roughColor(id)));
    for (const c of ROUGH_ANNOTATION_COLORS) field(c.id).value = legend.find((row) => row.id === c.id)?.label ?? '';
    surface.brush.size = 28;
    el.sizeInput.value = '28';
    selectColor('yellow');
    message('');
    let size;
    try {
      size = await surface.load(url, stored?.overlayDataUrl || '');
    } catch (error) {
      const reason = String(error?.message);
      throw new Error(reason === 'canvas' ? '无法创建毛胚图标注画布。' : reason === 'overlay' ? '已有标注加载失败。' : '毛胚原图加载失败，无法打开标注编辑器。');
    }
    el.size.textContent = naturalSizeLabel(size.naturalWidth, size.naturalHeight);
    fullCount();
  }

  async function save() {
    await recount;
    fullCount();
    const labels = Object.fromEntries(ROUGH_ANNOTATION_COLORS.map((c) => [c.id, field(c.id).value]));
    const result = buildRoughLegend([...used], labels);
    if (result.error) {
      message(result.error);
      if (result.missing[0]) field(result.missing[0]).focus();
      return false;
    }
    const annotation = {
      overlayDataUrl: canvasToDataUrl(surface.marks),
      markedImageDataUrl: canvasToDataUrl(surface.mergedCanvas()),
      legendImageDataUrl: canvasToDataUrl(createLegendImage(result.legend)),
      legend: result.legend,
      width: surface.marks.width,
      height: surface.marks.height,
      updatedAt: new Date().toISOString(),
    };
    const problem = await onSave?.(annotation, taskImage);
    if (typeof problem === 'string' && problem) {
      message(problem);
      return false;
    }
    close();
    return true;
  }

  function close() {
    if (!open) return;
    open = false;
    taskImage = null;
    surface.reset();
    onClose?.();
  }

  return { open: openEditor, close, save, isOpen: () => open, usedColors: () => [...used], colorCounts: () => ({ ...counts }) };
}
