// History cards: markup, lazily loaded thumbnails with a bounded cache, drag sources and the
// right-click menu. Shared by the history panel and the history window.
import { escapeHtml } from './html.js';
import { dialogLanguage, errorText } from './native.js';
import { recoveryActions } from './history-recovery.js';
import {
  hasReferenceSource, historyEntryPath, historyMediaSrc, imageDisplaySrc, isHistoryVideo, resolveHistoryImageSrc,
} from './history-shared.js';

export const HISTORY_DRAG_MIME = 'application/x-corvane-history-image';
export const HISTORY_IMAGE_CACHE_LIMIT = 50;
export const HISTORY_IMAGE_ROOT_MARGIN = '700px';
const DATA_IMAGE = /^data:image\//i;

function lastPathComponent(path) {
  return String(path ?? '').split(/[\\/]/).filter(Boolean).pop() ?? '';
}

export function renderHistoryCardActions(index, entry) {
  const i = escapeHtml(index);
  const remove = `<button type="button" class="history-action history-delete" aria-label="永久删除本地文件" data-history-delete="${i}">删除</button>`;
  if (isHistoryVideo(entry)) return remove;
  const compare = hasReferenceSource(entry)
    ? `<button type="button" class="history-action history-compare" aria-label="对比生成图与上传原图" data-history-compare="${i}">对比</button>` : '';
  const retouch = `<button type="button" class="history-action history-retouch" aria-label="进入图片精修" data-history-retouch="${i}">精修</button>`;
  return compare + retouch + remove + recoveryActions(index, entry);
}

// A saved video's asset URL waits in data-local-src until the list gives it a playable source.
export function renderHistoryVideoPreview(index, entry, source) {
  const label = entry?.name || entry?.fileName || '生成视频';
  const src = /^asset:/i.test(source) ? `data-local-src="${escapeHtml(source)}"` : `src="${escapeHtml(source)}"`;
  return `<video class="history-video-preview" data-history-video="${escapeHtml(index)}" ${src} controls preload="metadata" playsinline draggable="false" aria-label="${escapeHtml(label)}" data-i18n-skip-attrs="aria-label"></video>`
    + '<span class="history-video-loading" role="status"><span class="spinner" aria-hidden="true"></span>正在载入视频…</span>'
    + '<span class="history-video-failed" role="status">无法播放此视频</span>';
}

const MEDIA_FILE_NAME = /\.(?:png|jpe?g|webp|gif|bmp|mp4|webm|mov)$/i;

// What a card is called. A name written as a file name is the file's: the one on disk, not the
// one a tool asked for (a walk-through photo is saved under its own name).
export function historyCardName(entry) {
  const own = String(entry?.name ?? '').trim();
  const file = String(entry?.fileName ?? '').trim() || lastPathComponent(historyEntryPath(entry));
  return MEDIA_FILE_NAME.test(own) && file ? file : own;
}

export function renderHistoryCard(index, entry, { cardClass = 'history-item', assetUrl = null } = {}) {
  const ownName = historyCardName(entry);
  const title = ownName || `生成图片 ${index + 1}`;
  const classes = [cardClass, index === 0 ? 'active' : ''].filter(Boolean).join(' ');
  const skip = ownName ? ' data-i18n-skip-attrs="title"' : '';
  const path = historyEntryPath(entry);
  let thumb;
  const media = historyMediaSrc(entry, assetUrl);
  if (isHistoryVideo(entry) && media) {
    thumb = renderHistoryVideoPreview(index, entry, media);
  } else if (imageDisplaySrc(entry) || path) {
    thumb = `<button type="button" class="history-thumb-frame history-preview-button" aria-label="查看原图" draggable="${path ? 'true' : 'false'}" data-history-drag-index="${index}" data-history-preview="${index}">`
      + `<span class="history-thumb-loading" aria-hidden="true">正在载入图片…</span>`
      + `<img draggable="false" data-direct-src="${escapeHtml(imageDisplaySrc(entry))}" data-file-path="${escapeHtml(path)}" alt="${escapeHtml(ownName || '生成图片')}" loading="lazy" decoding="async"></button>`;
  } else {
    thumb = `<div class="history-thumb-label">${escapeHtml(entry?.label || '图片')}</div>`;
  }
  return `<article class="${classes}" title="${escapeHtml(title)}"${skip} data-history-index="${index}">${thumb}`
    + `<div class="history-card-actions">${renderHistoryCardActions(index, entry)}</div></article>`;
}

export function renderHistoryCards(entries, options) {
  return (entries ?? []).map((entry, index) => renderHistoryCard(index, entry, options)).join('');
}

// ---- thumbnails ----

function imageKey(img) {
  return img.getAttribute('data-file-path') || img.getAttribute('data-direct-src') || img.getAttribute('alt') || '';
}

function distanceFromBand(rect, band) {
  if (!band) return 0;
  if (rect.bottom < band.top) return band.top - rect.bottom;
  if (rect.top > band.bottom) return rect.top - band.bottom;
  return 0;
}

export function createHistoryImageLoader({
  cacheLimit = HISTORY_IMAGE_CACHE_LIMIT, rootMargin = HISTORY_IMAGE_ROOT_MARGIN, invoke = null, assetUrl = null,
  log = (...args) => console.warn(...args), now = () => Date.now(),
} = {}) {
  const cache = new Map(); // image element -> entry
  let observer = null;
  let scrollRoot = null;
  const wired = new WeakSet();

  const release = (img) => {
    img.removeAttribute('src');
    delete img.dataset.loadState;
    delete img.dataset.fallbackTried;
    cache.delete(img);
  };

  const wire = (img) => {
    if (wired.has(img)) return;
    wired.add(img);
    img.addEventListener('load', () => { if (img.getAttribute('src')) img.dataset.loadState = 'loaded'; });
    img.addEventListener('error', async () => {
      if (!img.getAttribute('src')) return;
      const path = img.getAttribute('data-file-path');
      if (path && invoke && !img.dataset.fallbackTried) {
        img.dataset.fallbackTried = '1';
        try {
          const answer = await invoke('read_local_image', { path });
          const dataUrl = answer?.data_url || answer?.dataUrl;
          if (typeof dataUrl === 'string' && DATA_IMAGE.test(dataUrl) && cache.has(img)) {
            img.src = dataUrl;
            return;
          }
        } catch (error) {
          log('生成历史图片本地读取兜底失败', errorText(error));
        }
      }
      img.dataset.loadState = 'failed';
      log('生成历史图片加载失败', path || img.getAttribute('data-direct-src'));
    });
  };

  const load = (img, distance = 0) => {
    const state = img.dataset.loadState;
    if (state === 'loaded' || state === 'loading') return;
    const direct = img.getAttribute('data-direct-src');
    const path = img.getAttribute('data-file-path');
    const address = direct || resolveHistoryImageSrc(path, assetUrl);
    if (!address || !imageKey(img)) {
      img.dataset.loadState = 'empty';
      return;
    }
    wire(img);
    img.dataset.loadState = 'loading';
    img.src = address;
    const at = now();
    cache.set(img, { img, path, loadedAt: at, lastVisibleAt: at, distance, visible: true });
  };

  const enforceLimit = () => {
    for (const [img] of cache) if (!img.isConnected) cache.delete(img);
    const addressed = [...cache.values()].filter((entry) => entry.img.getAttribute('src'));
    const surplus = addressed.length - cacheLimit;
    if (surplus <= 0) return;
    addressed.sort((a, b) => (Number(a.visible) - Number(b.visible)) || (b.distance - a.distance) || (a.lastVisibleAt - b.lastVisibleAt));
    for (const entry of addressed.slice(0, surplus)) release(entry.img);
  };

  const onReport = (reports) => {
    const band = scrollRoot?.getBoundingClientRect?.() ?? null;
    const at = now();
    for (const report of reports) {
      const img = report.target;
      const distance = distanceFromBand(report.boundingClientRect, band);
      const entry = cache.get(img);
      if (entry) {
        entry.visible = report.isIntersecting;
        entry.distance = distance;
        if (report.isIntersecting) entry.lastVisibleAt = at;
      }
      if (report.isIntersecting) load(img, distance);
    }
    enforceLimit();
  };

  // A re-render replaces the markup; a new image showing what an old, already decoded one
  // showed takes the old element's place, so thumbnails do not blank and decode again.
  const adoptLoadedImages = (root) => {
    const adopted = new Set();
    const loaded = new Map();
    for (const [img] of cache) {
      if (!img.isConnected && img.dataset.loadState === 'loaded') loaded.set(imageKey(img), img);
    }
    if (!loaded.size) return adopted;
    for (const fresh of root?.querySelectorAll?.('.history-thumb-frame img') ?? []) {
      const old = loaded.get(imageKey(fresh));
      if (!old || old.getAttribute('data-direct-src') !== fresh.getAttribute('data-direct-src')) continue;
      for (const { name, value } of [...fresh.attributes]) if (name !== 'src') old.setAttribute(name, value);
      fresh.replaceWith(old);
      loaded.delete(imageKey(fresh));
      adopted.add(old);
    }
    return adopted;
  };

  const loader = {
    setup(root, scroll) {
      const adopted = adoptLoadedImages(root);
      observer?.disconnect();
      observer = null;
      for (const img of [...cache.keys()]) if (!adopted.has(img)) release(img);
      scrollRoot = scroll ?? null;
      const images = [...(root?.querySelectorAll?.('.history-thumb-frame img') ?? [])]
        .filter((img) => img.getAttribute('data-file-path') || img.getAttribute('data-direct-src'));
      const win = root?.ownerDocument?.defaultView;
      const Observer = win?.IntersectionObserver;
      if (typeof Observer !== 'function') {
        for (const img of images.slice(0, cacheLimit)) load(img);
        return;
      }
      observer = new Observer(onReport, { root: scrollRoot, rootMargin, threshold: 0.01 });
      for (const img of images) observer.observe(img);
    },
    reset() {
      observer?.disconnect();
      observer = null;
      for (const img of [...cache.keys()]) release(img);
    },
    loadedCount() {
      return [...cache.keys()].filter((img) => img.getAttribute('src')).length;
    },
  };
  return loader;
}

// ---- drag ----

export function historyDragPayload(entry) {
  const filePath = String(entry?.filePath || entry?.path || '').trim();
  if (!filePath) return null;
  const fileName = String(entry?.fileName || entry?.name || lastPathComponent(filePath) || '生成图片').trim();
  return { filePath, fileName };
}

export function writeHistoryDragData(dataTransfer, payload) {
  if (!dataTransfer || !payload) return false;
  try {
    const json = JSON.stringify({ filePath: payload.filePath, fileName: payload.fileName });
    dataTransfer.setData(HISTORY_DRAG_MIME, json);
    dataTransfer.setData('text/plain', json);
    dataTransfer.effectAllowed = 'copy';
    return true;
  } catch {
    return false;
  }
}

export function readHistoryDragData(dataTransfer) {
  for (const type of [HISTORY_DRAG_MIME, 'text/plain']) {
    let value = '';
    try {
      value = dataTransfer?.getData?.(type) ?? '';
    } catch {
      value = '';
    }
    if (!value) continue;
    try {
      const parsed = JSON.parse(value);
      if (parsed && typeof parsed.filePath === 'string' && parsed.filePath) {
        return { filePath: parsed.filePath, fileName: typeof parsed.fileName === 'string' && parsed.fileName ? parsed.fileName : '生成图片' };
      }
    } catch {
      // not ours
    }
  }
  return null;
}

// clearDelayMs: the main document waits 750 ms so a drop in another window can still read the payload.
export function bindHistoryDragSources(root, entries, { invoke = null, clearDelayMs = 0, setTimer = setTimeout } = {}) {
  for (const button of root?.querySelectorAll?.('[data-history-drag-index]') ?? []) {
    button.addEventListener('dragstart', (event) => {
      const payload = historyDragPayload(entries[Number(button.getAttribute('data-history-drag-index'))]);
      if (!payload || !writeHistoryDragData(event.dataTransfer, payload)) {
        event.preventDefault();
        return;
      }
      event.dataTransfer.dropEffect = 'copy';
      button.classList.add('dragging');
      invoke?.('set_history_drag_payload', { payload })?.catch?.(() => {});
    });
    button.addEventListener('dragend', () => {
      button.classList.remove('dragging');
      const clear = () => invoke?.('clear_history_drag_payload', {})?.catch?.(() => {});
      if (clearDelayMs > 0) setTimer(clear, clearDelayMs);
      else clear();
    });
  }
}

// ---- save as and the context menu ----

export async function saveHistoryImageAs(item, invoke, doc = globalThis.document) {
  const path = String(item?.path || item?.filePath || '').trim();
  const name = String(item?.name || item?.fileName || lastPathComponent(path) || '生成图片.png').trim();
  if (path && typeof invoke === 'function') return invoke('save_history_image_as', { sourcePath: path, suggestedName: name, language: dialogLanguage() });
  const source = item?.src || item?.url;
  if (!source) throw new Error('当前图片没有可另存的原图。');
  const link = doc.createElement('a');
  link.href = source;
  link.download = name;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  link.remove();
  return { saved: true, fileName: name };
}

const menuBindings = new WeakMap();
let openMenu = null;

function closeMenu() {
  openMenu?.close();
  openMenu = null;
}

export function bindImageContextMenu(root, { resolveItem, onRefresh, onError, invoke = null } = {}) {
  if (!root) return () => {};
  menuBindings.get(root)?.();
  const doc = root.ownerDocument;
  const win = doc.defaultView;
  const report = (error) => {
    if (onError) onError(error);
    else win.alert(errorText(error) || '图片操作失败。');
  };
  const onContextMenu = (event) => {
    if (openMenu?.element.contains(event.target)) {
      event.preventDefault();
      return;
    }
    const item = resolveItem?.(event);
    if (!item) return;
    event.preventDefault();
    closeMenu();
    const menu = doc.createElement('div');
    menu.className = 'history-context-menu';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', '图片操作');
    const entries = [['图片另存为', () => saveHistoryImageAs(item, invoke, doc)], ['刷新', () => onRefresh?.()]];
    for (const [label, action] of entries) {
      const button = doc.createElement('button');
      button.type = 'button';
      button.setAttribute('role', 'menuitem');
      button.textContent = label;
      button.addEventListener('click', async () => {
        closeMenu();
        try {
          await action();
        } catch (error) {
          report(error);
        }
      });
      menu.append(button);
    }
    menu.style.position = 'fixed';
    menu.style.left = '0px';
    menu.style.top = '0px';
    doc.body.append(menu);
    const { width, height } = menu.getBoundingClientRect();
    const left = Math.max(8, Math.min(event.clientX, win.innerWidth - width - 8));
    const top = Math.max(8, Math.min(event.clientY, win.innerHeight - height - 8));
    menu.style.left = `${left}px`;
    menu.style.top = `${top}px`;
    const dismissOnPress = (e) => { if (!menu.contains(e.target)) closeMenu(); };
    const dismissOnKey = (e) => { if (e.key === 'Escape') closeMenu(); };
    const dismiss = () => closeMenu();
    doc.addEventListener('pointerdown', dismissOnPress, true);
    doc.addEventListener('keydown', dismissOnKey, true);
    win.addEventListener('resize', dismiss);
    win.addEventListener('blur', dismiss);
    doc.addEventListener('scroll', dismiss, true);
    openMenu = {
      element: menu,
      close() {
        doc.removeEventListener('pointerdown', dismissOnPress, true);
        doc.removeEventListener('keydown', dismissOnKey, true);
        win.removeEventListener('resize', dismiss);
        win.removeEventListener('blur', dismiss);
        doc.removeEventListener('scroll', dismiss, true);
        menu.remove();
      },
    };
    menu.querySelector('button')?.focus();
  };
  root.addEventListener('contextmenu', onContextMenu);
  const unbind = () => {
    root.removeEventListener('contextmenu', onContextMenu);
    menuBindings.delete(root);
  };
  menuBindings.set(root, unbind);
  return unbind;
}
