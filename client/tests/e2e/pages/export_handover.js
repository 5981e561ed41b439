// Loaded into the building editor's frame by the export handover test, beside copies of the
// editor's own export and host-channel modules: saves and requests from the frame reach the real
// main document, the shell's extension and the native side exactly as the editor's do.
import { saveModelExportWithDesktopHost, SLICE_BYTES } from './app/capture/exports.js';
import { requestTarvik2Host } from './host/bridge.js';
import { glbBytes } from './glb-bytes.js';

const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: String(error?.message ?? error) }));

window.__exportHandover = Object.freeze({
  // The editor's save of an exporter's buffer; whether the buffer left this document.
  async save(size, name) {
    const buffer = glbBytes(size).buffer;
    const result = await saveModelExportWithDesktopHost(buffer, 'glb', name);
    return { result, detached: buffer.byteLength === 0 };
  },
  // The same save, its failure answered instead of thrown.
  attempt: (size, name) => settle(saveModelExportWithDesktopHost(glbBytes(size).buffer, 'glb', name)),
  // Requests the editor never makes, for a held buffer of `size` bytes.
  async refusals(size, name) {
    const sessionId = 'handover-refusals';
    const ask = (type, payload, transfer) => settle(requestTarvik2Host(type, { sessionId, ...payload }, { transfer }));
    const start = await ask('tarvik2:model-export-start', { format: 'glb', suggestedName: name });
    const buffer = glbBytes(size).buffer;
    const out = { offered: start.value?.wholeBytes === true };
    out.held = await ask('tarvik2:model-export-bytes', { bytes: buffer }, [buffer]);
    out.detached = buffer.byteLength === 0;
    out.pastCount = await ask('tarvik2:model-export-chunk', { offset: SLICE_BYTES, length: SLICE_BYTES });
    out.overLimit = await ask('tarvik2:model-export-chunk', { offset: 0, length: 8388609 });
    out.pastEnd = await ask('tarvik2:model-export-chunk', { offset: 0, length: size + 1 });
    out.first = await ask('tarvik2:model-export-chunk', { offset: 0, length: SLICE_BYTES });
    out.overCounted = await ask('tarvik2:model-export-chunk', { offset: 0, length: SLICE_BYTES });
    const second = new ArrayBuffer(8);
    out.secondBuffer = await ask('tarvik2:model-export-bytes', { bytes: second }, [second]);
    out.cancelled = await ask('tarvik2:model-export-cancel', {});
    out.afterCancel = await ask('tarvik2:model-export-chunk', { offset: SLICE_BYTES, length: 10 });
    return out;
  },
});
