// Textures larger than the GPU-friendly 4,096 px are redrawn smaller before they are stored.
export const MAX_TEXTURE_SIDE = 4096;

export function fittedSize(width, height, max = MAX_TEXTURE_SIDE) {
  const longer = Math.max(width, height);
  if (longer <= max) return null;
  const k = max / longer;
  return [Math.max(1, Math.round(width * k)), Math.max(1, Math.round(height * k))];
}

export const baseName = (name) => String(name ?? '').replace(/\.[^./\\]*$/, '');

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
  const blob = await canvas.convertToBlob({ type: 'image/webp', quality: 0.92 });
  return new File([blob], `${baseName(file.name).trim() || 'image'}.webp`, { type: 'image/webp' });
}
