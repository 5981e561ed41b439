// A 64 x 36 clip whose first picture is orange and whose later ones are blue, and a reading of a
// video element's poster, so a test can tell the first picture from any other.
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const FIRST_PICTURE_VIDEO = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'first-picture.webm');
export const FIRST_PICTURE_URL = '/tests/fixtures/first-picture.webm';

// The poster of the video at `selector` in `target` (a page or frame), drawn to read its middle.
export function readPoster(target, selector) {
  return target.evaluate(async (s) => {
    const video = document.querySelector(s);
    const image = new Image();
    image.src = video.poster;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const [r, g, b] = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
    return {
      paused: video.paused, controls: video.controls, state: video.dataset.firstPicture, preload: video.preload, width: image.naturalWidth, height: image.naturalHeight, rgb: [r, g, b],
      box: [video.clientWidth * devicePixelRatio, video.clientHeight * devicePixelRatio],
    };
  }, selector);
}

export function assertFirstPicture(poster) {
  assert.equal(poster.paused, true);
  assert.equal(poster.controls, true, 'the controls stay');
  assert.equal(poster.state, 'shown');
  const [r, g, b] = poster.rgb;
  assert.ok(r > 200 && g > 80 && g < 180 && b < 80, `the poster's middle is the orange first picture, not ${poster.rgb}`);
  assert.ok(poster.width <= poster.box[0] + 1 && poster.height <= poster.box[1] + 1, 'the poster fits the shown box');
  assert.ok(Math.abs(poster.width / poster.height - 16 / 9) < 0.1, 'the poster keeps the frame\'s aspect');
}

// The element keeps loading its own metadata (a video that loaded nothing before Play could fail to
// decode in WebKit), its loading label has gone, and it plays.
export async function assertPlaysAfterPicture(target, selector, label) {
  assert.equal(await target.$eval(selector, (v) => v.preload), 'metadata');
  assert.equal(await target.$$eval(label, (nodes) => nodes.filter((n) => n.getClientRects().length > 0).length), 0, 'the loading label has gone');
  await target.$eval(selector, (v) => { v.muted = true; return v.play(); });
  await target.waitForFunction((s) => !document.querySelector(s).paused && document.querySelector(s).dataset.firstPicture === 'played', selector);
}
