// The "import CAD" section: a drawing analysed by the host shows as a true-scale underlay with
// its detected walls in red; fill, brush and delete tools correct the red walls (or draw them by
// hand without a drawing) before they become walls of the current level.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { analyzeCadFile, hasTarvik2Host, listTarvik2AnalysisModels, pickCadFile, runTarvik2CadWallAnalysis } from '../../host/bridge.js';
import { cadPointToPlan } from '../../geometry/cad-walls.js';
import { applyCadResult, cadUnderlaySvg, DEFAULT_HEIGHT_MM } from './cad-import.js';
import { addEditorOverlay } from '../scene/editor-overlay.js';
import { ProjectImport } from './ProjectImport.jsx';
import { modelLabel } from '../../i18n/page-language.js';
import { SCENE_RESET_EVENT, TOOL_CANCEL_EVENT } from '../../window-events.js';
import {
  brushWall, cadStatistics, fillAt, freshWalls, nearestWallIndex, manualCadDocument, planToCad, thicknessText, BRUSH_ADDED, BRUSH_SKIPPED,
  DELETED, FILL_EXISTS, NOTHING_DELETED, OVERLAY_ELEVATION,
} from './cad-state.js';

export const SOURCE_UNITS = ['auto', 'millimeter', 'cm', 'm', 'inch', 'ft'];
export const PRECISIONS_CM = [1, 2, 5, 10, 25, 50];
const validHeight = (mm) => Number.isFinite(mm) && mm >= 300 && mm <= 20000;
let manualCount = 0;
const manualId = () => {
  manualCount += 1;
  return `manual-wall-${Date.now()}-${manualCount}-${Math.random().toString(36).slice(2, 8)}`;
};

// Red walls and the underlay image drawn into the view's scene, kept out of captures.
function useCadOverlay(view, cad, showOriginal) {
  const result = useStore(cad, (s) => s.result);
  const visible = useStore(cad, (s) => s.visible);
  const svg = useRef({ doc: null, url: null });
  useEffect(() => {
    const scene = view.current?.scene;
    const doc = result?.document;
    if (!scene || !doc?.bounds) return undefined;
    const group = new THREE.Group();
    group.name = 'cad-overlay';
    group.userData.editorOnly = true;
    const b = doc.bounds;
    const manual = doc.source?.format === 'manual';
    if (!manual && showOriginal) {
      if (svg.current.doc !== doc) {
        try {
          svg.current = { doc, url: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(cadUnderlaySvg(doc, 'original'))}` };
        } catch {
          svg.current = { doc, url: null };
        }
      }
      if (svg.current.url) {
        const texture = new THREE.TextureLoader().load(svg.current.url);
        texture.colorSpace = THREE.SRGBColorSpace;
        const plane = new THREE.Mesh(
          new THREE.PlaneGeometry((b.maxX - b.minX) / 1000, (b.maxY - b.minY) / 1000),
          new THREE.MeshBasicMaterial({ map: texture, transparent: true, depthWrite: false }),
        );
        plane.rotation.x = -Math.PI / 2;
        plane.position.y = 0.1;
        plane.name = 'cad-underlay';
        group.add(plane);
      }
    }
    if (visible && doc.walls?.length) {
      const positions = [];
      for (const w of doc.walls) {
        const dx = w.endMm.x - w.startMm.x;
        const dy = w.endMm.y - w.startMm.y;
        const L = Math.hypot(dx, dy);
        if (!(L > 0)) continue;
        const nx = (-dy / L) * (w.thicknessMm / 2);
        const ny = (dx / L) * (w.thicknessMm / 2);
        const c = [[w.startMm, 1], [w.endMm, 1], [w.endMm, -1], [w.startMm, -1]]
          .map(([p, s]) => cadPointToPlan({ x: p.x + nx * s, y: p.y + ny * s }, b));
        for (const i of [0, 1, 2, 0, 2, 3]) positions.push(c[i][0], OVERLAY_ELEVATION, c[i][1]);
      }
      const geometry = new THREE.BufferGeometry();
      geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
      const walls = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ color: '#ef4444', transparent: true, opacity: 0.82, side: THREE.DoubleSide, depthWrite: false }));
      walls.name = 'cad-walls';
      walls.renderOrder = 5;
      group.add(walls);
    }
    return addEditorOverlay(scene, group);
  }, [view, result, visible, showOriginal]);
}

// Pointer input of the wall tools on the overlay plane; the held space bar leaves the pointer to
// the camera.
function useCadTools(view, cad, texts) {
  const tool = useStore(cad, (s) => (s.visible && s.editingEnabled ? s.activeTool : 'none'));
  const width = useStore(cad, (s) => s.newWallThicknessMm);
  useEffect(() => {
    const handles = view.current;
    const canvas = handles?.gl?.domElement;
    if (!canvas || tool === 'none') return undefined;
    let space = false;
    let press = null;
    const disc = new THREE.Mesh(new THREE.CircleGeometry(0.5, 32), new THREE.MeshBasicMaterial({ color: '#ef4444', transparent: true, opacity: 0.45, depthTest: false }));
    disc.rotation.x = -Math.PI / 2;
    disc.scale.setScalar(width / 1000);
    disc.visible = false;
    disc.renderOrder = 6;
    disc.name = 'cad-brush';
    if (tool === 'brush') handles.scene.add(disc);
    const plane = new THREE.Plane(new THREE.Vector3(0, 1, 0), -OVERLAY_ELEVATION);
    const at = (event) => {
      const rect = canvas.getBoundingClientRect();
      const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
      const ray = new THREE.Raycaster();
      ray.setFromCamera(ndc, handles.camera);
      const hit = ray.ray.intersectPlane(plane, new THREE.Vector3());
      const doc = cad.getState().result?.document;
      return hit && doc ? { plan: hit, mm: planToCad([hit.x, hit.z], doc.bounds) } : null;
    };
    const mine = (event) => event.target === canvas && !space;
    const onDown = (event) => {
      if (!mine(event) || event.button !== 0) return;
      event.stopPropagation();
      event.preventDefault();
      const p = at(event);
      if (!p) return;
      const state = cad.getState();
      const walls = state.result.document.walls ?? [];
      if (tool === 'brush') press = p.mm;
      else if (tool === 'delete') {
        const i = nearestWallIndex(walls, p.mm);
        if (i < 0) state.setMessage(NOTHING_DELETED);
        else state.replaceWalls(walls.filter((_, j) => j !== i), DELETED);
      } else if (tool === 'fill') {
        const out = fillAt(state.result.document, p.mm, manualId);
        if (out.error) state.setMessage(out.error);
        else {
          const added = freshWalls(walls, out.walls);
          if (!added.length) state.setMessage(FILL_EXISTS);
          else state.replaceWalls([...walls, ...added], out.message);
        }
      }
    };
    const onMove = (event) => {
      if (tool !== 'brush' || event.target !== canvas) return;
      const p = at(event);
      disc.visible = Boolean(p) && !space;
      if (p) disc.position.set(p.plan.x, OVERLAY_ELEVATION + 0.002, p.plan.z);
      if (press) event.stopPropagation();
    };
    const onUp = (event) => {
      if (!press) return;
      event.stopPropagation();
      const start = press;
      press = null;
      const p = at(event);
      if (!p) return;
      const state = cad.getState();
      const walls = state.result.document.walls ?? [];
      const added = freshWalls(walls, [brushWall(start, p.mm, state.newWallThicknessMm, manualId())]);
      if (!added.length) state.setMessage(BRUSH_SKIPPED);
      else state.replaceWalls([...walls, ...added], BRUSH_ADDED);
    };
    const onKey = (event) => {
      if (event.code === 'Space') space = event.type === 'keydown';
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('pointermove', onMove, true);
    window.addEventListener('pointerup', onUp, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('keyup', onKey);
    canvas.style.cursor = 'crosshair';
    canvas.dataset.cadTool = tool;
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('pointermove', onMove, true);
      window.removeEventListener('pointerup', onUp, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('keyup', onKey);
      canvas.style.cursor = '';
      delete canvas.dataset.cadTool;
      handles.scene.remove(disc);
      disc.geometry.dispose();
      disc.material.dispose();
    };
  }, [view, cad, tool, width, texts]);
}

function Stats({ texts, document }) {
  const s = cadStatistics(document);
  const rows = [
    [texts.statTotal, s.total], [texts.statPaired, s.paired], [texts.statRegion, s.region], [texts.statSingle, s.single],
    [texts.statInterior, s.interior], [texts.statExterior, s.exterior], [texts.statLayers, s.fromLayers], [texts.statDefault, s.defaultExterior],
    [texts.statParsedLayers, s.layers], [texts.statEntities, s.entities],
    [texts.statSize, s.size ? `${s.size.w} × ${s.size.h} ${texts.mm}` : texts.unknown],
    [texts.statInteriorThickness, thicknessText(s.interiorThickness, texts.mm, texts.unknown)],
    [texts.statExteriorThickness, thicknessText(s.exteriorThickness, texts.mm, texts.unknown)],
  ];
  return (
    <details className="dock-stats" data-stats="">
      <summary>{texts.statsTitle}</summary>
      <dl>{rows.map(([k, v]) => <div key={k}><dt>{k}</dt><dd>{v}</dd></div>)}</dl>
    </details>
  );
}

export function CadSection({ texts, language, store, editor, view, assets, cad, hidden }) {
  const result = useStore(cad, (s) => s.result);
  const picked = useStore(cad, (s) => s.pickedFile);
  const visible = useStore(cad, (s) => s.visible);
  const editing = useStore(cad, (s) => s.editingEnabled);
  const tool = useStore(cad, (s) => s.activeTool);
  const width = useStore(cad, (s) => s.newWallThicknessMm);
  const editMessage = useStore(cad, (s) => s.lastEditMessage);
  const canUndo = useStore(cad, (s) => s.history.length > 0);
  const [unit, setUnit] = useState('auto');
  const [heightMm, setHeightMm] = useState(DEFAULT_HEIGHT_MM);
  const [precision, setPrecision] = useState(5);
  const [singleLine, setSingleLine] = useState(false);
  const [showOriginal, setShowOriginal] = useState(true);
  const [models, setModels] = useState([]);
  const [model, setModel] = useState('');
  const [busy, setBusy] = useState('');
  const [message, setMessage] = useState('');
  const storeAsset = async (blob) => assets.saveAsset(blob);
  const height = validHeight(heightMm) ? heightMm : DEFAULT_HEIGHT_MM;

  useCadOverlay(view, cad, showOriginal);
  useCadTools(view, cad, texts);
  useEffect(() => { if (editMessage) setMessage(editMessage); }, [editMessage]);
  // The toolbars rest while the wall tools are on.
  useEffect(() => editor.setState({ cadEditing: editing }), [editor, editing]);

  // Analysis models as the host lists them: trimmed, no empties or repeats.
  useEffect(() => {
    if (hidden || !hasTarvik2Host()) return;
    let live = true;
    listTarvik2AnalysisModels().then((answer) => {
      if (!live) return;
      const list = [...new Set((answer?.models ?? []).map((m) => String(m ?? '').trim()).filter(Boolean))];
      setModels(list);
      setModel((current) => (list.includes(current) ? current : list.includes(answer?.selectedModel) ? answer.selectedModel : list[0] ?? ''));
    }).catch(() => live && setMessage(texts.modelsFailed));
    return () => { live = false; };
  }, [hidden, texts]);

  const setGridStep = () => editor.setState({ gridStep: precision / 100 });
  // The whole drawing in view, from above and a little to the front (the drawing is centred).
  const fitCamera = (doc) => {
    const camera = view.current?.camera;
    const b = doc?.bounds;
    if (!camera || !b) return;
    const extent = Math.max(b.maxX - b.minX, b.maxY - b.minY) / 1000;
    camera.position.set(0, extent * 1.15, extent * 0.55);
    camera.lookAt(0, 0, 0);
  };

  const pick = async () => {
    try {
      const file = await pickCadFile();
      if (!file?.path) return;
      cad.getState().setPickedFile(file);
      setBusy('read');
      setMessage(texts.reading);
      const answer = await analyzeCadFile(file.path, { sourceUnit: unit, singleWallThicknessMm: 120, wallHeightMm: height, includeSingleLineWalls: singleLine });
      await applyCadResult(store, answer, { mode: 'preview', heightMm: height, showOriginal, storeAsset, selectedLevelId: editor.getState().levelId });
      cad.getState().setResult(answer);
      setGridStep();
      fitCamera(answer.document);
      setMessage(texts.previewShown);
    } catch (error) {
      setMessage(error?.message || texts.pickFailed);
    } finally {
      setBusy('');
    }
  };

  const generate = async () => {
    const current = cad.getState().result;
    if (!current) return setMessage(texts.noResult);
    if (!(current.document?.walls ?? []).length) return setMessage(texts.noRedWalls);
    if (!model) return setMessage(texts.noModel);
    if (!hasTarvik2Host()) return setMessage(texts.noPrecheck);
    setBusy('generate');
    try {
      await runTarvik2CadWallAnalysis(model);
      const { walls } = await applyCadResult(store, current, { mode: 'walls', heightMm: height, showOriginal, storeAsset, selectedLevelId: editor.getState().levelId });
      setGridStep();
      const manual = current.document?.source?.format === 'manual';
      if (manual) {
        cad.getState().setResult(manualCadDocument());
        cad.getState().setEditing(true);
        cad.getState().setTool('brush');
      } else {
        cad.getState().setVisible(false);
        cad.getState().setEditing(false);
      }
      setMessage(texts.generated(walls.length));
    } catch (error) {
      setMessage(error?.message || texts.cadFailed);
    } finally {
      setBusy('');
    }
  };

  const toggleEditing = () => {
    const state = cad.getState();
    if (state.editingEnabled) return state.setEditing(false);
    window.dispatchEvent(new CustomEvent(TOOL_CANCEL_EVENT));
    if (!state.result) state.setResult(manualCadDocument());
    cad.getState().setEditing(true);
    if (cad.getState().activeTool === 'none') cad.getState().setTool('brush');
  };

  const applySettings = () => {
    if (!validHeight(heightMm)) return setMessage(texts.heightInvalid);
    const walls = Object.values(store.getState().nodes).filter((n) => n?.type === 'wall');
    store.getState().updateNodes(walls.map((w) => ({
      id: w.id,
      data: {
        height: heightMm / 1000,
        ...(w.metadata?.cadImport || w.metadata?.manualWallImport ? {
          metadata: { ...w.metadata, appliedHeightMm: heightMm, exactMillimeters: { ...(w.metadata.exactMillimeters ?? {}), height: heightMm } },
        } : {}),
      },
    })));
    setGridStep();
    setMessage(texts.settingsApplied);
  };

  const toggleOriginal = (on) => {
    setShowOriginal(on);
    const guides = Object.values(store.getState().nodes).filter((n) => n?.type === 'guide' && n.metadata?.cadUnderlayKind === 'original');
    if (guides.length) store.getState().updateNodes(guides.map((g) => ({ id: g.id, data: { visible: on } })));
  };

  const resetAll = () => {
    window.dispatchEvent(new CustomEvent(SCENE_RESET_EVENT));
    store.getState().unloadScene();
    store.getState().loadScene();
    store.history.clear();
    cad.getState().reset();
    const level = Object.values(store.getState().nodes).find((n) => n?.type === 'level');
    editor.setState({ mode: 'select', tool: null, levelId: level?.id ?? null });
    setMessage(texts.resetDone);
  };

  const size = picked?.size ?? 0;
  const doc = result?.document;
  return (
    <section className="dock-section" data-panel="cad" hidden={hidden}>
      {/* The intro sentence is the status line's text until a step reports. */}
      {picked && (
        <p className="dock-note" data-file-card="">
          <span data-no-translate="">{picked.fileName}</span> · {String(picked.format ?? '').toUpperCase()} · {size < 1048576 ? `${(size / 1024).toFixed(1)} KB` : `${(size / 1048576).toFixed(1)} MB`}
        </p>
      )}
      <label className="dock-field wide">{texts.analysisModel}
        {models.length
          // Labels are already in the page language; the values stay the service's model names.
          ? <select value={model} data-setting="model" data-no-translate="" onChange={(e) => setModel(e.target.value)}>{models.map((m) => <option key={m} value={m}>{modelLabel(m, language)}</option>)}</select>
          : <span className="dock-note">{texts.noModels}</span>}
      </label>
      <div className="dock-row">
        <button type="button" data-action="edit-walls" aria-pressed={editing} onClick={toggleEditing}>{texts.editWalls}</button>
        <button type="button" data-action="undo-walls" disabled={!canUndo} onClick={() => cad.getState().undo()}>{texts.undo}</button>
      </div>
      {editing && (
        <>
          <div className="dock-row" data-cad-tools="">
            {['fill', 'brush', 'delete'].map((t) => (
              <button key={t} type="button" data-cad-tool={t} aria-pressed={tool === t} onClick={() => cad.getState().setTool(t)}>{texts[`tool_${t}`]}</button>
            ))}
          </div>
          <label className="dock-field">{texts.brushWidth}
            <input type="number" min="20" max="1000" step="10" value={width} data-setting="brush-width" onChange={(e) => cad.getState().setThickness(e.target.value)} />
          </label>
          <p className="dock-note">{texts.toolHint}</p>
        </>
      )}
      <div className="dock-grid">
        <label className="dock-field">{texts.sourceUnit}
          <select value={unit} data-setting="unit" onChange={(e) => setUnit(e.target.value)}>
            {SOURCE_UNITS.map((u) => <option key={u} value={u}>{texts[`unit_${u}`]}</option>)}
          </select>
        </label>
        <label className="dock-field">{texts.wallHeight}
          <input type="number" min="300" max="20000" value={heightMm} data-setting="height" onChange={(e) => setHeightMm(Number(e.target.value))} />
        </label>
        <label className="dock-field">{texts.precision}
          <select value={precision} data-setting="precision" onChange={(e) => setPrecision(Number(e.target.value))}>
            {PRECISIONS_CM.map((p) => <option key={p} value={p}>{p}</option>)}
          </select>
        </label>
        <label className="dock-check"><input type="checkbox" checked={singleLine} data-setting="single-line" onChange={(e) => setSingleLine(e.target.checked)} />{texts.singleLine}</label>
        <label className="dock-check"><input type="checkbox" checked={showOriginal} data-setting="original" onChange={(e) => toggleOriginal(e.target.checked)} />{texts.showOriginal}</label>
        <label className="dock-check"><input type="checkbox" checked={visible} data-setting="overlay" disabled={!result} onChange={(e) => cad.getState().setVisible(e.target.checked)} />{texts.showOverlay}</label>
      </div>
      <div className="dock-row">
        <button type="button" data-action="apply-settings" onClick={applySettings}>{texts.applySettings}</button>
        <button type="button" className="danger" data-action="reset-scene" disabled={!!busy} onClick={resetAll}>{texts.resetScene}</button>
      </div>
      <div className="dock-row">
        <ProjectImport texts={texts} store={store} editor={editor} assets={assets} disabled={!!busy} onStatus={setMessage} />
      </div>
      {doc && doc.source?.format !== 'manual' && <Stats texts={texts} document={doc} />}
      {/* The section's main actions and its status stay in sight while the rest scrolls. */}
      <div className="dock-sticky" data-cad-actions="">
        <div className="dock-row">
          <button type="button" className="primary" data-action="pick-cad" disabled={!!busy || !hasTarvik2Host()} onClick={pick}>
            {busy === 'read' ? texts.reading : texts.pickCad}
          </button>
          <button type="button" className="primary" data-action="generate-cad" disabled={!!busy} onClick={generate}>
            {busy === 'generate' ? texts.generating : texts.generate}
          </button>
        </div>
        <p className="dock-status" role="status">{message || texts.cadIntro}</p>
      </div>
    </section>
  );
}
