// Saving a finished export or recording: through the desktop host, or as a browser download. A
// host that takes whole exports gets the export once and writes it itself; any other host gets
// base64 slices well under its per-chunk limit, one in flight: each answered before the next.
import { hasTarvik2Host, requestTarvik2Host } from '../../host/bridge.js';

export const SLICE_BYTES = 4194304;
export const EXPORT_TIMEOUT_MS = 300000;
export const EXPORT_TIMEOUT_MESSAGE = '桌面端模型导出响应超时';
export const EXPORT_FAILED_MESSAGE = '模型导出失败';
export const READ_FAILED_MESSAGE = '读取模型导出数据失败';
export const RESULT_EVENT = 'tarvik2:model-export-result';
export const DOWNLOAD_RELEASE_MS = 30000;
// A host that cannot save answers with this in its message; the export is downloaded instead.
const NEEDS_DESKTOP = '需要桌面版';

export const EXPORT_MIME = Object.freeze({ glb: 'model/gltf-binary', stl: 'model/stl', obj: 'model/obj' });

const pad = (n) => String(n).padStart(2, '0');
export const localDate = (now = new Date()) => `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
export const modelFileName = (format, now) => `model_${localDate(now)}.${format}`;
export const packageFileName = (now) => `工程_${localDate(now)}.ormvel`;

// Base64 of a blob slice: the part of its data URL after the first comma.
export function readSliceBase64(slice, message = READ_FAILED_MESSAGE) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result ?? '');
      const comma = text.indexOf(',');
      if (comma < 0) reject(new Error(message));
      else resolve(text.slice(comma + 1));
    };
    reader.onerror = () => reject(new Error(message));
    reader.readAsDataURL(slice);
  });
}

// Sends [0, size) in order, each slice waiting for the answer to the one before.
export async function sendInSlices(blob, send, { sliceBytes = SLICE_BYTES, readBase64 = readSliceBase64 } = {}) {
  for (let offset = 0; offset < blob.size; offset += sliceBytes) {
    const chunkBase64 = await readBase64(blob.slice(offset, Math.min(offset + sliceBytes, blob.size)));
    await send(chunkBase64);
  }
}

/**
 * Hands an export (a blob, or the bytes it was made from) to the host's chunked model save.
 * Answers { handled, cancelled } and, once saved, the host's finish fields; { handled: false }
 * means the caller downloads instead. A host that takes whole exports (`wholeBytes`) gets the
 * exporter's own ArrayBuffer, transferred (it is empty here afterwards), or the blob; any other
 * host gets base64 slices.
 */
export async function saveModelExportWithDesktopHost(data, format, suggestedName, {
  win = window, request = requestTarvik2Host, readBase64 = readSliceBase64,
  randomUUID = () => win.crypto.randomUUID(),
} = {}) {
  if (!hasTarvik2Host(win)) return { handled: false, cancelled: false };
  const options = { win, timeoutMs: EXPORT_TIMEOUT_MS, timeoutMessage: EXPORT_TIMEOUT_MESSAGE, failedMessage: EXPORT_FAILED_MESSAGE };
  const ask = (type, payload, transfer) => request(type, payload, transfer ? { ...options, transfer } : options);
  const blob = data instanceof Blob ? data : null;
  const view = blob ? null : data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const size = blob ? blob.size : view.byteLength;
  const sessionId = randomUUID();
  let started = false;
  let handedOver = false;
  try {
    // The size lets the host refuse an export over its cap before it asks where to save it.
    const start = await ask('tarvik2:model-export-start', { sessionId, format, suggestedName, size });
    if (start?.cancelled) return { handled: true, cancelled: true };
    started = true;
    if (start?.wholeBytes === true && size > 0) {
      // Only a buffer the bytes fill alone is handed over whole; a view's buffer may hold more.
      const whole = view && view.byteOffset === 0 && view.byteLength === view.buffer.byteLength ? view.buffer : null;
      const bytes = blob ?? whole ?? new Blob([view]);
      handedOver = whole !== null;
      await ask('tarvik2:model-export-bytes', { sessionId, bytes }, whole ? [whole] : undefined);
    } else {
      await sendInSlices(blob ?? new Blob([view]), (chunkBase64) => ask('tarvik2:model-export-chunk', { sessionId, chunkBase64 }), { readBase64 });
    }
    const finished = await ask('tarvik2:model-export-finish', { sessionId });
    return { ...finished, handled: true, cancelled: false };
  } catch (error) {
    if (started) await ask('tarvik2:model-export-cancel', { sessionId }).catch(() => {});
    // Bytes handed over are no longer here to download.
    if (!handedOver && String(error?.message ?? '').includes(NEEDS_DESKTOP)) return { handled: false, cancelled: false };
    throw error;
  }
}

export function downloadBlob(blob, name, { doc = document, timers = doc.defaultView } = {}) {
  const url = URL.createObjectURL(blob);
  const link = doc.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  doc.body.append(link);
  link.click();
  timers.setTimeout(() => {
    link.remove();
    URL.revokeObjectURL(url);
  }, DOWNLOAD_RELEASE_MS);
}

// Saves through the host when there is one, else downloads; announces the outcome. `data` is a
// blob or the exporter's bytes (made a blob only for a download).
export async function saveExportBlob(data, format, name, { win = window, save = saveModelExportWithDesktopHost, download = downloadBlob } = {}) {
  const result = await save(data, format, name, { win });
  let detail;
  if (result.handled) {
    detail = result.cancelled ? { cancelled: true, format } : { cancelled: false, format, fileName: result.fileName, filePath: result.filePath };
  } else {
    const blob = data instanceof Blob ? data : new Blob([data], { type: EXPORT_MIME[format] ?? '' });
    download(blob, name, { doc: win.document, timers: win });
    detail = { cancelled: false, format, fileName: name };
  }
  win.dispatchEvent(new CustomEvent(RESULT_EVENT, { detail }));
  return detail;
}
