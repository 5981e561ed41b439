// Item nodes in the 3D view: the asset's model where the item stands, a stand-in box of its size
// while the model loads or when it cannot be read, a lamp's light while it is on and an
// animated item's clip while it is on.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { assetCorrection, itemLights, itemNodeMatrix, placeholderBox } from './item-transform.js';
import { slotColour } from '../surfaces/surfaces.js';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import * as THREE from 'three';
import { texturedPresets } from '../surfaces/surface-presets.js';
import { surfaceMapList } from '../surfaces/surface-maps.js';
import { acquireMaps, applySurfacePreset, clearMaps } from '../surfaces/surface-material.js';
import { geometryWithSurfaceUvs, itemPaintFrame, matrixBelow } from '../surfaces/surface-geometry.js';
import { materialLabel } from '../../cost/estimate.js';
import { useItemClip } from './item-animation.js';

export const PLACEHOLDER_COLOUR = '#9aa3ad';

// The stand-in is an editing aid: not in captures, not drawn while an export runs.
function Placeholder({ asset, exporting }) {
  const mesh = useRef(null);
  const box = placeholderBox(asset);
  useHiddenDuringCapture(mesh, !exporting);
  return (
    <mesh ref={mesh} name="item-placeholder" position={box.at} visible={!exporting} userData={{ mostrelExport: 'strip', editorOnly: true }}>
      <boxGeometry args={box.size} />
      <meshLambertMaterial color={PLACEHOLDER_COLOUR} transparent opacity={0.55} depthWrite={false} />
    </mesh>
  );
}

// Each model mesh's own material, kept apart from userData (which clones and exports copy).
const MODEL_MATERIALS = new WeakMap();

// A painted surface's textured material: lit, its maps coming in from the shelf as they load.
function texturedSlotMaterial(name, preset, paint, onChange) {
  const material = new THREE.MeshStandardMaterial({ name });
  const loaded = {};
  applySurfacePreset(material, preset.mapProperties ?? {}, loaded, paint.light);
  const release = acquireMaps(paint.shelf, surfaceMapList(preset), (slot, texture) => {
    loaded[slot] = texture;
    applySurfacePreset(material, preset.mapProperties ?? {}, loaded, paint.light);
    onChange?.();
  });
  return {
    material,
    dispose: () => {
      clearMaps(material);
      release();
      material.dispose();
    },
  };
}

// Painted surfaces show their material instead of the model's own: its maps while textures are
// on and it has any (on texture coordinates of the model's own, else laid out in the item's
// metres: `correction` and `scale` place the model in them), else its colour.
function usePaintedSlots(model, { slots, scale, correction }, materials, paint, onChange) {
  useEffect(() => {
    if (!model) return undefined;
    const painted = [];
    const presetOf = paint?.shelf ? texturedPresets(materials, paint.lookup) : () => null;
    model.traverse((o) => {
      if (!o.isMesh || !o.userData.itemSlot) return;
      if (!MODEL_MATERIALS.has(o)) MODEL_MATERIALS.set(o, o.material);
      const ref = slots?.[o.userData.itemSlot];
      const own = MODEL_MATERIALS.get(o);
      const preset = ref ? presetOf({ materialPreset: ref }) : null;
      if (preset) {
        const t = texturedSlotMaterial(materialLabel(ref, { materials, lookup: paint.lookup }), preset, paint, onChange);
        const geometry = o.geometry;
        const laid = geometryWithSurfaceUvs(geometry, itemPaintFrame(scale, correction.clone().multiply(matrixBelow(o, model.parent))));
        o.material = t.material;
        o.geometry = laid;
        painted.push([o, t.material, () => {
          if (o.geometry === laid) o.geometry = geometry;
          if (laid !== geometry) laid.dispose();
          t.dispose();
        }]);
        return;
      }
      const colour = slotColour(ref, materials);
      if (!colour || Array.isArray(own)) return;
      const m = own.clone();
      m.map = null;
      m.color?.set(colour);
      o.material = m;
      painted.push([o, m, () => m.dispose()]);
    });
    if (painted.length) onChange?.();
    return () => {
      for (const [o, m, dispose] of painted) {
        if (o.material === m) o.material = MODEL_MATERIALS.get(o);
        dispose();
      }
    };
  }, [model, slots, scale, correction, materials, paint, onChange]);
}

function ItemNode({ node, nodes, materials, cache, editor, lit, onChange, paint, pacer }) {
  const exporting = useStore(editor, (s) => s.isExporting);
  const [model, setModel] = useState(null);
  const src = node.asset?.src;
  const matrix = useMemo(() => itemNodeMatrix(node, nodes), [node, nodes]);
  const correction = useMemo(() => assetCorrection(node.asset), [node.asset]);
  const lights = useMemo(() => (lit ? itemLights(node.asset) : []), [lit, node.asset]);
  useEffect(() => {
    let live = true;
    setModel(null);
    cache.instance(src).then((root) => {
      if (!live) return;
      root.traverse((o) => {
        if (!o.isMesh) return;
        o.castShadow = true;
        o.receiveShadow = true;
        // The walk collides with furnishing.
        o.userData.solid = true;
      });
      editor.getState().setItemLoadFailure(node.id, null);
      setModel(root);
    }, (error) => {
      if (live) editor.getState().setItemLoadFailure(node.id, error?.message || String(error));
    });
    return () => { live = false; };
  }, [cache, src, node.id, editor]);
  usePaintedSlots(model, { slots: node.slots, scale: node.scale, correction }, materials, paint, onChange);
  useItemClip(model, node.asset, pacer);
  // A removed item leaves no failure behind.
  useEffect(() => () => editor.getState().setItemLoadFailure(node.id, null), [node.id, editor]);
  useEffect(() => onChange?.(), [model, exporting, onChange]);
  return (
    <group
      name={`item:${node.id}`}
      matrix={matrix}
      matrixAutoUpdate={false}
      // Without its model the item has nothing a model file should carry.
      userData={{ nodeId: node.id, nodeType: 'item', ...(model ? {} : { mostrelExport: 'strip' }) }}
    >
      {!model && <Placeholder asset={node.asset} exporting={exporting} />}
      <group matrix={correction} matrixAutoUpdate={false}>
        {model && <primitive object={model} />}
        {lights.map((l, i) => (
          <pointLight key={i} position={l.offset} color={l.color} intensity={l.intensity} distance={8} decay={2} userData={{ mostrelExport: 'strip' }} />
        ))}
      </group>
    </group>
  );
}

/**
 * The items of one level group. `litIds`: the lamps allowed a light; `paint`: {shelf (none while
 * textures are off), lookup, light} for textured paint.
 */
export function ItemNodes({ items, nodes, materials, cache, editor, litIds, onChange, paint, pacer }) {
  return items.map((node) => (
    <ItemNode key={node.id} node={node} nodes={nodes} materials={materials} cache={cache} editor={editor} lit={litIds.has(node.id)} onChange={onChange} paint={paint} pacer={pacer} />
  ));
}
