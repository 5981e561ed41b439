// The capture's post-processing: the scene with ground-truth ambient occlusion (denoised), tone
// mapped, over the theme's sky gradient unless the capture is transparent, then FXAA, into an
// exact-size target. Photos use it; the live view does not (it would cost every frame what a
// photo costs once). Built from the 3D library's own passes.
import * as THREE from 'three';
import { EffectComposer } from 'three/examples/jsm/postprocessing/EffectComposer.js';
import { RenderPass } from 'three/examples/jsm/postprocessing/RenderPass.js';
import { GTAOPass } from 'three/examples/jsm/postprocessing/GTAOPass.js';
import { OutputPass } from 'three/examples/jsm/postprocessing/OutputPass.js';
import { FXAAPass } from 'three/examples/jsm/postprocessing/FXAAPass.js';
import { FullScreenQuad } from 'three/examples/jsm/postprocessing/Pass.js';

// Sky at the top of the frame to the theme's background at the bottom.
export function backgroundGradient(sky, background, doc = document) {
  const canvas = doc.createElement('canvas');
  canvas.width = 2;
  canvas.height = 256;
  const ctx = canvas.getContext('2d');
  const g = ctx.createLinearGradient(0, 0, 0, canvas.height);
  g.addColorStop(0, sky);
  g.addColorStop(1, background);
  ctx.fillStyle = g;
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  return texture;
}

/**
 * Renders `scene` from `camera` through the pipeline at width × height and answers the RGBA
 * pixels (rows bottom-up, as WebGL reads them), or null when the pipeline cannot run here, so the
 * caller can take the plain path.
 */
export function renderThroughPipeline({ renderer, scene, camera, width, height, transparent = false, sky, background, doc = document }) {
  const made = [];
  const keep = (x) => { made.push(x); return x; };
  const previousTarget = renderer.getRenderTarget();
  const previousBackground = scene.background;
  const previousClear = renderer.getClearAlpha();
  try {
    const composer = keep(new EffectComposer(renderer, keep(new THREE.WebGLRenderTarget(width, height, { type: THREE.HalfFloatType }))));
    composer.renderToScreen = false;
    composer.setPixelRatio(1);
    composer.setSize(width, height);
    scene.background = transparent ? null : keep(backgroundGradient(sky, background, doc));
    if (transparent) renderer.setClearAlpha(0);
    composer.addPass(new RenderPass(scene, camera));
    const ao = keep(new GTAOPass(scene, camera, width, height));
    ao.output = GTAOPass.OUTPUT.Default;
    composer.addPass(ao);
    // Occlusion is soft: worked out at half the size (a quarter of the pixels) and blended in
    // at full size. Rendered walk-through videos take one photo per frame.
    ao.setSize(Math.max(1, Math.round(width / 2)), Math.max(1, Math.round(height / 2)));
    composer.addPass(keep(new OutputPass()));
    composer.render();
    // FXAA works on the tone-mapped colours, straight into an 8-bit target that can be read.
    const out = keep(new THREE.WebGLRenderTarget(width, height));
    const fxaa = keep(new FXAAPass());
    fxaa.setSize(width, height);
    fxaa.render(renderer, out, composer.readBuffer);
    const pixels = new Uint8Array(width * height * 4);
    renderer.readRenderTargetPixels(out, 0, 0, width, height, pixels);
    return pixels;
  } catch (error) {
    console.warn(`[capture] post-processing unavailable: ${error?.message ?? error}`);
    return null;
  } finally {
    scene.background = previousBackground;
    renderer.setClearAlpha(previousClear);
    renderer.setRenderTarget(previousTarget);
    for (const x of made.reverse()) x.dispose?.();
  }
}

// Lays a sample into the running mean: the constant alpha is the sample's weight, for colour and
// coverage alike.
function blendMaterial() {
  return new THREE.ShaderMaterial({
    uniforms: { tSample: { value: null } },
    vertexShader: 'varying vec2 vUv; void main() { vUv = uv; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }',
    fragmentShader: 'uniform sampler2D tSample; varying vec2 vUv; void main() { gl_FragColor = texture2D(tSample, vUv); }',
    depthTest: false,
    depthWrite: false,
    transparent: true,
    blending: THREE.CustomBlending,
    blendSrc: THREE.ConstantAlphaFactor,
    blendDst: THREE.OneMinusConstantAlphaFactor,
    blendSrcAlpha: THREE.ConstantAlphaFactor,
    blendDstAlpha: THREE.OneMinusConstantAlphaFactor,
  });
}

/**
 * Renders `scene` from `camera` without post-processing at width × height and answers the RGBA
 * pixels (rows bottom-up). The renderer tone maps and encodes only what it draws on screen, so
 * the scene goes into a linear target first and the output pass tone maps and encodes it, as the
 * view does. The view's plain background is not tone mapped on screen either: the model is laid
 * over it after the output pass, so the backdrop keeps the view's exact colour.
 *
 * `tiles` (top-down pixel rectangles covering the frame) keep each target within what the
 * back end takes; each tile is drawn once per sample, moved by `offsetOf(k)` pixels, and the
 * samples averaged in linear light before the single output pass. `frame` is the virtual frame
 * the output is a part of ({fullWidth, fullHeight, x, y}, for a crop), else the output itself.
 * `beforeRender` runs before every scene render and may wait: the renderer is left as found
 * while it does, since the view may draw meanwhile.
 */
export async function renderSharp({
  renderer, scene, camera, width, height, frame = null, tiles = [{ x: 0, y: 0, w: width, h: height }],
  samples = 1, offsetOf = () => null, beforeRender = async () => {},
}) {
  const full = frame ?? { fullWidth: width, fullHeight: height, x: 0, y: 0 };
  const backdrop = scene.background?.isColor ? scene.background : null;
  const pixels = new Uint8Array(width * height * 4);
  const made = [];
  const keep = (x) => { made.push(x); return x; };
  // From eight samples on, their offsets cover the pixel more finely than the target's own 4×
  // multisampling, which then only adds cost; fewer samples keep it (four sit on three rows).
  const msaa = samples >= 8 ? 0 : 4;
  const output = keep(new OutputPass());
  // The linear target's colours come premultiplied by their coverage.
  Object.assign(output.material, {
    transparent: true,
    blending: THREE.CustomBlending,
    blendSrc: THREE.OneFactor,
    blendDst: THREE.OneMinusSrcAlphaFactor,
    blendSrcAlpha: THREE.OneFactor,
    blendDstAlpha: THREE.OneMinusSrcAlphaFactor,
  });
  const blend = samples > 1 ? keep(blendMaterial()) : null;
  const blendQuad = blend ? keep(new FullScreenQuad(blend)) : null;
  const step = (fn) => {
    const previousTarget = renderer.getRenderTarget();
    const previousBackground = scene.background;
    const previousClearColour = renderer.getClearColor(new THREE.Color());
    const previousClearAlpha = renderer.getClearAlpha();
    const previousAutoClear = renderer.autoClear;
    try {
      fn();
    } finally {
      renderer.autoClear = previousAutoClear;
      scene.background = previousBackground;
      renderer.setRenderTarget(previousTarget);
      renderer.setClearColor(previousClearColour, previousClearAlpha);
    }
  };
  try {
    for (const tile of tiles) {
      const linear = new THREE.WebGLRenderTarget(tile.w, tile.h, { type: THREE.HalfFloatType, samples: msaa });
      const mean = blend ? new THREE.WebGLRenderTarget(tile.w, tile.h, { type: THREE.HalfFloatType }) : linear;
      const out = new THREE.WebGLRenderTarget(tile.w, tile.h);
      try {
        for (let k = 0; k < samples; k += 1) {
          await beforeRender();
          step(() => {
            const d = offsetOf(k) ?? { x: 0, y: 0 };
            camera.setViewOffset(full.fullWidth, full.fullHeight, full.x + tile.x + d.x, full.y + tile.y + d.y, tile.w, tile.h);
            camera.updateProjectionMatrix();
            if (backdrop) scene.background = null;
            renderer.setRenderTarget(linear);
            renderer.setClearColor(0x000000, 0);
            renderer.render(scene, camera);
            if (!blend) return;
            // The k-th sample weighs 1 / (k + 1), so the target always holds the mean so far.
            blend.uniforms.tSample.value = linear.texture;
            blend.blendAlpha = 1 / (k + 1);
            renderer.setRenderTarget(mean);
            // The mean so far is what the sample is laid into.
            renderer.autoClear = false;
            blendQuad.render(renderer);
          });
        }
        step(() => {
          renderer.setRenderTarget(out);
          if (backdrop) {
            // Clears into a target are taken as linear; the target holds encoded values, as the screen.
            const encoded = backdrop.getRGB({ r: 0, g: 0, b: 0 }, THREE.SRGBColorSpace);
            renderer.setClearColor(new THREE.Color().setRGB(encoded.r, encoded.g, encoded.b, THREE.LinearSRGBColorSpace), 1);
          } else {
            renderer.setClearColor(0x000000, 0);
          }
          renderer.clear(true, false, false);
          output.render(renderer, out, mean);
          const part = new Uint8Array(tile.w * tile.h * 4);
          renderer.readRenderTargetPixels(out, 0, 0, tile.w, tile.h, part);
          // Rows run bottom-up in both; the tile's bottom row sits height − (y + h) rows up.
          const row = tile.w * 4;
          const bottom = height - (tile.y + tile.h);
          for (let r = 0; r < tile.h; r += 1) pixels.set(part.subarray(r * row, (r + 1) * row), ((bottom + r) * width + tile.x) * 4);
        });
      } finally {
        for (const t of new Set([linear, mean, out])) t.dispose();
      }
    }
    return pixels;
  } finally {
    for (const x of made.reverse()) x.dispose?.();
  }
}
