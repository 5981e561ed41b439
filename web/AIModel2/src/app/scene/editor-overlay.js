import { AFTER_CAPTURE_EVENT, BEFORE_CAPTURE_EVENT } from '../../window-events.js';

// Groups the editor draws straight into the view's scene (route markers, the CAD underlay): they
// are kept out of photos and freed with everything they hold.
export function addEditorOverlay(scene, group, shown = true) {
  group.visible = shown;
  scene.add(group);
  const hide = () => { group.visible = false; };
  const show = () => { group.visible = shown; };
  window.addEventListener(BEFORE_CAPTURE_EVENT, hide);
  window.addEventListener(AFTER_CAPTURE_EVENT, show);
  return () => {
    window.removeEventListener(BEFORE_CAPTURE_EVENT, hide);
    window.removeEventListener(AFTER_CAPTURE_EVENT, show);
    scene.remove(group);
    group.traverse((o) => {
      o.geometry?.dispose();
      o.material?.map?.dispose();
      o.material?.dispose();
    });
  };
}
