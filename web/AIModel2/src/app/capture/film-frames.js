// The quick film's pictures: the scene from the route's lens drawn off screen at the film's own
// size and read back for the encoder. Copying and scaling the view's canvas cost more than the
// encoder had for a frame; a frame drawn at its size is read 1:1. The targets are made once a film.
import * as THREE from 'three';

/**
 * Draws frames of width × height with the look the view has on screen. The renderer tone maps and
 * encodes its colours only on screen (or into a headset's target), so the target is marked as one:
 * the scene goes through the view's own programs in one pass, as on screen. Its storage is plain
 * 8-bit, as the screen's: an sRGB texture would encode the encoded colours once more.
 * `shoot(camera)` answers the RGBA pixels top-down (one buffer, rewritten by the next shot).
 */
export function createFilmFrames({ renderer, scene, width, height }) {
  const target = new THREE.WebGLRenderTarget(width, height, { colorSpace: renderer.outputColorSpace, internalFormat: 'RGBA8' });
  target.isXRRenderTarget = true;
  const bottomUp = new Uint8Array(width * height * 4);
  const topDown = new Uint8Array(width * height * 4);
  const row = width * 4;
  return {
    width,
    height,
    shoot(camera) {
      const previous = renderer.getRenderTarget();
      try {
        renderer.setRenderTarget(target);
        renderer.render(scene, camera);
        renderer.readRenderTargetPixels(target, 0, 0, width, height, bottomUp);
      } finally {
        renderer.setRenderTarget(previous);
      }
      for (let y = 0; y < height; y += 1) topDown.set(bottomUp.subarray((height - 1 - y) * row, (height - y) * row), y * row);
      return topDown;
    },
    dispose() {
      target.dispose();
    },
  };
}
