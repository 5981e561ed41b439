// The quick-modelling tool's automation probe, window.quickModel: a read-only view for the
// browser tests and the client's end-to-end runs (where a room point is on screen, the room
// itself). A test seam: only the test build has this module (the shipped one gets
// web/toolkit/no-probe.js).
import * as THREE from 'three';
import { toScene, COLOURS } from './render/scene.js';

export function offerProbe(part, { ui, edit, editView, walk }) {
  window.quickModel = Object.freeze({
    room: () => JSON.parse(JSON.stringify(ui.room)),
    screenPoint(xMm, zMm) {
      if (!edit.camera) return null;
      const s = toScene(ui.room, xMm, zMm);
      const v = new THREE.Vector3(s.x, 0, s.z).project(edit.camera);
      const r = editView.getBoundingClientRect();
      return { x: r.left + ((v.x + 1) / 2) * r.width, y: r.top + ((1 - v.y) / 2) * r.height };
    },
    get walkFrames() { return walk.frames; },
    colours: COLOURS,
  });
}
