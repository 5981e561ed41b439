// A VP8 encoder in WebAssembly for web views without WebCodecs.
export async function loadWasmCodecs() {
  return null;
}
