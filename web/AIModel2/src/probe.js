// The editor's automation probe, window.__editorProbe: what the browser tests and the client's
// end-to-end runs read and set of the view, the scene and the tools. A test seam: only the test
// build has this module (the shipped one gets web/toolkit/no-probe.js). Each part of the page
// offers its handles in one line; the part's members are made here.
import * as THREE from 'three';
import { nodeIdFromHit } from './app/items/item-transform.js';
import { paintTargetOf } from './app/surfaces/surfaces.js';

// The view's handles (renderer, scene, camera, frame calls), the stores and the room detection.
function viewMembers({ handles, store, editor, spaces }) {
  return {
    // Where a plan point appears and the scene as stored.
    toScreen: ([x, y, z]) => {
      const v = new THREE.Vector3(x, y, z).project(handles.camera);
      const rect = handles.gl.domElement.getBoundingClientRect();
      return { x: rect.left + ((v.x + 1) / 2) * rect.width, y: rect.top + ((1 - v.y) / 2) * rect.height };
    },
    nodes: () => store.getState().nodes,
    undoSteps: () => store.history.steps(),
    undo: () => store.history.undo(),
    setCamera: (position, target) => {
      handles.camera.position.fromArray(position);
      handles.camera.lookAt(...target);
      // Picking and projection read the camera's matrices before the next frame draws.
      handles.camera.updateMatrixWorld();
      handles.requestFrame();
    },
    cameraPosition: () => handles.camera.position.toArray(),
    setLevel: (id) => editor.setState({ levelId: id }),
    selectedReference: () => editor.getState().selectedReferenceId ?? null,
    panorama: () => {
      const o = handles.scene.getObjectByName('panorama-backdrop');
      return o ? { visible: o.visible, radius: o.geometry.parameters.radius, y: o.position.y, rotationY: o.rotation.y, opacity: o.material.opacity } : null;
    },
    spaces: () => spaces.editorStore.getState().spaces,
    object: (name) => {
      const o = handles.scene.getObjectByName(name);
      return o ? { visible: o.visible, children: o.children.length, ...(o.userData.text != null ? { text: o.userData.text } : {}) } : null;
    },
    // Where each storey is drawn: level id → {y, visible}.
    levels: () => {
      const out = {};
      handles.scene.traverse((o) => {
        if (o.userData.levelId && o.name.startsWith('level:')) out[o.userData.levelId] = { y: o.position.y, visible: o.visible };
      });
      return out;
    },
    setLevelMode: (mode) => editor.getState().setLevelMode(mode),
    // The view state's drawing choices through their setters, and the camera they give.
    setView: (setter, value) => editor.getState()[setter](value),
    camera: () => ({ type: handles.camera.type, zoom: handles.camera.zoom, fov: handles.camera.fov ?? null, target: handles.target.toArray() }),
    // The texture transform a named mesh shows, and a selection set from outside.
    texture: (name) => {
      const map = handles.scene.getObjectByName(name)?.material?.map;
      return map ? { repeat: map.repeat.toArray(), offset: map.offset.toArray(), rotation: map.rotation, width: map.image?.width ?? 0 } : null;
    },
    // Where a named object is drawn: its world height range, and whether it and its groups show.
    placed: (name) => {
      const o = handles.scene.getObjectByName(name);
      if (!o) return null;
      let shown = true;
      for (let p = o; p; p = p.parent) shown &&= p.visible;
      // The view draws on demand: an object mounted since the last frame has stale parent matrices.
      o.updateWorldMatrix(true, true);
      const box = new THREE.Box3().setFromObject(o);
      return { minY: box.min.y, maxY: box.max.y, shown };
    },
    // How a named surface is shaded: its material type, the maps it draws and their values.
    shading: (name) => {
      const m = handles.scene.getObjectByName(name)?.material;
      return m ? {
        type: m.type, maps: ['map', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap'].filter((k) => m[k]),
        roughness: m.roughness, metalness: m.metalness, normalScale: m.normalScale?.toArray() ?? null,
        environment: m.envMap ? m.envMapIntensity : null,
      } : null;
    },
    select: (ids) => editor.getState().select(ids, ids.length === 1 ? paintTargetOf(store.getState().nodes[ids[0]]) : null),
    editor: () => {
      const { mode, selectedIds, paintScope, activePaintMaterial, activePaintTarget, wallMaterialEditing, materialTarget, paintHover } = editor.getState();
      return { mode, selectedIds, paintScope, activePaintMaterial, activePaintTarget, wallMaterialEditing, materialTarget, paintHover };
    },
    view: () => {
      const { metricNotation, unit, projectId, showGrid, showGuides, edges, sceneTheme } = editor.getState();
      return { metricNotation, unit, projectId, showGrid, showGuides, edges, sceneTheme };
    },
    materials: () => store.getState().materials,
    setTextures: (on) => editor.getState().setTextures(on),
    // A named object's turn (an item's animated part), and the pause as its toggle sets it.
    pose: (name) => handles.scene.getObjectByName(name)?.quaternion.toArray() ?? null,
    setRenderPaused: (on) => editor.getState().setRenderPaused(on),
    setMode: (mode, tool = null) => editor.getState().setMode(mode, tool),
    // The floor-plan mode changed elsewhere than its panel (restored preferences).
    setFloorplanMode: (mode) => editor.setState({ floorplanMode: mode }),
    // A plug-in {id, apiVersion, nodes} as the registry takes it; its tools join the build palette.
    loadPlugin: (plugin) => store.registry.loadPlugin(plugin),
    tool: () => ({ mode: editor.getState().mode, tool: editor.getState().tool, viewMode: editor.getState().viewMode }),
    // Replaces the scene, as a package import would.
    setScene: (doc) => store.getState().setScene(doc.nodes, doc.rootNodeIds, { materials: doc.materials ?? {} }),
    // Opens the wall material editor on a surface, as a click on it in editing would.
    editWallSurface: (nodeId, role) => editor.setState({ mode: 'select', tool: null, wallMaterialEditing: true, materialTarget: { nodeId, role }, selectedIds: [nodeId] }),
    setPixelRatio: (r) => handles.gl.setPixelRatio(r),
    itemLoadFailures: () => editor.getState().itemLoadFailures,
    setExporting: (on) => editor.getState().setExporting(on),
    // Each drawn item: whether its model is in and whether its stand-in shows.
    items: () => {
      const out = {};
      handles.scene.traverse((o) => {
        if (o.userData.nodeType !== 'item') return;
        const stand = o.getObjectByName('item-placeholder');
        let meshes = 0;
        let solid = 0;
        o.traverse((m) => {
          if (m.isMesh && m.userData.itemSlot) meshes += 1;
          if (m.isMesh && m.userData.solid) solid += 1;
        });
        out[o.userData.nodeId] = { meshes, solid, placeholder: stand ? stand.visible : null };
      });
      return out;
    },
    // Each model surface of a drawn item: its slot, the material it shows and its maps, and
    // whether its geometry has texture coordinates.
    itemSurfaces: (nodeId) => {
      const out = [];
      handles.scene.getObjectByName(`item:${nodeId}`)?.traverse((m) => {
        if (!m.isMesh || !m.userData.itemSlot) return;
        const material = Array.isArray(m.material) ? m.material[0] : m.material;
        out.push({
          slot: m.userData.itemSlot, material: material?.name ?? '', uv: Boolean(m.geometry.getAttribute('uv')),
          maps: ['map', 'normalMap', 'roughnessMap', 'metalnessMap', 'aoMap'].filter((k) => material?.[k]), mapWidth: material?.map?.image?.width ?? 0,
        });
      });
      return out;
    },
    // What the first object on the line of sight to a world point belongs to.
    hitAt: (point) => {
      const ray = new THREE.Raycaster();
      const to = new THREE.Vector3(...point);
      ray.set(handles.camera.position, to.sub(handles.camera.position).normalize());
      const hit = ray.intersectObject(handles.scene.getObjectByName('scene-renderer'), true)[0];
      return hit ? nodeIdFromHit(hit.object) : null;
    },
    renderer: () => handles.gl.info,
    requestFrame: () => handles.requestFrame(),
    // As an orbiting camera: frames follow the motion governor until set back.
    setMoving: (on) => { handles.motion.current.moving = on; },
    // A moving camera at the full ratio, the governor left out (the anchor of its bench).
    holdFullRatio: (on) => { handles.motion.current.fullRatio = Boolean(on); },
    // One frame through the view's own path, drawn and waited for: its time is the renderer's
    // cost, apart from the page's frame pacing.
    drawFrame: () => {
      handles.drawFrame();
      const gl = handles.gl.getContext();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, new Uint8Array(4));
      return handles.gl.getPixelRatio();
    },
    // Colour of the point of the scene at a world position, in a fresh frame.
    pixelAt: ([x, y, z]) => {
      handles.drawFrame();
      const v = new THREE.Vector3(x, y, z).project(handles.camera);
      const gl = handles.gl.getContext();
      const px = Math.round(((v.x + 1) / 2) * gl.drawingBufferWidth);
      const py = Math.round(((v.y + 1) / 2) * gl.drawingBufferHeight);
      const out = new Uint8Array(4);
      gl.readPixels(px, py, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return Array.from(out);
    },
    // The colours of the square of canvas pixels within `radius` of a world point, in a fresh frame.
    pixelsAround: ([x, y, z], radius) => {
      handles.drawFrame();
      const v = new THREE.Vector3(x, y, z).project(handles.camera);
      const gl = handles.gl.getContext();
      const px = Math.round(((v.x + 1) / 2) * gl.drawingBufferWidth) - radius;
      const py = Math.round(((v.y + 1) / 2) * gl.drawingBufferHeight) - radius;
      const side = 2 * radius + 1;
      const out = new Uint8Array(side * side * 4);
      gl.readPixels(px, py, side, side, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return Array.from({ length: side * side }, (_, i) => Array.from(out.subarray(i * 4, i * 4 + 4)));
    },
    // The canvas as the last frame left it, read back in the same task as a fresh frame. The
    // bytes stay a typed array: a plain array of millions of numbers takes the test's
    // channel half a minute to carry.
    readPixels: () => {
      handles.drawFrame();
      const gl = handles.gl.getContext();
      const { width, height } = gl.canvas;
      const pixels = new Uint8Array(width * height * 4);
      gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
      return { width, height, pixels };
    },
  };
}

// The walk: the walker's camera, the loop's own state, how it looks about, the doors it shows.
function walkMembers({ camera, walk, byDrag, shown, pitchLimit }) {
  return {
    walk: () => ({
      eye: camera.position.toArray(), heading: camera.rotation.y, byDrag, target: walk.target, doors: { ...shown.current }, fromSpawn: walk.pose.fromSpawn,
      body: walk.body?.position.toArray() ?? null, grounded: walk.body?.grounded ?? false, place: walk.place,
      elevators: Object.fromEntries(walk.elevators.map((e) => [e.elevator.id, { ...e.shown, phase: e.run.phase }])),
    }),
    // Turns the walker to look at a world point (pitch and heading), as the mouse would.
    lookAt: (point) => {
      const d = new THREE.Vector3(...point).sub(camera.position);
      camera.rotation.y = Math.atan2(-d.x, -d.z);
      walk.pitch = Math.max(-pitchLimit, Math.min(pitchLimit, Math.atan2(d.y, Math.hypot(d.x, d.z))));
    },
  };
}

const PARTS = {
  view: viewMembers,
  walk: walkMembers,
  // How the last drag of a model tile went (read() gives {dragging, from, at}).
  tileDrag: (read) => ({
    tileDrag: () => {
      const { dragging, from, at } = read();
      return { dragging, from, at, hit: at && (document.elementFromPoint(at.clientX, at.clientY)?.tagName ?? null) };
    },
  }),
  // Where the item tool's ghost would place the model.
  itemGhost: (candidate) => ({
    itemGhost: () => (candidate ? { parentId: candidate.parentId, position: candidate.position, rotation: candidate.rotation, side: candidate.side ?? null } : null),
  }),
  // Whether a wall run is in progress.
  wallDrafting: (drawing) => ({ wallDrafting: () => Boolean(drawing?.drafting) }),
  // The last quick film the page encoded itself: its size, route time, frames, how long the walk
  // took and how often the view showed it.
  film: (last) => ({ lastFilm: () => last }),
  // The openings the 3D view is swinging (id → shown value).
  openings: (moving) => ({ openings: () => Object.fromEntries([...moving].map(([id, a]) => [id, a.value])) }),
};

export function offerProbe(part, handles) {
  window.__editorProbe = { ...window.__editorProbe, ...PARTS[part](handles) };
}
