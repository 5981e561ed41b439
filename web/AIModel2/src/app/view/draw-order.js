// The order opaque objects are drawn in. The library's own order puts material before depth, and
// the view's merged meshes each have a material of their own, so the ground was drawn first and
// the ceilings last: every pixel of the building was shaded three times. Nearest first lets the
// depth test turn away what is hidden before it is shaded, which a software renderer pays for
// per pixel. Render order still comes first; equal depths keep the library's order.
export function nearestFirst(a, b) {
  if (a.groupOrder !== b.groupOrder) return a.groupOrder - b.groupOrder;
  if (a.renderOrder !== b.renderOrder) return a.renderOrder - b.renderOrder;
  if (a.z !== b.z) return a.z - b.z;
  if (a.material.id !== b.material.id) return a.material.id - b.material.id;
  return a.id - b.id;
}
