// A VP8 encoder in WebAssembly (libvpx in libav.js, behind a WebCodecs-shaped API) for web views
// without WebCodecs. Loaded only there: it is some 3 MB. It runs on the page's own thread (no
// worker, no threads), from the page's own origin, so the page's policy covers it.
import * as LibAVWebCodecs from 'libavjs-webcodecs-polyfill';
import LibAV from '@libav.js/variant-webm-vp9';

// The package exports only its loader; its module and WebAssembly files are addressed by path.
const FACTORY = new URL('../../../../../node_modules/@libav.js/variant-webm-vp9/dist/libav-6.10.9.0-webm-vp9.wasm.mjs', import.meta.url);
const WASM = new URL('../../../../../node_modules/@libav.js/variant-webm-vp9/dist/libav-6.10.9.0-webm-vp9.wasm.wasm', import.meta.url);

// Each instance made says only what went wrong (libvpx announces its version on every encoder).
const quiet = {
  ...LibAV,
  LibAV: async (options) => {
    const instance = await LibAV.LibAV(options);
    await instance.av_log_set_level(instance.AV_LOG_ERROR);
    return instance;
  },
};

export async function loadWasmCodecs() {
  await LibAVWebCodecs.load({
    polyfill: false,
    LibAV: quiet,
    libavOptions: { noworker: true, nothreads: true, toImport: FACTORY.href, wasmurl: WASM.href },
  });
  return { VideoEncoder: LibAVWebCodecs.VideoEncoder, VideoFrame: LibAVWebCodecs.VideoFrame };
}
