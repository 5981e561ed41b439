// A GLB header over xorshift32 bytes: nothing along the way gets a cheap run of zeros, and the
// end-to-end tests make the same bytes natively.
export function glbBytes(size) {
  const bytes = new Uint8Array(size);
  const words = new Uint32Array(bytes.buffer, 0, size >>> 2);
  let x = 2463534242;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x >>> 0;
  }
  bytes.set([0x67, 0x6c, 0x54, 0x46]);  // "glTF"
  const view = new DataView(bytes.buffer);
  view.setUint32(4, 2, true);
  view.setUint32(8, size, true);
  return bytes;
}
