// The 3D view of the scene: every wall of every level as a solid on its plan line.
import { useEffect, useMemo } from 'react';
import { Canvas, useThree } from '@react-three/fiber';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS } from '../geometry/walls.js';

const WALL_COLOUR = '#e9e5db';
const FLOOR_COLOUR = '#d8d2c4';

function Wall({ wall }) {
  const [x0, z0] = wall.start;
  const [x1, z1] = wall.end;
  const length = Math.hypot(x1 - x0, z1 - z0);
  const height = wall.height ?? DEFAULT_WALL_HEIGHT;
  const thickness = wall.thickness ?? DEFAULT_WALL_THICKNESS;
  if (!(length > 0)) return null;
  return (
    <mesh position={[(x0 + x1) / 2, height / 2, (z0 + z1) / 2]} rotation={[0, -Math.atan2(z1 - z0, x1 - x0), 0]} userData={{ nodeId: wall.id, nodeType: 'wall' }} castShadow receiveShadow>
      <boxGeometry args={[length, height, thickness]} />
      <meshStandardMaterial color={WALL_COLOUR} />
    </mesh>
  );
}

// Hands the renderer, scene and camera to the page (frame capture works on them).
function Expose({ onReady }) {
  const { gl, scene, camera } = useThree();
  useEffect(() => onReady({ gl, scene, camera }), [gl, scene, camera, onReady]);
  return null;
}

export function View3D({ store, paused, onReady }) {
  const nodes = useStore(store, (s) => s.nodes);
  const walls = useMemo(() => Object.values(nodes).filter((n) => n?.type === 'wall' && Array.isArray(n.start) && Array.isArray(n.end)), [nodes]);
  return (
    <Canvas
      className="editor-canvas"
      frameloop={paused ? 'never' : 'always'}
      gl={{ preserveDrawingBuffer: true, antialias: true }}
      camera={{ position: [12, 14, 12], fov: 50, near: 0.1, far: 1000 }}
      onCreated={({ gl, camera }) => {
        gl.toneMapping = THREE.ACESFilmicToneMapping;
        gl.toneMappingExposure = 0.9;
        camera.lookAt(0, 0, 0);
      }}
    >
      <color attach="background" args={['#fbfbfa']} />
      <ambientLight intensity={0.15} />
      <hemisphereLight args={['#ffffff', '#aaa49a', 0.45]} />
      <directionalLight position={[10, 10, 10]} intensity={4} />
      <directionalLight position={[-10, 10, -10]} intensity={0.6} />
      <mesh rotation={[-Math.PI / 2, 0, 0]} position={[0, -0.01, 0]} receiveShadow>
        <planeGeometry args={[60, 60]} />
        <meshStandardMaterial color={FLOOR_COLOUR} />
      </mesh>
      {/* What an export takes: the scene's own objects, not the ground or the lights. */}
      <group name="scene-renderer">
        {walls.map((wall) => <Wall key={wall.id} wall={wall} />)}
      </group>
      <Expose onReady={onReady} />
    </Canvas>
  );
}
