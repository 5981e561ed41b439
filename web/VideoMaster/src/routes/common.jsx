// Small pieces the route workspaces share.
import { useEffect, useRef, useState } from 'react';
import { host, hostChannel } from '../host/bridge.js';
import { storageRead, storageWrite } from '../shell/models.js';

const STATUS_TEXTS = {
  unknown: '状态待确认', success: '生成成功', failed: '生成失败', running: '生成中', retrying: '继续查询', queued: '排队中', creating: '排队中',
};

export function TaskStatus({ status }) {
  return <span className={`vm-status ${status}`}>{STATUS_TEXTS[status] ?? '排队中'}</span>;
}

export function AnalysisModelSelect({ models, value, onChange, empty = '暂无可用文字模型' }) {
  return (
    <label>智能分析模型
      <select value={value} onChange={(e) => onChange(e.target.value)} disabled={!models.length}>
        {!models.length && <option value="">{empty}</option>}
        {models.map((m) => <option key={m} value={m}>{m}</option>)}
      </select>
    </label>
  );
}

export function OutputFolder({ outputDir }) {
  return (
    <p className="vm-output">
      <span>{outputDir ? '生成历史保存路径' : '请在生成历史中选择保存路径'}</span>
      {outputDir && <code>{outputDir}</code>}
    </p>
  );
}

// What every route asks for when it opens: the output folder (kept in step with the main
// document's pushes) and the analysis models, with the stored choice kept while offered.
export function useWorkspaceContext(analysisKey, onError) {
  const [outputDir, setOutputDir] = useState('');
  const [analysisModels, setAnalysisModels] = useState([]);
  const [analysisModel, setAnalysisModel] = useState(() => storageRead(analysisKey));
  const report = useRef(onError);
  report.current = onError;

  useEffect(() => {
    let live = true;
    const fail = (error) => live && report.current(error.message);
    host('outputContext', { requirePath: false }).then((ctx) => live && setOutputDir(ctx?.outputDir ?? ''), fail);
    host('analysisModels').then((catalogue) => {
      if (!live) return;
      setAnalysisModels(catalogue.models);
      setAnalysisModel((stored) => (catalogue.models.includes(stored) ? stored : catalogue.selectedModel || catalogue.models[0] || ''));
    }, fail);
    const stopPush = hostChannel().onPush('host:video-master-output-context', (ctx) => setOutputDir(ctx?.outputDir ?? ''));
    return () => {
      live = false;
      stopPush();
    };
  }, []);

  const chooseAnalysisModel = (model) => {
    setAnalysisModel(model);
    storageWrite(analysisKey, model);
  };
  return { outputDir, setOutputDir, analysisModels, analysisModel, chooseAnalysisModel };
}

export const blobToDataUrl = (blob, message = '参考素材读取失败，请重新导入素材') => new Promise((resolve, reject) => {
  const reader = new FileReader();
  reader.onload = () => resolve(reader.result);
  reader.onerror = () => reject(new Error(message));
  reader.readAsDataURL(blob);
});
