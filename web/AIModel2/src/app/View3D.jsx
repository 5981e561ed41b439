// The 3D view of the scene: walls cut around their openings, floors and ceilings of the rooms,
// doors, terrain and the tools' input on the ground. Walk mode takes the camera over.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Canvas, useFrame, useThree } from '@react-three/fiber';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';
import { decodeTerrain } from '../geometry/terrain.js';
import { doorLeafMatrix, DOOR_LEAF_THICKNESS, sceneParts, shownDoorValue, THEME } from './scene-meshes.js';
import { mergedPlates, mergedWalls } from './merged-scene.js';
import { pixelRatioFor } from './editor-store.js';
import { applyWallPick, slotColour, wallSurfaceRole } from './surfaces.js';
import { WalkMode } from './WalkMode.jsx';
import { ToolInput } from './ToolInput.jsx';


function MergedWalls({ parts, wallMode, colourOf, onPick }) {
  const merged = useMemo(() => mergedWalls(parts, colourOf), [parts, colourOf]);
  useEffect(() => () => merged?.geometry.dispose(), [merged]);
  if (!merged) return null;
  const translucent = wallMode === 'translucent';
  const pick = onPick && ((e) => {
    const hit = merged.triangles[e.faceIndex];
    if (hit) onPick(e, hit);
  });
  return (
    <mesh geometry={merged.geometry} castShadow receiveShadow userData={{ solid: true, role: 'walls', nodeRanges: merged.ranges }} onClick={pick}>
      <meshStandardMaterial vertexColors transparent={translucent} opacity={translucent ? 0.45 : 1} />
    </mesh>
  );
}

function MergedPlates({ nodes, kind, colour, heightOf }) {
  const geometry = useMemo(() => mergedPlates(nodes, kind, { colour, heightOf }), [nodes, kind, colour, heightOf]);
  useEffect(() => () => geometry?.dispose(), [geometry]);
  if (!geometry) return null;
  return (
    <mesh geometry={geometry} receiveShadow userData={{ solid: kind === 'slab', role: kind }}>
      <meshStandardMaterial vertexColors />
    </mesh>
  );
}

function DoorLeaf({ part, door, shown }) {
  const opening = part.openings.find((o) => o.id === door.id);
  if (!opening || door.openingKind === 'opening') return null;
  const matrix = doorLeafMatrix(part.wall, door, opening, shown);
  return (
    <mesh matrix={matrix} matrixAutoUpdate={false} userData={{ solid: true, doorId: door.id }}>
      <boxGeometry args={[opening.u1 - opening.u0, opening.v1 - opening.v0, DOOR_LEAF_THICKNESS]} />
      <meshStandardMaterial color="#b08b62" />
    </mesh>
  );
}

function Terrain({ site, preview }) {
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
    <mesh geometry={geometry} receiveShadow userData={{ solid: true, role: 'terrain' }}>
      <meshStandardMaterial color={THEME.ground} />
    </mesh>
  );
}

function Lights({ lighting }) {
  const { intensity, color, azimuth, elevation } = lighting;
  const a = (azimuth * Math.PI) / 180;
  const e = (elevation * Math.PI) / 180;
  const first = [Math.cos(e) * Math.cos(a) * 50, 50 * Math.sin(e), Math.cos(e) * Math.sin(a) * 50];
  return (
    <>
      <ambientLight intensity={THEME.ambient * intensity} color={color} />
      <hemisphereLight args={[color, THEME.hemisphereGround, THEME.hemisphere * intensity]} />
      {THEME.lights.map((l, i) => (
        <directionalLight key={i} position={i === 0 ? first : l.position} intensity={l.intensity * intensity} color={color} />
      ))}
    </>
  );
}

// Right button turns, middle zooms; the left belongs to the tool unless the mode is "select".
function Controls({ mode, enabled }) {
  const { camera, gl } = useThree();
  const controls = useRef(null);
  useEffect(() => {
    const c = new OrbitControls(camera, gl.domElement);
    c.enableDamping = false;
    controls.current = c;
    return () => c.dispose();
  }, [camera, gl]);
  useEffect(() => {
    const c = controls.current;
    c.enabled = enabled;
    c.mouseButtons = { LEFT: mode === 'select' ? THREE.MOUSE.ROTATE : null, MIDDLE: THREE.MOUSE.DOLLY, RIGHT: THREE.MOUSE.ROTATE };
  }, [mode, enabled]);
  return null;
}

// Hands the renderer, scene and camera to the page (frame capture works on them).
function Expose({ onReady }) {
  const { gl, scene, camera } = useThree();
  useEffect(() => onReady({ gl, scene, camera }), [gl, scene, camera, onReady]);
  return null;
}

// Editing aids are kept out of captures.
function useHiddenDuringCapture(ref) {
  useEffect(() => {
    const hide = () => { if (ref.current) ref.current.visible = false; };
    const show = () => { if (ref.current) ref.current.visible = true; };
    window.addEventListener('thumbnail:before-capture', hide);
    window.addEventListener('thumbnail:after-capture', show);
    return () => {
      window.removeEventListener('thumbnail:before-capture', hide);
      window.removeEventListener('thumbnail:after-capture', show);
    };
  }, [ref]);
}

function SpawnMarkers({ spawns }) {
  const group = useRef(null);
  useHiddenDuringCapture(group);
  return (
    <group ref={group}>
      {spawns.map((s) => (
        <mesh key={s.id} position={[s.position[0], s.position[1] + 0.05, s.position[2]]} rotation={[-Math.PI / 2, 0, 0]}>
          <circleGeometry args={[0.3, 24]} />
          <meshBasicMaterial color="#4f46e5" transparent opacity={0.6} />
        </mesh>
      ))}
    </group>
  );
}

export function View3D({ store, editor, paused, onReady, sounds }) {
  const nodes = useStore(store, (s) => s.nodes);
  const mode = useStore(editor, (s) => s.mode);
  const wallMode = useStore(editor, (s) => s.wallMode);
  const lighting = useStore(editor, (s) => s.sceneLighting);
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
  const colourOf = useCallback((wall, face) => slotColour(wall.slots?.[wallSurfaceRole(wall, face)], materials) ?? THEME.wall, [materials]);
  const onPick = paintMode || wallMaterialEditing ? (event, hit) => {
    event.stopPropagation();
    applyWallPick({ store, editor, hit, point: event.point });
  } : null;
  return (
    <Canvas
      className="editor-canvas"
      dpr={dpr}
      frameloop={paused ? 'never' : 'always'}
      gl={{ preserveDrawingBuffer: true, antialias: true }}
      camera={{ position: [12, 14, 12], fov: 50, near: 0.1, far: 1000 }}
      onCreated={({ gl, camera }) => {
        gl.toneMapping = THREE.ACESFilmicToneMapping;
        gl.toneMappingExposure = THEME.exposure;
        camera.lookAt(0, 0, 0);
      }}
    >
      <color attach="background" args={[THEME.background]} />
      <Lights lighting={lighting} />
      <group name="scene-content">
        <mesh rotation={[-Math.PI / 2, 0, 0]} position={[0, -0.01, 0]} receiveShadow userData={{ solid: !parts.site?.terrain, role: 'ground' }}>
          <planeGeometry args={[60, 60]} />
          <meshStandardMaterial color={THEME.ground} />
        </mesh>
        <Terrain site={parts.site} preview={terrainPreview} />
        {/* What an export takes: the scene's own objects, not the ground or the lights. */}
        <group name="scene-renderer">
          <MergedWalls parts={parts.walls} wallMode={wallMode} colourOf={colourOf} onPick={onPick} />
          {parts.walls.flatMap((part) => part.hosted.filter((h) => h.type === 'door').map((door) => (
            <DoorLeaf key={door.id} part={part} door={door} shown={shownDoors[door.id] ?? shownDoorValue(door)} />
          )))}
          <MergedPlates nodes={parts.slabs} kind="slab" colour={THEME.floor} heightOf={ceilingHeight} />
          {ceilingsShown && <MergedPlates nodes={parts.ceilings} kind="ceiling" colour={THEME.ceiling} heightOf={ceilingHeight} />}
        </group>
      </group>
      <SpawnMarkers spawns={parts.spawns} />
      <Controls mode={mode} enabled={!firstPerson} />
      {!firstPerson && <ToolInput store={store} editor={editor} sounds={sounds} />}
      {firstPerson && <WalkMode store={store} editor={editor} onDoors={setShownDoors} shownDoors={shownDoors} />}
      <Expose onReady={onReady} />
    </Canvas>
  );
}
