// The modelling tool's automation probe: the tool's state, its plan canvas and its 3D scene as
// window globals for the browser tests. A test seam: only the test build has this module (the
// shipped one gets web/toolkit/no-probe.js).
const GLOBALS = { state: '__tarvikTool', canvas: '__tarvikCanvas', scene: '__tarvikScene' };

export function offerProbe(part, handle) {
  window[GLOBALS[part]] = handle;
}
