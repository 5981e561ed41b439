// WebKitGTK drawing in software paints a paused video black until it plays, even once a picture
// is decoded, yet it paints a poster. So a shown video keeps its own loading (metadata) and
// controls, and a detached copy of it decodes a picture just past the start, which is drawn into
// a canvas at the element's shown size and set as the element's poster (a blob URL, freed with the
// element or its source). The copy is let go at once. Copies run a few at a time: a history window
// can hold many videos. While the picture is made the element's `data-first-picture` is
// 'loading' (so its tile can say so); then 'shown', 'played' once it played, or 'none' when no
// picture could be had (a video of another origin, a decoding failure).
const HAVE_CURRENT_DATA = 2;
// Metadata alone decodes no picture: a seek just past the start decodes the first one.
export const FIRST_PICTURE_TIME = 0.001;
// The edge used while the element has no layout yet (a hidden tab).
export const POSTER_FALLBACK_EDGE = 320;
export const FIRST_PICTURE_AT_ONCE = 2;
// A copy that never answers frees its turn after this long.
export const FIRST_PICTURE_GIVE_UP_MS = 30_000;
const STATE = 'firstPicture';

// The poster's pixel size: the frame's aspect within the element's shown box (device pixels),
// never above the frame's own size.
export function posterSize(frameWidth, frameHeight, boxWidth, boxHeight, pixelRatio = 1) {
  if (!(frameWidth > 0 && frameHeight > 0)) return null;
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  const width = boxWidth > 0 ? boxWidth * ratio : POSTER_FALLBACK_EDGE;
  const height = boxHeight > 0 ? boxHeight * ratio : POSTER_FALLBACK_EDGE;
  const scale = Math.min(1, width / frameWidth, height / frameHeight);
  return { width: Math.max(1, Math.round(frameWidth * scale)), height: Math.max(1, Math.round(frameHeight * scale)) };
}

// Turns for the copies: at most `limit` run at once, the rest wait in order.
export function createTurns(limit = FIRST_PICTURE_AT_ONCE) {
  let running = 0;
  const waiting = [];
  const next = () => {
    while (running < limit && waiting.length) {
      const job = waiting.shift();
      running += 1;
      let done = false;
      job(() => {
        if (done) return;
        done = true;
        running -= 1;
        next();
      });
    }
  };
  return {
    // `job(release)` runs in its turn and calls `release` once; `cancel()` drops it while it waits.
    take(job) {
      waiting.push(job);
      next();
      return () => {
        const at = waiting.indexOf(job);
        if (at >= 0) waiting.splice(at, 1);
      };
    },
    get running() { return running; },
    get waiting() { return waiting.length; },
  };
}

const turns = createTurns();

// A blob of the copy's current picture at `size`, null when it has none yet; throws on a canvas
// that cannot be read.
function drawPicture(copy, size) {
  const canvas = copy.ownerDocument.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext('2d');
  context.drawImage(copy, 0, 0, size.width, size.height);
  // A frame the player has not handed over yet draws nothing: wait for the next event.
  if (context.getImageData(size.width >> 1, size.height >> 1, 1, 1).data[3] === 0) return Promise.resolve(null);
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
}

const PICTURE_EVENTS = ['seeked', 'loadeddata', 'canplay', 'canplaythrough'];

// The first picture of `src` as a JPEG blob sized for `video`, or null.
function pictureFromCopy(video, src) {
  return new Promise((resolve) => {
    const copy = video.ownerDocument.createElement('video');
    copy.muted = true;
    copy.preload = 'auto';
    copy.playsInline = true;
    if (video.crossOrigin !== null) copy.crossOrigin = video.crossOrigin;
    let over = false;
    let drawing = false;
    const timer = setTimeout(() => finish(null), FIRST_PICTURE_GIVE_UP_MS);
    function finish(blob) {
      if (over) return;
      over = true;
      clearTimeout(timer);
      for (const event of PICTURE_EVENTS) copy.removeEventListener(event, draw);
      copy.removeEventListener('loadedmetadata', seek);
      copy.removeEventListener('error', failed);
      copy.removeAttribute('src');
      copy.load();
      resolve(blob);
    }
    function draw() {
      if (over || drawing || copy.readyState < HAVE_CURRENT_DATA || copy.seeking) return;
      const view = video.ownerDocument.defaultView;
      const size = posterSize(copy.videoWidth, copy.videoHeight, video.clientWidth, video.clientHeight, view?.devicePixelRatio);
      if (!size) return;
      drawing = true;
      let picture;
      try {
        picture = drawPicture(copy, size);
      } catch {
        finish(null);
        return;
      }
      picture.then((blob) => {
        drawing = false;
        if (blob) finish(blob);
        // A frame not yet handed over: the player says when the next one is shown.
        else if (typeof copy.requestVideoFrameCallback === 'function') copy.requestVideoFrameCallback(draw);
      }, () => finish(null));
    }
    function seek() {
      const end = Number.isFinite(copy.duration) && copy.duration > 0 ? copy.duration / 2 : FIRST_PICTURE_TIME;
      copy.currentTime = Math.min(FIRST_PICTURE_TIME, end);
    }
    function failed() {
      finish(null);
    }
    for (const event of PICTURE_EVENTS) copy.addEventListener(event, draw);
    copy.addEventListener('loadedmetadata', seek);
    copy.addEventListener('error', failed);
    copy.src = src;
  });
}

const watched = new WeakMap(); // video -> { src, poster, cancel }

function forget(video) {
  const own = watched.get(video);
  if (!own) return;
  own.cancel?.();
  own.cancel = null;
  if (own.poster) {
    if (video.getAttribute('poster') === own.poster) video.removeAttribute('poster');
    URL.revokeObjectURL(own.poster);
    own.poster = '';
  }
  own.src = '';
}

function start(video) {
  const own = watched.get(video);
  const src = video.currentSrc || video.getAttribute('src') || '';
  if (!own || !src || own.src === src) return;
  forget(video);
  own.src = src;
  if (!video.paused || video.played?.length) {
    video.dataset[STATE] = 'played';
    return;
  }
  video.dataset[STATE] = 'loading';
  let live = true;
  const drop = turns.take((release) => {
    if (!live) return release();
    pictureFromCopy(video, src).then((blob) => {
      release();
      if (!live) return;
      own.cancel = null;
      if (blob) {
        own.poster = URL.createObjectURL(blob);
        video.poster = own.poster;
      }
      if (video.dataset[STATE] === 'loading') video.dataset[STATE] = blob ? 'shown' : 'none';
    });
  });
  own.cancel = () => {
    live = false;
    drop();
  };
}

// Gives `video` its first picture as its poster, now and for each new source.
export function showFirstPicture(video) {
  if (!video || watched.has(video)) return;
  watched.set(video, { src: '', poster: '', cancel: null });
  video.addEventListener('loadstart', () => start(video));
  video.addEventListener('emptied', () => {
    if (!(video.currentSrc || video.getAttribute('src'))) {
      forget(video);
      delete video.dataset[STATE];
    }
  });
  video.addEventListener('play', () => { video.dataset[STATE] = 'played'; });
  start(video);
}

// Lets the poster of `video` go (the element is being removed).
export function releaseFirstPicture(video) {
  if (!video) return;
  forget(video);
  watched.delete(video);
}

export function showFirstPictures(root, selector = 'video') {
  for (const video of root?.querySelectorAll?.(selector) ?? []) showFirstPicture(video);
}

export function releaseFirstPictures(root, selector = 'video') {
  for (const video of root?.querySelectorAll?.(selector) ?? []) releaseFirstPicture(video);
}
