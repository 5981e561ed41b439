// The view's camera kind and feature edges, as the view state's drawing choices ask.
import { createContext, useContext, useEffect, useMemo, useRef } from 'react';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { isLentCamera } from '../roam/route-camera.js';
import { edgeLook, ORTHOGRAPHIC_STANDOFF, orthographicFromPerspective, perspectiveFromOrthographic } from './view-look.js';

/**
 * Swaps the view's camera between the canvas's own perspective camera and an orthographic one
 * that keeps the orbit target and framing. A passive effect on purpose: leaving the walk, the
 * walk's clean-up has put the perspective camera back before its framing is read here.
 */
export function ViewCamera({ mode, target, pacer }) {
  const camera = useThree((s) => s.camera);
  const set = useThree((s) => s.set);
  const size = useThree((s) => s.size);
  const cameras = useRef(null);
  cameras.current ??= { perspective: camera.isPerspectiveCamera ? camera : new THREE.PerspectiveCamera(50), orthographic: new THREE.OrthographicCamera() };
  useEffect(() => {
    // A walk-through's own lens stands in for a while; the view's camera comes back unchanged.
    if (isLentCamera(camera)) return;
    const { perspective, orthographic } = cameras.current;
    const shown = camera;
    if (mode === 'orthographic' && !shown.isOrthographicCamera) {
      const pose = orthographicFromPerspective({ position: shown.position.toArray(), target: target.toArray(), fov: perspective.fov, width: size.width, height: size.height });
      orthographic.position.fromArray(pose.position);
      orthographic.quaternion.copy(shown.quaternion);
      orthographic.up.copy(shown.up);
      Object.assign(orthographic, { left: pose.left, right: pose.right, top: pose.top, bottom: pose.bottom, zoom: pose.zoom, near: shown.near, far: shown.far + ORTHOGRAPHIC_STANDOFF });
      orthographic.updateProjectionMatrix();
      orthographic.updateMatrixWorld();
      set({ camera: orthographic });
    } else if (mode !== 'orthographic' && shown.isOrthographicCamera) {
      const pose = perspectiveFromOrthographic({ position: shown.position.toArray(), target: target.toArray(), zoom: shown.zoom, fov: perspective.fov, height: size.height });
      perspective.position.fromArray(pose.position);
      perspective.quaternion.copy(shown.quaternion);
      perspective.aspect = size.width / Math.max(1, size.height);
      perspective.updateProjectionMatrix();
      perspective.updateMatrixWorld();
      set({ camera: perspective });
    }
    pacer.request();
  }, [mode, camera, set, size, target, pacer]);
  return null;
}

/** Its children only while the view's camera is a perspective one (the walk needs a lens). */
export function PerspectiveOnly({ children }) {
  const perspective = useThree((s) => s.camera.isPerspectiveCamera);
  return perspective ? children : null;
}

// The edge style in force: "off" and "soft" draw no lines, so they cost nothing.
export const EdgeStyle = createContext('soft');

// Edge lines are drawn a little nearer the eye than the faces they lie on, so they win the depth
// test: a per-vertex shift (the faces' polygon offset would cost the software renderer per pixel).
// Along the line of sight for a perspective camera, so nothing moves on screen; a fixed step for
// an orthographic one, whose depth is linear.
const NEARER = 0.0015;
const NEARER_ORTHOGRAPHIC_M = 0.02;
function nearerLines(shader) {
  shader.vertexShader = shader.vertexShader.replace('#include <project_vertex>', `#include <project_vertex>
  if ( isOrthographic ) mvPosition.z += ${NEARER_ORTHOGRAPHIC_M.toFixed(4)}; else mvPosition.xyz *= ${(1 - NEARER).toFixed(4)};
  gl_Position = projectionMatrix * mvPosition;`);
}

const noRaycast = () => null;

/** The creases of a merged mesh as lines, drawn with it (and in captures) when edges are on. */
export function FeatureEdges({ geometry }) {
  const look = edgeLook(useContext(EdgeStyle));
  const lines = useMemo(() => (look && geometry ? new THREE.EdgesGeometry(geometry, look.thresholdDegrees) : null), [geometry, look]);
  const material = useMemo(() => {
    if (!look) return null;
    const m = new THREE.LineBasicMaterial({ color: look.color });
    m.onBeforeCompile = nearerLines;
    return m;
  }, [look]);
  useEffect(() => () => lines?.dispose(), [lines]);
  useEffect(() => () => material?.dispose(), [material]);
  if (!lines) return null;
  // Not part of the model: exports skip it, picking and the walk never hit it.
  return <lineSegments geometry={lines} material={material} raycast={noRaycast} userData={{ editorOnly: true, featureEdges: true, mostrelExport: 'strip' }} />;
}
