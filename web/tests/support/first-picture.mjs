// A 64 x 36 clip whose first picture is orange and whose later ones are blue, and a reading of
// what a video element shows, so a test can tell the first picture from any other.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const FIRST_PICTURE_VIDEO = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'first-picture.webm');
export const FIRST_PICTURE_URL = '/tests/fixtures/first-picture.webm';

// The picture of the video at `selector` in `target` (a page or frame), drawn to read its middle,
// and whether the loading label at `label` is shown.
export function readPicture(target, selector, label) {
  return target.evaluate(([s, l]) => {
    const video = document.querySelector(s);
    const canvas = document.createElement('canvas');
    canvas.width = video.videoWidth;
    canvas.height = video.videoHeight;
    const context = canvas.getContext('2d');
    context.drawImage(video, 0, 0);
    const [r, g, b] = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    const labels = [...document.querySelectorAll(l)].filter((n) => n.getClientRects().length > 0);
    return {
      paused: video.paused, controls: video.controls, preload: video.preload, state: video.dataset.firstPicture,
      time: video.currentTime, rgb: [r, g, b], labelShown: labels.length > 0,
    };
  }, [selector, label]);
}

// Paused at its start with its controls, loading only its metadata itself (a video that loaded
// nothing before Play could fail to decode in WebKit), its label gone, the first picture shown.
export function assertFirstPicture(shown) {
  assert.equal(shown.paused, true);
  assert.equal(shown.controls, true);
  assert.equal(shown.preload, 'metadata');
  assert.equal(shown.state, 'shown');
  assert.equal(shown.time, 0);
  assert.equal(shown.labelShown, false, 'the loading label has gone');
  const [r, g, b] = shown.rgb;
  assert.ok(r > 200 && g > 80 && g < 180 && b < 80, `the middle is the orange first picture, not ${shown.rgb}`);
}

// It plays, and says so.
export async function assertPlays(target, selector) {
  await target.$eval(selector, (v) => { v.muted = true; return v.play(); });
  await target.waitForFunction((s) => !document.querySelector(s).paused && document.querySelector(s).dataset.firstPicture === 'played', selector);
}
