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
import { createFrameCapture } from './capture.js';
import {
  checkRoute, encodeRenderedFrames, fastDurationMs, renderedFrameCount, routeLength, routePose, saveRecording, videoFileName, videoSize,
  FAST_FPS, SAVE_FAILED,
} from './recording.js';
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

function poseFor(route, t) {
  const pose = routePose(route, t);
  const camera = new THREE.PerspectiveCamera(pose.fov);
  camera.position.fromArray(pose.position);
  camera.lookAt(new THREE.Vector3(...pose.target));
  return { position: pose.position, quaternion: camera.quaternion.toArray(), fov: pose.fov };
}

function RoamPanel({ texts, view }) {
  const [route, setRoute] = useState([]);
  const [placing, setPlacing] = useState(false);
  const [renderMode, setRenderMode] = useState('render');
  const [speed, setSpeed] = useState(1);
  const [phase, setPhase] = useState('idle');
  const [message, setMessage] = useState('');
  const [kept, setKept] = useState(null);
  const stop = useRef(false);

  // Each primary click on the 3D view while placing adds the point where its ray meets y = 0.
  useEffect(() => {
    const canvas = view.current?.gl?.domElement;
    if (!placing || !canvas) return undefined;
    const onDown = (event) => {
      if (event.button !== 0 || phase !== 'idle') return;
      const rect = canvas.getBoundingClientRect();
      const ndc = new THREE.Vector2(((event.clientX - rect.left) / rect.width) * 2 - 1, -((event.clientY - rect.top) / rect.height) * 2 + 1);
      const ray = new THREE.Raycaster();
      ray.setFromCamera(ndc, view.current.camera);
      const hit = ray.ray.intersectPlane(new THREE.Plane(new THREE.Vector3(0, 1, 0), 0), new THREE.Vector3());
      if (!hit) return;
      setRoute((points) => {
        setMessage(texts.pointAdded(points.length + 1));
        return [...points, [hit.x, 0, hit.z]];
      });
    };
    canvas.addEventListener('pointerdown', onDown);
    return () => canvas.removeEventListener('pointerdown', onDown);
  }, [placing, phase, view, texts]);

  const record = async () => {
    if (phase === 'recording') {
      stop.current = true;
      return;
    }
    try {
      checkRoute(route);
    } catch (error) {
      setMessage(error.message);
      return;
    }
    setPlacing(false);
    stop.current = false;
    setPhase('recording');
    const length = routeLength(route);
    const { w, h } = videoSize('16:9', '750p');
    try {
      let blob;
      let metadata;
      if (renderMode === 'render') {
        setMessage(texts.rendering);
        const capture = createFrameCapture();
        const frames = renderedFrameCount(length, speed);
        const out = await encodeRenderedFrames({
          width: w, height: h, frames, shouldStop: () => stop.current,
          onProgress: (i, n) => setMessage(texts.renderedFrames(i, n)),
          drawFrame: async (i, canvas) => {
            const { gl, scene, camera } = view.current;
            let shot = null;
            await capture.capture({
              renderer: gl, scene, camera, onCapture: (b) => { shot = b; },
              request: { captureMode: 'standard', standardSize: { w, h }, cameraPose: poseFor(route, frames === 1 ? 1 : i / (frames - 1)), highQuality: true },
            });
            const bitmap = await createImageBitmap(shot);
            canvas.getContext('2d').drawImage(bitmap, 0, 0, w, h);
            bitmap.close();
          },
        });
        blob = out.blob;
        metadata = { mode: 'render', fps: 24, width: w, height: h, aspect: '16:9', resolution: '750p', frames: out.frames, stoppedEarly: out.stoppedEarly };
      } else {
        setMessage(texts.fastRecording);
        const out = await recordFast(view.current, route, fastDurationMs(length, speed), () => stop.current);
        blob = out.blob;
        metadata = { mode: 'fast', fps: FAST_FPS, aspect: '16:9', resolution: '750p', routePoints: route.length, stoppedEarly: out.stoppedEarly };
      }
      setMessage(texts.savingRecording);
      const fileName = videoFileName();
      const saved = await saveRecording(blob, { fileName, metadata });
      if (saved.saved) {
        setKept(null);
        setMessage(texts.recordingSaved(fileName));
      } else {
        setKept({ blob, fileName });
        setMessage(saved.error ? saved.error.message : texts.recordingDone(Math.round(blob.size / 1024)));
      }
    } catch (error) {
      setMessage(error?.message || SAVE_FAILED);
    } finally {
      setPhase('idle');
    }
  };

  return (
    <section className="dock-section" data-panel="roam">
      <div className="dock-row">
        <button type="button" aria-pressed={placing} onClick={() => { setPlacing(!placing); setMessage(placing ? texts.routeDone : texts.placeHint); }}>
          {placing ? texts.finishRoute : texts.setRoute}
        </button>
        <button type="button" onClick={() => { setRoute([]); setMessage(texts.routeCleared); }}>{texts.clearRoute}</button>
      </div>
      <div className="dock-row">
        {['fast', 'render'].map((m) => (
          <button key={m} type="button" aria-pressed={renderMode === m} onClick={() => setRenderMode(m)}>{texts[`mode_${m}`]}</button>
        ))}
      </div>
      <div className="dock-row">
        <label className="dock-field">{texts.speed}
          <input type="number" min="0.2" max="3" step="0.1" value={speed} onChange={(e) => setSpeed(Math.min(3, Math.max(0.2, Number(e.target.value) || 1)))} />
        </label>
      </div>
      <p className="dock-note" data-route-points={route.length}>{texts.routeInfo(route.length, routeLength(route), speed)}</p>
      <button type="button" className="dock-action" data-action="record" onClick={record}>
        <span>{phase === 'recording' ? texts.stopRecording : renderMode === 'render' ? texts.startRender : texts.startFast}</span>
      </button>
      {kept && <button type="button" className="dock-action" onClick={() => downloadBlob(kept.blob, kept.fileName)}><span>{texts.downloadLast}</span></button>}
      <p className="dock-status" role="status">{message}</p>
    </section>
  );
}

// Fast mode: the live 3D canvas recorded while the camera walks the route in real time.
function recordFast(handles, route, durationMs, shouldStop) {
  const canvas = handles.gl.domElement;
  const stream = canvas.captureStream(FAST_FPS);
  const type = MediaRecorder.isTypeSupported('video/webm;codecs=vp9') ? 'video/webm;codecs=vp9' : '';
  const recorder = new MediaRecorder(stream, type ? { mimeType: type } : {});
  const parts = [];
  recorder.ondataavailable = (event) => { if (event.data.size) parts.push(event.data); };
  return new Promise((resolve, reject) => {
    let stoppedEarly = false;
    recorder.onerror = () => reject(new Error('录像编码失败'));
    recorder.onstop = () => {
      stream.getTracks().forEach((t) => t.stop());
      const blob = new Blob(parts, { type: recorder.mimeType || 'video/webm' });
      if (!blob.size) reject(new Error('录像时间太短，没有生成可保存的视频内容'));
      else resolve({ blob, stoppedEarly });
    };
    recorder.start(1000);
    const started = performance.now();
    const step = () => {
      const t = (performance.now() - started) / durationMs;
      stoppedEarly = shouldStop();
      if (stoppedEarly || t >= 1) {
        recorder.stop();
        return;
      }
      const pose = routePose(route, t);
      handles.camera.position.fromArray(pose.position);
      handles.camera.lookAt(new THREE.Vector3(...pose.target));
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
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
      {tab === 'roam' && <RoamPanel texts={texts} view={view} />}
      {tab === 'cad' && <CadSection texts={texts} store={store} assets={assets} />}
    </aside>
  );
}
