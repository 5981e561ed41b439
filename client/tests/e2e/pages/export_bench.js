// Loaded into the building editor's frame by corvane_export_bench, beside copies of the editor's
// own export and host-channel modules, so a save goes frame -> main document -> bridge -> native
// exactly as an export from the editor does.
import { saveModelExportWithDesktopHost, readSliceBase64, SLICE_BYTES } from './app/capture/exports.js';
import { requestTarvik2Host } from './host/bridge.js';
import { glbBytes } from './glb-bytes.js';

let blob = null;
let bytes = null;

window.__exportBench = Object.freeze({
  prepare(size) {
    bytes = glbBytes(size);
    blob = new Blob([bytes], { type: 'model/gltf-binary' });
    return blob.size;
  },
  // The whole save as the editor makes it, from the blob or from the exporter's bytes;
  // milliseconds inside this document.
  async save(name, fromBytes = false) {
    // Bytes of their own each time, as an exporter leaves them: the save may take them over.
    const data = fromBytes ? bytes.slice() : blob;
    const t0 = performance.now();
    const result = await saveModelExportWithDesktopHost(data, 'glb', name);
    return { ms: performance.now() - t0, result };
  },
  // The binary path's parts, `count` slices each: reading the blob's slices as buffers; copying
  // them out of the exporter's bytes; the frame's hop handing a buffer over (the host refuses it
  // for a session it did not open, before any write); and the main document's upload alone.
  async binaryParts(count) {
    const time = async (f) => {
      const t0 = performance.now();
      for (let i = 0; i < count; i++) await f(i);
      return performance.now() - t0;
    };
    const read = await time((i) => blob.slice(i * SLICE_BYTES % blob.size, i * SLICE_BYTES % blob.size + SLICE_BYTES).arrayBuffer());
    const copy = await time(async () => bytes.slice(0, SLICE_BYTES).buffer);
    const hop = await time(async () => {
      const chunk = bytes.slice(0, SLICE_BYTES).buffer;
      try {
        await requestTarvik2Host('tarvik2:model-export-bytes', { sessionId: 'nosuch', bytes: chunk }, { transfer: [chunk] });
      } catch (error) {
        if (!String(error?.message).includes('模型导出会话不存在')) throw error;
      }
    });
    const { uploadBytes } = await import('/js/bridge.js');
    const chunk = bytes.slice(0, SLICE_BYTES);
    const upload = await time(async () => {
      try {
        await uploadBytes('model-export', { session: 'nosuch', offset: '0' }, 'x', chunk);
      } catch (error) {
        if (!String(error).includes('模型导出会话不存在')) throw new Error(String(error));
      }
    });
    return { read, copy, hop, upload };
  },
  // Reading the slices as data URLs alone, without sending them.
  async readOnly() {
    const t0 = performance.now();
    let chars = 0;
    for (let offset = 0; offset < blob.size; offset += SLICE_BYTES) {
      chars += (await readSliceBase64(blob.slice(offset, Math.min(offset + SLICE_BYTES, blob.size)))).length;
    }
    return { ms: performance.now() - t0, chars };
  },
  // The first slice's base64, for sends that leave out the frame.
  firstSlice: () => readSliceBase64(blob.slice(0, SLICE_BYTES)),
  // One slice read in other ways, to see where reading spends its time.
  async readVariants() {
    const slice = blob.slice(0, SLICE_BYTES);
    const time = async (f) => {
      const t0 = performance.now();
      const value = await f();
      return [performance.now() - t0, value];
    };
    const [dataUrl, text] = await time(() => readSliceBase64(slice));
    const [buffer, bytes] = await time(() => slice.arrayBuffer());
    const hasToBase64 = typeof Uint8Array.prototype.toBase64 === 'function';
    const [encode, encoded] = hasToBase64 ? await time(() => new Uint8Array(bytes).toBase64()) : [null, null];
    const [smallBlob] = await time(() => readSliceBase64(new Blob([bytes])));
    return { dataUrl, buffer, hasToBase64, encode, same: encoded === text, smallBlob };
  },
  // `count` chunk requests to the host for a session it does not have: the frame's hop, the host's
  // handler, the bridge and the decoding, without the file.
  async hostChunks(count) {
    const chunkBase64 = await readSliceBase64(blob.slice(0, SLICE_BYTES));
    const t0 = performance.now();
    for (let i = 0; i < count; i++) {
      try {
        await requestTarvik2Host('tarvik2:model-export-chunk', { sessionId: 'nosuch', chunkBase64 });
      } catch (error) {
        if (!String(error?.message).includes('模型导出会话不存在')) throw error;
      }
    }
    return performance.now() - t0;
  },
});
