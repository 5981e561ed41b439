// Triangle soup as an indexed geometry: corners equal in every attribute are stored once. A
// software renderer runs the vertex stage (the clay material lights and tone maps every corner)
// once per stored corner, so a box's quads cost 4 corners a face instead of 6. Triangles keep
// their order, so a hit's face index and the triangle ranges of exports mean what they did.
import * as THREE from 'three';

// `arrays`: {name: [Float32Array, itemSize]}, all with `count` corners.
export function sharedCornerGeometry(arrays, count) {
  const names = Object.keys(arrays);
  const words = names.map((n) => [new Uint32Array(arrays[n][0].buffer, arrays[n][0].byteOffset, count * arrays[n][1]), arrays[n][1]]);
  let size = 1;
  while (size < count * 2) size *= 2;
  const table = new Int32Array(size).fill(-1);
  const first = new Int32Array(count);
  const index = count > 65535 ? new Uint32Array(count) : new Uint16Array(count);
  let kept = 0;
  const same = (a, b) => {
    for (const [w, k] of words) for (let c = 0; c < k; c += 1) if (w[a * k + c] !== w[b * k + c]) return false;
    return true;
  };
  for (let v = 0; v < count; v += 1) {
    let h = 2166136261;
    for (const [w, k] of words) for (let c = 0; c < k; c += 1) h = Math.imul(h ^ w[v * k + c], 16777619);
    let slot = (h >>> 0) & (size - 1);
    while (table[slot] >= 0 && !same(first[table[slot]], v)) slot = (slot + 1) & (size - 1);
    if (table[slot] < 0) {
      table[slot] = kept;
      first[kept] = v;
      kept += 1;
    }
    index[v] = table[slot];
  }
  const g = new THREE.BufferGeometry();
  for (const n of names) {
    const [source, k] = arrays[n];
    const out = new Float32Array(kept * k);
    for (let i = 0; i < kept; i += 1) for (let c = 0; c < k; c += 1) out[i * k + c] = source[first[i] * k + c];
    g.setAttribute(n, new THREE.BufferAttribute(out, k));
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
