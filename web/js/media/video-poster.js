// WebKitGTK compositing in software paints no frame of a paused video: the first picture is
// decoded but the element stays black until Play. It does paint a poster, so once a picture is
// decoded it is drawn into a canvas at the element's shown size and becomes the poster (a data
// URL, which goes with the element). Playback is unchanged. A canvas that cannot be read (a video
// of another origin) leaves the video as it is.
const HAVE_CURRENT_DATA = 2;
// Metadata alone decodes no picture (a tile preloads only metadata): a seek just past the start
// of a paused video decodes the first one.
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

function drawPoster(video) {
  if (video.dataset[OURS] || !video.paused || video.readyState < HAVE_CURRENT_DATA) return;
  const size = posterSize(video.videoWidth, video.videoHeight, video.clientWidth, video.clientHeight, video.ownerDocument.defaultView?.devicePixelRatio);
  if (!size) return;
  const canvas = video.ownerDocument.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  let poster = '';
  try {
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0, size.width, size.height);
    // A frame the player has not handed over yet draws nothing: wait for the next event.
    if (context.getImageData(size.width >> 1, size.height >> 1, 1, 1).data[3] === 0) return;
    poster = canvas.toDataURL('image/jpeg', 0.85);
  } catch {
    video.dataset[OURS] = 'unreadable';
    return;
  }
  video.dataset[OURS] = 'shown';
  video.poster = poster;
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
  const draw = () => drawPoster(video);
  video.addEventListener('loadedmetadata', () => {
    if (video.paused && video.currentTime === 0 && video.readyState < HAVE_CURRENT_DATA) video.currentTime = FIRST_PICTURE_TIME;
  });
  for (const event of ['loadeddata', 'seeked', 'canplay', 'canplaythrough']) video.addEventListener(event, draw);
  video.addEventListener('emptied', () => forgetPoster(video));
  draw();
}

export function showFirstPicturesAsPosters(root, selector = 'video') {
  for (const video of root?.querySelectorAll?.(selector) ?? []) showFirstPictureAsPoster(video);
}
