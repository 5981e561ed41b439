// WebKit's media player takes http(s) and blob sources, never the client's asset scheme. A saved
// video is therefore read through the asset scheme (whose folder checks stay the shell's) and
// played from a blob URL. While any element holds a URL it is read once and shared; the blob is
// freed when the last one lets go. Files over the limit are not read into memory.
export const LOCAL_VIDEO_LIMIT_BYTES = 256 * 1024 * 1024;
export const LOCAL_VIDEO_TOO_LARGE = '视频文件过大，无法在此预览，请打开文件播放';

const held = new Map(); // asset URL -> { count, promise, objectUrl }

export const isAssetUrl = (url) => /^asset:/i.test(String(url ?? ''));

function cancelBody(response) {
  try {
    Promise.resolve(response.body?.cancel?.()).catch(() => {});
  } catch {
    // A body already taken or locked has nothing left to cancel.
  }
}

// The body as a blob, stopped and cancelled once it passes `limit` (an answer without a declared
// size never fills memory beyond it).
async function readBounded(response, limit) {
  const reader = response.body?.getReader?.();
  if (!reader) {
    const blob = await response.blob();
    if (blob.size > limit) throw new Error(LOCAL_VIDEO_TOO_LARGE);
    return blob;
  }
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      reader.cancel().catch(() => {});
      throw new Error(LOCAL_VIDEO_TOO_LARGE);
    }
    parts.push(value);
  }
  return new Blob(parts, { type: response.headers?.get?.('content-type') ?? '' });
}

// A playable URL for `url`: the URL itself unless it is an asset URL.
export function holdLocalVideo(url, { fetchImpl = (u) => fetch(u), limit = LOCAL_VIDEO_LIMIT_BYTES, urls = URL } = {}) {
  if (!isAssetUrl(url)) return Promise.resolve(String(url ?? ''));
  let entry = held.get(url);
  if (!entry) {
    entry = { count: 0, objectUrl: '' };
    const own = entry;
    own.promise = (async () => {
      const response = await fetchImpl(url);
      if (!response.ok) {
        cancelBody(response);
        throw new Error(`本地视频读取失败: ${response.status}`);
      }
      // The shell declares the size: a file over the limit is refused before any of it is read.
      if (Number(response.headers?.get?.('content-length')) > limit) {
        cancelBody(response);
        throw new Error(LOCAL_VIDEO_TOO_LARGE);
      }
      const blob = await readBounded(response, limit);
      if (held.get(url) !== own) return '';
      own.objectUrl = urls.createObjectURL(blob);
      return own.objectUrl;
    })();
    own.promise.catch(() => { if (held.get(url) === own) held.delete(url); });
    held.set(url, entry);
  }
  entry.count += 1;
  return entry.promise;
}

export function releaseLocalVideo(url, { urls = URL } = {}) {
  const entry = held.get(url);
  if (!entry) return;
  entry.count -= 1;
  if (entry.count > 0) return;
  held.delete(url);
  if (entry.objectUrl) urls.revokeObjectURL(entry.objectUrl);
}

export const heldLocalVideoCount = () => held.size;

// The videos rendered in `root` (video[data-local-src]) get their source once they come near the
// view; those of the previous render of `root` are let go.
const heldByRoot = new WeakMap();
export function attachLocalVideos(root, { rootMargin = '700px', scrollRoot = null } = {}) {
  const before = heldByRoot.get(root) ?? { urls: [], observer: null };
  before.observer?.disconnect();
  const now = { urls: [], observer: null };
  const start = (video) => {
    if (video.dataset.localState) return;
    const url = video.dataset.localSrc;
    video.dataset.localState = 'loading';
    now.urls.push(url);
    holdLocalVideo(url).then((src) => {
      if (!src) return;
      video.src = src;
      video.dataset.localState = 'ready';
    }, (error) => {
      video.dataset.localState = 'failed';
      video.title = String(error?.message ?? error);
      // Shown on the tile itself: a tooltip alone leaves a black square.
      const note = video.ownerDocument.createElement('div');
      note.className = 'history-video-note';
      note.setAttribute('role', 'status');
      note.textContent = video.title;
      video.nextElementSibling?.classList.contains('history-video-note') ? video.nextElementSibling.replaceWith(note) : video.after(note);
    });
  };
  const videos = [...(root?.querySelectorAll?.('video[data-local-src]') ?? [])];
  const Observer = root?.ownerDocument?.defaultView?.IntersectionObserver;
  if (typeof Observer === 'function' && videos.length) {
    now.observer = new Observer((reports) => {
      for (const report of reports) {
        if (!report.isIntersecting) continue;
        now.observer.unobserve(report.target);
        start(report.target);
      }
    }, { root: scrollRoot, rootMargin, threshold: 0.01 });
    for (const video of videos) now.observer.observe(video);
  } else {
    for (const video of videos) start(video);
  }
  heldByRoot.set(root, now);
  for (const url of before.urls) releaseLocalVideo(url);
}
