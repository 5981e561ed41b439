// The panorama backdrop and the guide images, both drawn from pictures in the asset store.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useFrame } from '@react-three/fiber';
import * as THREE from 'three';

// A picture of the asset store as a texture, while the component needs it.
function useAssetTexture(urls, address, onLoaded) {
  const [texture, setTexture] = useState(null);
  useEffect(() => {
    if (!urls || !address) return undefined;
    let gone = false;
    let lease = null;
    let loaded = null;
    (async () => {
      lease = await urls.acquire(address);
      if (!lease || gone) return;
      loaded = await new THREE.TextureLoader().loadAsync(lease.url);
      if (gone) return loaded.dispose();
      loaded.colorSpace = THREE.SRGBColorSpace;
      setTexture(loaded);
      onLoaded?.();
      return undefined;
    })().catch(() => {});
    return () => {
      gone = true;
      lease?.release();
      loaded?.dispose();
      setTexture(null);
    };
  }, [urls, address]);
  return texture;
}

// A sphere seen from inside, drawn before everything and never hiding it, that follows the camera.
export function PanoramaBackdrop({ panorama, urls, onChange }) {
  const { enabled, url, opacity, size, height, rotation } = panorama;
  const texture = useAssetTexture(urls, enabled ? url : null, onChange);
  const mesh = useRef(null);
  useEffect(() => { onChange?.(); }, [enabled, opacity, size, height, rotation, onChange]);
  useFrame(({ camera }) => {
    if (!mesh.current) return;
    mesh.current.position.set(camera.position.x, camera.position.y + height, camera.position.z);
    mesh.current.rotation.set(0, (rotation * Math.PI) / 180, 0);
  }, -1);
  if (!enabled || !texture) return null;
  return (
    <mesh ref={mesh} name="panorama-backdrop" renderOrder={-1000} frustumCulled={false} userData={{ role: 'panorama' }}
      onUpdate={(m) => { m.raycast = () => {}; }}>
      <sphereGeometry args={[size, 96, 48]} />
      <meshBasicMaterial map={texture} side={THREE.BackSide} depthWrite={false} depthTest={false} toneMapped={false}
        transparent={opacity < 1} opacity={opacity} />
    </mesh>
  );
}

function GuideImage({ guide, y, urls, onChange }) {
  const texture = useAssetTexture(urls, guide.url, onChange);
  const image = texture?.image;
  // Ten metres wide at scale 1, as tall as the picture's proportions give.
  const width = 10 * (guide.scale ?? 1);
  const depth = image?.width ? (width * image.height) / image.width : width;
  const [px, py, pz] = guide.position ?? [0, 0, 0];
  const [rx, ry, rz] = guide.rotation ?? [0, 0, 0];
  if (!texture) return null;
  return (
    <group position={[px, py + y, pz]} rotation={[rx, ry, rz]}>
      <mesh name={`guide:${guide.id}`} rotation={[-Math.PI / 2, 0, 0]} renderOrder={2} userData={{ nodeId: guide.id, nodeType: 'guide' }}>
        <planeGeometry args={[width, depth]} />
        <meshBasicMaterial map={texture} transparent opacity={(guide.opacity ?? 50) / 100} depthWrite={false} side={THREE.DoubleSide} toneMapped={false} />
      </mesh>
    </group>
  );
}

export function GuideImages({ nodes, layout, urls, onChange }) {
  const guides = useMemo(() => Object.values(nodes).filter((n) => n?.type === 'guide' && n.visible !== false && n.url), [nodes]);
  return guides.map((g) => {
    const place = layout.get(nodes[g.parentId]?.type === 'level' ? g.parentId : '') ?? { y: 0, visible: true };
    return place.visible === false ? null : <GuideImage key={g.id} guide={g} y={place.y} urls={urls} onChange={onChange} />;
  });
}
