// Walk-through settings and helpers: stored fields and their limits, photo render options and
// sizes, framing, the countdown on a manual clock, route dashes and the function keys.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  framingRect, functionKey, photoCropRegion, isTypingTarget, moveRoutePoint, normalizePhotoSettings, normalizeVideoSettings, photoRenderOptions, readPhotoSettings,
  readVideoSettings, routeDashes, startCountdown, writePhotoSettings, writeVideoSettings, PHOTO_SETTINGS_KEY, VIDEO_SETTINGS_KEY, MAX_DASHES,
} from '../src/app/roam/roam-settings.js';
import { photoSize } from '../src/app/capture/recording.js';
import { cropViewOffset } from '../src/app/capture/capture.js';
import { manualTimers, memoryStorage } from './scene-fixtures.mjs';

test('settings read with defaults and limits; only the framing fields are stored', () => {
  assert.deepEqual(readPhotoSettings(memoryStorage()), { aspect: '16:9', resolution: '2k', renderMode: 'fast', renderQuality: 'auto', previewVisible: false, previewScale: 82 });
  assert.deepEqual(readVideoSettings(memoryStorage({ [VIDEO_SETTINGS_KEY]: 'not json' })),
    { aspect: '16:9', resolution: '750p', renderMode: 'fast', previewVisible: false, previewScale: 80, speedMetersPerSecond: 1 });
  const cases = [
    ['photo resolution other than 1080p reads as 2k', normalizePhotoSettings({ resolution: '4k' }).resolution, '2k'],
    ['video resolution other than 750p reads as 1080p', normalizeVideoSettings({ resolution: '4k' }).resolution, '1080p'],
    ['framing below 40 %', normalizePhotoSettings({ previewScale: 10 }).previewScale, 40],
    ['framing above 95 %', normalizePhotoSettings({ previewScale: 120 }).previewScale, 95],
    ['video framing in steps of 5', normalizeVideoSettings({ previewScale: 63 }).previewScale, 65],
    ['speed below 0.2', normalizeVideoSettings({ speedMetersPerSecond: 0.01 }).speedMetersPerSecond, 0.2],
    ['speed above 3', normalizeVideoSettings({ speedMetersPerSecond: 9 }).speedMetersPerSecond, 3],
    ['unknown aspect', normalizePhotoSettings({ aspect: '2:1' }).aspect, '16:9'],
  ];
  for (const [name, got, want] of cases) assert.equal(got, want, name);
  const storage = memoryStorage();
  writePhotoSettings(storage, { aspect: '9:16', resolution: '1080p', renderMode: 'render', renderQuality: 'ultra', previewVisible: true, previewScale: 60 });
  assert.deepEqual(JSON.parse(storage.getItem(PHOTO_SETTINGS_KEY)), { aspect: '9:16', resolution: '1080p', previewVisible: true, previewScale: 60 });
  assert.equal(readPhotoSettings(storage).renderMode, 'fast');
  writeVideoSettings(storage, { aspect: '1:1', resolution: '1080p', renderMode: 'render', speedMetersPerSecond: 2, previewScale: 90 });
  assert.deepEqual(JSON.parse(storage.getItem(VIDEO_SETTINGS_KEY)), { aspect: '1:1', resolution: '1080p', previewVisible: false, previewScale: 90, speedMetersPerSecond: 2 });
});

test('photo render options and sizes', () => {
  const cases = [
    [{ renderMode: 'fast', renderQuality: 'ultra' }, { samples: 1, sharpRender: false, highQuality: false, timeLimitMs: 90000 }],
    [{ renderMode: 'render', renderQuality: 'standard' }, { samples: 4, sharpRender: true, highQuality: true, timeLimitMs: 90000 }],
    [{ renderMode: 'render', renderQuality: 'auto' }, { samples: 12, sharpRender: true, highQuality: true, timeLimitMs: 150000 }],
    [{ renderMode: 'render', renderQuality: 'fine' }, { samples: 32, sharpRender: true, highQuality: true, timeLimitMs: 240000 }],
    [{ renderMode: 'render', renderQuality: 'ultra' }, { samples: 64, sharpRender: true, highQuality: true, timeLimitMs: 360000 }],
  ];
  for (const [settings, want] of cases) assert.deepEqual(photoRenderOptions(settings), want, JSON.stringify(settings));
  assert.deepEqual(photoSize('9:16', '2k'), { w: 1440, h: 2560 });
  assert.deepEqual(photoSize('4:3', '1080p'), { w: 1920, h: 1440 });
});

test('the framing rectangle is centred, of the aspect, within the scale of both sides', () => {
  assert.deepEqual(framingRect(1000, 1000, '16:9', 80), { x: 100, y: 275, w: 800, h: 450 });
  const tall = framingRect(1600, 900, '9:16', 90);
  assert.ok(Math.abs(tall.h - 810) < 1e-9 && Math.abs(tall.w - 810 * 9 / 16) < 1e-9);
  assert.ok(Math.abs(tall.x - (1600 - tall.w) / 2) < 1e-9);
});

test('the photo crop is the framing rectangle as fractions of the canvas', () => {
  const canvas = { left: 100, top: 50, width: 1000, height: 500 };
  const cases = [
    ['the centred rectangle of the aspect', { canvas, aspect: '16:9', previewScale: 80 }, { x: (1 - 6400 / 9000) / 2, y: 0.1, width: 6400 / 9000, height: 0.8 }],
    ['the framing rectangle shown', { canvas, frame: { left: 200, top: 100, width: 400, height: 225 }, aspect: '16:9', previewScale: 80 }, { x: 0.1, y: 0.1, width: 0.4, height: 0.45 }],
    ['no canvas yet', { canvas: { left: 0, top: 0, width: 0, height: 0 }, aspect: '16:9', previewScale: 80 }, null],
  ];
  for (const [name, args, expected] of cases) {
    const crop = photoCropRegion(args);
    if (!expected) assert.equal(crop, null, name);
    else for (const k of Object.keys(expected)) assert.ok(Math.abs(crop[k] - expected[k]) < 1e-9, `${name}: ${k} ${crop[k]}`);
  }
});

test('a crop is rendered as a view offset of a virtual frame V / width × U / height', () => {
  const cases = [
    ['a centred half', { x: 0.25, y: 0.25, width: 0.5, height: 0.5 }, [2560, 1440], { fullWidth: 5120, fullHeight: 2880, x: 1280, y: 720, width: 2560, height: 1440 }],
    ['held inside the frame', { x: 0.9, y: -0.2, width: 0.5, height: 0.5 }, [100, 100], { fullWidth: 200, fullHeight: 200, x: 100, y: 0, width: 100, height: 100 }],
    ['the whole frame', { x: 0, y: 0, width: 1, height: 1 }, [100, 100], null],
    ['no crop', undefined, [100, 100], null],
    ['an empty crop', { x: 0, y: 0, width: 0, height: 0.5 }, [100, 100], null],
    ['not numbers', { x: 'left', y: 0, width: 0.5, height: 0.5 }, [100, 100], null],
  ];
  for (const [name, crop, [V, U], expected] of cases) assert.deepEqual(cropViewOffset(crop, V, U), expected, name);
});

test('countdown ticks 3, 2, 1 a second apart, then starts; cancel stops it', async () => {
  const timers = manualTimers();
  const ticks = [];
  let done = 0;
  const c = startCountdown({ timers, onTick: (n) => ticks.push(n), onDone: () => { done += 1; } });
  assert.deepEqual(ticks, [3]);
  await timers.advance(999);
  assert.deepEqual(ticks, [3]);
  await timers.advance(1);
  await timers.advance(1000);
  assert.deepEqual([ticks, done], [[3, 2, 1], 0]);
  await timers.advance(1000);
  assert.deepEqual([done, c.active, c.cancel()], [1, false, false]);

  const cancelled = startCountdown({ timers, onTick: () => {}, onDone: () => { done += 1; } });
  await timers.advance(1000);
  assert.equal(cancelled.cancel(), true);
  await timers.advance(5000);
  assert.equal(done, 1);
  assert.equal(timers.pendingCount(), 0);
});

test('route dashes, point moves and keys', () => {
  const short = routeDashes([[0, 0, 0], [1, 0, 0]]);
  assert.equal(short.length, 2);
  assert.deepEqual(short[0], [[0, 0, 0], [0.34, 0, 0]]);
  const long = routeDashes([[0, 0, 0], [500, 0, 0], [500, 0, 1]]);
  assert.equal(long.length, MAX_DASHES + 2, 'a long segment keeps to 160 dashes');
  assert.ok(long.every(([a, b]) => Math.hypot(b[0] - a[0], b[2] - a[2]) <= 0.34 + 1e-9));
  assert.deepEqual(routeDashes([[1, 0, 1], [1, 0, 1]]), []);

  const points = [[0, 0, 0], [1, 0, 0], [2, 0, 0]];
  assert.deepEqual(moveRoutePoint(points, 2, -1), [[0, 0, 0], [2, 0, 0], [1, 0, 0]]);
  assert.equal(moveRoutePoint(points, 0, -1), points);

  const keys = [[{ key: 'F8' }, 'F8'], [{ code: 'F9' }, 'F9'], [{ keyCode: 119 }, 'F8'], [{ keyCode: 120 }, 'F9'], [{ key: 'F10', keyCode: 121 }, null]];
  for (const [event, want] of keys) assert.equal(functionKey(event), want, JSON.stringify(event));
  assert.equal(isTypingTarget({ tagName: 'INPUT' }), true);
  assert.equal(isTypingTarget({ tagName: 'DIV', isContentEditable: true }), true);
  assert.equal(isTypingTarget({ tagName: 'CANVAS' }), false);
});
