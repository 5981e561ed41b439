// Textures larger than the GPU-friendly 4,096 px are redrawn smaller before they are stored.
export const MAX_TEXTURE_SIDE = 4096;
export const WEBP_TYPE = 'image/webp';

export function fittedSize(width, height, max = MAX_TEXTURE_SIDE) {
  const longer = Math.max(width, height);
  if (longer <= max) return null;
  const k = max / longer;
  return [Math.max(1, Math.round(width * k)), Math.max(1, Math.round(height * k))];
}

export const baseName = (name) => String(name ?? '').replace(/\.[^./\\]*$/, '');

/** True when the bytes are a WebP file ("RIFF", size, "WEBP"), whatever type the blob claims. */
export async function isWebpBlob(blob) {
  if (!blob || blob.size < 12) return false;
  const head = new Uint8Array(await blob.slice(0, 12).arrayBuffer());
  const text = (from, to) => String.fromCharCode(...head.subarray(from, to));
  return text(0, 4) === 'RIFF' && text(8, 12) === 'WEBP';
}

function canvasBlob(canvas, type, quality) {
  if (canvas.convertToBlob) return canvas.convertToBlob({ type, quality }).catch(() => null);
  return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
}

// Some web views (the desktop client's among them) answer a WebP request with PNG bytes; the type
// of the answer is no proof, only its bytes are. Asked once per page.
let engineWebp = null;
export function engineEncodesWebp() {
  engineWebp ??= (async () => {
    try {
      const probe = new OffscreenCanvas(2, 2);
      const ctx = probe.getContext('2d');
      ctx.fillStyle = '#3a6';
      ctx.fillRect(0, 0, 2, 2);
      return await isWebpBlob(await canvasBlob(probe, WEBP_TYPE, 0.9));
    } catch {
      return false;
    }
  })();
  return engineWebp;
}

/** Tests only: forget what the engine was found to do, or pretend it cannot encode WebP. */
export function setEngineWebpForTests(value) {
  engineWebp = value === undefined ? null : Promise.resolve(value);
}

function pixelsOf(canvas) {
  let ctx = canvas.getContext?.('2d', { willReadFrequently: true });
  if (!ctx) {
    // A WebGL canvas: copy its picture into a 2D one to read it.
    const copy = new OffscreenCanvas(canvas.width, canvas.height);
    ctx = copy.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(canvas, 0, 0);
  }
  return ctx.getImageData(0, 0, canvas.width, canvas.height);
}

/**
 * The canvas's picture as WebP bytes: by the engine when it truly encodes WebP, else by the
 * WebAssembly encoder. `quality` is 0 to 1.
 */
export async function encodeCanvasWebp(canvas, quality = 0.92) {
  if (await engineEncodesWebp()) {
    const blob = await canvasBlob(canvas, WEBP_TYPE, quality);
    if (await isWebpBlob(blob)) return blob.type === WEBP_TYPE ? blob : new Blob([blob], { type: WEBP_TYPE });
  }
  const { default: encode } = await import('@jsquash/webp/encode.js');
  const bytes = await encode(pixelsOf(canvas), { quality: Math.round(Math.min(1, Math.max(0, quality)) * 100) });
  const blob = new Blob([bytes], { type: WEBP_TYPE });
  if (!(await isWebpBlob(blob))) throw new Error('WebP encoding failed');
  return blob;
}

export async function prepareSafeImageAssetFile(file, { decode = (f) => createImageBitmap(f) } = {}) {
  const image = await decode(file);
  const size = fittedSize(image.width, image.height);
  if (!size) {
    image.close?.();
    return file;
  }
  const canvas = new OffscreenCanvas(size[0], size[1]);
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(image, 0, 0, size[0], size[1]);
  image.close?.();
  const blob = await encodeCanvasWebp(canvas, 0.92);
  return new File([blob], `${baseName(file.name).trim() || 'image'}.webp`, { type: WEBP_TYPE });
}
