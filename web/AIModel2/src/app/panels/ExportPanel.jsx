// Model sharing: model files, the project package and the cost list. Every text from the host
// is shown as text.
import { useCallback, useEffect, useState } from 'react';
import { createOrmvelProjectBlob } from '../../project/package.js';
import { viewerSettings } from './viewer-settings.js';
import { deriveCostEstimate } from '../../cost/estimate.js';
import { createCostStores } from '../../cost/stores.js';
import { RESULT_EVENT, modelFileName, packageFileName, saveExportBlob } from '../capture/exports.js';

const FORMATS = ['glb', 'stl', 'obj'];
// Two animation frames, or two timer turns where frames do not arrive (a hidden page).
const nextFrames = () => new Promise((resolve) => {
  let left = 2;
  const step = () => { left -= 1; if (left <= 0) resolve(); else tick(); };
  const tick = () => (document.hidden ? setTimeout(step, 0) : requestAnimationFrame(step));
  tick();
});

export function ExportPanel({ texts, store, editor, view, assets, lookupMaterial }) {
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
    // The exporters come with the first export, not with the page.
    const { exportSceneToGlbBytes, exportSceneToObj, exportSceneToStl } = await import('../capture/export-scene.js');
    // Editor-only meshes leave the view for the export's frames.
    editor?.getState().setExporting(true);
    let data;
    try {
      await nextFrames();
      // A GLB stays the exporter's buffer: the desktop save slices it without reading a blob back.
      // Surfaces are named and dressed from the whole library, the user's own textures included.
      const options = {
        objectMode: mode, materials: store.getState().materials, lookup: lookupMaterial,
        readAsset: (url) => assets?.readStoredAsset(url) ?? null,
      };
      data = format === 'glb' ? await exportSceneToGlbBytes(group, nodes, options)
        : format === 'stl' ? exportSceneToStl(group, nodes, options) : exportSceneToObj(group, nodes, options);
    } finally {
      editor?.getState().setExporting(false);
    }
    await saveExportBlob(data, format, modelFileName(format));
  }, texts.exportFailed);

  const exportPackage = () => run(async () => {
    setStatus(texts.packing);
    const name = packageFileName();
    const blob = await createOrmvelProjectBlob({ store, storage: window.localStorage, assets: { read: (url) => assets.readStoredAsset(url) }, viewer: () => (editor ? viewerSettings(editor) : {}) });
    await saveExportBlob(blob, 'ormvel', name);
  }, texts.packageFailed);

  const exportCostList = () => run(async () => {
    // The workbook shows what the user priced and named.
    const { prices, names, quotes } = createCostStores({ storage: window.localStorage });
    const { nodes, materials } = store.getState();
    const estimate = deriveCostEstimate(nodes, materials, prices.snapshot(), names.snapshot(), [], quotes.snapshot());
    const { buildCostWorkbook, costWorkbookFileName } = await import('../../cost/workbook.js');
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
