// The 3D view of the scene: walls cut around their openings, floors and ceilings of the rooms,
// doors, items, terrain and the tools' input on the ground. Walk mode takes the camera over.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { advance, Canvas, useFrame, useStore as useRootStore, useThree } from '@react-three/fiber';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { decodeTerrain } from '../../geometry/terrain.js';
import {
  doorLeafMatrix, doorLeafShape, isOperableWindow, sceneParts, shownDoorValue, shownWindowValue, THEME, windowSashMatrix,
} from '../scene/scene-meshes.js';
import { ELEVATOR_COLOURS, mergedBoxes, mergedPlates, mergedRoofs, mergedWalls, mergedWindows, windowParts } from '../scene/merged-scene.js';
import { levelElevations, levelLayout } from '../../geometry/level-layout.js';
import { cabBoxes, elevatorButtons, elevatorFrame, elevatorStops, landingDoorBoxes, shaftBoxes } from '../../walk/elevators.js';
import { clipBoxesY, elevatorLevelParts } from '../../geometry/elevator-core.js';
import { createFramePacer, MIN_PIXEL_RATIO } from './frame-pacing.js';
import { createMotionGovernor, REST_AFTER_MS } from './motion-governor.js';
import { pixelRatioFor } from './editor-store.js';
import { nearestFirst } from './draw-order.js';
import { applyWallPick, slotColour, wallSurfaceRole } from '../surfaces/surfaces.js';
// Loaded with the page: walk mode takes the pointer lock as it mounts, which a browser grants
// only inside the click that asked for it, not after a chunk has loaded.
import { WalkMode } from './WalkMode.jsx';
import { wallTriangleHit } from '../surfaces/wall-role.js';
import { createClayMaterial } from '../scene/clay-material.js';
import { withSharedCorners } from '../scene/shared-corners.js';
import { BuildInput } from '../palette/BuildInput.jsx';
import { RoofFeatureInput } from '../palette/RoofFeatures.jsx';
import { CabinetInput } from '../palette/CabinetTool.jsx';
import { ToolInput } from '../palette/ToolInput.jsx';
import { ItemPlacer } from '../items/ItemPlacer.jsx';
import { ItemMover } from '../items/ItemMover.jsx';
import { editorOpeningToggle, isToggleKey, openingAt, OPENING_ANIMATION_MS } from './opening-toggle.js';
import { WallTextures } from '../surfaces/WallTextures.jsx';
import { SurfaceTextures } from '../surfaces/SurfaceTextures.jsx';
import { SurfaceLight, surfaceLightFor } from '../surfaces/surface-light.js';
import { PaintHover, PAINT_MESHES } from '../surfaces/PaintHover.jsx';
import { materialColour, pairEffectiveMaterial } from '../surfaces/paint-capability.js';
import { ItemNodes } from '../items/ItemNodes.jsx';
import { createItemModelCache } from '../items/item-models.js';
import { litLampIds } from '../items/item-transform.js';
import { blendTowards, blendFactor, lightPosition, sceneThemeById, shadowIntensityOf, themeLightTargets } from '../scene/scene-themes.js';
import { createAssetUrlCache } from '../../project/asset-store.js';
import { GuideImages, PanoramaBackdrop } from './Backdrop.jsx';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import { EdgeStyle, FeatureEdges, PerspectiveOnly, ViewCamera } from './ViewLook.jsx';
import { withColourPreset } from './view-look.js';
import { PartMeshes } from './PartMeshes.jsx';
import { PluginNodes } from './PluginNodes.jsx';
import { ViewAids } from './ViewGrid.jsx';
import { configureViewRenderer, DIRECTIONAL_LIGHTS, LIGHT_SHADOW, SHADOW_MAP, VIEW_CAMERA, VIEW_GL, VIEW_SHADOWS } from './view-setup.js';
import { lendViewCamera } from '../roam/route-camera.js';
import { offerProbe } from '../../probe.js';
import { GO_TO_POSITION_EVENT } from '../../window-events.js';

const GO_TO_MS = 600;
const easeInOut = (t) => (t < 0.5 ? 2 * t * t : 1 - ((-2 * t + 2) ** 2) / 2);


// Clay surfaces: vertex colours under diffuse light (see clay-material.js).
function ClayMaterial({ translucent = false, color }) {
  const material = useMemo(() => createClayMaterial({ transparent: translucent, opacity: translucent ? 0.45 : 1, vertexColors: !color, color }), [translucent, color]);
  useEffect(() => () => material.dispose(), [material]);
  return <primitive object={material} attach="material" />;
}

// The hover finds a merged mesh's node and surface per triangle; the triangles are kept apart
// from userData, which exports copy.
function usePaintHits(merged, describe) {
  const registered = useRef(null);
  return useCallback((mesh) => {
    if (registered.current) PAINT_MESHES.delete(registered.current);
    registered.current = mesh && merged ? mesh : null;
    if (registered.current) PAINT_MESHES.set(mesh, (faceIndex) => {
      const t = merged.triangles[faceIndex];
      return t ? describe(t) : null;
    });
  }, [merged]);
}

function MergedWalls({ parts, wallMode, colourOf, onPick }) {
  const merged = useMemo(() => mergedWalls(parts, colourOf), [parts, colourOf]);
  useEffect(() => () => merged?.geometry.dispose(), [merged]);
  const register = usePaintHits(merged, wallTriangleHit);
  if (!merged) return null;
  const pick = onPick && ((e) => {
    const hit = merged.triangles[e.faceIndex];
    if (hit) onPick(e, hit);
  });
  return (
    <mesh ref={register} geometry={merged.geometry} castShadow receiveShadow userData={{ solid: true, role: 'walls', nodeRanges: merged.ranges }} onClick={pick}>
      <ClayMaterial translucent={wallMode === 'translucent'} />
      <FeatureEdges geometry={merged.geometry} />
    </mesh>
  );
}

function MergedWindows({ parts }) {
  const theme = useContext(SceneTheme);
  const merged = useMemo(() => mergedWindows(parts), [parts]);
  useEffect(() => () => {
    merged.frames?.geometry.dispose();
    merged.glass?.dispose();
  }, [merged]);
  return (
    <>
      {merged.frames && (
        <mesh geometry={merged.frames.geometry} castShadow receiveShadow userData={{ solid: true, role: 'windows', nodeRanges: merged.frames.ranges }}>
          <ClayMaterial />
        </mesh>
      )}
      {merged.glass && (
        <mesh geometry={merged.glass} userData={{ solid: true, role: 'glazing' }} renderOrder={1}>
          <meshLambertMaterial color={theme.glazing} transparent opacity={0.35} depthWrite={false} />
        </mesh>
      )}
    </>
  );
}

function ElevatorButton({ elevatorId, button }) {
  return (
    <mesh position={button.at} userData={{ elevatorButton: { elevatorId, kind: button.kind, stop: button.stop } }}>
      <boxGeometry args={button.size} />
      <ClayMaterial color={ELEVATOR_COLOURS.button} />
    </mesh>
  );
}

// One storey's piece of a lift core's shaft.
function ShaftPiece({ elevator, boxes, from, to }) {
  const geometry = useMemo(() => mergedBoxes(clipBoxesY(boxes, from, to)), [boxes, from, to]);
  useEffect(() => () => geometry?.dispose(), [geometry]);
  if (!geometry) return null;
  const ranges = [{ nodeId: elevator.id, nodeType: 'elevator', first: 0, count: geometry.getAttribute('position').count / 3 }];
  return (
    <mesh geometry={geometry} castShadow receiveShadow userData={{ role: 'elevators', nodeRanges: ranges }}>
      <ClayMaterial />
    </mesh>
  );
}

// One lift core: the still shaft, and the landing doors, cab and its doors that the walk mode
// moves (they carry their box index so the walk can place them from the same boxes). Each storey's
// piece goes where its level is laid out, and only shows with its level.
function ElevatorView({ elevator, stops, height, layout }) {
  const frame = useMemo(() => elevatorFrame(elevator), [elevator]);
  const boxes = useMemo(() => shaftBoxes(elevator, { stops, height }), [elevator, stops, height]);
  const pieces = useMemo(() => elevatorLevelParts(stops, height, layout), [stops, height, layout]);
  const cabShell = useMemo(() => mergedBoxes(cabBoxes(elevator, 0).filter((b) => b.part === 'cab')), [elevator]);
  useEffect(() => () => cabShell?.dispose(), [cabShell]);
  // A stored stop that is no whole stop index shows the cab where the walk starts it.
  const start = Math.max(0, Math.min(stops.length - 1, Number(elevator.cabStop) | 0));
  const buttons = elevatorButtons(elevator, stops);
  const ranges = (g) => (g ? [{ nodeId: elevator.id, nodeType: 'elevator', first: 0, count: g.getAttribute('position').count / 3 }] : []);
  const cabPiece = pieces[start] ?? { dy: 0, visible: true };
  return (
    <group name={`elevator:${elevator.id}`} matrix={frame} matrixAutoUpdate={false} userData={{ elevatorId: elevator.id }}>
      {pieces.map((piece) => (
        <group key={piece.stop} name={`elevator-storey:${elevator.id}:${piece.stop}`} position={[0, piece.dy, 0]} visible={piece.visible}>
          <ShaftPiece elevator={elevator} boxes={boxes} from={piece.from} to={piece.to} />
          {landingDoorBoxes(elevator, stops[piece.stop], 0).map((b, k) => (
            <mesh key={`door-${piece.stop}-${k}`} position={b.at} castShadow userData={{ elevatorDoor: { stop: piece.stop, panel: k } }}>
              <boxGeometry args={b.size} />
              <ClayMaterial color={ELEVATOR_COLOURS.door} />
            </mesh>
          ))}
          {buttons.filter((b) => b.frame === 'shaft' && b.stop === piece.stop).map((b) => <ElevatorButton key={`call-${b.stop}`} elevatorId={elevator.id} button={b} />)}
        </group>
      ))}
      <group position={[0, cabPiece.dy, 0]} visible={cabPiece.visible}>
        <group name={`elevator-cab:${elevator.id}`} position={[0, stops[start]?.y ?? 0, 0]} userData={{ elevatorCab: true }}>
          {cabShell && (
            <mesh geometry={cabShell} castShadow receiveShadow userData={{ role: 'elevators', nodeRanges: ranges(cabShell) }}>
              <ClayMaterial />
            </mesh>
          )}
          {cabBoxes(elevator, 0).map((b, k) => (b.part !== 'cab-door' ? null : (
            <mesh key={`cab-door-${k}`} position={b.at} userData={{ elevatorCabDoor: { box: k } }}>
              <boxGeometry args={b.size} />
              <ClayMaterial color={ELEVATOR_COLOURS['cab-door']} />
            </mesh>
          )))}
          {buttons.filter((b) => b.frame === 'cab').map((b) => <ElevatorButton key={`cab-${b.kind}-${b.stop}`} elevatorId={elevator.id} button={b} />)}
        </group>
      </group>
    </group>
  );
}

const asHit = (t) => t;

function MergedPlates({ nodes, kind, colour, colourOf, heightOf }) {
  const merged = useMemo(() => mergedPlates(nodes, kind, { colour, colourOf, heightOf }), [nodes, kind, colour, colourOf, heightOf]);
  useEffect(() => () => merged?.geometry.dispose(), [merged]);
  const register = usePaintHits(merged, asHit);
  if (!merged) return null;
  return (
    <mesh ref={register} geometry={merged.geometry} receiveShadow castShadow={kind === 'slab'} userData={{ solid: kind === 'slab', role: kind }}>
      <ClayMaterial />
      <FeatureEdges geometry={merged.geometry} />
    </mesh>
  );
}

function MergedRoofs({ roofs, colourOf }) {
  const merged = useMemo(() => mergedRoofs(roofs, colourOf), [roofs, colourOf]);
  useEffect(() => () => merged?.geometry.dispose(), [merged]);
  const register = usePaintHits(merged, asHit);
  if (!merged) return null;
  return (
    <mesh ref={register} geometry={merged.geometry} castShadow receiveShadow userData={{ solid: true, role: 'roofs', nodeRanges: merged.ranges }}>
      <ClayMaterial />
      <FeatureEdges geometry={merged.geometry} />
    </mesh>
  );
}

function DoorLeaf({ part, door, shown }) {
  const opening = part.openings.find((o) => o.id === door.id);
  if (!opening || door.openingKind === 'opening') return null;
  const shape = doorLeafShape(door, opening, shown);
  if (!shape.shown) return null;
  const matrix = doorLeafMatrix(part.wall, door, opening, shown);
  return (
    <mesh matrix={matrix} matrixAutoUpdate={false} userData={{ solid: shape.solid, doorId: door.id }}>
      <boxGeometry args={shape.size} />
      <ClayMaterial color="#b08b62" />
    </mesh>
  );
}

function WindowSash({ part, window, shown }) {
  const theme = useContext(SceneTheme);
  const opening = part.openings.find((o) => o.id === window.id);
  if (!opening) return null;
  const { glass } = windowParts(part.wall, window, opening, part.thickness);
  const matrix = windowSashMatrix(part.wall, window, opening, glass, shown);
  return (
    <mesh matrix={matrix} matrixAutoUpdate={false} renderOrder={1} userData={{ solid: true, windowId: window.id }}>
      <boxGeometry args={glass.size} />
      <meshLambertMaterial color={theme.glazing} transparent opacity={0.35} depthWrite={false} />
    </mesh>
  );
}

function Terrain({ site, preview }) {
  const theme = useContext(SceneTheme);
  const geometry = useMemo(() => {
    const field = preview ?? (site?.terrain ? decodeTerrain(site.terrain) : null);
    if (!field) return null;
    const g = new THREE.PlaneGeometry((field.cols - 1) * field.spacing, (field.rows - 1) * field.spacing, field.cols - 1, field.rows - 1);
    g.rotateX(-Math.PI / 2);
    const pos = g.getAttribute('position');
    for (let i = 0; i < pos.count; i += 1) pos.setY(i, field.heights[i] * field.step);
    g.translate(field.origin[0] + ((field.cols - 1) * field.spacing) / 2, 0, field.origin[1] + ((field.rows - 1) * field.spacing) / 2);
    g.computeVertexNormals();
    return g;
  }, [site?.terrain, preview]);
  if (!geometry) return null;
  return (
    <mesh geometry={geometry} receiveShadow userData={{ role: 'terrain' }}>
      <ClayMaterial color={theme.ground} />
    </mesh>
  );
}

const DISABLED = new URLSearchParams(window.location.search).get('disable') ?? '';
const SHADOWS_OFF = /shadows/.test(DISABLED);
// Where animation frames do not arrive (or must not be used), frames are drawn from timers.
export const TIMER_DRAWING = /draw/.test(DISABLED);

// The theme's lights in the view: the first light's position comes from the lighting direction,
// the others stand where the theme puts them; every intensity and colour blends towards its target
// after the first frame. The shadow camera is fitted to the content whenever the content changes,
// and the shadow map is drawn again only then: it does not follow the camera.
export const SceneTheme = createContext(THEME);

function Lights({ lighting, theme, content, contentKey, pacer, shadows }) {
  const { intensity, color, azimuth, elevation } = lighting;
  const direction = useMemo(() => new THREE.Vector3(...lightPosition(azimuth, elevation)).normalize(), [azimuth, elevation]);
  const gl = useThree((s) => s.gl);
  const ambient = useRef(null);
  const hemisphere = useRef(null);
  const lights = useRef([]);
  const shown = useRef(null);
  // A theme with fewer lights fades the rest out.
  const target = useMemo(() => {
    const t = themeLightTargets(theme, intensity);
    return {
      ...t,
      lights: Array.from({ length: DIRECTIONAL_LIGHTS }, (_, i) => t.lights[i] ?? 0),
      color: new THREE.Color(color),
      ground: new THREE.Color(theme.hemisphereGround),
    };
  }, [theme, intensity, color]);

  useEffect(() => {
    const first = lights.current[0];
    const root = content.current;
    if (!first || !root) return;
    const box = new THREE.Box3().setFromObject(root);
    const sphere = box.isEmpty() ? new THREE.Sphere(new THREE.Vector3(), 30) : box.getBoundingSphere(new THREE.Sphere());
    const d = 1.15 * sphere.radius + 3;
    const cam = first.shadow.camera;
    first.position.copy(sphere.center).addScaledVector(direction, d + 10);
    first.target.position.copy(sphere.center);
    first.target.updateMatrixWorld();
    Object.assign(cam, { left: -d, right: d, top: d, bottom: -d, near: 10, far: 2 * d + 10 });
    cam.updateProjectionMatrix();
    gl.shadowMap.needsUpdate = true;
    pacer.request();
  }, [content, contentKey, direction, gl, pacer, shadows]);

  useFrame((_, dt) => {
    const goal = target;
    if (!shown.current) shown.current = { ...goal, lights: [...goal.lights], color: goal.color.clone(), ground: goal.ground.clone() };
    const now = shown.current;
    const k = blendFactor(dt);
    now.ambient = blendTowards(now.ambient, goal.ambient, dt);
    now.hemisphere = blendTowards(now.hemisphere, goal.hemisphere, dt);
    now.lights = now.lights.map((v, i) => blendTowards(v, goal.lights[i], dt));
    for (const key of ['color', 'ground']) {
      now[key].lerp(goal[key], k);
      const c = now[key];
      const g = goal[key];
      if (Math.abs(c.r - g.r) + Math.abs(c.g - g.g) + Math.abs(c.b - g.b) < 1e-3) c.copy(g);
    }
    const settled = now.ambient === goal.ambient && now.hemisphere === goal.hemisphere
      && now.lights.every((v, i) => v === goal.lights[i]) && now.color.equals(goal.color) && now.ground.equals(goal.ground);
    if (ambient.current) {
      ambient.current.intensity = now.ambient;
      ambient.current.color.copy(now.color);
    }
    if (hemisphere.current) {
      hemisphere.current.intensity = now.hemisphere;
      hemisphere.current.color.copy(now.color);
      hemisphere.current.groundColor.copy(now.ground);
    }
    lights.current.forEach((light, i) => {
      if (!light) return;
      light.intensity = now.lights[i];
      light.color.copy(now.color);
      if (i === 0) light.shadow.intensity = shadowIntensityOf(light.intensity);
    });
    if (!settled) pacer.request();
  });

  return (
    <>
      <ambientLight ref={ambient} />
      <hemisphereLight ref={hemisphere} args={[color, theme.hemisphereGround, theme.hemisphere * intensity]} />
      {Array.from({ length: DIRECTIONAL_LIGHTS }, (_, i) => (
        <directionalLight
          key={i}
          ref={(light) => { lights.current[i] = light; }}
          position={i === 0 ? undefined : theme.lights[i]?.position ?? theme.lights[0].position}
          castShadow={i === 0 && !SHADOWS_OFF && shadows}
          shadow-mapSize={[SHADOW_MAP, SHADOW_MAP]}
          shadow-bias={LIGHT_SHADOW.bias}
          shadow-normalBias={LIGHT_SHADOW.normalBias}
          shadow-radius={LIGHT_SHADOW.radius}
        />
      ))}
    </>
  );
}

// Draws on demand through the pacer; while the camera moves the pixel ratio follows the governor.
// With timer drawing the canvas never runs its own loop: the pacer's request draws from a timer.
// E with one moving door or window selected: the scene keeps the value it moves to at once (one
// undoable update) while the view animates there from what it shows.
function OpeningToggle({ store, editor, onDoors, pacer }) {
  // id → {from, to, started, value}: only what this toggle moves, so a late render cannot bring
  // back a value it has already let go.
  const running = useRef(new Map());
  useEffect(() => {
    const moving = running.current;
    const onKey = (event) => {
      if (!isToggleKey(event)) return;
      const shown = Object.fromEntries([...moving].map(([id, a]) => [id, a.value]));
      const toggle = editorOpeningToggle(store.getState().nodes, editor.getState().selectedIds, shown);
      if (!toggle) return;
      moving.set(toggle.id, { ...toggle, started: performance.now(), value: toggle.from });
      onDoors((d) => ({ ...d, [toggle.id]: toggle.from }));
      store.getState().updateNode(toggle.id, { [toggle.field]: toggle.to });
      pacer.request();
    };
    window.addEventListener('keydown', onKey);
    offerProbe('openings', moving);
    return () => {
      window.removeEventListener('keydown', onKey);
      // Walk mode starts from what the scene keeps.
      if (moving.size) onDoors((d) => Object.fromEntries(Object.entries(d).filter(([id]) => !moving.has(id))));
      moving.clear();
    };
  }, [store, editor, onDoors, pacer]);
  useFrame(() => {
    const moving = running.current;
    if (!moving.size) return;
    const now = performance.now();
    const done = [];
    for (const [id, a] of moving) {
      if (now - a.started >= OPENING_ANIMATION_MS) done.push(id);
      else a.value = openingAt(a, now - a.started);
    }
    const values = Object.fromEntries([...moving].filter(([id]) => !done.includes(id)).map(([id, a]) => [id, a.value]));
    for (const id of done) moving.delete(id);
    onDoors((d) => {
      const next = { ...d, ...values };
      for (const id of done) delete next[id];
      return next;
    });
    pacer.request();
  });
  return null;
}

// When the view draws again after the last size change: a loaded machine finishes the window's
// resize (and may drop what was drawn meanwhile) well after the page has seen the new size.
const SETTLE_REDRAWS_MS = [250, 1000, 2500];

function FrameDriver({ pacer, governor, motion, baseRatio, paused }) {
  const invalidate = useThree((s) => s.invalidate);
  const get = useThree((s) => s.get);
  const setDpr = useThree((s) => s.setDpr);
  const applied = useRef(1);
  const governing = useRef(false);
  const stopped = useRef(paused);
  stopped.current = paused;
  useEffect(() => {
    let pending = null;
    const draw = () => {
      pending = null;
      if (!stopped.current) advance(performance.now() / 1000, true, get());
    };
    pacer.attach(TIMER_DRAWING ? () => { if (pending === null) pending = setTimeout(draw, 0); } : invalidate);
    // The canvas draws nothing of its own accord in timer drawing: the first frame is asked for here.
    pacer.request();
    return () => {
      clearTimeout(pending);
      pacer.dispose();
    };
  }, [pacer, invalidate, get]);
  useEffect(() => {
    applied.current = 1;
    governor.rest();
  }, [baseRatio, governor]);
  // Resizing the canvas clears its picture: the new size is drawn in the same task, so no blank
  // view is ever composited, and once more after the window has settled, since the compositor
  // can drop the first frame of a new size while the window is still being resized.
  const root = useRootStore();
  useEffect(() => {
    const shape = (state) => `${state.size.width}x${state.size.height}@${state.viewport.dpr}`;
    let drawn = shape(root.getState());
    let settle = [];
    const unsubscribe = root.subscribe((state) => {
      if (shape(state) === drawn) return;
      drawn = shape(state);
      // The governor's own ratio changes come from inside a frame, which draws right after.
      if (stopped.current || governing.current) return;
      advance(performance.now() / 1000, true, state);
      settle.forEach(clearTimeout);
      settle = SETTLE_REDRAWS_MS.map((ms) => setTimeout(() => pacer.request(), ms));
    });
    return () => {
      settle.forEach(clearTimeout);
      unsubscribe();
    };
  }, [root, pacer]);
  useFrame(() => {
    const at = performance.now();
    pacer.frameDrawn(at);
    const scale = motion.current.fullRatio ? 1 : governor.frame(at, motion.current.moving);
    if (scale !== applied.current) {
      applied.current = scale;
      governing.current = true;
      setDpr(Math.max(MIN_PIXEL_RATIO, baseRatio * scale));
      governing.current = false;
    }
    if (motion.current.moving) pacer.request();
  });
  return null;
}

// Right button turns, middle zooms; the left belongs to the tool unless the mode is "select".
function Controls({ mode, enabled, pacer, motion, target, now = () => performance.now() }) {
  const { camera, gl } = useThree();
  const controls = useRef(null);
  const flight = useRef(null);
  // Moves the camera and its orbit target to a place given from outside, eased over a moment.
  useEffect(() => {
    const onGo = (event) => {
      const { position, target } = event.detail ?? {};
      const to = Array.isArray(position) && position.length === 3 && position.every(Number.isFinite) ? new THREE.Vector3(...position) : null;
      const c = controls.current;
      if (!to || !c) return;
      const aim = Array.isArray(target) && target.length === 3 && target.every(Number.isFinite) ? new THREE.Vector3(...target) : c.target.clone();
      flight.current = { from: camera.position.clone(), fromTarget: c.target.clone(), to, aim, started: now() };
      pacer.request();
    };
    window.addEventListener(GO_TO_POSITION_EVENT, onGo);
    return () => window.removeEventListener(GO_TO_POSITION_EVENT, onGo);
  }, [camera, pacer, now]);
  useFrame(() => {
    const f = flight.current;
    const c = controls.current;
    if (!f || !c) return;
    const t = Math.min(1, (now() - f.started) / GO_TO_MS);
    const k = easeInOut(t);
    camera.position.lerpVectors(f.from, f.to, k);
    c.target.lerpVectors(f.fromTarget, f.aim, k);
    c.update();
    // The orbit's own update rounds the position; the flight ends exactly where it was sent.
    if (t >= 1) {
      camera.position.copy(f.to);
      flight.current = null;
    }
    else pacer.request();
  });
  useEffect(() => {
    const c = new OrbitControls(camera, gl.domElement);
    // One orbit target for the view's life: a new camera (orthographic or back) turns about it too.
    c.target = target;
    c.enableDamping = false;
    controls.current = c;
    let rest = null;
    const change = () => pacer.request();
    const start = () => {
      clearTimeout(rest);
      motion.current.moving = true;
    };
    // The sharp frame at rest comes once the governor's rest time has passed.
    const end = () => {
      motion.current.moving = false;
      rest = setTimeout(() => pacer.request(), REST_AFTER_MS + 10);
    };
    c.addEventListener('change', change);
    c.addEventListener('start', start);
    c.addEventListener('end', end);
    return () => {
      clearTimeout(rest);
      c.removeEventListener('change', change);
      c.removeEventListener('start', start);
      c.removeEventListener('end', end);
      c.dispose();
    };
  }, [camera, gl, pacer, motion, target]);
  useEffect(() => {
    const c = controls.current;
    c.enabled = enabled;
    c.mouseButtons = { LEFT: mode === 'select' ? THREE.MOUSE.ROTATE : null, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.ROTATE };
  }, [mode, enabled, camera]);
  return null;
}

// Hands the renderer, scene and camera to the page (frame capture works on them).
function Expose({ onReady, pacer, motion, target }) {
  const { gl, scene, camera, get, set } = useThree();
  useEffect(() => onReady({
    gl, scene, camera, motion, target,
    lendCamera: (lens) => lendViewCamera(get, set, lens),
    requestFrame: () => pacer.request(),
    // One frame through the view's own path (lights, governor), drawn now.
    drawFrame: () => advance(performance.now() / 1000),
  }), [gl, scene, camera, get, set, onReady, pacer, motion, target]);
  return null;
}


// Paint previews are editing aids too.
function PaintHoverLayer(props) {
  const group = useRef(null);
  useHiddenDuringCapture(group);
  return <group ref={group}><PaintHover {...props} /></group>;
}

// Guide images are references for editing, not part of a picture of the scene.
function GuideLayer({ shown, ...props }) {
  const group = useRef(null);
  // Hidden guides stay hidden after a capture too.
  useHiddenDuringCapture(group, shown);
  return <group ref={group} name="guides" visible={shown}><GuideImages {...props} /></group>;
}

function SpawnMarkers({ spawns, layout }) {
  const group = useRef(null);
  useHiddenDuringCapture(group);
  return (
    <group ref={group}>
      {spawns.map((s) => (
        <mesh key={s.id} position={[s.position[0], s.position[1] + (layout.get(s.parentId)?.y ?? 0) + 0.05, s.position[2]]} rotation={[-Math.PI / 2, 0, 0]}>
          <circleGeometry args={[0.3, 24]} />
          <meshBasicMaterial color="#4f46e5" transparent opacity={0.6} />
        </mesh>
      ))}
    </group>
  );
}

// One parsed model per address for the view's life; asset-store models are read through blob
// URLs. The loader is made at the first model, once the renderer (for KTX2 support) is known.
function createViewItemCache(assets, renderer) {
  let loader = null;
  const urls = assets ? createAssetUrlCache({ read: (url) => assets.readStoredAsset(url) }) : null;
  return createItemModelCache({
    load: async (url) => {
      loader ??= import('../items/gltf-loader.js').then((m) => m.createGltfLoader(renderer.current));
      // Clips travel with the scene, so every clone of it can play them.
      const gltf = await (await loader).loadAsync(url);
      gltf.scene.animations = gltf.animations;
      gltf.scene.traverse((o) => {
        if (!o.isMesh || o.isSkinnedMesh) return;
        const shared = withSharedCorners(o.geometry);
        if (shared !== o.geometry) o.geometry.dispose();
        o.geometry = shared;
      });
      return gltf.scene;
    },
    acquire: async (address) => (urls ? urls.acquire(address) : null),
  });
}

function RendererRef({ target }) {
  const gl = useThree((s) => s.gl);
  target.current = gl;
  return null;
}

// The theme's exposure follows a switch of theme.
function Exposure({ value }) {
  const gl = useThree((s) => s.gl);
  useEffect(() => { gl.toneMappingExposure = value; }, [gl, value]);
  return null;
}

// In the client the host's tool warm-up may still hold WebGL in a worker as the editor opens, and
// WebKit lets one thread at a time have contexts: until a context can be made, the view waits,
// asking again each frame (at most CONTEXT_WAIT_MS, then the view library makes its own and
// reports what it gets).
const WAITS_FOR_GL = new URLSearchParams(window.location.search).get('desktop_webview') === '1';
const CONTEXT_WAIT_MS = 10000;

function glFree() {
  try {
    const gl = document.createElement('canvas').getContext('webgl2', { antialias: false, depth: false });
    if (!gl) return false;
    gl.getExtension('WEBGL_lose_context')?.loseContext();
    return true;
  } catch {
    return false;
  }
}

function useGlFree() {
  const [free, setFree] = useState(() => !WAITS_FOR_GL || glFree());
  useEffect(() => {
    if (free) return undefined;
    const until = performance.now() + CONTEXT_WAIT_MS;
    let frame = 0;
    const ask = () => {
      if (glFree() || performance.now() > until) setFree(true);
      else frame = requestAnimationFrame(ask);
    };
    frame = requestAnimationFrame(ask);
    return () => cancelAnimationFrame(frame);
  }, [free]);
  return free;
}

const NO_LIBRARY = { subscribeLibraryMaterials: () => () => {}, getLibraryMaterialsVersion: () => 0, getCatalogMaterialById: () => null };

export function View3D({ store, editor, paused, onReady, sounds, assets, library = NO_LIBRARY, shelf = null }) {
  const glReady = useGlFree();
  const nodes = useStore(store, (s) => s.nodes);
  const mode = useStore(editor, (s) => s.mode);
  const wallMode = useStore(editor, (s) => s.wallMode);
  const lighting = useStore(editor, (s) => s.sceneLighting);
  const themeId = useStore(editor, (s) => s.sceneTheme);
  const colorPreset = useStore(editor, (s) => s.colorPreset);
  const theme = useMemo(() => withColourPreset(sceneThemeById(themeId), colorPreset), [themeId, colorPreset]);
  const cameraMode = useStore(editor, (s) => s.cameraMode);
  // Solid: flat clay, without shadows or textures.
  const solid = useStore(editor, (s) => s.shading === 'solid');
  const shadows = useStore(editor, (s) => s.shadows) && !solid;
  const edges = useStore(editor, (s) => s.edges);
  const showGuides = useStore(editor, (s) => s.showGuides);
  const transparentBackground = useStore(editor, (s) => s.transparentBackground);
  const orbitTarget = useMemo(() => new THREE.Vector3(), []);
  const quality = useStore(editor, (s) => s.previewQuality);
  const firstPerson = useStore(editor, (s) => s.firstPerson);
  const terrainPreview = useStore(editor, (s) => s.terrainPreview);
  const parts = useMemo(() => sceneParts(nodes), [nodes]);
  const [shownDoors, setShownDoors] = useState({});
  const ceilingHeight = useCallback((c) => c.height ?? nodes[c.parentId]?.height ?? 2.5, [nodes]);
  const dpr = pixelRatioFor(quality, { width: window.innerWidth, height: window.innerHeight });
  useEffect(() => { if (!firstPerson) setShownDoors({}); }, [firstPerson]);
  const ceilingsShown = wallMode !== 'down';
  const materials = useStore(store, (s) => s.materials);
  const paintMode = mode === 'material-paint';
  const wallMaterialEditing = useStore(editor, (s) => s.wallMaterialEditing);
  const textures = useStore(editor, (s) => s.textures) && !solid;
  // Library entries by id, the user's uploads included; a registration draws them anew.
  const libraryVersion = useSyncExternalStore(library.subscribeLibraryMaterials, library.getLibraryMaterialsVersion);
  const lookup = useMemo(() => (id) => library.getCatalogMaterialById(id), [library, libraryVersion]);
  // A band without its own material shows its side's.
  const colourOf = useCallback((wall, face) => {
    const role = wallSurfaceRole(wall, face);
    const side = /Interior$/.test(role) ? 'interior' : /Exterior$/.test(role) ? 'exterior' : null;
    return slotColour(wall.slots?.[role], materials) ?? (side && slotColour(wall.slots?.[side], materials)) ?? theme.wall;
  }, [materials, theme]);
  // Plates and roofs show what is painted on them, else their clay colour.
  const plateColour = useCallback((n) => materialColour({ materialPreset: n.slots?.surface ?? n.materialPreset, material: n.material }, materials), [materials]);
  const roofColour = useCallback((segment, role) => materialColour(pairEffectiveMaterial(segment, role, nodes), materials)
    ?? (role === 'wall' ? theme.wall : theme.roof), [materials, nodes, theme]);
  const levelMode = useStore(editor, (s) => s.levelMode);
  const levelId = useStore(editor, (s) => s.levelId);
  const manualLevels = useStore(editor, (s) => s.manualLevelOffsets);
  const elevations = useMemo(() => levelElevations(nodes), [nodes]);
  // The walk needs every storey where it really is.
  const layout = useMemo(
    () => levelLayout(nodes, { mode: firstPerson ? 'stacked' : levelMode, levelId, manual: manualLevels }, elevations),
    [nodes, firstPerson, levelMode, levelId, manualLevels, elevations],
  );
  // Where a wall's storey is drawn (walls outside a level stand with the ground group).
  const wallPlace = useCallback((wallId) => {
    const parentId = nodes[wallId]?.parentId;
    return layout.get(nodes[parentId]?.type === 'level' ? parentId : '') ?? { y: 0, visible: true };
  }, [nodes, layout]);
  const elevators = useMemo(() => parts.elevators.map((e) => ({ elevator: e, ...elevatorStops(nodes, e, elevations) })), [parts.elevators, nodes, elevations]);
  const pacer = useMemo(() => createFramePacer(), []);
  const governor = useMemo(() => createMotionGovernor(), []);
  const motion = useRef({ moving: false });
  const content = useRef(null);
  // A model arriving changes what the shadow camera and the next frame must cover.
  const [itemsDrawn, setItemsDrawn] = useState(0);
  const onItemChange = useCallback(() => setItemsDrawn((n) => n + 1), []);
  const renderer = useRef(null);
  const itemCache = useMemo(() => createViewItemCache(assets, renderer), [assets]);
  const contentKey = useMemo(() => ({}), [parts, shownDoors, ceilingsShown, layout, itemsDrawn]);
  const panorama = useStore(editor, (s) => s.scenePanorama);
  const pictureUrls = useMemo(() => (assets ? createAssetUrlCache({ read: (url) => assets.readStoredAsset(url) }) : null), [assets]);
  useEffect(() => {
    motion.current.moving = firstPerson;
    pacer.request();
  }, [firstPerson, pacer]);
  // Whatever React changed is a change to draw.
  useEffect(() => pacer.request());
  // A page shown again, or focused, draws a frame at once.
  useEffect(() => {
    const draw = () => { if (!document.hidden) pacer.request(); };
    document.addEventListener('visibilitychange', draw);
    window.addEventListener('focus', draw);
    window.addEventListener('pageshow', draw);
    window.addEventListener('resize', draw);
    return () => {
      window.removeEventListener('resize', draw);
      document.removeEventListener('visibilitychange', draw);
      window.removeEventListener('focus', draw);
      window.removeEventListener('pageshow', draw);
    };
  }, [pacer]);
  const requestFrame = useCallback(() => pacer.request(), [pacer]);
  const surfaceLight = useMemo(() => surfaceLightFor(theme), [theme]);
  // Item surfaces painted with a textured material draw its maps while textures are on.
  const itemPaint = useMemo(() => ({ shelf: textures ? shelf : null, lookup, light: surfaceLight }), [textures, shelf, lookup, surfaceLight]);
  const litIds = useMemo(() => new Set(litLampIds(parts.items)), [parts.items]);
  const getSpaces = useCallback(() => editor.getState().getSpaces?.() ?? {}, [editor]);
  // Paint clicks go through the paint hover; here a wall is picked for editing or selection.
  const onPick = wallMaterialEditing || mode === 'select' ? (event, hit) => {
    // In select mode a left drag turns the camera; only a click selects.
    if (mode === 'select' && !wallMaterialEditing && event.delta > 4) return;
    event.stopPropagation();
    applyWallPick({ store, editor, hit: { ...wallTriangleHit(hit), normal: event.face?.normal ?? null, localPoint: event.object.worldToLocal(event.point.clone()) } });
  } : null;
  if (!glReady) return <div className="editor-canvas" />;
  return (
    <Canvas
      className="editor-canvas"
      dpr={dpr}
      frameloop={paused || TIMER_DRAWING ? 'never' : 'demand'}
      // Size changes are taken as they come: each draws at once (FrameDriver).
      resize={{ debounce: 0 }}
      gl={VIEW_GL}
      shadows={SHADOWS_OFF ? false : VIEW_SHADOWS}
      camera={VIEW_CAMERA}
      onCreated={({ gl, camera }) => {
        configureViewRenderer(gl, theme);
        gl.setOpaqueSort(nearestFirst);
        camera.lookAt(0, 0, 0);
      }}
    >
      {!transparentBackground && <color attach="background" args={[theme.background]} />}
      <Exposure value={theme.exposure} />
      <RendererRef target={renderer} />
      <Lights lighting={lighting} theme={theme} content={content} contentKey={contentKey} pacer={pacer} shadows={shadows} />
      {/* The walk needs a lens: it sees through the perspective camera whatever the choice. */}
      <ViewCamera mode={firstPerson ? 'perspective' : cameraMode} target={orbitTarget} pacer={pacer} />
      <FrameDriver pacer={pacer} governor={governor} motion={motion} baseRatio={dpr} paused={paused} />
      <SceneTheme.Provider value={theme}>
      <EdgeStyle.Provider value={edges}>
        <SurfaceLight.Provider value={surfaceLight}>
        <group name="scene-content">
          {/* The walk stands on plates of its own under the site and its storeys. */}
          <mesh rotation={[-Math.PI / 2, 0, 0]} position={[0, -0.01, 0]} receiveShadow userData={{ role: 'ground' }}>
            <planeGeometry args={[60, 60]} />
            <ClayMaterial color={theme.ground} />
          </mesh>
          <Terrain site={parts.site} preview={terrainPreview} />
          {/* What an export takes: the scene's own objects, not the ground or the lights. */}
          <group name="scene-renderer" ref={content}>
            {[...parts.levels].map(([id, level]) => {
              const place = layout.get(id) ?? { y: 0, visible: true, base: 0 };
              return (
                <group key={id || 'none'} name={`level:${id || 'none'}`} position={[0, place.y, 0]} visible={place.visible} userData={{ levelId: id || null, levelBase: place.base }}>
                  <MergedWalls parts={level.walls} wallMode={wallMode} colourOf={colourOf} onPick={onPick} />
                  <MergedWindows parts={level.walls} />
                  {level.walls.flatMap((part) => part.hosted.filter((h) => h.type === 'door').map((door) => (
                    <DoorLeaf key={door.id} part={part} door={door} shown={shownDoors[door.id] ?? shownDoorValue(door)} />
                  )))}
                  {level.walls.flatMap((part) => part.hosted.filter(isOperableWindow).map((w) => (
                    <WindowSash key={w.id} part={part} window={w} shown={shownDoors[w.id] ?? shownWindowValue(w)} />
                  )))}
                  <MergedPlates nodes={level.slabs} kind="slab" colour={theme.floor} colourOf={plateColour} heightOf={ceilingHeight} />
                  {ceilingsShown && <MergedPlates nodes={level.ceilings} kind="ceiling" colour={theme.ceiling} colourOf={plateColour} heightOf={ceilingHeight} />}
                  <MergedRoofs roofs={level.roofs} colourOf={roofColour} />
                  <PartMeshes levelId={id} list={level.parts} nodes={nodes} materials={materials} theme={theme} />
                  <PluginNodes store={store} levelId={id} nodes={nodes} onDrawn={requestFrame} />
                  {level.items.length > 0 && <ItemNodes items={level.items} nodes={nodes} materials={materials} cache={itemCache} editor={editor} litIds={litIds} onChange={onItemChange} paint={itemPaint} pacer={pacer} />}
                </group>
              );
            })}
            {elevators.map((e) => <ElevatorView key={e.elevator.id} {...e} layout={layout} />)}
          </group>
          {/* Each storey's textured faces where its walls are drawn, outside what exports take. */}
          {textures && wallMode !== 'translucent' && [...parts.levels].map(([id, level]) => {
            const place = layout.get(id) ?? { y: 0, visible: true };
            return (
              <group key={id || 'none'} position={[0, place.y, 0]} visible={place.visible}>
                <WallTextures parts={level.walls} materials={materials} lookup={lookup} shelf={shelf} onDrawn={requestFrame} />
                <SurfaceTextures level={level} ceilings={ceilingsShown} nodes={nodes} materials={materials} lookup={lookup} heightOf={ceilingHeight} shelf={shelf} onDrawn={requestFrame} />
              </group>
            );
          })}
        </group>
        </SurfaceLight.Provider>
      </EdgeStyle.Provider>
      </SceneTheme.Provider>
      {paintMode && !firstPerson && (
        <PaintHoverLayer store={store} editor={editor} parts={parts.walls} placeOf={wallPlace} materials={materials} lookup={lookup} shelf={shelf} textures={textures} pacer={pacer} getSpaces={getSpaces} sounds={sounds} />
      )}
      {panorama && <PanoramaBackdrop panorama={panorama} urls={pictureUrls} onChange={requestFrame} />}
      <ViewAids editor={editor} nodes={nodes} layout={layout} levelId={levelId} dark={theme.appearance === 'dark'} walking={firstPerson} />
      <GuideLayer shown={showGuides} nodes={nodes} layout={layout} urls={pictureUrls} onChange={requestFrame} />
      <SpawnMarkers spawns={parts.spawns} layout={layout} />
      <Controls mode={mode} enabled={!firstPerson} pacer={pacer} motion={motion} target={orbitTarget} />
      {!firstPerson && <ToolInput store={store} editor={editor} sounds={sounds} />}
      {!firstPerson && <BuildInput store={store} editor={editor} />}
      {!firstPerson && <RoofFeatureInput store={store} editor={editor} />}
      {!firstPerson && <CabinetInput store={store} editor={editor} />}
      {!firstPerson && <ItemPlacer store={store} editor={editor} cache={itemCache} pacer={pacer} />}
      {!firstPerson && <ItemMover store={store} editor={editor} pacer={pacer} />}
      {!firstPerson && <OpeningToggle store={store} editor={editor} onDoors={setShownDoors} pacer={pacer} />}
      {firstPerson && <PerspectiveOnly><WalkMode store={store} editor={editor} onDoors={setShownDoors} shownDoors={shownDoors} pacer={pacer} /></PerspectiveOnly>}
      <Expose onReady={onReady} pacer={pacer} motion={motion} target={orbitTarget} />
    </Canvas>
  );
}
