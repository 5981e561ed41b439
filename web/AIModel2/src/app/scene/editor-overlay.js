// Groups the editor draws straight into the view's scene (route markers, the CAD underlay): they
// are kept out of photos and freed with everything they hold.
export function addEditorOverlay(scene, group, shown = true) {
  group.visible = shown;
  scene.add(group);
  const hide = () => { group.visible = false; };
  const show = () => { group.visible = shown; };
  window.addEventListener('thumbnail:before-capture', hide);
  window.addEventListener('thumbnail:after-capture', show);
  return () => {
    window.removeEventListener('thumbnail:before-capture', hide);
    window.removeEventListener('thumbnail:after-capture', show);
    scene.remove(group);
    group.traverse((o) => {
      o.geometry?.dispose();
      o.material?.map?.dispose();
      o.material?.dispose();
    });
  };
}
