import { test } from 'node:test';
import assert from 'node:assert/strict';
import { firstPictureState } from '../shared/media/first-picture.js';

const video = (own) => ({
  error: null, paused: true, played: { length: 0 }, readyState: 0, currentSrc: '', dataset: {},
  getAttribute: (name) => (name === 'src' ? own.src ?? null : null), ...own,
});

test('a video is loading until it has its first picture, then shown, played once played, none on failure', () => {
  for (const [own, want] of [
    [{}, ''], // no source yet: the tile waits to come near the view
    [{ dataset: { localState: 'loading' } }, 'loading'], // its file is being read
    [{ src: 'blob:x', readyState: 1 }, 'loading'], // metadata alone
    [{ src: 'blob:x', readyState: 2 }, 'shown'],
    [{ src: 'blob:x', readyState: 4 }, 'shown'],
    [{ src: 'blob:x', readyState: 4, paused: false }, 'played'],
    [{ src: 'blob:x', readyState: 4, played: { length: 1 } }, 'played'], // paused again after playing
    [{ src: 'blob:x', error: { code: 3 } }, 'none'],
  ]) assert.equal(firstPictureState(video(own)), want, JSON.stringify(own));
});
