// WebKitGTK compositing in software paints a video that holds a decoded picture black until it
// plays, and its controls black over the poster. So the shown element loads nothing before Play
// (preload "none"), and a detached copy of it decodes the first picture, which is drawn into a
// canvas at the element's shown size and becomes the poster (a data URL, which goes with the
// element); the copy is let go at once. Until the first Play the controls show only while the
// pointer or the focus is on the video. A canvas that cannot be read (a video of another origin)
// leaves the video as it is.
const HAVE_CURRENT_DATA = 2;
// Metadata alone decodes no picture: a seek just past the start decodes the first one.
export const FIRST_PICTURE_TIME = 0.001;
// The edge used while the element has no layout yet (a hidden tab).
export const POSTER_FALLBACK_EDGE = 320;
const OURS = 'posterFromFrame';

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

// 'shown', 'unreadable', or '' while `source` has no picture to give yet.
function drawPoster(video, source) {
  if (source.readyState < HAVE_CURRENT_DATA) return '';
  const size = posterSize(source.videoWidth, source.videoHeight, video.clientWidth, video.clientHeight, video.ownerDocument.defaultView?.devicePixelRatio);
  if (!size) return '';
  const canvas = video.ownerDocument.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  let poster = '';
  try {
    const context = canvas.getContext('2d');
    context.drawImage(source, 0, 0, size.width, size.height);
    // A frame the player has not handed over yet draws nothing: wait for the next event.
    if (context.getImageData(size.width >> 1, size.height >> 1, 1, 1).data[3] === 0) return '';
    poster = canvas.toDataURL('image/jpeg', 0.85);
  } catch {
    return 'unreadable';
  }
  video.poster = poster;
  return 'shown';
}

const PICTURE_EVENTS = ['loadeddata', 'seeked', 'canplay', 'canplaythrough'];

function posterFromCopy(video, src) {
  video.dataset[OURS] = 'drawing';
  const copy = video.ownerDocument.createElement('video');
  copy.muted = true;
  copy.preload = 'auto';
  if (video.crossOrigin !== null) copy.crossOrigin = video.crossOrigin;
  const finish = (state) => {
    for (const event of PICTURE_EVENTS) copy.removeEventListener(event, draw);
    copy.removeEventListener('loadedmetadata', seek);
    copy.removeEventListener('error', failed);
    copy.removeAttribute('src');
    copy.load();
    if (video.dataset[OURS] === 'drawing') video.dataset[OURS] = state;
    if (state === 'shown' && video.paused) controlsOnDemand(video);
  };
  function draw() {
    if ((video.currentSrc || video.src) !== src) return finish('');
    const state = drawPoster(video, copy);
    if (state) finish(state);
  }
  function seek() {
    if (copy.readyState < HAVE_CURRENT_DATA) copy.currentTime = FIRST_PICTURE_TIME;
  }
  function failed() {
    finish('failed');
  }
  for (const event of PICTURE_EVENTS) copy.addEventListener(event, draw);
  copy.addEventListener('loadedmetadata', seek);
  copy.addEventListener('error', failed);
  copy.src = src;
}

// The native controls, until the first Play, only while the pointer or the focus is on the video.
function controlsOnDemand(video) {
  if (!video.controls || video.dataset.controlsOnDemand) return;
  video.dataset.controlsOnDemand = 'true';
  video.tabIndex = 0;
  const show = () => { video.controls = true; };
  const hide = () => {
    if (!video.matches(':hover') && video.ownerDocument.activeElement !== video) video.controls = false;
  };
  const events = [['pointerenter', show], ['focus', show], ['pointerleave', hide], ['blur', hide]];
  const played = () => {
    for (const [event, handler] of events) video.removeEventListener(event, handler);
    video.removeEventListener('play', played);
    delete video.dataset.controlsOnDemand;
    video.controls = true;
  };
  for (const [event, handler] of events) video.addEventListener(event, handler);
  video.addEventListener('play', played);
  hide();
}

// A new source drops the poster of the old one.
function forgetPoster(video) {
  if (video.dataset[OURS] === 'shown') video.removeAttribute('poster');
  delete video.dataset[OURS];
}

const bound = new WeakSet();
export function showFirstPictureAsPoster(video) {
  if (!video || bound.has(video)) return;
  bound.add(video);
  video.preload = 'none';
  const start = () => {
    const src = video.currentSrc || video.src;
    if (src && !video.dataset[OURS]) posterFromCopy(video, src);
  };
  video.addEventListener('emptied', () => forgetPoster(video));
  video.addEventListener('loadstart', start);
  start();
}

export function showFirstPicturesAsPosters(root, selector = 'video') {
  for (const video of root?.querySelectorAll?.(selector) ?? []) showFirstPictureAsPoster(video);
}
