// Saving a finished export or recording: through the desktop host in slices, or as a browser
// download. Each slice stays well under the host's per-chunk limit and only one is in flight:
// the host answers each before the next is sent (bytes the host already holds cross as an
// offset and a length).
import { hasTarvik2Host, requestTarvik2Host } from '../../host/bridge.js';

export const SLICE_BYTES = 4194304;
// Slices of a buffer the host holds that may wait for their answers at once: one, as for every
// export (two measured no quicker here).
export const WHOLE_SLICES_IN_FLIGHT = 1;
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

// The raw bytes of a blob slice, for the host's binary path.
export async function readSliceBytes(slice, message = READ_FAILED_MESSAGE) {
  try {
    return await slice.arrayBuffer();
  } catch {
    throw new Error(message);
  }
}

// Slices of bytes the host holds, asked for in order with up to `inFlight` unanswered: the host
// writes each as its request arrives, so the next is written while the last one is counted. The
// first failure is thrown once every sent request has settled.
export async function sendHeldSlices(size, send, inFlight = WHOLE_SLICES_IN_FLIGHT) {
  const waiting = [];
  let failure = null;
  for (let offset = 0; offset < size && !failure; offset += SLICE_BYTES) {
    const sent = send(offset, Math.min(SLICE_BYTES, size - offset)).catch((error) => { failure ??= error; });
    waiting.push(sent);
    if (waiting.length >= inFlight) await waiting.shift();
  }
  await Promise.all(waiting);
  if (failure) throw failure;
}

// An export as slices: a blob is read slice by slice; bytes the exporter already holds are only
// copied, so each slice is a buffer of its own that can be handed over (transferred). A buffer
// the host handed back (`spare`, of the slice's length) is filled again rather than a new one
// made: fresh memory costs a fault per page, several times the copy itself.
function sliceSource(data) {
  if (data instanceof Blob) {
    return { size: data.size, blob: (from, to) => data.slice(from, to), bytes: (from, to, read) => read(data.slice(from, to)), whole: null };
  }
  const view = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  const bytes = async (from, to, read, spare) => {
    if (!(spare instanceof ArrayBuffer) || spare.byteLength !== to - from) return view.slice(from, to).buffer;
    new Uint8Array(spare).set(view.subarray(from, to));
    return spare;
  };
  // Only a buffer the bytes fill alone can be handed over whole: a view's buffer may hold more.
  const whole = view.byteOffset === 0 && view.byteLength === view.buffer.byteLength ? view.buffer : null;
  return { size: view.byteLength, blob: (from, to) => new Blob([view.subarray(from, to)]), bytes, whole };
}

/**
 * Hands an export (a blob, or the bytes it was made from) to the host's chunked model save.
 * Answers { handled, cancelled } and, once saved, the host's finish fields; { handled: false }
 * means the caller downloads instead. A host that offers binary chunks gets each slice as an
 * ArrayBuffer handed over without a copy; any other host gets base64 text. A host that also
 * takes whole bytes (`wholeBytes`) gets the exporter's own ArrayBuffer once, which is empty here
 * afterwards, and then the offset and length of each slice.
 */
export async function saveModelExportWithDesktopHost(data, format, suggestedName, {
  win = window, request = requestTarvik2Host, readBase64 = readSliceBase64, readBytes = readSliceBytes,
  randomUUID = () => win.crypto.randomUUID(), slicesInFlight = WHOLE_SLICES_IN_FLIGHT,
} = {}) {
  if (!hasTarvik2Host(win)) return { handled: false, cancelled: false };
  const options = { win, timeoutMs: EXPORT_TIMEOUT_MS, timeoutMessage: EXPORT_TIMEOUT_MESSAGE, failedMessage: EXPORT_FAILED_MESSAGE };
  const ask = (type, payload, transfer) => request(type, payload, transfer ? { ...options, transfer } : options);
  const source = sliceSource(data);
  const sessionId = randomUUID();
  let started = false;
  let handedOver = false;
  try {
    const start = await ask('tarvik2:model-export-start', { sessionId, format, suggestedName });
    if (start?.cancelled) return { handled: true, cancelled: true };
    started = true;
    let spare = null;
    // A host that writes from its own memory takes the exporter's buffer once (the export needs it
    // no more) and is then told slice by slice what to write of it: no copy, no fresh memory.
    const whole = start?.binaryChunks === true && start?.wholeBytes === true && source.whole instanceof ArrayBuffer && source.size > 0;
    if (whole) {
      handedOver = true;
      await ask('tarvik2:model-export-bytes', { sessionId, bytes: source.whole }, [source.whole]);
      await sendHeldSlices(source.size, (offset, length) => ask('tarvik2:model-export-chunk', { sessionId, offset, length }), slicesInFlight);
    }
    for (let offset = 0; !whole && offset < source.size; offset += SLICE_BYTES) {
      const end = Math.min(offset + SLICE_BYTES, source.size);
      if (start?.binaryChunks === true) {
        const chunk = await source.bytes(offset, end, readBytes, spare);
        const answer = await ask('tarvik2:model-export-chunk', { sessionId, offset, chunk }, [chunk]);
        spare = answer?.chunk instanceof ArrayBuffer ? answer.chunk : null;
      } else {
        const chunkBase64 = await readBase64(source.blob(offset, end));
        await ask('tarvik2:model-export-chunk', { sessionId, chunkBase64 });
      }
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
