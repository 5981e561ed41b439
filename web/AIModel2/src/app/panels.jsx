// The side dock: model sharing (exports), walk-through recording and CAD import. Every text
// from the host or a drawing is shown as text.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import * as THREE from 'three';
import { analyzeCadFile, listTarvik2AnalysisModels, pickCadFile, runTarvik2CadWallAnalysis, hasTarvik2Host } from '../host/bridge.js';
import { createOrmvelProjectBlob } from '../project/package.js';
import { deriveCostEstimate } from '../cost/estimate.js';
import { buildCostWorkbook, costWorkbookFileName } from '../cost/workbook.js';
import { RESULT_EVENT, downloadBlob, modelFileName, packageFileName, saveExportBlob } from './exports.js';
import { exportSceneToGlb, exportSceneToObj, exportSceneToStl } from './export-scene.js';
import { RoamPanel } from './RoamPanel.jsx';
import { applyCadResult, DEFAULT_HEIGHT_MM } from './cad-import.js';
import { panelTexts } from './panel-texts.js';

const FORMATS = ['glb', 'stl', 'obj'];

function ExportPanel({ texts, store, view, assets }) {
  const [mode, setMode] = useState('split');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState(texts.exportIdle);
  useEffect(() => {
    const onResult = (event) => {
      const d = event.detail ?? {};
      setStatus(d.cancelled ? texts.exportCancelled : d.fileName ? `${texts.savedPrefix}${d.fileName}` : texts.exported);
    };
    window.addEventListener(RESULT_EVENT, onResult);
    return () => window.removeEventListener(RESULT_EVENT, onResult);
  }, [texts]);

  const run = useCallback(async (work, failed) => {
    if (busy) return;
    setBusy(true);
    setStatus(texts.exporting);
    try {
      await work();
    } catch (error) {
      setStatus(error?.message || failed);
    } finally {
      setBusy(false);
    }
  }, [busy, texts]);

  const exportModel = (format) => run(async () => {
    if (!view.current) throw new Error(texts.unavailable);
    const group = view.current.scene;
    const nodes = store.getState().nodes;
    const blob = format === 'glb' ? await exportSceneToGlb(group, nodes, { objectMode: mode })
      : format === 'stl' ? exportSceneToStl(group, nodes) : exportSceneToObj(group, nodes, { objectMode: mode });
    await saveExportBlob(blob, format, modelFileName(format));
  }, texts.exportFailed);

  const exportPackage = () => run(async () => {
    setStatus(texts.packing);
    const name = packageFileName();
    const blob = await createOrmvelProjectBlob({ store, storage: window.localStorage, assets: { read: (url) => assets.readStoredAsset(url) } });
    await saveExportBlob(blob, 'ormvel', name);
  }, texts.packageFailed);

  const exportCostList = () => run(async () => {
    const estimate = deriveCostEstimate(store.getState().nodes);
    const blob = await buildCostWorkbook(estimate.summary, estimate.items, estimate.lines);
    await saveExportBlob(blob, 'xlsx', costWorkbookFileName());
  }, texts.exportFailed);

  return (
    <section className="dock-section" data-panel="export">
      <div className="dock-row">
        {['split', 'merged'].map((m) => (
          <button key={m} type="button" aria-pressed={mode === m} onClick={() => setMode(m)}>{texts[m]}</button>
        ))}
      </div>
      <p className="dock-note">{mode === 'split' ? texts.splitNote : texts.mergedNote}</p>
      {FORMATS.map((format) => (
        <button key={format} type="button" className="dock-action" data-format={format} disabled={busy || (format === 'stl' && mode === 'split')} onClick={() => exportModel(format)}>
          <span>{texts[`export_${format}`]}</span>
          <small>{format === 'stl' && mode === 'split' ? texts.stlSplit : texts[`detail_${format}`]}</small>
        </button>
      ))}
      <button type="button" className="dock-action" data-format="ormvel" disabled={busy} onClick={exportPackage}>
        <span>{texts.exportPackage}</span><small>{texts.packageDetail}</small>
      </button>
      <button type="button" className="dock-action" data-format="xlsx" disabled={busy} onClick={exportCostList}>
        <span>{texts.exportCost}</span>
      </button>
      <p className="dock-status" role="status">{status}</p>
    </section>
  );
}

function CadSection({ texts, store, assets }) {
  const [picked, setPicked] = useState(null);
  const [result, setResult] = useState(null);
  const [heightMm, setHeightMm] = useState(DEFAULT_HEIGHT_MM);
  const [busy, setBusy] = useState('');
  const [message, setMessage] = useState(texts.cadIntro);
  const storeAsset = async (blob) => assets.saveAsset(blob);
  const height = heightMm >= 300 && heightMm <= 20000 ? heightMm : DEFAULT_HEIGHT_MM;

  const pick = async () => {
    try {
      const file = await pickCadFile();
      if (!file?.path) return;
      setPicked(file);
      setBusy('read');
      setMessage(texts.reading);
      const answer = await analyzeCadFile(file.path, { sourceUnit: 'auto', singleWallThicknessMm: 120, wallHeightMm: height, includeSingleLineWalls: false });
      await applyCadResult(store, answer, { mode: 'preview', heightMm: height, storeAsset });
      setResult(answer);
      setMessage(texts.previewShown);
    } catch (error) {
      setMessage(error?.message || texts.pickFailed);
    } finally {
      setBusy('');
    }
  };

  const generate = async () => {
    if (!result) return setMessage(texts.noResult);
    if (!(result.document?.walls ?? []).length) return setMessage(texts.noRedWalls);
    setBusy('generate');
    try {
      const { models, selectedModel } = await listTarvik2AnalysisModels();
      const model = models?.includes(selectedModel) ? selectedModel : models?.[0];
      if (!model) throw new Error(texts.noModel);
      await runTarvik2CadWallAnalysis(model);
      const { walls } = await applyCadResult(store, result, { mode: 'walls', heightMm: height, storeAsset });
      setMessage(texts.generated(walls.length));
    } catch (error) {
      setMessage(error?.message || texts.cadFailed);
    } finally {
      setBusy('');
    }
  };

  const size = picked?.size ?? 0;
  return (
    <section className="dock-section" data-panel="cad">
      <p className="dock-note">{texts.cadIntro}</p>
      <button type="button" className="dock-action" data-action="pick-cad" disabled={!!busy || !hasTarvik2Host()} onClick={pick}><span>{texts.pickCad}</span></button>
      {picked && (
        <p className="dock-note" data-file-card>
          {picked.fileName} · {String(picked.format ?? '').toUpperCase()} · {size < 1048576 ? `${(size / 1024).toFixed(1)} KB` : `${(size / 1048576).toFixed(1)} MB`}
        </p>
      )}
      <label className="dock-field">{texts.wallHeight}
        <input type="number" min="300" max="20000" value={heightMm} onChange={(e) => setHeightMm(Number(e.target.value))} />
      </label>
      <button type="button" className="dock-action" data-action="generate-cad" disabled={!!busy} onClick={generate}>
        <span>{busy === 'generate' ? texts.generating : texts.generate}</span>
      </button>
      <p className="dock-status" role="status">{message}</p>
    </section>
  );
}

const TABS = ['export', 'roam', 'cad'];

export function Dock({ language, store, view, assets }) {
  const texts = panelTexts(language);
  // Closed until a tab is chosen, so the dock never covers the view the tools draw in.
  const [tab, setTab] = useState(null);
  useStore(store, (s) => s.nodes);
  return (
    <aside className="dock">
      <div className="dock-tabs" role="tablist">
        {TABS.map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} onClick={() => setTab((open) => (open === t ? null : t))}>{texts[`tab_${t}`]}</button>
        ))}
      </div>
      {tab === 'export' && <ExportPanel texts={texts} store={store} view={view} assets={assets} />}
      <RoamPanel texts={texts} view={view} hidden={tab !== 'roam'} />
      {tab === 'cad' && <CadSection texts={texts} store={store} assets={assets} />}
    </aside>
  );
}
