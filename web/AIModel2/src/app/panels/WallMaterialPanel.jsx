// The toolbar's wall material editor: texture size, angle, offset and finish of one wall surface.
// Texts are the program's own (Chinese); the page language layer shows them in English.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import {
  clampSizeMm, commitSurfacePreset, controlValues, copySurfaceMaterial, hasTextureMaps, originalPreset, presetWithControl, SIZE_MM, SURFACE_LABELS, surfaceMaterial,
} from '../surfaces/wall-material.js';

// A number field that commits on Enter or when it loses focus, so typing "1500" is one change.
function SizeField({ label, value, disabled, onCommit, name }) {
  const [draft, setDraft] = useState(String(value));
  useEffect(() => setDraft(String(value)), [value]);
  const commit = () => {
    const mm = clampSizeMm(draft);
    setDraft(String(mm));
    if (mm !== value) onCommit(mm);
  };
  return (
    <label className="size-field">{label}
      <input type="number" min={SIZE_MM.min} max={SIZE_MM.max} step={SIZE_MM.step} value={draft} disabled={disabled} data-control={name}
        onChange={(e) => setDraft(e.target.value)} onBlur={commit} onKeyDown={(e) => { if (e.key === 'Enter') commit(); }} />
    </label>
  );
}

function Slider({ label, name, min, max, step, value, unit = '', onChange }) {
  return (
    <label className="slider-field">
      <span>{label}</span>
      <input type="range" min={min} max={max} step={step} value={value} data-control={name} onChange={(e) => onChange(Number(e.target.value))} />
      <span className="value" data-no-translate="">{`${value}${unit}`}</span>
    </label>
  );
}

// `lookup` finds library entries by id, the user's uploaded textures among them.
export function WallMaterialPanel({ store, editor, lookup }) {
  const target = useStore(editor, (s) => s.materialTarget);
  const wall = useStore(store, (s) => (target ? s.nodes[target.nodeId] : null));
  const materials = useStore(store, (s) => s.materials);
  const [linked, setLinked] = useState(true);
  const close = () => editor.setState({ wallMaterialEditing: false, materialTarget: null });
  useEffect(() => {
    const onKey = (event) => { if (event.key === 'Escape') editor.setState({ wallMaterialEditing: false, materialTarget: null }); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editor]);
  // A cross-hair while a click on a wall picks the surface.
  useEffect(() => {
    const canvas = document.querySelector('.editor-canvas canvas');
    if (!canvas) return undefined;
    canvas.style.cursor = 'crosshair';
    return () => { canvas.style.cursor = ''; };
  }, []);
  const current = wall ? surfaceMaterial({ wall, role: target.role, materials, lookup }) : null;
  const change = (control, value) => {
    const fresh = surfaceMaterial({ wall: store.getState().nodes[wall.id], role: target.role, materials: store.getState().materials, lookup });
    commitSurfacePreset(store, { wall: store.getState().nodes[wall.id], role: target.role, current: fresh, preset: presetWithControl(fresh.preset, control, value, { linked }) });
  };
  const restore = () => {
    const fresh = surfaceMaterial({ wall: store.getState().nodes[wall.id], role: target.role, materials: store.getState().materials, lookup });
    commitSurfacePreset(store, { wall: store.getState().nodes[wall.id], role: target.role, current: fresh, preset: originalPreset(fresh, lookup) });
  };
  const copyAndPaint = () => {
    const ref = copySurfaceMaterial(store, current);
    if (!ref) return;
    editor.setState({
      activePaintMaterial: { materialPreset: ref, sourceTarget: 'wall' }, activePaintTarget: 'wall', paintEraser: false,
      mode: 'material-paint', tool: null, wallMaterialEditing: false, materialTarget: null,
    });
  };
  const c = current ? controlValues(current.preset) : null;
  const textured = current ? hasTextureMaps(current.preset) : false;
  return (
    <div className="side-panel wall-material" data-panel="wall-material">
      <h3>墙面材质</h3>
      <button type="button" className="close" aria-label="关闭墙面材质设置" onClick={close}>×</button>
      {wall ? (
        <>
          <div className="row"><span>{wall.name || '墙体'}</span><span>{SURFACE_LABELS[target.role] ?? target.role}</span></div>
          <div className="row"><span data-material-name="">{current.name}</span></div>
          <fieldset className="texture-size" disabled={!textured}>
            <legend>纹理尺寸</legend>
            <div className="size-row">
              <SizeField label="宽" name="widthMm" value={c.widthMm} disabled={!textured} onCommit={(mm) => change('widthMm', mm)} />
              <SizeField label="高" name="heightMm" value={c.heightMm} disabled={!textured} onCommit={(mm) => change('heightMm', mm)} />
              <span className="unit">mm</span>
            </div>
            <button type="button" data-action="link-size" aria-pressed={!linked} onClick={() => setLinked(!linked)}>{linked ? '取消联动纹理宽高' : '联动纹理宽高'}</button>
            {!textured && <p className="hint" data-plain-note="">当前为纯色材质，无纹理尺寸参数</p>}
          </fieldset>
          <Slider label="旋转" name="rotationDeg" min={-180} max={180} step={1} value={c.rotationDeg} unit="°" onChange={(x) => change('rotationDeg', x)} />
          <Slider label="水平偏移" name="offsetXPct" min={-100} max={100} step={1} value={c.offsetXPct} unit="%" onChange={(x) => change('offsetXPct', x)} />
          <Slider label="垂直偏移" name="offsetYPct" min={-100} max={100} step={1} value={c.offsetYPct} unit="%" onChange={(x) => change('offsetYPct', x)} />
          <Slider label="粗糙度" name="roughness" min={0} max={1} step={0.01} value={c.roughness} onChange={(x) => change('roughness', x)} />
          <Slider label="凹凸强度" name="bump" min={0} max={4} step={0.1} value={c.bump} onChange={(x) => change('bump', x)} />
          <label className="colour-field">颜色<input type="color" value={c.color} data-control="color" onChange={(e) => change('color', e.target.value)} /></label>
          <div className="actions">
            <button type="button" data-action="restore-material" onClick={restore}>恢复原始材质参数</button>
            <button type="button" data-action="copy-and-paint" onClick={copyAndPaint}>复制参数并上色</button>
          </div>
        </>
      ) : (
        <><p>请点击需要调整的墙面</p><p className="hint">可继续使用右键旋转、空格加左键平移视角</p></>
      )}
    </div>
  );
}
