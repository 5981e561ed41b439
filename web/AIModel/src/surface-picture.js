// A floor or ceiling picture as the project keeps it: at most 1024 px on its longer side (never
// enlarged), as a JPEG data URL.
export const SURFACE_PICTURE_MAX_BYTES = 20 * 1024 * 1024;
export const SURFACE_PICTURE_EDGE = 1024;

export function surfacePictureSize(width, height, edge = SURFACE_PICTURE_EDGE) {
  const k = Math.min(1, edge / Math.max(1, width, height));
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) };
}

export async function readSurfacePicture(file) {
  if (!file || !String(file.type || '').startsWith('image/')) throw new Error('请选择PNG、JPG或WebP图片');
  if (file.size > SURFACE_PICTURE_MAX_BYTES) throw new Error('贴图文件不能超过20MB');
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error('贴图加载失败');
  }
  const size = surfacePictureSize(bitmap.width, bitmap.height);
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  canvas.getContext('2d').drawImage(bitmap, 0, 0, size.width, size.height);
  bitmap.close?.();
  return { dataUrl: canvas.toDataURL('image/jpeg', 0.84), fileName: file.name, ...size };
}
