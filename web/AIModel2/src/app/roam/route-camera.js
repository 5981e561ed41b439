// A walk-through is filmed through a lens of its own: a perspective camera of the route's field of
// view, whatever kind of camera the view shows (an orthographic eye on a route shows nothing of
// it). The view's own camera is lent out untouched and given back as it was.
import * as THREE from 'three';

export const ROUTE_NEAR = 0.1;
export const ROUTE_FAR = 1000;

/** A perspective camera at a route pose ({position, target, fov}) for a frame of that aspect. */
export function routeCamera(pose, aspect) {
  const camera = new THREE.PerspectiveCamera(pose.fov, aspect > 0 && Number.isFinite(aspect) ? aspect : 1, ROUTE_NEAR, ROUTE_FAR);
  placeRouteCamera(camera, pose);
  return camera;
}

export function placeRouteCamera(camera, pose) {
  camera.position.fromArray(pose.position);
  camera.lookAt(...pose.target);
  if (Number.isFinite(pose.fov) && camera.fov !== pose.fov) {
    camera.fov = pose.fov;
    camera.updateProjectionMatrix();
  }
  camera.updateMatrixWorld();
}

export const isLentCamera = (camera) => Boolean(camera?.userData?.lentToRoute);

/**
 * Makes `camera` the view's camera through the view's store (`get`, `set`) and answers a function
 * that gives the previous one back (once; only while the borrowed one is still shown).
 */
export function lendViewCamera(get, set, camera) {
  const previous = get().camera;
  camera.userData.lentToRoute = true;
  set({ camera });
  let returned = false;
  return () => {
    if (returned) return;
    returned = true;
    if (get().camera === camera) set({ camera: previous });
  };
}
