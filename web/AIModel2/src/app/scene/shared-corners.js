// Triangle soup as an indexed geometry: corners equal in every attribute are stored once. A
// software renderer runs the vertex stage (the clay material lights and tone maps every corner)
// once per stored corner, so a box's quads cost 4 corners a face instead of 6. Triangles keep
// their order, so a hit's face index and the triangle ranges of exports mean what they did.
import * as THREE from 'three';

// `arrays`: {name: [Float32Array, itemSize]}, all with `count` corners.
export function sharedCornerGeometry(arrays, count) {
  const names = Object.keys(arrays);
  // Every corner's words side by side, compared bit for bit.
  const stride = names.reduce((n, name) => n + arrays[name][1], 0);
  const words = new Uint32Array(count * stride);
  let at = 0;
  for (const name of names) {
    const [source, k] = arrays[name];
    const bits = new Uint32Array(source.buffer, source.byteOffset, count * k);
    for (let v = 0; v < count; v += 1) for (let c = 0; c < k; c += 1) words[v * stride + at + c] = bits[v * k + c];
    at += k;
  }
  let size = 1;
  while (size < count * 2) size *= 2;
  const table = new Int32Array(size).fill(-1);
  const first = new Int32Array(count);
  const index = count > 65535 ? new Uint32Array(count) : new Uint16Array(count);
  let kept = 0;
  for (let v = 0, base = 0; v < count; v += 1, base += stride) {
    // Murmur3's mixing: a float's words differ mostly in their high bits, the slot takes the low ones.
    let h = 0;
    for (let c = 0; c < stride; c += 1) {
      let k = Math.imul(words[base + c], 0xcc9e2d51);
      k = Math.imul((k << 15) | (k >>> 17), 0x1b873593);
      h ^= k;
      h = (Math.imul((h << 13) | (h >>> 19), 5) + 0xe6546b64) | 0;
    }
    h ^= h >>> 16;
    h = Math.imul(h, 0x85ebca6b);
    h ^= h >>> 13;
    h = Math.imul(h, 0xc2b2ae35);
    h ^= h >>> 16;
    let slot = h & (size - 1);
    for (;;) {
      const seen = table[slot];
      if (seen < 0) {
        table[slot] = kept;
        first[kept] = v;
        index[v] = kept;
        kept += 1;
        break;
      }
      const other = first[seen] * stride;
      let c = 0;
      while (c < stride && words[other + c] === words[base + c]) c += 1;
      if (c === stride) {
        index[v] = seen;
        break;
      }
      slot = (slot + 1) & (size - 1);
    }
  }
  const g = new THREE.BufferGeometry();
  for (const name of names) {
    const [source, k] = arrays[name];
    const out = new Float32Array(kept * k);
    for (let i = 0; i < kept; i += 1) for (let c = 0; c < k; c += 1) out[i * k + c] = source[first[i] * k + c];
    g.setAttribute(name, new THREE.BufferAttribute(out, k));
  }
  g.setIndex(new THREE.BufferAttribute(index, 1));
  return g;
}

// The same for a non-indexed geometry of float attributes (any other comes back as it is).
export function withSharedCorners(geometry) {
  const count = geometry.getAttribute('position').count;
  const plain = Object.values(geometry.attributes).every((a) => a.array instanceof Float32Array && !a.isInterleavedBufferAttribute);
  if (geometry.index || !plain || Object.keys(geometry.morphAttributes).length) return geometry;
  const arrays = Object.fromEntries(Object.entries(geometry.attributes).map(([n, a]) => [n, [a.array, a.itemSize]]));
  const shared = sharedCornerGeometry(arrays, count);
  for (const { start, count: n, materialIndex } of geometry.groups) shared.addGroup(start, n, materialIndex);
  shared.name = geometry.name;
  shared.userData = geometry.userData;
  return shared;
}
