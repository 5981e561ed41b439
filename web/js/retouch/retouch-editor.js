// The retouch editor: marks on a finished image, up to five auxiliary references mentioned as
// "@图片N", and one generation record handed to the caller's generate function.
import {
  MAX_REFERENCE_IMAGES, MAX_UNDO_STEPS, RETOUCH_COLORS, buildRetouchGenerationPrompt, insertMentionText,
  invalidReferenceMentions, mentionMenuItems, mentionQueryAt, missingReferenceMessage, naturalSizeLabel,
  nearestRetouchRatio, referenceMention, removeReferenceMentions,
} from './retouch-core.js';
import { canvasToDataUrl, loadImage, mountPaintEditor, paintEditorMarkup } from './paint-surface.js';
import { modelDisplayName } from '../../shared/models/model-display.js';
import {
  ASPECT_RATIO_LABELS, RESOLUTION_LABELS, imageModelAspectRatios, imageModelResolutions,
  normalizeImageModelAspectRatio, normalizeImageModelResolution,
} from '../models/image-model-capabilities.js';

export {
  referenceMention, buildRetouchGenerationPrompt, invalidReferenceMentions, insertMentionText,
} from './retouch-core.js';
export { squareBrushSegmentPoints } from './retouch-core.js';

import { REFERENCE_SHEET_TITLE, SHEET, referenceSheetSize } from './sheet-size.js';

export { REFERENCE_SHEET_TITLE, referenceSheetSize };

// references: [{ alias, src }] in sheet order. Answers a canvas.
export async function createReferenceIndexSheet(references) {
  const size = referenceSheetSize(references.length);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('无法创建辅助参考图索引');
  ctx.fillStyle = '#f8fafc';
  ctx.fillRect(0, 0, size.width, size.height);
  ctx.fillStyle = '#111827';
  ctx.font = 'bold 24px sans-serif';
  ctx.textBaseline = 'middle';
  ctx.fillText(REFERENCE_SHEET_TITLE, SHEET.pad, SHEET.pad + SHEET.header / 2);
  for (const [i, reference] of references.entries()) {
    const x = SHEET.pad + (i % size.columns) * (SHEET.tileW + SHEET.gap);
    const y = SHEET.pad + SHEET.header + Math.floor(i / size.columns) * (SHEET.tileH + SHEET.gap);
    ctx.fillStyle = '#e5e7eb';
    ctx.fillRect(x, y, SHEET.tileW, SHEET.tileH);
    const image = reference.image ?? (await loadImage(reference.src));
    const scale = Math.min(SHEET.tileW / image.naturalWidth, SHEET.tileH / image.naturalHeight);
    const w = image.naturalWidth * scale;
    const h = image.naturalHeight * scale;
    ctx.drawImage(image, x + (SHEET.tileW - w) / 2, y + (SHEET.tileH - h) / 2, w, h);
    ctx.strokeStyle = '#0f766e';
    ctx.lineWidth = 3;
    ctx.strokeRect(x + 1.5, y + 1.5, SHEET.tileW - 3, SHEET.tileH - 3);
    ctx.fillStyle = 'rgba(17, 24, 39, 0.86)';
    ctx.fillRect(x + 12, y + 12, 132, 40);
    ctx.fillStyle = '#ffffff';
    ctx.font = 'bold 21px sans-serif';
    ctx.fillText(reference.alias, x + 22, y + 32);
  }
  return canvas;
}

function readFileAsDataUrl(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

// Shown texts, one literal each so the language layer can pair them with English.
const T = {
  title: '图片精修',
  close: '关闭',
  brush: '画笔',
  eraser: '橡皮',
  round: '圆形',
  square: '方形',
  size: '笔刷',
  undo: '撤销',
  clear: '清除标记',
  model: '模型',
  ratio: '比例',
  resolution: '分辨率',
  references: '辅助参考图',
  referenceHint: '最多 5 张，点击添加',
  addReference: '添加参考图',
  request: '精修要求',
  placeholder: '描述精修要求，可用 @图片N 引用参考图',
  colorsOnly: '涂抹的颜色只用于告诉模型修改区域',
  generate: '生成精修图',
  removeReference: '移除参考图',
  loading: '正在载入图片…',
};

const COLOR_NAMES = { '#facc15': ['黄色', 'yellowLabel'], '#ef4444': ['红色', 'redLabel'], '#3b82f6': ['蓝色', 'blueLabel'] };

// What the reference row says: the limit while none is added, then how many of five.
export function referenceCountText(count) {
  if (!count) return T.referenceHint;
  return count >= MAX_REFERENCE_IMAGES ? `已添加 ${count} 张参考图（已达上限）` : `已添加 ${count}/${MAX_REFERENCE_IMAGES} 张参考图`;
}

const MARKUP = paintEditorMarkup({
  key: 'r', text: T, keys: { title: 'retouchEditor.retouch', undo: 'retouchEditor.undo', clear: 'retouchEditor.clearMarks' }, stageClass: 'retouch-stage', sizeMax: 80, sizeValue: 24,
  tools: [
    `<button type="button" data-tool="brush" aria-pressed="true" data-i18n="retouchEditor.brush">${T.brush}</button>`
      + `<button type="button" data-tool="eraser" aria-pressed="false" data-i18n="retouchEditor.eraser">${T.eraser}</button>`
      + `<span class="retouch-tool-gap" aria-hidden="true"></span>`
      + `<button type="button" data-shape="round" aria-pressed="true" data-i18n="retouchEditor.round">${T.round}</button>`
      + `<button type="button" data-shape="square" aria-pressed="false" data-i18n="retouchEditor.square">${T.square}</button>`,
    RETOUCH_COLORS.map((c) => `<button type="button" class="retouch-color" data-color="${c}" style="--swatch:${c}" aria-label="${COLOR_NAMES[c][0]}" data-i18n-aria-label="retouchEditor.${COLOR_NAMES[c][1]}" title="${COLOR_NAMES[c][0]}" data-i18n-title="retouchEditor.${COLOR_NAMES[c][1]}"></button>`).join(''),
  ],
  side: `
      <section class="retouch-group retouch-fields">
        <label class="retouch-field"><span>${T.model}</span><select data-r="model"></select></label>
        <div class="retouch-field-pair">
          <label class="retouch-field"><span>${T.ratio}</span><select data-r="ratio"></select></label>
          <label class="retouch-field"><span>${T.resolution}</span><select data-r="resolution"></select></label>
        </div>
      </section>
      <section class="retouch-group retouch-refs">
        <div class="retouch-group-head"><span data-i18n="retouchEditor.extraReferences">${T.references}</span><span class="retouch-ref-count" data-r="ref-count" role="status">${T.referenceHint}</span></div>
        <input type="file" accept="image/*" multiple data-r="files" class="retouch-file-input" tabindex="-1" aria-hidden="true">
        <button type="button" class="retouch-ref-add" data-r="add-reference" data-i18n="retouchEditor.addReference">${T.addReference}</button>
        <ul data-r="refs"></ul>
        <canvas data-r="sheet" hidden></canvas>
      </section>
      <section class="retouch-group retouch-prompt">
        <label class="retouch-group-head" for="retouchRequestText" data-i18n="retouchEditor.retouchRequest">${T.request}</label>
        <textarea id="retouchRequestText" data-r="text" rows="3" placeholder="${T.placeholder}" data-i18n-placeholder="retouchEditor.typeToReferenceTheHint"></textarea>
        <ul class="retouch-mentions" data-r="menu" role="listbox" hidden></ul>
        <p class="retouch-hint" data-i18n="retouchEditor.paintedColorsOnlyTell">${T.colorsOnly}</p>
      </section>`,
  footer: `
      <div class="retouch-actions">
        <p class="retouch-message" data-r="message" role="status"></p>
        <button type="button" class="retouch-primary" data-r="generate" data-i18n="retouchEditor.generateRetouch">${T.generate}</button>
      </div>`,
});

export function createRetouchEditor({ root, onGenerate, onClose }) {
  const { $, surface, message } = mountPaintEditor({ root, markup: MARKUP, key: 'r', undoLimit: MAX_UNDO_STEPS, markOpacity: 0.85 });
  const el = {
    size: $('size'), close: $('close'), stage: $('stage'), sizeInput: $('size-input'), undo: $('undo'), clear: $('clear'),
    model: $('model'), ratio: $('ratio'), resolution: $('resolution'), files: $('files'), refs: $('refs'), sheet: $('sheet'),
    addReference: $('add-reference'), referenceCount: $('ref-count'),
    text: $('text'), menu: $('menu'), message: $('message'), generate: $('generate'),
  };
  let open = false;
  let generating = false;
  let request = null;
  let source = null;
  let references = [];
  let nextIndex = 1;
  let referenceVersion = 0;
  let menu = { items: [], selected: 0, start: 0 };
  let blurTimer = null;
  // Over the stage whenever it has no picture to show: from the start, while a picture loads and
  // after closing, so the stage is never an empty box.
  const cover = document.createElement('p');
  cover.className = 'surface-loading';
  cover.setAttribute('role', 'status');
  cover.textContent = T.loading;
  el.stage.append(cover);
  const loading = (on) => {
    cover.hidden = !on;
  };

  function pressed(attribute, value) {
    for (const button of root.querySelectorAll(`[${attribute}]`)) button.setAttribute('aria-pressed', String(button.getAttribute(attribute) === value));
  }

  function fillOptions(select, values, labels, chosen) {
    select.replaceChildren(...values.map((value) => new Option(labels?.[value] ?? value, value, false, value === chosen)));
    select.value = chosen;
  }

  function renderModelOptions(ratio, resolution) {
    const model = el.model.value;
    fillOptions(el.ratio, imageModelAspectRatios(model), ASPECT_RATIO_LABELS, normalizeImageModelAspectRatio(model, ratio));
    fillOptions(el.resolution, imageModelResolutions(model), RESOLUTION_LABELS, normalizeImageModelResolution(model, resolution, '2k'));
  }

  function renderReferences() {
    el.refs.replaceChildren(...references.map((ref) => {
      const item = document.createElement('li');
      item.dataset.referenceIndex = String(ref.index);
      item.innerHTML = `<button type="button" class="retouch-ref-thumb"><img alt=""><span></span></button><button type="button" class="retouch-ref-remove" aria-label="${T.removeReference}">×</button>`;
      item.querySelector('img').src = ref.url;
      item.querySelector('span').textContent = referenceMention(ref.index);
      item.querySelector('.retouch-ref-thumb').addEventListener('click', () => insertMention(referenceMention(ref.index)));
      item.querySelector('.retouch-ref-remove').addEventListener('click', () => removeReference(ref.index));
      return item;
    }));
    el.files.disabled = references.length >= MAX_REFERENCE_IMAGES;
    el.addReference.disabled = el.files.disabled;
    el.referenceCount.textContent = referenceCountText(references.length);
    renderSheetPreview();
  }

  async function renderSheetPreview() {
    const version = ++referenceVersion;
    if (!references.length || !surface.image) {
      el.sheet.hidden = true;
      return;
    }
    try {
      const sheet = await createReferenceIndexSheet([
        { alias: '@原图', image: surface.image },
        ...references.map((ref) => ({ alias: referenceMention(ref.index), src: ref.url })),
      ]);
      if (version !== referenceVersion) return; // references changed while drawing
      el.sheet.width = sheet.width;
      el.sheet.height = sheet.height;
      el.sheet.getContext('2d').drawImage(sheet, 0, 0);
      el.sheet.hidden = false;
    } catch (error) {
      if (version === referenceVersion) message(String(error?.message || error));
    }
  }

  function addReferences(files) {
    for (const file of files) {
      if (references.length >= MAX_REFERENCE_IMAGES) break;
      references.push({ index: nextIndex++, file, url: URL.createObjectURL(file) });
    }
    renderReferences();
  }

  function removeReference(index) {
    const ref = references.find((entry) => entry.index === index);
    if (!ref) return;
    URL.revokeObjectURL(ref.url);
    references = references.filter((entry) => entry !== ref);
    el.text.value = removeReferenceMentions(el.text.value, index);
    renderReferences();
  }

  function releaseReferences() {
    for (const ref of references) URL.revokeObjectURL(ref.url);
    references = [];
    nextIndex = 1;
    referenceVersion += 1;
  }

  function insertMention(mention, replaceStart) {
    const { selectionStart, selectionEnd, value } = el.text;
    const next = insertMentionText(value, selectionStart, selectionEnd, mention, replaceStart ?? selectionStart);
    el.text.value = next.value;
    el.text.focus();
    el.text.setSelectionRange(next.caret, next.caret);
    closeMenu();
  }

  function closeMenu() {
    el.menu.hidden = true;
    menu = { items: [], selected: 0, start: 0 };
  }

  function renderMenu() {
    el.menu.replaceChildren(...menu.items.map((item, i) => {
      const li = document.createElement('li');
      li.textContent = item;
      li.setAttribute('role', 'option');
      li.setAttribute('aria-selected', String(i === menu.selected));
      li.addEventListener('mousedown', (event) => {
        event.preventDefault();
        insertMention(item, menu.start);
      });
      return li;
    }));
    el.menu.hidden = menu.items.length === 0;
  }

  function updateMenu() {
    const found = mentionQueryAt(el.text.value, el.text.selectionStart);
    if (!found || el.text.selectionStart !== el.text.selectionEnd) return closeMenu();
    menu = { items: mentionMenuItems(found.query, references.map((ref) => ref.index)), selected: 0, start: found.start };
    renderMenu();
  }

  el.text.addEventListener('input', updateMenu);
  el.text.addEventListener('keydown', (event) => {
    if (el.menu.hidden) return;
    const count = menu.items.length;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      menu.selected = (menu.selected + (event.key === 'ArrowDown' ? 1 : -1) + count) % count;
      renderMenu();
    } else if (event.key === 'Enter' || event.key === 'Tab') {
      insertMention(menu.items[menu.selected], menu.start);
    } else if (event.key === 'Escape') {
      closeMenu();
    } else {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
  });
  el.text.addEventListener('blur', () => {
    clearTimeout(blurTimer);
    blurTimer = setTimeout(closeMenu, 120);
  });

  for (const button of root.querySelectorAll('[data-tool]')) {
    button.addEventListener('click', () => {
      surface.brush.tool = button.dataset.tool;
      pressed('data-tool', surface.brush.tool);
    });
  }
  for (const button of root.querySelectorAll('[data-shape]')) {
    button.addEventListener('click', () => {
      surface.brush.shape = button.dataset.shape;
      pressed('data-shape', surface.brush.shape);
    });
  }
  for (const button of root.querySelectorAll('[data-color]')) {
    button.addEventListener('click', () => {
      surface.brush.color = button.dataset.color;
      surface.brush.tool = 'brush';
      pressed('data-tool', 'brush');
      pressed('data-color', button.dataset.color);
    });
  }
  el.sizeInput.addEventListener('input', () => {
    surface.brush.size = Math.min(80, Math.max(4, Number(el.sizeInput.value) || 24));
  });
  el.undo.addEventListener('click', () => surface.undo());
  el.clear.addEventListener('click', () => surface.clearMarks());
  el.model.addEventListener('change', () => renderModelOptions(el.ratio.value, el.resolution.value));
  el.addReference.addEventListener('click', () => el.files.click());
  el.files.addEventListener('change', () => {
    addReferences([...el.files.files]);
    el.files.value = '';
  });
  el.close.addEventListener('click', () => close());
  el.generate.addEventListener('click', () => generate());
  document.addEventListener('keydown', (event) => {
    if (!open || generating) return;
    if ((event.ctrlKey || event.metaKey) && !event.shiftKey && event.key.toLowerCase() === 'z' && event.target !== el.text) {
      event.preventDefault();
      surface.undo();
    }
  });

  function resetTools() {
    Object.assign(surface.brush, { tool: 'brush', shape: 'round', color: RETOUCH_COLORS[0], size: 24 });
    el.sizeInput.value = '24';
    pressed('data-tool', 'brush');
    pressed('data-shape', 'round');
    pressed('data-color', RETOUCH_COLORS[0]);
  }

  async function openEditor(nextRequest, nextSource, models, model, ratio, resolution) {
    open = true;
    request = nextRequest;
    source = nextSource;
    resetTools();
    releaseReferences();
    renderReferences();
    const list = Array.isArray(models) && models.length ? models : [model].filter(Boolean);
    fillOptions(el.model, list, Object.fromEntries(list.map((m) => [m, modelDisplayName(m)])), list.includes(model) ? model : list[0]);
    renderModelOptions(ratio, resolution);
    el.text.value = '';
    message('');
    loading(true);
    try {
      const size = await surface.load(source.dataUrl);
      el.size.textContent = naturalSizeLabel(size.naturalWidth, size.naturalHeight);
      renderModelOptions(nearestRetouchRatio(size.naturalWidth, size.naturalHeight), el.resolution.value);
    } catch (error) {
      throw new Error(String(error?.message) === 'canvas' ? '无法创建精修图片画布' : '原图加载失败，无法打开精修画布');
    } finally {
      loading(false);
    }
  }

  async function buildRecord(text) {
    const referenceImages = [];
    for (const ref of references) {
      const alias = referenceMention(ref.index);
      let dataUrl;
      try {
        dataUrl = await readFileAsDataUrl(ref.file);
      } catch {
        throw new Error(alias || ref.file.name ? `无法读取${alias || ref.file.name}` : '读取参考图失败');
      }
      referenceImages.push({ index: ref.index, alias, name: ref.file.name, size: ref.file.size, type: ref.file.type, dataUrl });
    }
    const merged = surface.mergedCanvas();
    const markedImageDataUrl = canvasToDataUrl(merged);
    let referenceIndexImage = null;
    if (referenceImages.length) {
      const sheet = await createReferenceIndexSheet([
        { alias: '@原图', src: markedImageDataUrl },
        ...referenceImages.map((ref) => ({ alias: ref.alias, src: ref.dataUrl })),
      ]);
      const dataUrl = canvasToDataUrl(sheet);
      referenceIndexImage = { name: '辅助参考图索引.png', size: Math.round((dataUrl.length * 3) / 4), type: 'image/png', dataUrl };
    }
    return {
      request,
      source,
      prompt: text,
      effectivePrompt: buildRetouchGenerationPrompt(text, Boolean(referenceIndexImage)),
      markedImageDataUrl,
      referenceImages,
      referenceIndexImage,
      model: el.model.value,
      aspectRatio: el.ratio.value,
      resolution: el.resolution.value,
    };
  }

  async function generate() {
    if (generating || !source) return;
    const text = el.text.value.trim();
    if (!text) return message('请先填写精修要求。');
    const invalid = invalidReferenceMentions(text, references.map((ref) => ref.index));
    if (invalid.length) return message(missingReferenceMessage(invalid[0]));
    generating = true;
    el.generate.textContent = '正在精修';
    el.generate.disabled = true;
    el.close.disabled = true;
    message('正在读取画布并调用模型...');
    try {
      const record = await buildRecord(text);
      const count = Math.max(1, Number(await onGenerate(record)) || 0);
      message(`精修完成，${count} 张结果已保存到生成历史。`);
    } catch (error) {
      message(String((typeof error === 'string' ? error : error?.message) || '') || '图片精修失败。');
    } finally {
      generating = false;
      el.generate.textContent = '生成精修图';
      el.generate.disabled = false;
      el.close.disabled = false;
    }
  }

  function close() {
    if (generating) return false;
    open = false;
    releaseReferences();
    renderReferences();
    source = null;
    request = null;
    surface.reset();
    loading(true);
    onClose?.();
    return true;
  }

  return {
    open: openEditor,
    close,
    isOpen: () => open,
    isGenerating: () => generating,
    showMessage: message,
    // The loading state while the caller fetches the next picture (it ends with `open`).
    showLoading: () => loading(true),
    hideLoading: () => loading(false),
    surface,
    addReferences,
    generate,
  };
}
