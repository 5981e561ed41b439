// A saved video's card or tile stays black while its file is read and its metadata loads; its
// element says where it is in `data-first-picture`, so the card can show a loading label over it
// until then: 'loading', 'shown' once the element has its first picture (a paused element with
// its metadata loaded paints it, controls and all), 'played' once it played, 'none' when it
// failed to load.
const HAVE_CURRENT_DATA = 2;
const STATE = 'firstPicture';

const hasSource = (video) => Boolean(video.currentSrc || video.getAttribute('src'));

// The state of `video` as its events and ready state tell it.
export function firstPictureState(video) {
  if (video.error) return 'none';
  if (!video.paused || video.played?.length) return 'played';
  if (video.readyState >= HAVE_CURRENT_DATA) return 'shown';
  return hasSource(video) || video.dataset.localState === 'loading' ? 'loading' : '';
}

function update(video) {
  const state = firstPictureState(video);
  if (state) video.dataset[STATE] = state;
  else delete video.dataset[STATE];
}

const EVENTS = ['loadstart', 'loadeddata', 'canplay', 'seeked', 'play', 'error', 'emptied'];
const watched = new WeakSet();

// Keeps `data-first-picture` of `video` up to date, now and for each new source.
export function watchFirstPicture(video) {
  if (!video || watched.has(video)) return;
  watched.add(video);
  const seen = () => update(video);
  for (const event of EVENTS) video.addEventListener(event, seen);
  // A source set while no event was listened to yet.
  seen();
}

export function watchFirstPictures(root, selector = 'video') {
  for (const video of root?.querySelectorAll?.(selector) ?? []) watchFirstPicture(video);
}
