// The dock's image upload: a picture as a guide image on the selected level, or a 360° picture
// as the panorama backdrop. Controls of the panorama act on the stored one at once.
import { useRef, useState } from 'react';
import { useStore } from 'zustand';
import { parseNode } from '../../scene/schema.js';
import { generateId } from '../../scene/ids.js';
import { prepareSafeImageAssetFile } from '../../materials/safe-image.js';
import { GUIDE_DEFAULTS, IMAGE_ACCEPT, IMAGE_TEXTS, imageFileProblem, imageGuideFields } from './image-upload.js';

const MODES = [['model', '图片模型'], ['panorama', '360°全景图']];

function Slider({ label, name, min, max, step, value, onChange, suffix = '' }) {
  return (
    <label className="dock-slider" data-control={name}>
      <span>{label}</span>
      <input type="range" min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.target.value))} />
      <span className="dock-value" data-no-translate="">{`${value}${suffix}`}</span>
    </label>
  );
}

export function ImageUploadPanel({ store, editor, assets, prepare = prepareSafeImageAssetFile }) {
  const [mode, setMode] = useState('model');
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');
  const [guide, setGuide] = useState(GUIDE_DEFAULTS);
  const panorama = useStore(editor, (s) => s.scenePanorama);
  const { setPanorama } = editor.getState();
  const input = useRef(null);

  const upload = async (file) => {
    const problem = imageFileProblem(file);
    if (problem) return setStatus(problem);
    const levelId = editor.getState().levelId;
    if (mode === 'model' && store.getState().nodes[levelId]?.type !== 'level') return setStatus(IMAGE_TEXTS.noLevel);
    setBusy(true);
    setStatus('');
    try {
      const url = await assets.saveAsset(await prepare(file));
      if (mode === 'panorama') {
        setPanorama({ enabled: true, name: file.name, url });
      } else {
        const { output: node } = parseNode({ id: generateId('guide'), ...imageGuideFields({ fileName: file.name, url, ...guide }) });
        store.getState().createNode(node, levelId);
        editor.setState({ selectedReferenceId: node.id, selectedIds: [] });
      }
    } catch {
      setStatus(mode === 'panorama' ? IMAGE_TEXTS.panoramaFailed : IMAGE_TEXTS.modelFailed);
    } finally {
      setBusy(false);
    }
    return undefined;
  };

  return (
    <section className="dock-section" data-panel="image-upload">
      <p className="dock-note">普通图片嵌入为模型，360° 全景图作为外景</p>
      <div className="dock-row">
        {MODES.map(([id, label]) => (
          <button key={id} type="button" data-mode={id} aria-pressed={mode === id} onClick={() => setMode(id)}>{label}</button>
        ))}
      </div>
      {mode === 'model' ? (
        <>
          <Slider label="高度" name="guide-height" min={0} max={20} step={0.1} value={guide.height} suffix=" m" onChange={(height) => setGuide({ ...guide, height })} />
          <Slider label="大小" name="guide-scale" min={0.2} max={5} step={0.1} value={guide.scale} onChange={(scale) => setGuide({ ...guide, scale })} />
          <Slider label="不透明度" name="guide-opacity" min={0} max={100} step={1} value={guide.opacity} suffix="%" onChange={(opacity) => setGuide({ ...guide, opacity })} />
        </>
      ) : (
        <>
          <Slider label="透明度" name="opacity" min={0} max={1} step={0.05} value={panorama.opacity} onChange={(opacity) => setPanorama({ opacity })} />
          <Slider label="大小" name="size" min={0.5} max={500} step={0.5} value={panorama.size} suffix=" m" onChange={(size) => setPanorama({ size })} />
          <Slider label="高度" name="height" min={-100} max={100} step={0.5} value={panorama.height} suffix=" m" onChange={(height) => setPanorama({ height })} />
          <Slider label="水平旋转" name="rotation" min={-180} max={180} step={1} value={panorama.rotation} suffix="°" onChange={(rotation) => setPanorama({ rotation })} />
          <label className="dock-check">
            <input type="checkbox" data-control="enabled" checked={panorama.enabled} disabled={!panorama.url} onChange={(e) => setPanorama({ enabled: e.target.checked })} />
            <span>启用全景外景</span>
          </label>
          {panorama.url && (
            <div className="dock-row">
              <span className="dock-note" data-no-translate="">{panorama.name}</span>
              <button type="button" data-action="remove-panorama" onClick={() => setPanorama(null)}>移除全景图</button>
            </div>
          )}
        </>
      )}
      <input ref={input} type="file" accept={IMAGE_ACCEPT} hidden data-input="image-upload"
        onChange={(e) => { const file = e.target.files?.[0]; e.target.value = ''; upload(file); }} />
      <button type="button" className="dock-action" data-action="upload-image" disabled={busy} onClick={() => input.current?.click()}>
        <span>{busy ? '正在上传' : mode === 'panorama' ? '上传360°全景图' : '上传图片模型'}</span>
      </button>
      {status && <p className="dock-status" role="status">{status}</p>}
    </section>
  );
}
