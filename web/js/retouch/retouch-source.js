// Reads the image a retouch request points at: a local file through the native core, an image
// data URL as it stands, or an http(s) (and in the page, blob) URL fetched.
import { newRequestId } from './retouch-core.js';

function blobToDataUrl(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

export async function readRetouchSource(request, { invoke, fetchBlobs = false, fetchImpl = fetch } = {}) {
  const filePath = String(request?.filePath ?? '').trim();
  const src = String(request?.src ?? '');
  if (filePath && invoke) {
    const image = await invoke('read_local_image', { path: filePath });
    return {
      name: image?.name || request.name, path: image?.path || filePath, size: Number(image?.size) || 0,
      mime: image?.mime || 'image/png', dataUrl: image?.data_url ?? image?.dataUrl ?? '', request,
    };
  }
  if (/^data:image\//i.test(src)) {
    const mime = /^data:([^;,]+)/i.exec(src)?.[1] ?? 'image/png';
    return { name: request.name, path: filePath, size: Math.round((src.length * 3) / 4), mime, dataUrl: src, request };
  }
  if (/^https?:/i.test(src) || (fetchBlobs && /^blob:/i.test(src))) {
    const response = await fetchImpl(src);
    if (!response.ok) throw new Error(`读取精修原图失败：${response.status}`);
    const blob = await response.blob();
    return {
      name: fetchBlobs ? '精修原图.png' : request.name, path: filePath, size: blob.size, mime: blob.type || 'image/png',
      dataUrl: await blobToDataUrl(blob), request,
    };
  }
  throw new Error('这张历史图片缺少可读取的原图路径，无法进入精修。');
}

// Result events come back with the same request and job ids; this record goes to the main window.
export function retouchRequestMessage(requestId, generation) {
  const { source } = generation;
  return {
    requestId,
    jobId: newRequestId('retouch-job'),
    generation: {
      ...generation,
      source: { name: source?.name || '精修原图', path: source?.path ?? '', size: source?.size ?? 0, mime: source?.mime || 'image/png' },
    },
  };
}
