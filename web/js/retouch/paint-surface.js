// A photo with a mark layer above it, painted with the pointer. Shared by the retouch editor and
// the rough annotation editor. Undo snapshots are ImageBitmaps of the mark layer (held by the
// compositor, closed when dropped), not ImageData copies.
import { createUndoStack, fitCanvasSize, squareBrushSegmentPoints } from './retouch-core.js';

export function loadImage(src) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.decoding = 'async';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('image load failed'));
    image.src = src;
  });
}

export function canvasToDataUrl(canvas) {
  return canvas.toDataURL('image/png');
}

// The two editors' frame around the surface: title bar, stage and brush tools, parts named by
// `data-<key>`. `text` holds the editor's own shown texts; `tools` is a list of button rows and
// `side` the editor's own controls below them.
// `footer` (the message and the main action) stays below the side column's scrolling part, so it
// never covers the column's last lines.
export function paintEditorMarkup({ key, text, keys, stageClass, tools, sizeMax, sizeValue, side, footer = '' }) {
  // Undo and clear close the last row of tools.
  const history = `<button type="button" class="retouch-history" data-${key}="undo" disabled data-i18n="${keys.undo}">${text.undo}</button>`
    + `<button type="button" class="retouch-history" data-${key}="clear" disabled data-i18n="${keys.clear}">${text.clear}</button>`;
  return `
  <header class="retouch-head"><h2 data-i18n="${keys.title}">${text.title}</h2><span class="retouch-size" data-${key}="size"></span>
    <button type="button" class="retouch-close" data-${key}="close">${text.close}</button></header>
  <div class="retouch-body">
    <div class="paint-stage ${stageClass}" data-${key}="stage"></div>
    <aside class="retouch-side">
      <div class="retouch-side-scroll">
      <section class="retouch-group retouch-tools">
        ${tools.map((row, i) => `<div class="retouch-tool-row">${row}${i === tools.length - 1 ? history : ''}</div>`).join('\n        ')}
        <label class="retouch-size-row"><span>${text.size}</span><input type="range" data-${key}="size-input" min="4" max="${sizeMax}" value="${sizeValue}"></label>
      </section>
      ${side}
      </div>
      ${footer}
    </aside>
  </div>`;
}

// Puts an editor's markup in `root` and the surface on its stage, with the undo and clear
// buttons following the surface's history; `$(name)` finds a part, `message` sets the status.
export function mountPaintEditor({ root, markup, key, ...surfaceOptions }) {
  root.innerHTML = markup;
  root.classList.add('paint-editor');
  const $ = (name) => root.querySelector(`[data-${key}="${name}"]`);
  const undo = $('undo');
  const clear = $('clear');
  const status = $('message');
  const surface = createPaintSurface({
    ...surfaceOptions,
    stage: $('stage'),
    onHistory: (canUndo) => {
      undo.disabled = !canUndo;
      clear.disabled = !canUndo;
    },
  });
  const message = (text) => {
    status.textContent = text;
  };
  return { $, surface, message };
}

export function createPaintSurface({ stage, undoLimit, markOpacity = 1, onStrokeEnd, onHistory }) {
  const base = document.createElement('canvas');
  const marks = document.createElement('canvas');
  const cursor = document.createElement('div');
  // The frame takes the picture's proportions and is fitted into the stage, so the mark layer
  // covers the picture exactly and nothing can be painted beside it.
  const frame = document.createElement('div');
  frame.className = 'paint-frame';
  base.className = 'paint-base';
  marks.className = 'paint-marks';
  cursor.className = 'paint-cursor';
  cursor.hidden = true;
  marks.style.opacity = String(markOpacity);
  frame.append(base, marks);
  stage.replaceChildren(frame, cursor);
  const setProportions = (width, height) => frame.style.setProperty('--paint-ratio', String(width / height));
  const undo = createUndoStack(undoLimit, (bitmap) => bitmap?.close?.());
  const brush = { tool: 'brush', shape: 'round', color: '#facc15', size: 24 };
  let image = null;
  let stroke = null;
  let snapshotChain = Promise.resolve();
  let latest = null; // newest snapshot: the layer as it was before the stroke in progress
  let pending = 0;

  const markCtx = () => marks.getContext('2d');

  function canvasPoint(event) {
    const rect = marks.getBoundingClientRect();
    const sx = marks.width / (rect.width || 1);
    const sy = marks.height / (rect.height || 1);
    return { x: (event.clientX - rect.left) * sx, y: (event.clientY - rect.top) * sy };
  }

  function stamp(ctx, point) {
    const half = brush.size / 2;
    if (brush.tool === 'eraser') ctx.clearRect(point.x - half, point.y - half, brush.size, brush.size);
    else ctx.fillRect(point.x - half, point.y - half, brush.size, brush.size);
  }

  function paintSegment(from, to) {
    const ctx = markCtx();
    ctx.save();
    if (brush.shape === 'square') {
      ctx.fillStyle = brush.color;
      for (const point of squareBrushSegmentPoints(from, to, brush.size)) stamp(ctx, point);
    } else {
      ctx.globalCompositeOperation = brush.tool === 'eraser' ? 'destination-out' : 'source-over';
      ctx.strokeStyle = brush.color;
      ctx.lineWidth = brush.size;
      ctx.lineCap = 'round';
      ctx.lineJoin = 'round';
      ctx.beginPath();
      ctx.moveTo(from.x, from.y);
      ctx.lineTo(to.x === from.x && to.y === from.y ? to.x + 0.01 : to.x, to.y);
      ctx.stroke();
    }
    ctx.restore();
  }

  function moveCursor(event) {
    const rect = marks.getBoundingClientRect();
    const shown = Math.max(6, (brush.size * rect.width) / (marks.width || 1));
    const stageRect = stage.getBoundingClientRect();
    cursor.hidden = false;
    cursor.style.width = `${shown}px`;
    cursor.style.height = `${shown}px`;
    cursor.style.borderRadius = brush.shape === 'round' ? '50%' : '0';
    cursor.style.left = `${event.clientX - stageRect.left - shown / 2}px`;
    cursor.style.top = `${event.clientY - stageRect.top - shown / 2}px`;
  }

  function growBox(box, p) {
    if (!box) return { x0: p.x, y0: p.y, x1: p.x, y1: p.y };
    return { x0: Math.min(box.x0, p.x), y0: Math.min(box.y0, p.y), x1: Math.max(box.x1, p.x), y1: Math.max(box.y1, p.y) };
  }

  // The stroke's pixels lie within its points' box grown by the brush radius.
  function clampBox(box, pad) {
    const x = Math.max(0, Math.floor(box.x0 - pad));
    const y = Math.max(0, Math.floor(box.y0 - pad));
    return { x, y, w: Math.max(0, Math.min(marks.width, Math.ceil(box.x1 + pad)) - x), h: Math.max(0, Math.min(marks.height, Math.ceil(box.y1 + pad)) - y) };
  }

  function snapshot() {
    pending += 1;
    snapshotChain = snapshotChain
      .then(() => createImageBitmap(marks))
      .then((bitmap) => {
        undo.push(bitmap);
        latest = bitmap;
        onHistory?.(undo.canUndo());
      })
      .catch((error) => console.warn('mark snapshot failed', error))
      .finally(() => {
        pending -= 1;
      });
    return snapshotChain;
  }

  marks.addEventListener('pointerdown', (event) => {
    if (!image || event.button !== 0) return;
    marks.setPointerCapture?.(event.pointerId);
    const point = canvasPoint(event);
    stroke = { id: event.pointerId, last: point, before: pending ? null : latest, box: growBox(null, point) };
    if (brush.shape === 'square') {
      const ctx = markCtx();
      ctx.save();
      ctx.fillStyle = brush.color;
      stamp(ctx, point);
      ctx.restore();
    } else {
      paintSegment(point, point);
    }
    event.preventDefault();
  });
  marks.addEventListener('pointermove', (event) => {
    moveCursor(event);
    if (!stroke || stroke.id !== event.pointerId) return;
    const point = canvasPoint(event);
    paintSegment(stroke.last, point);
    stroke.last = point;
    stroke.box = growBox(stroke.box, point);
  });
  const finish = (event) => {
    if (!stroke || stroke.id !== event.pointerId) return;
    const { before, box } = stroke;
    stroke = null;
    marks.releasePointerCapture?.(event.pointerId);
    const done = snapshot();
    onStrokeEnd?.({ done, before, box: clampBox(box, brush.size / 2 + 2) });
  };
  marks.addEventListener('pointerup', finish);
  marks.addEventListener('pointercancel', finish);
  marks.addEventListener('pointerleave', () => {
    cursor.hidden = true;
  });

  return {
    brush,
    base,
    marks,
    frame,
    get image() {
      return image;
    },
    async load(src, overlaySrc) {
      undo.clear();
      latest = null;
      image = null;
      const loaded = await loadImage(src);
      const size = fitCanvasSize(loaded.naturalWidth, loaded.naturalHeight);
      for (const canvas of [base, marks]) {
        canvas.width = size.width;
        canvas.height = size.height;
      }
      setProportions(size.width, size.height);
      const ctx = base.getContext('2d');
      if (!ctx || !markCtx()) throw new Error('canvas');
      ctx.drawImage(loaded, 0, 0, size.width, size.height);
      image = loaded;
      if (overlaySrc) {
        const overlay = await loadImage(overlaySrc).catch(() => {
          throw new Error('overlay');
        });
        markCtx().drawImage(overlay, 0, 0, size.width, size.height);
      }
      await snapshot();
      return { naturalWidth: loaded.naturalWidth, naturalHeight: loaded.naturalHeight, ...size };
    },
    snapshot,
    async undo() {
      await snapshotChain;
      const previous = undo.undo();
      if (!previous) return false;
      const ctx = markCtx();
      ctx.clearRect(0, 0, marks.width, marks.height);
      ctx.drawImage(previous, 0, 0);
      latest = previous;
      onHistory?.(undo.canUndo());
      return true;
    },
    async clearMarks() {
      markCtx().clearRect(0, 0, marks.width, marks.height);
      await snapshot();
    },
    canUndo: () => undo.canUndo(),
    get undoSize() {
      return undo.size;
    },
    markPixels(x = 0, y = 0, w = marks.width, h = marks.height) {
      return markCtx().getImageData(x, y, w, h).data;
    },
    // Photo and marks merged, marks at their shown opacity.
    mergedCanvas() {
      const out = document.createElement('canvas');
      out.width = base.width;
      out.height = base.height;
      const ctx = out.getContext('2d');
      if (!ctx) throw new Error('canvas');
      ctx.drawImage(base, 0, 0);
      ctx.globalAlpha = markOpacity;
      ctx.drawImage(marks, 0, 0);
      return out;
    },
    reset() {
      undo.clear();
      latest = null;
      image = null;
      stroke = null;
      for (const canvas of [base, marks]) {
        canvas.width = 1;
        canvas.height = 1;
      }
      onHistory?.(false);
    },
  };
}
