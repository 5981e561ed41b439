// Small pieces the route workspaces share.
import { useEffect, useRef, useState } from 'react';
import { host, hostChannel } from '../host/bridge.js';
import { storageRead, storageWrite } from '../shell/models.js';
import { holdLocalVideo, isAssetUrl, releaseLocalVideo } from '../../../shared/media/local-video.js';
import { watchFirstPicture } from '../../../shared/media/first-picture.js';

const STATUS_TEXTS = {
  unknown: '状态待确认', success: '生成成功', failed: '生成失败', running: '生成中', retrying: '继续查询', queued: '排队中', creating: '排队中',
};

// What a task card plays: the saved file through the shell's local-file URL (the file is in the
// project's history, so the shell serves it); a remote result URL is no media source of a tool
// frame, and it expires.
export function playableVideo(task) {
  const path = String(task?.localFilePath ?? '');
  if (path) return `asset://localhost/${encodeURIComponent(path)}`;
  const url = String(task?.videoUrl ?? '');
  return /^(asset|blob):/i.test(url) ? url : '';
}

// A source the web view can play for `url` (a saved file's asset URL is read into a blob), or ''
// while it is read or when it cannot be; `failed` tells the two apart.
export function usePlayableSource(url) {
  const [source, setSource] = useState(() => ({ src: isAssetUrl(url) ? '' : url, failed: false }));
  useEffect(() => {
    if (!isAssetUrl(url)) {
      setSource({ src: url, failed: false });
      return undefined;
    }
    let live = true;
    setSource({ src: '', failed: false });
    holdLocalVideo(url).then((playable) => live && setSource({ src: playable, failed: !playable }), () => live && setSource({ src: '', failed: true }));
    return () => {
      live = false;
      releaseLocalVideo(url);
    };
  }, [url]);
  return source;
}

export function usePlayableVideo(url) {
  return usePlayableSource(url).src;
}

// The state of the card's video (see first-picture.js), for its loading label.
function useFirstPicture(src) {
  const ref = useRef(null);
  const [state, setState] = useState('');
  useEffect(() => {
    const video = ref.current;
    if (!video || !src) return undefined;
    const seen = () => setState(video.dataset.firstPicture ?? '');
    const watcher = new MutationObserver(seen);
    watcher.observe(video, { attributes: true, attributeFilter: ['data-first-picture'] });
    watchFirstPicture(video);
    seen();
    return () => watcher.disconnect();
  }, [src]);
  return [ref, state];
}

// A finished task's video in its card.
export function TaskVideo({ task }) {
  const { src, failed } = usePlayableSource(playableVideo(task));
  const [ref, picture] = useFirstPicture(src);
  if (failed) return null;
  const loading = !src || picture === '' || picture === 'loading';
  return (
    <div className="vm-task-video" data-first-picture={picture || 'loading'}>
      {src && <video ref={ref} src={src} controls preload="metadata" playsInline />}
      <span className="vm-video-loading" role="status" hidden={!loading}><span className="vm-spinner" aria-hidden="true" />正在载入视频…</span>
      <span className="vm-video-failed" role="status" hidden={picture !== 'none'}>无法播放此视频</span>
    </div>
  );
}

// A failure whose own text is the message (not a generation failure to be coded).
export class ShownError extends Error {}

// Task times in the user's local time: ISO times as stored, other texts as written.
export function shownTime(value) {
  const written = String(value ?? '');
  if (!/^\d{4}-\d\d-\d\dT/.test(written)) return written;
  const at = new Date(written);
  return Number.isNaN(at.getTime()) ? written : at.toLocaleString('zh-CN', { hour12: false });
}

// The "task created, generating" line stays only while that task runs.
export function useCreationLine(tasks, message, setMessage) {
  const line = useRef({ taskId: '', text: '' });
  useEffect(() => {
    const { taskId, text } = line.current;
    if (!taskId || message !== text) return;
    const task = tasks.find((t) => t.taskId === taskId);
    if (task && (task.status === 'success' || task.status === 'failed')) {
      line.current = { taskId: '', text: '' };
      setMessage('');
    }
  }, [tasks, message, setMessage]);
  return (taskId, text) => {
    line.current = { taskId: String(taskId ?? ''), text };
    setMessage(text);
  };
}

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

// A path that wraps after its separators, not inside a folder's name (only a name longer than
// the line itself is cut).
export function pathPieces(path) {
  return String(path ?? '').split(/(?<=[\\/])/).filter(Boolean);
}

export function PathText({ path }) {
  const pieces = pathPieces(path);
  return (
    <span className="vm-path" title={path}>
      {pieces.map((piece, n) => <span key={n}>{piece}{n < pieces.length - 1 && <wbr />}</span>)}
    </span>
  );
}

export function OutputFolder({ outputDir }) {
  return (
    <p className="vm-output">
      <span>{outputDir ? '生成历史保存路径' : '请在生成历史中选择保存路径'}</span>
      {outputDir && <PathText path={outputDir} />}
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
