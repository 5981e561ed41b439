// A drafted outline or run: corners joined in order just above the floor, the pointer's point last.
import { useEffect, useMemo } from 'react';
import * as THREE from 'three';
import { DRAFT_COLOUR } from './tool-input.js';

const DRAFT_Y = 0.03;

export function DraftLine({ points, closed = false }) {
  const geometry = useMemo(() => {
    if (points.length < 2) return null;
    const list = closed ? [...points, points[0]] : points;
    return new THREE.BufferGeometry().setFromPoints(list.map(([x, z]) => new THREE.Vector3(x, DRAFT_Y, z)));
  }, [points, closed]);
  useEffect(() => () => geometry?.dispose(), [geometry]);
  if (!geometry) return null;
  return (
    <line geometry={geometry} userData={{ editorOnly: true }}>
      <lineBasicMaterial color={DRAFT_COLOUR} />
    </line>
  );
}
