// The view settings a project package carries, read from and put back into the editor's store.

/** The editor's current view settings, as a package writes them. */
export function viewerSettings(editor) {
  const { sceneLighting, scenePanorama, sceneTheme, shadows, textures } = editor.getState();
  return { sceneLighting, scenePanorama, sceneTheme, shadows, textures };
}

/** Puts a package's view settings into the editor; each only when it has its proper kind. */
export function applyViewerSettings(editor, viewer = {}) {
  const s = editor.getState();
  if (typeof viewer.sceneTheme === 'string') s.setSceneTheme(viewer.sceneTheme);
  if (viewer.sceneLighting && typeof viewer.sceneLighting === 'object') s.setLighting(viewer.sceneLighting);
  if (viewer.scenePanorama && typeof viewer.scenePanorama === 'object') {
    // The package's panorama replaces the current one rather than patching it.
    s.setPanorama(null);
    editor.getState().setPanorama(viewer.scenePanorama);
  }
  if (typeof viewer.shadows === 'boolean') s.setShadows(viewer.shadows);
  if (typeof viewer.textures === 'boolean') s.setTextures(viewer.textures);
}
