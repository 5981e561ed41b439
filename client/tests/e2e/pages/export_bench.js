// Loaded into the building editor's frame by corvane_export_bench, beside copies of the editor's
// own export and host-channel modules, so a save goes frame -> main document -> bridge -> native
// exactly as an export from the editor does.
import { saveModelExportWithDesktopHost, readSliceBase64, SLICE_BYTES } from './app/exports.js';
import { requestTarvik2Host } from './host/bridge.js';

let blob = null;

// A GLB header over pseudo-random bytes (xorshift32): nothing along the way gets a cheap run of zeros.
function makeGlb(size) {
  const bytes = new Uint8Array(size);
  const words = new Uint32Array(bytes.buffer, 0, size >>> 2);
  let x = 2463534242;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x >>> 0;
  }
  const view = new DataView(bytes.buffer);
  bytes.set([0x67, 0x6c, 0x54, 0x46]);  // "glTF"
  view.setUint32(4, 2, true);
  view.setUint32(8, size, true);
  return new Blob([bytes], { type: 'model/gltf-binary' });
}

window.__exportBench = Object.freeze({
  prepare(size) {
    blob = makeGlb(size);
    return blob.size;
  },
  // The whole save as the editor makes it; milliseconds inside this document.
  async save(name) {
    const t0 = performance.now();
    const result = await saveModelExportWithDesktopHost(blob, 'glb', name);
    return { ms: performance.now() - t0, result };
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
