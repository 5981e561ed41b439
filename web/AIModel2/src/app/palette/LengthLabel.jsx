// A length written beside what is being drawn: a small sprite that keeps its size on screen
// whatever the camera, so it reads the same in perspective and orthographic views.
import { useEffect, useMemo, useRef } from 'react';
import * as THREE from 'three';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';

const FONT_PX = 28;
// Share of the view's height the label takes.
const SCREEN_HEIGHT = 0.035;

function labelTexture(text) {
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  const font = `600 ${FONT_PX}px system-ui, sans-serif`;
  ctx.font = font;
  const width = Math.ceil(ctx.measureText(text).width) + 20;
  canvas.width = width;
  canvas.height = FONT_PX + 16;
  ctx.font = font;
  ctx.fillStyle = 'rgba(30, 27, 75, 0.85)';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  ctx.fillStyle = '#ffffff';
  ctx.textBaseline = 'middle';
  ctx.fillText(text, 10, canvas.height / 2);
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  return { texture, aspect: canvas.width / canvas.height };
}

export function LengthLabel({ text, position }) {
  const label = useMemo(() => (text ? labelTexture(text) : null), [text]);
  const sprite = useRef(null);
  useEffect(() => () => label?.texture.dispose(), [label]);
  // An editing aid: not in pictures of the scene.
  useHiddenDuringCapture(sprite);
  if (!label) return null;
  return (
    <sprite ref={sprite} name="draft-length" position={position} scale={[SCREEN_HEIGHT * label.aspect, SCREEN_HEIGHT, 1]} renderOrder={2}
      userData={{ editorOnly: true, text }} raycast={() => null}>
      <spriteMaterial map={label.texture} sizeAttenuation={false} depthTest={false} transparent toneMapped={false} />
    </sprite>
  );
}
