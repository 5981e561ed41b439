// Pictures and files stored in the built editor's asset store as uploads are, and colours of
// world points read back from its view.

// Pictures drawn in the page (64 × 64 px) and stored as uploads are, under their addresses.
// "checker": 8 px squares of green and blue; "ridges": a normal map of 8 px stripes leaning
// left and right; a colour: that colour alone.
export const storeUploads = (frame, uploads) => frame.evaluate(async (list) => {
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('keyval-store');
    open.onupgradeneeded = () => open.result.createObjectStore('keyval');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  for (const [address, kind] of Object.entries(list)) {
    const canvas = new OffscreenCanvas(64, 64);
    const ctx = canvas.getContext('2d');
    for (let y = 0; y < 8; y += 1) {
      for (let x = 0; x < 8; x += 1) {
        if (kind === 'ridges') ctx.fillStyle = x % 2 ? 'rgb(38,128,218)' : 'rgb(218,128,218)';
        else if (kind === 'checker') ctx.fillStyle = (x + y) % 2 ? '#2458d6' : '#1fa84a';
        else ctx.fillStyle = kind;
        ctx.fillRect(x * 8, y * 8, 8, 8);
      }
    }
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    await new Promise((resolve, reject) => {
      const tx = db.transaction('keyval', 'readwrite');
      tx.objectStore('keyval').put(blob, `asset_data:${address.slice('asset://'.length)}`);
      tx.oncomplete = resolve;
      tx.onerror = () => reject(tx.error);
    });
  }
  db.close();
}, uploads);

// Colours of world points in one fresh frame, each the mean of a 3 × 3 patch.
export const colours = (frame, points) => frame.evaluate((list) => {
  const probe = window.__editorProbe;
  const { width, height, pixels } = probe.readPixels();
  const rect = document.querySelector('.editor-canvas canvas').getBoundingClientRect();
  return list.map((p) => {
    const s = probe.toScreen(p);
    const cx = Math.round(((s.x - rect.left) / rect.width) * width);
    const cy = height - 1 - Math.round(((s.y - rect.top) / rect.height) * height);
    return [0, 1, 2].map((c) => {
      let sum = 0;
      for (let dy = -1; dy <= 1; dy += 1) for (let dx = -1; dx <= 1; dx += 1) sum += pixels[((cy + dy) * width + cx + dx) * 4 + c];
      return sum / 9;
    });
  });
}, points);


// A file of the given bytes stored under an address, as an imported model is.
export const storeFile = (frame, address, bytes, type) => frame.evaluate(async ([url, data, mime]) => {
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('keyval-store');
    open.onupgradeneeded = () => open.result.createObjectStore('keyval');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  await new Promise((resolve, reject) => {
    const tx = db.transaction('keyval', 'readwrite');
    tx.objectStore('keyval').put(new Blob([new Uint8Array(data)], { type: mime }), `asset_data:${url.slice('asset://'.length)}`);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
}, [address, [...bytes], type]);

/**
 * A binary glTF of one flat blade (0.8 × 0.1 m, named "blade") with the clip "On": a full turn
 * about the vertical in one second.
 */
export function bladeGlb() {
  const positions = new Float32Array([-0.4, 0, -0.05, 0.4, 0, -0.05, 0.4, 0, 0.05, -0.4, 0, 0.05]);
  const indices = new Uint16Array([0, 2, 1, 0, 3, 2]);
  const times = new Float32Array([0, 0.25, 0.5, 0.75, 1]);
  const turns = new Float32Array([0, 1, 2, 3, 4].flatMap((k) => [0, Math.sin((k * Math.PI) / 4), 0, Math.cos((k * Math.PI) / 4)]));
  const parts = [positions, indices, times, turns];
  const views = [];
  let offset = 0;
  for (const p of parts) {
    views.push({ buffer: 0, byteOffset: offset, byteLength: p.byteLength });
    offset += Math.ceil(p.byteLength / 4) * 4;
  }
  const bin = new Uint8Array(offset);
  parts.forEach((p, i) => bin.set(new Uint8Array(p.buffer), views[i].byteOffset));
  const json = {
    asset: { version: '2.0' }, scene: 0, scenes: [{ nodes: [0] }],
    nodes: [{ name: 'blade', mesh: 0 }],
    meshes: [{ name: 'blade', primitives: [{ attributes: { POSITION: 0 }, indices: 1 }] }],
    accessors: [
      { bufferView: 0, componentType: 5126, count: 4, type: 'VEC3', min: [-0.4, 0, -0.05], max: [0.4, 0, 0.05] },
      { bufferView: 1, componentType: 5123, count: 6, type: 'SCALAR' },
      { bufferView: 2, componentType: 5126, count: 5, type: 'SCALAR', min: [0], max: [1] },
      { bufferView: 3, componentType: 5126, count: 5, type: 'VEC4' },
    ],
    bufferViews: views,
    buffers: [{ byteLength: bin.length }],
    animations: [{ name: 'On', samplers: [{ input: 2, output: 3, interpolation: 'LINEAR' }], channels: [{ sampler: 0, target: { node: 0, path: 'rotation' } }] }],
  };
  let text = new TextEncoder().encode(JSON.stringify(json));
  const padded = new Uint8Array(Math.ceil(text.length / 4) * 4).fill(0x20);
  padded.set(text);
  text = padded;
  const total = 12 + 8 + text.length + 8 + bin.length;
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  view.setUint32(12, text.length, true);
  view.setUint32(16, 0x4e4f534a, true);
  out.set(text, 20);
  view.setUint32(20 + text.length, bin.length, true);
  view.setUint32(24 + text.length, 0x004e4942, true);
  out.set(bin, 28 + text.length);
  return out;
}
