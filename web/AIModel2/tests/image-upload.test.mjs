import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  IMAGE_TEXTS, imageFileProblem, imageGuideFields, MAX_IMAGE_BYTES, normalizePanorama, PANORAMA_DEFAULTS,
} from '../src/app/panels/image-upload.js';
import { createEditorStore } from '../src/app/view/editor-store.js';
import { parseNode } from '../src/scene/schema.js';

test('a chosen file is checked for its type first, then its size', () => {
  const cases = [
    ['png', { name: 'a.png', type: 'image/png', size: 10 }, null],
    ['jpeg', { name: 'a.jpg', type: 'image/jpeg', size: 10 }, null],
    ['webp upper case type', { name: 'a.webp', type: 'IMAGE/WEBP', size: 10 }, null],
    ['exactly the limit', { name: 'a.png', type: 'image/png', size: MAX_IMAGE_BYTES }, null],
    ['one byte over', { name: 'a.png', type: 'image/png', size: MAX_IMAGE_BYTES + 1 }, IMAGE_TEXTS.tooLarge],
    ['gif', { name: 'a.gif', type: 'image/gif', size: 10 }, IMAGE_TEXTS.notImage],
    ['svg', { name: 'a.svg', type: 'image/svg+xml', size: 10 }, IMAGE_TEXTS.notImage],
    ['text named png', { name: 'a.png', type: 'text/plain', size: 10 }, IMAGE_TEXTS.notImage],
    ['too large and not an image', { name: 'a.txt', type: 'text/plain', size: MAX_IMAGE_BYTES + 1 }, IMAGE_TEXTS.notImage],
    ['no type: by name', { name: 'photo.JPEG', type: '', size: 10 }, null],
    ['no type, other name', { name: 'photo.bmp', type: '', size: 10 }, IMAGE_TEXTS.notImage],
    ['no size', { name: 'a.png', type: 'image/png' }, IMAGE_TEXTS.tooLarge],
    ['no file', null, IMAGE_TEXTS.notImage],
  ];
  for (const [name, file, expected] of cases) assert.equal(imageFileProblem(file), expected, name);
  assert.equal(IMAGE_TEXTS.tooLarge, '图片不能超过 200 MB。');
  assert.equal(MAX_IMAGE_BYTES, 200 * 1024 * 1024);
});

test('a panorama record keeps only fitting values', () => {
  const cases = [
    ['nothing', undefined, PANORAMA_DEFAULTS],
    ['not an object', 'x', PANORAMA_DEFAULTS],
    ['url sets enabled', { url: 'asset://p' }, { ...PANORAMA_DEFAULTS, url: 'asset://p', enabled: true }],
    ['explicitly off', { url: 'asset://p', enabled: false }, { ...PANORAMA_DEFAULTS, url: 'asset://p' }],
    ['blank url and name', { url: '  ', name: '' }, PANORAMA_DEFAULTS],
    ['clamped', { opacity: 2, size: 0.1, height: -300, rotation: 720 }, { ...PANORAMA_DEFAULTS, opacity: 1, size: 0.5, height: -100, rotation: 180 }],
    ['upper ends', { opacity: -1, size: 900, height: 300, rotation: -720 }, { ...PANORAMA_DEFAULTS, opacity: 0, size: 500, height: 100, rotation: -180 }],
    ['non-finite and strings', { opacity: NaN, size: Infinity, height: '5', rotation: null }, PANORAMA_DEFAULTS],
    ['kept', { url: 'asset://p', name: 'sky.png', opacity: 0.5, size: 80, height: 3, rotation: -90 },
      { enabled: true, url: 'asset://p', name: 'sky.png', opacity: 0.5, size: 80, height: 3, rotation: -90 }],
  ];
  for (const [name, value, expected] of cases) assert.deepEqual(normalizePanorama(value), expected, name);
});

test('the editor store holds the panorama, merged and checked, and clears it', () => {
  const editor = createEditorStore();
  assert.deepEqual(editor.getState().scenePanorama, PANORAMA_DEFAULTS);
  editor.getState().setPanorama({ enabled: true, url: 'asset://p', name: 'sky.png' });
  editor.getState().setPanorama({ opacity: 5 });
  assert.deepEqual(editor.getState().scenePanorama, { ...PANORAMA_DEFAULTS, enabled: true, url: 'asset://p', name: 'sky.png', opacity: 1 });
  editor.getState().setPanorama(null);
  assert.deepEqual(editor.getState().scenePanorama, PANORAMA_DEFAULTS);
});

test('an uploaded picture makes a valid guide node of the image-model kind', () => {
  const cases = [
    ['defaults', { fileName: 'plan.final.png' }, { name: 'plan.final', position: [0, 1, 0], scale: 1, opacity: 70 }],
    ['chosen', { fileName: 'a.jpg', height: 4, scale: 2.5, opacity: 30 }, { name: 'a', position: [0, 4, 0], scale: 2.5, opacity: 30 }],
    ['clamped', { fileName: 'a.jpg', height: 99, scale: 0, opacity: 200 }, { name: 'a', position: [0, 20, 0], scale: 0.2, opacity: 100 }],
    ['no base name', { fileName: '.png' }, { name: 'Guide image', position: [0, 1, 0], scale: 1, opacity: 70 }],
  ];
  for (const [name, input, expected] of cases) {
    const fields = imageGuideFields({ url: 'asset://g', ...input });
    const parsed = parseNode({ id: 'guide_0000000000000001', ...fields });
    assert.ok(parsed.success, name);
    const { name: shown, position, scale, opacity, url, metadata, type } = parsed.output;
    assert.deepEqual({ name: shown, position, scale, opacity }, expected, name);
    assert.deepEqual({ url, metadata, type }, { url: 'asset://g', metadata: { displayMode: 'image-model' }, type: 'guide' }, name);
  }
});
