// The maps a textured surface draws and the shelf they come from: one source per address and
// use, object URLs of uploads held only while used, failures tried again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as THREE from 'three';
import { createTextureShelf, hasSurfaceMaps, surfaceMapList } from '../src/app/surfaces/surface-maps.js';
import { texturedWallSurfaces } from '../src/app/surfaces/wall-textures.js';
import { sceneParts } from '../src/app/scene/scene-meshes.js';
import { addWall, baseScene } from './scene-fixtures.mjs';

const settle = () => new Promise((resolve) => setImmediate(resolve));

function rig({ stored = ['asset://a', 'asset://b'] } = {}) {
  const log = { acquired: [], released: [], fetched: [], decoded: [], closed: 0 };
  const assets = {
    acquire: async (address) => {
      if (!stored.includes(address)) return null;
      log.acquired.push(address);
      return { url: `blob:${address.slice(8)}`, release: () => log.released.push(address) };
    },
  };
  const shelf = createTextureShelf({
    assets,
    fetchBlob: async (url) => {
      log.fetched.push(url);
      if (url.includes('broken')) throw new Error('404');
      return { url };
    },
    decode: async (blob, flipY) => {
      log.decoded.push([blob.url, flipY]);
      return { width: 4, height: 2, close: () => { log.closed += 1; } };
    },
    ktx2: async () => ({ width: 1, height: 1, srgb: true, pixels: new Uint8Array(4) }),
  });
  return { shelf, log };
}

test('the maps a preset draws, and which presets count as textured', () => {
  const cases = [
    [{ maps: { albedoMap: 'asset://a', normalMap: '/m/n.ktx2' }, mapProperties: { flipY: false } }, [['map', 'asset://a', true, false], ['normalMap', '/m/n.ktx2', false, false]]],
    [{ maps: { roughnessMap: 'blob:x', metalnessMap: 'data:image/png;base64,AA' } }, [['roughnessMap', 'blob:x', false, true], ['metalnessMap', 'data:image/png;base64,AA', false, true]]],
    // Outside addresses are never fetched; an empty address is no map.
    [{ maps: { albedoMap: 'https://elsewhere/x.png', normalMap: '//elsewhere/n.png', roughnessMap: 'asset://' } }, []],
    // Paths the address parser turns into another host: a backslash, or a tab or line break it drops.
    [{ maps: { albedoMap: '/\\elsewhere/x.png', normalMap: '/\t/elsewhere/n.png', roughnessMap: '/\n/elsewhere/r.png' } }, []],
    [{ maps: { aoMap: '/m/ao.ktx2', displacementMap: '/m/d.ktx2' } }, [['aoMap', '/m/ao.ktx2', false, true]]],
    [{ maps: {} }, []],
  ];
  for (const [preset, want] of cases) {
    assert.deepEqual(surfaceMapList(preset).map((m) => [m.slot, m.url, m.srgb, m.flipY]), want, JSON.stringify(preset.maps));
    assert.equal(hasSurfaceMaps(preset), want.length > 0);
  }
});

test('surfaces share one source per address and use; the upload is let go with the last of them', async () => {
  const { shelf, log } = rig();
  const one = shelf.acquire({ url: 'asset://a', srgb: true, flipY: true });
  const two = shelf.acquire({ url: 'asset://a', srgb: true, flipY: true });
  // The same picture as data (a normal map) is a texture of its own.
  const data = shelf.acquire({ url: 'asset://a', srgb: false, flipY: true });
  const [t1, t2, t3] = await Promise.all([one.ready, two.ready, data.ready]);
  assert.notEqual(t1, t2, 'each surface keeps its own transform');
  assert.equal(t1.source, t2.source);
  assert.notEqual(t1.source, t3.source);
  assert.equal(t1.colorSpace, THREE.SRGBColorSpace);
  assert.equal(t3.colorSpace, THREE.NoColorSpace);
  assert.equal(t1.flipY, false, 'bitmaps come decoded in the preset\'s orientation');
  assert.deepEqual(log.decoded, [['blob:a', true], ['blob:a', true]]);
  assert.equal(shelf.size(), 2);

  one.release();
  one.release();
  await settle();
  assert.deepEqual(log.released, [], 'still drawn by another surface');
  two.release();
  await settle();
  assert.deepEqual(log.released, ['asset://a']);
  assert.equal(log.closed, 1);
  assert.equal(shelf.size(), 1);

  // Let go and taken again in the same turn (a surface swapping its other maps): no new read.
  data.release();
  const again = shelf.acquire({ url: 'asset://a', srgb: false, flipY: true });
  await again.ready;
  await settle();
  assert.equal(log.decoded.length, 2);
  assert.equal(shelf.size(), 1);
  again.release();
  await settle();
  assert.equal(shelf.size(), 0);
  assert.deepEqual(log.released, ['asset://a', 'asset://a']);
});

test('a missing upload or a broken file fails and is tried again; a release before the load ends drops it', async () => {
  const { shelf, log } = rig();
  await assert.rejects(shelf.acquire({ url: 'asset://gone' }).ready, /not in the asset store/);
  await assert.rejects(shelf.acquire({ url: '/m/broken.png' }).ready, /404/);
  await settle();
  assert.equal(shelf.size(), 0);
  await assert.rejects(shelf.acquire({ url: '/m/broken.png' }).ready, /404/);
  assert.equal(log.fetched.filter((u) => u === '/m/broken.png').length, 2);

  const early = shelf.acquire({ url: 'asset://b', srgb: true });
  early.release();
  await assert.rejects(early.ready, /released/);
  await settle();
  assert.deepEqual(log.released, ['asset://b'], 'the object URL goes with it');
  assert.equal(shelf.size(), 0);

  // The catalogue's KTX2 files: colour maps keep their sRGB format, data maps are linear.
  const colour = await shelf.acquire({ url: '/m/a_basecolor_512.ktx2', srgb: true }).ready;
  const normal = await shelf.acquire({ url: '/m/a_basecolor_512.ktx2', srgb: false }).ready;
  assert.equal(colour.colorSpace, THREE.SRGBColorSpace);
  assert.equal(normal.colorSpace, THREE.NoColorSpace);
});

test('textured wall faces: uploads through the library lookup, normal maps alone count', () => {
  const scene = baseScene();
  const wall = addWall(scene, 'wall_0000000000000001', [0, 0], [4, 0], { thickness: 0.2, height: 2.5 });
  wall.slots = { interior: 'library:user-material-1', exterior: 'scene:mat_bump', startCap: 'library:user-material-gone' };
  const materials = { mat_bump: { name: 'Bump', material: { pbr: { maps: { normalMap: 'asset://n' }, mapProperties: { color: '#808080' } } } } };
  const user = { id: 'user-material-1', preset: { maps: { albedoMap: 'asset://a' }, mapProperties: { flipY: true } } };
  const lookup = (id) => (id === user.id ? user : null);
  const parts = sceneParts(scene.nodes).walls;
  const surfaces = texturedWallSurfaces(parts, materials, lookup);
  assert.deepEqual(surfaces.map((s) => s.key).sort(), ['wall_0000000000000001:exterior', 'wall_0000000000000001:interior']);
  assert.equal(surfaces.find((s) => s.role === 'interior').preset.maps.albedoMap, 'asset://a');
  // Without the user's library the upload is not known: clay.
  assert.deepEqual(texturedWallSurfaces(parts, materials).map((s) => s.role), ['exterior']);
});
