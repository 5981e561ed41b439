// The image viewer: state, markup, zoom/pan/split controls and item hydration. Used by the viewer
// window's page and by the in-page viewer of the history views outside the desktop client.
import { escapeHtml } from './html.js';
import { errorText } from './native.js';
import { historyImageViewerItem, historyReferenceImages, sanitizePublicServiceMessage } from './history-shared.js';

export const VIEWER_ZOOM_MIN = 0.25;
export const VIEWER_ZOOM_MAX = 5;
export const VIEWER_ZOOM_STEP = 0.25;
export const VIEWER_WHEEL_STEP = 0.15;
export const IMAGE_VIEWER_STORAGE_PREFIX = 'corvane.client.image.viewer';
const DATA_IMAGE = /^data:image\//i;
const DIRECT_URL = /^(?:https?:|blob:|asset:|corvane:)/i;
const LOCAL_ABSOLUTE = /^(?:\/|\\\\|[a-z]:[\\/])/i;

export const clampZoom = (zoom) => Math.min(VIEWER_ZOOM_MAX, Math.max(VIEWER_ZOOM_MIN, Number(zoom) || 1));
export function clampPosition(position) {
  const value = Number(position);
  return Number.isFinite(value) && position !== null && position !== '' ? Math.min(100, Math.max(0, value)) : 50;
}
const clampIndex = (index, length) => Math.min(Math.max(0, Math.trunc(Number(index) || 0)), Math.max(0, length - 1));

export function newViewerId(now = Date.now()) {
  return `viewer-${now}-${Math.random().toString(36).slice(2, 9).padEnd(7, '0')}`;
}

export function imageViewerStorageKey(viewerId) {
  return `${IMAGE_VIEWER_STORAGE_PREFIX}.${viewerId || 'default'}`;
}

// The state handed to a viewer, or null when nothing has a source.
export function createViewerState({ title = '', kicker = '', items = [], index = 0, mode = 'view', comparisonItem = null, comparePosition = 50 } = {}, now = Date.now()) {
  const shown = (items ?? []).filter((item) => item?.src);
  if (!shown.length) return null;
  return {
    items: shown, index: clampIndex(index, shown.length), zoom: 1, x: 0, y: 0, title, kicker,
    mode: mode === 'compare' ? 'compare' : 'view', comparisonItem: comparisonItem ?? null,
    comparePosition: clampPosition(comparePosition), updatedAt: new Date(now).toISOString(),
  };
}

export function historyImageComparisonState(entry, assetUrl) {
  const item = historyImageViewerItem(entry, assetUrl);
  const references = historyReferenceImages(entry, assetUrl);
  if (!item || !references.length) return null;
  return { mode: 'compare', items: references, comparisonItem: item, index: 0, comparePosition: 50 };
}

// An image fitted into the stage, centred.
export function historyImageComparisonFrame({ stageWidth, stageHeight, imageWidth, imageHeight }) {
  if (!(stageWidth > 0 && stageHeight > 0 && imageWidth > 0 && imageHeight > 0)) {
    return { width: Math.max(0, stageWidth || 0), height: Math.max(0, stageHeight || 0), left: 0, top: 0 };
  }
  const scale = Math.min(stageWidth / imageWidth, stageHeight / imageHeight);
  const width = imageWidth * scale;
  const height = imageHeight * scale;
  return { width, height, left: (stageWidth - width) / 2, top: (stageHeight - height) / 2 };
}

// Both images fitted into the stage and centred on one point, so one transform moves them
// together; the canvas spans both, so neither reaches past it whatever its shape. An image not
// loaded yet fills the canvas.
export function historyImageComparisonLayout({ stageWidth, stageHeight, generated, reference }) {
  const fit = (size) => (size?.width > 0 && size?.height > 0
    ? historyImageComparisonFrame({ stageWidth, stageHeight, imageWidth: size.width, imageHeight: size.height })
    : null);
  const frames = { generated: fit(generated), reference: fit(reference) };
  const known = Object.values(frames).filter(Boolean);
  const width = known.length ? Math.max(...known.map((frame) => frame.width)) : Math.max(0, stageWidth || 0);
  const height = known.length ? Math.max(...known.map((frame) => frame.height)) : Math.max(0, stageHeight || 0);
  const canvas = { width, height, left: (Math.max(0, stageWidth || 0) - width) / 2, top: (Math.max(0, stageHeight || 0) - height) / 2 };
  const place = (frame) => (frame
    ? { width: frame.width, height: frame.height, left: (width - frame.width) / 2, top: (height - frame.height) / 2 }
    : { width, height, left: 0, top: 0 });
  return { canvas, generated: place(frames.generated), reference: place(frames.reference) };
}

export function historyImageComparisonPosition(pointerX, bounds) {
  if (!bounds || !(bounds.width > 0)) return 50;
  return Math.min(100, Math.max(0, ((pointerX - bounds.left) / bounds.width) * 100));
}

export async function hydrateHistoryViewerItems(items, invoke, assetUrl) {
  return Promise.all((items ?? []).map(async (item) => {
    if (!item) return item;
    const src = String(item.src ?? '');
    const path = String(item.path ?? '');
    if (DATA_IMAGE.test(src) || !path) return item;
    if (LOCAL_ABSOLUTE.test(path) && typeof assetUrl === 'function') return { ...item, src: assetUrl(path), loadError: '' };
    if (DIRECT_URL.test(src)) return item;
    if (typeof invoke !== 'function') return item;
    try {
      const answer = await invoke('read_local_image', { path });
      const dataUrl = answer?.data_url || answer?.dataUrl;
      if (typeof dataUrl === 'string' && DATA_IMAGE.test(dataUrl)) return { ...item, src: dataUrl, loadError: '' };
      return { ...item, loadError: '读取本地图片失败' };
    } catch (error) {
      return { ...item, loadError: sanitizePublicServiceMessage(errorText(error), '读取本地图片失败') };
    }
  }));
}

function transform(state) {
  return `translate(${Number(state.x) || 0}px, ${Number(state.y) || 0}px) scale(${clampZoom(state.zoom)})`;
}

function imageTag(item, role, alt, state) {
  return `<img class="viewer-image" data-viewer-source="${role}" src="${escapeHtml(item.src)}" alt="${escapeHtml(alt)}" data-i18n-skip-attrs="alt" draggable="false" style="transform: ${transform(state)}">`;
}

export function renderHistoryImageViewer(state) {
  const items = state?.items ?? [];
  const active = items[clampIndex(state?.index, items.length)];
  if (!active) return '<div class="viewer-empty">没有可查看的原图。</div>';
  const zoomBar = '<div class="viewer-toolbar"><button type="button" data-viewer-zoom="out" aria-label="缩小">-</button>'
    + `<span class="viewer-zoom-value">${Math.round(clampZoom(state.zoom) * 100)}%</span>`
    + '<button type="button" data-viewer-zoom="in" aria-label="放大">+</button><button type="button" data-viewer-reset>重置</button></div>';
  const index = clampIndex(state.index, items.length);
  if (state.mode === 'compare' && state.comparisonItem?.src) {
    const position = clampPosition(state.comparePosition);
    const picker = items.length > 1
      ? `<div class="viewer-picker"><div class="viewer-picker-title">选择上传原图</div>${items.map((item, n) =>
        `<button type="button" class="viewer-thumb${n === index ? ' active' : ''}" data-viewer-item="${n}" title="${escapeHtml(item.name || `上传原图 ${n + 1}`)}" data-i18n-skip-attrs="title"><img src="${escapeHtml(item.src)}" alt="" draggable="false"><span>${n + 1}</span></button>`).join('')}</div>`
      : '';
    return `${zoomBar}${picker}<div class="viewer-stage viewer-compare-stage" data-viewer-stage>`
      + `<div class="viewer-compare-canvas" style="--compare-position: ${position}%">`
      + imageTag(active, 'reference', active.name || '上传原图', state)
      + `<div class="viewer-compare-generated">${imageTag(state.comparisonItem, 'generated', state.comparisonItem.name || '生成图', state)}</div>`
      + '<span class="viewer-compare-label viewer-compare-label-generated">生成图</span><span class="viewer-compare-label viewer-compare-label-reference">上传原图</span>'
      + '<div class="viewer-compare-divider" role="separator" aria-orientation="vertical" aria-label="拖动对比分割线" data-viewer-divider>↔</div>'
      + '</div>'
      + `<input class="viewer-compare-range" type="range" min="0" max="100" step="0.5" value="${position}" aria-label="拖动查看生成图与上传原图对比" data-viewer-range>`
      + '</div>';
  }
  const strip = items.length > 1
    ? `<div class="viewer-strip">${items.map((item, n) =>
      `<button type="button" class="viewer-thumb${n === index ? ' active' : ''}" data-viewer-item="${n}" title="${escapeHtml(item.name || `参考图 ${n + 1}`)}" data-i18n-skip-attrs="title"><img src="${escapeHtml(item.src)}" alt="" draggable="false"></button>`).join('')}</div>`
    : '';
  const meta = state.hideMeta ? ''
    : `<div class="viewer-meta" data-i18n-skip><span class="viewer-meta-name">${escapeHtml(active.name || '原图')}</span><span class="viewer-meta-path">${escapeHtml(active.path || '未记录原始图片路径')}</span></div>`;
  return `${zoomBar}${strip}<div class="viewer-stage" data-viewer-stage>${imageTag(active, 'active', active.name || '原图', state)}</div>${meta}`;
}

// The item a right-click refers to.
export function historyViewerContextItem(state, target, pointerX) {
  const items = state?.items ?? [];
  const active = items[clampIndex(state?.index, items.length)] ?? null;
  const image = target?.closest?.('[data-viewer-source]');
  if (image) return image.getAttribute('data-viewer-source') === 'generated' ? state.comparisonItem : active;
  const canvas = target?.closest?.('[data-viewer-stage]')?.querySelector('.viewer-compare-canvas');
  if (state?.mode === 'compare' && state.comparisonItem && canvas) {
    const rect = canvas.getBoundingClientRect();
    const split = rect.left + (rect.width * clampPosition(state.comparePosition)) / 100;
    return pointerX <= split ? state.comparisonItem : active;
  }
  return active;
}

export function historyViewerContextItemFromEvent(state, event) {
  return historyViewerContextItem(state, event?.target, event?.clientX);
}

export function isZoomInKey(event) {
  return event.key === '+' || event.key === '=' || event.code === 'NumpadAdd';
}

export function isZoomOutKey(event) {
  return event.key === '-' || event.key === '_' || event.code === 'NumpadSubtract';
}

export function isTypingTarget(target) {
  const tag = target?.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target?.isContentEditable === true;
}

// Renders `state` into `container` and wires zoom, pan, item choice and the split line.
// Returns a controller; `state` is kept and changed in place.
export function bindHistoryImageComparisonControls(container, state, { invoke = null, onRender } = {}) {
  const doc = container.ownerDocument;
  const win = doc.defaultView;
  let resizeObserver = null;

  const applyTransform = () => {
    const value = transform(state);
    for (const img of container.querySelectorAll('.viewer-image')) img.style.transform = value;
    const label = container.querySelector('.viewer-zoom-value');
    if (label) label.textContent = `${Math.round(clampZoom(state.zoom) * 100)}%`;
  };
  const setZoom = (zoom) => {
    state.zoom = clampZoom(zoom);
    if (state.zoom <= 1) {
      state.x = 0;
      state.y = 0;
    }
    applyTransform();
  };
  const setPosition = (position) => {
    state.comparePosition = clampPosition(position);
    const canvas = container.querySelector('.viewer-compare-canvas');
    canvas?.style.setProperty('--compare-position', `${state.comparePosition}%`);
    const range = container.querySelector('[data-viewer-range]');
    if (range && Number(range.value) !== state.comparePosition) range.value = String(state.comparePosition);
  };
  const fitCanvas = () => {
    const stage = container.querySelector('.viewer-compare-stage');
    const canvas = stage?.querySelector('.viewer-compare-canvas');
    if (!canvas) return;
    const images = {
      generated: canvas.querySelector('[data-viewer-source="generated"]'),
      reference: canvas.querySelector('[data-viewer-source="reference"]'),
    };
    const size = (img) => (img ? { width: img.naturalWidth, height: img.naturalHeight } : null);
    const layout = historyImageComparisonLayout({
      stageWidth: stage.clientWidth, stageHeight: stage.clientHeight,
      generated: size(images.generated), reference: size(images.reference),
    });
    const box = (frame) => ({ width: `${frame.width}px`, height: `${frame.height}px`, left: `${frame.left}px`, top: `${frame.top}px` });
    Object.assign(canvas.style, box(layout.canvas));
    for (const [role, img] of Object.entries(images)) if (img) Object.assign(img.style, box(layout[role]));
  };
  const fallbackOnError = () => {
    for (const img of container.querySelectorAll('.viewer-image')) {
      img.addEventListener('error', async () => {
        const item = img.getAttribute('data-viewer-source') === 'generated' ? state.comparisonItem : state.items[clampIndex(state.index, state.items.length)];
        if (item?.path && typeof invoke === 'function' && !img.dataset.fallbackTried) {
          img.dataset.fallbackTried = '1';
          try {
            const answer = await invoke('read_local_image', { path: item.path });
            const dataUrl = answer?.data_url || answer?.dataUrl;
            if (typeof dataUrl === 'string' && DATA_IMAGE.test(dataUrl)) {
              img.src = dataUrl;
              return;
            }
          } catch (error) {
            item.loadError = sanitizePublicServiceMessage(errorText(error), '读取本地图片失败');
          }
        }
        const failure = doc.createElement('div');
        failure.className = 'viewer-load-error';
        failure.textContent = `图片加载失败：${item?.loadError || item?.path || '图片地址不可用'}`;
        img.replaceWith(failure);
      });
    }
  };
  const render = () => {
    container.innerHTML = renderHistoryImageViewer(state);
    fallbackOnError();
    resizeObserver?.disconnect();
    const stage = container.querySelector('.viewer-compare-stage');
    if (stage) {
      for (const img of stage.querySelectorAll('.viewer-image')) img.addEventListener('load', fitCanvas);
      if (typeof win.ResizeObserver === 'function') {
        resizeObserver = new win.ResizeObserver(fitCanvas);
        resizeObserver.observe(stage);
      }
      fitCanvas();
    }
    onRender?.(state);
  };

  let pan = null;
  let dividerDrag = false;
  const onClick = (event) => {
    const zoom = event.target.closest('[data-viewer-zoom]');
    if (zoom) return setZoom(clampZoom(state.zoom) + (zoom.getAttribute('data-viewer-zoom') === 'in' ? VIEWER_ZOOM_STEP : -VIEWER_ZOOM_STEP));
    if (event.target.closest('[data-viewer-reset]')) {
      state.zoom = 1;
      state.x = 0;
      state.y = 0;
      return applyTransform();
    }
    const choice = event.target.closest('[data-viewer-item]');
    if (choice) {
      state.index = clampIndex(choice.getAttribute('data-viewer-item'), state.items.length);
      state.zoom = 1;
      state.x = 0;
      state.y = 0;
      render();
    }
    return undefined;
  };
  const onWheel = (event) => {
    if (!event.target.closest('[data-viewer-stage]')) return;
    event.preventDefault();
    setZoom(clampZoom(state.zoom) + (event.deltaY < 0 ? VIEWER_WHEEL_STEP : -VIEWER_WHEEL_STEP));
  };
  const onPointerDown = (event) => {
    if (event.button !== 0) return;
    if (event.target.closest('[data-viewer-divider]')) {
      dividerDrag = true;
      event.target.setPointerCapture?.(event.pointerId);
      event.preventDefault();
      return;
    }
    const stage = event.target.closest('[data-viewer-stage]');
    if (!stage || event.target.closest('[data-viewer-range]')) return;
    pan = { id: event.pointerId, startX: event.clientX, startY: event.clientY, x: Number(state.x) || 0, y: Number(state.y) || 0, stage };
    stage.setPointerCapture?.(event.pointerId);
    event.preventDefault();
  };
  const onPointerMove = (event) => {
    if (dividerDrag) {
      const canvas = container.querySelector('.viewer-compare-canvas');
      setPosition(historyImageComparisonPosition(event.clientX, canvas?.getBoundingClientRect()));
      return;
    }
    if (!pan || event.pointerId !== pan.id) return;
    state.x = pan.x + (event.clientX - pan.startX);
    state.y = pan.y + (event.clientY - pan.startY);
    applyTransform();
  };
  const onPointerUp = () => {
    dividerDrag = false;
    pan = null;
  };
  const onInput = (event) => {
    if (event.target.matches('[data-viewer-range]')) setPosition(event.target.value);
  };
  container.addEventListener('click', onClick);
  container.addEventListener('wheel', onWheel, { passive: false });
  container.addEventListener('pointerdown', onPointerDown);
  container.addEventListener('pointermove', onPointerMove);
  container.addEventListener('pointerup', onPointerUp);
  container.addEventListener('pointercancel', onPointerUp);
  container.addEventListener('input', onInput);
  render();
  return {
    state,
    render,
    setZoom,
    zoomBy: (delta) => setZoom(clampZoom(state.zoom) + delta),
    setPosition,
    destroy() {
      resizeObserver?.disconnect();
      container.removeEventListener('click', onClick);
      container.removeEventListener('wheel', onWheel);
      container.removeEventListener('pointerdown', onPointerDown);
      container.removeEventListener('pointermove', onPointerMove);
      container.removeEventListener('pointerup', onPointerUp);
      container.removeEventListener('pointercancel', onPointerUp);
      container.removeEventListener('input', onInput);
    },
  };
}
