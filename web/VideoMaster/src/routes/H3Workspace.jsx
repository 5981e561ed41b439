// The H3 workspace: MiniMax-H3 videos through the session gateway, with the five reference
// modes, the numbered index image for three or more images, and a snapshot of every task in
// local storage so it is polled after a restart and can be resubmitted as it was sent.
import { useCallback, useEffect, useRef, useState } from 'react';
import { host, isSignedIn } from '../host/bridge.js';
import { failureText, isSessionError, listWrite, readList, scopedKey } from '../shell/models.js';
import { buildIndexSheet } from '../smart/index-sheet.js';
import { h3MentionRewrite, h3PlannerText, parsePlannerAnswer } from '../smart/planner.js';
import { ReferencePanel } from '../app/ReferencePanel.jsx';
import {
  AnalysisModelSelect, OutputFolder, PathText, ShownError, TaskStatus, blobToDataUrl, shownTime, TaskVideo, useCreationLine, useWorkspaceContext,
} from './common.jsx';
import {
  H3_MODEL, H3_MODES, INDEX_NAME, applyH3Answer, h3ModeRefusal, h3ReferenceOptions, h3Role, h3SendOrder, h3TasksToPoll,
  loadedH3Tasks, modeOf, needsIndexImage, ratioAfterModeChange,
} from './h3-tasks.js';

const TASKS_KEY = 'corvane.video-master.h3.tasks.v1';
const ANALYSIS_KEY = 'corvane.video-master.h3.analysis-model.v1';
const POLL_MS = 8000;
const MIB = 1024 * 1024;

function dataUrlFile(dataUrl, name) {
  const match = String(dataUrl).match(/^data:([^;,]*);base64,(.*)$/);
  if (!match) throw new Error('H3 图片索引总览图编码失败');
  const bytes = Uint8Array.from(atob(match[2]), (c) => c.charCodeAt(0));
  return new File([bytes], name, { type: match[1] || 'image/png' });
}

async function referenceBlob(asset) {
  if (asset.file) return asset.file;
  const response = await fetch(asset.previewUrl);
  if (!response.ok) throw new Error(`素材读取失败：${response.status}`);
  return response.blob();
}

const localTime = () => new Date().toLocaleString('zh-CN', { hour12: false });

export function H3Workspace() {
  const [modelState, setModelState] = useState('loading');
  const [duration, setDuration] = useState(5);
  const [resolution, setResolution] = useState('768P');
  const [ratio, setRatio] = useState('16:9');
  const [mode, setMode] = useState('text');
  const [smart, setSmart] = useState(false);
  const [assets, setAssets] = useState([]);
  const [prompt, setPrompt] = useState('');
  const [busy, setBusy] = useState('');
  const [message, setMessage] = useState('');
  const { outputDir, setOutputDir, analysisModels, analysisModel, chooseAnalysisModel } = useWorkspaceContext(ANALYSIS_KEY, setMessage);
  const [tasks, setTasks] = useState(() => loadedH3Tasks(readList(scopedKey(TASKS_KEY))));
  const tasksRef = useRef(tasks);
  const polling = useRef(false);
  const announce = useCreationLine(tasks, message, setMessage);

  const commit = useCallback((next) => {
    tasksRef.current = next;
    setTasks(next);
    listWrite(scopedKey(TASKS_KEY), next);
  }, []);

  useEffect(() => {
    let live = true;
    host('h3Models').then((catalogue) => {
      if (!live) return;
      const found = (catalogue?.models ?? []).some((m) => String(m).toLowerCase() === 'minimax-h3');
      setModelState(found ? 'ready' : 'missing');
    }, (error) => {
      if (!live) return;
      setModelState('missing');
      setMessage(error.message);
    });
    return () => { live = false; };
  }, []);

  const pollRound = useCallback(async () => {
    if (polling.current || !isSignedIn()) return;
    polling.current = true;
    try {
      for (const task of h3TasksToPoll(tasksRef.current)) {
        if (!isSignedIn()) break;
        try {
          const answer = await host('getH3', { taskId: task.taskId, outputDir: task.outputDir });
          commit(tasksRef.current.map((t) => (t.id === task.id ? applyH3Answer(t, answer) : t)));
        } catch (error) {
          if (isSessionError(error) || !isSignedIn()) break;
          commit(tasksRef.current.map((t) => (t.id === task.id ? { ...t, status: 'retrying', error: failureText(error, true) } : t)));
        }
      }
    } finally {
      polling.current = false;
    }
  }, [commit]);

  useEffect(() => {
    pollRound();
    const timer = setInterval(pollRound, POLL_MS);
    return () => clearInterval(timer);
  }, [pollRound]);

  const patchAsset = (id, patch) => setAssets((list) => list.map((a) => (a.id === id ? { ...a, ...patch } : a)));

  async function relay(asset) {
    // The relay is the native side's setting: a reference relayed once is reused.
    if (asset.relayUrl) return asset.relayUrl;
    patchAsset(asset.id, { state: 'uploading' });
    try {
      const blob = await referenceBlob(asset);
      if (!blob.size || blob.size > 50 * MIB) throw new Error('参考素材必须大于 0 且不超过 50MB');
      const answer = await host('uploadReference', { uploadCode: '', dataUrl: await blobToDataUrl(blob), fileName: asset.name });
      if (!answer?.url) throw new Error('参考素材中转未返回有效地址，请重新导入素材');
      patchAsset(asset.id, { state: 'ready', relayUrl: answer.url });
      return answer.url;
    } catch (error) {
      patchAsset(asset.id, { state: 'failed' });
      throw error;
    }
  }

  async function create() {
    if (busy) return;
    const images = assets.filter((a) => a.kind === 'image');
    const refusal = modelState === 'loading' ? '正在读取 H3 模型，请稍候'
      : modelState !== 'ready' ? '当前账号未配置 H3 模型'
        : !prompt.trim() ? '请填写 H3 视频提示词'
          : images.some((a) => a.size > 30 * MIB) ? 'H3 单张参考图片不能超过30MB'
            : h3ModeRefusal(mode, assets, prompt)
              || (smart && !analysisModel ? '智能模式需要先配置文字分析模型' : smart && !images.length ? '智能模式需要至少1张图片参考素材' : '');
    if (refusal) return setMessage(refusal);
    setBusy(smart ? 'smart' : 'create');
    try {
      const ctx = await host('outputContext', { requirePath: true });
      if (!ctx?.outputDir) throw new ShownError('请先在生成历史中选择保存路径');
      setOutputDir(ctx.outputDir);
      let text = prompt.trim();
      if (smart) {
        const sheet = await buildIndexSheet(images);
        setMessage(`正在使用 ${analysisModel} 分析${images.length}张图片并规划${duration}秒 H3 视频…`);
        const planner = h3PlannerText({ duration, ratio, resolution, prompt: text, imageCount: images.length });
        const answer = await host('analyzePrompt', { prompt: planner, images: sheet.images, analysisModel });
        text = parsePlannerAnswer(answer?.content, images.length).prompt;
        setPrompt(text);
      }
      setBusy('create');
      let indexAsset = null;
      let indexSheetHash = '';
      if (needsIndexImage(mode, assets)) {
        setMessage('正在生成 H3 图片编号索引并通过 PictShare 中转…');
        if (images.length > 8) throw new Error('H3 多参考图最多支持8张原始图片（另加1张索引图）');
        const sheet = await buildIndexSheet(images);
        const dataUrl = sheet?.images?.[0]?.dataUrl;
        indexSheetHash = sheet?.indexSheetHash ?? '';
        if (!dataUrl) throw new Error('H3 图片索引总览图生成失败');
        const file = dataUrlFile(dataUrl, INDEX_NAME);
        indexAsset = { id: crypto.randomUUID(), kind: 'image', name: INDEX_NAME, file, size: file.size, previewUrl: dataUrl, source: 'local', state: 'ready' };
        text = h3MentionRewrite(text, images.length, { indexed: true });
      } else {
        text = h3MentionRewrite(text, images.length, { indexed: false });
      }
      const order = h3SendOrder(mode, assets, indexAsset);
      const sent = [];
      for (const [position, asset] of order.entries()) {
        const url = asset === indexAsset ? await relayIndex(asset) : await relay(asset);
        sent.push({ kind: asset.kind, url, role: h3Role(mode, asset, assets.indexOf(asset) === -1 ? position : assets.indexOf(asset), indexAsset), name: asset.name });
      }
      const request = { model: H3_MODEL, prompt: text, mode, ratio, resolution, duration, assets: sent.map(({ kind, url, role }) => ({ kind, url, role })), outputDir: ctx.outputDir };
      const answer = await host('createH3', request);
      const snapshot = {
        id: crypto.randomUUID(), taskId: String(answer?.id ?? ''), provider: 'h3', model: H3_MODEL, duration, resolution, ratio, mode,
        prompt: text, sourceAssets: sent, outputDir: ctx.outputDir, status: 'queued', createdAt: localTime(),
        ...(indexAsset ? { indexSheetHash } : {}), ...(smart ? { analysisModel } : {}), error: '', videoUrl: '', localFilePath: '',
      };
      commit([snapshot, ...tasksRef.current]);
      announce(snapshot.taskId, `H3 视频任务已创建：${snapshot.taskId}，正在生成`);
    } catch (error) {
      setMessage(error instanceof ShownError ? error.message : failureText(error));
    } finally {
      setBusy('');
    }
  }

  async function relayIndex(asset) {
    const answer = await host('uploadReference', { uploadCode: '', dataUrl: await blobToDataUrl(asset.file), fileName: asset.name });
    if (!answer?.url) throw new Error('参考素材中转未返回有效地址，请重新导入素材');
    return answer.url;
  }

  async function resubmit(task) {
    if (busy) return;
    setBusy('create');
    setMessage('正在按原任务快照重新提交 H3 任务…');
    try {
      const answer = await host('createH3', {
        model: task.model, prompt: task.prompt, mode: task.mode, ratio: task.ratio, resolution: task.resolution, duration: task.duration,
        assets: (task.sourceAssets ?? []).map(({ kind, url, role }) => ({ kind, url, role })), outputDir: task.outputDir,
      });
      commit(tasksRef.current.map((t) => (t.id === task.id ? {
        ...t, taskId: String(answer?.id ?? ''), status: 'queued', createdAt: localTime(), error: '', videoUrl: '', localFilePath: '',
      } : t)));
      setMessage(`H3 任务已重新创建：${answer?.id ?? ''}`);
    } catch (error) {
      setMessage(failureText(error));
    } finally {
      setBusy('');
    }
  }

  const changeMode = (next) => {
    setMode(next);
    setRatio((r) => ratioAfterModeChange(next, r));
  };
  const ratios = modeOf(mode).ratios;
  const imageCount = assets.filter((a) => a.kind === 'image').length;
  const submitLabel = busy === 'smart' ? '正在智能分析…' : busy ? '正在创建任务…' : '开始生成 H3 视频';

  return (
    <div className="vm-route vm-h3">
      <div className="vm-main">
        <ReferencePanel
          title="H3 参考素材"
          note={mode === 'reference' ? '多参考图：3-8张图片会自动附加编号索引图' : '本地文件或生成历史素材可直接拖入'}
          assets={assets}
          onChange={setAssets}
          onMessage={setMessage}
          options={h3ReferenceOptions(mode)}
          mentionsShown={mode === 'reference' && imageCount >= 3}
          onMention={(label) => label.startsWith('图片') && setPrompt((p) => `${p}${p === '' || /\s$/.test(p) ? '' : ' '}@${label} `)}
        />
        <section className="vm-settings">
          <header><h3>H3 生成参数</h3><span className="vm-badge">MiniMax H3</span></header>
          <label>模型 · 时长
            <select value={duration} disabled={modelState !== 'ready'} onChange={(e) => setDuration(Number(e.target.value))}>
              {modelState === 'ready' ? [5, 10, 15].map((d) => <option key={d} value={d}>{`H3 · ${d}秒`}</option>)
                : <option value={duration}>当前账号未配置 H3 模型</option>}
            </select>
          </label>
          <label>分辨率
            <select value={resolution} onChange={(e) => setResolution(e.target.value)}>
              {['768P', '2K'].map((r) => <option key={r} value={r}>{r}</option>)}
            </select>
          </label>
          <label>画面比例
            <select value={ratio} disabled={ratios.length === 1} onChange={(e) => setRatio(e.target.value)}>
              {ratios.map((r) => <option key={r} value={r}>{r === 'adaptive' ? '自适应' : r}</option>)}
            </select>
          </label>
          <label>参考模式
            <select value={mode} onChange={(e) => changeMode(e.target.value)}>
              {H3_MODES.map((m) => <option key={m.id} value={m.id}>{m.label}</option>)}
            </select>
          </label>
          <label className="vm-toggle"><input type="checkbox" checked={smart} onChange={(e) => setSmart(e.target.checked)} />智能模式</label>
          {smart && <AnalysisModelSelect models={analysisModels} value={analysisModel} empty="暂无文字模型" onChange={chooseAnalysisModel} />}
          <p className="vm-note">{modelState === 'missing' ? '当前账号暂未开通 H3 视频模型，请联系管理员开通后再使用。' : 'H3 视频时长可选 5、10 或 15 秒，分辨率可选 768P 或 2K。'}</p>
        </section>
        <section className="vm-prompt">
          <h3>H3 视频提示词</h3>
          <textarea value={prompt} onChange={(e) => setPrompt(e.target.value)}
            placeholder={smart ? '提交时先由文字模型分析参考图并把完整提示词写回这里' : '描述主体动作、镜头运动、空间连续性、光线和节奏；多参考图模式可使用@图片1'} />
          <p className="vm-footer">{`${modeOf(mode).label} · ${resolution} · ${duration}秒`}<span>{`${prompt.length} 字`}</span></p>
          <OutputFolder outputDir={outputDir} />
          <div className="vm-submit">
            <button type="button" className="vm-primary" disabled={modelState !== 'ready' || Boolean(busy)} onClick={create}>{submitLabel}</button>
            <span className="vm-note">H3 使用当前登录账号中转会话，不读取 rirodiro 配置</span>
          </div>
          {message && <p className="vm-message" role="status">{message}</p>}
        </section>
      </div>
      <aside className="vm-tasks">
        <header><h3>H3 视频任务中心</h3><p>任务快照会持久保存，重启后继续查询并下载</p></header>
        {tasks.length === 0 && <div className="vm-empty"><strong>还没有 H3 视频任务</strong><p>选择 H3 时长、分辨率并填写提示词后创建任务。</p></div>}
        <ul>
          {tasks.map((task) => (
            <li key={task.id} className="vm-task" data-status={task.status} data-task-id={task.taskId}>
              <TaskStatus status={task.status} /> <span>{shownTime(task.createdAt)}</span>
              {task.status === 'success' && <TaskVideo task={task} />}
              <p className="vm-task-prompt">{task.prompt}</p>
              <p className="vm-task-meta">
                <span>MiniMax-H3</span><span>{modeOf(task.mode).label}</span><span>{task.ratio}</span><span>{task.resolution}</span><span>{`${task.duration}秒`}</span>
                {task.analysisModel && <span>{`智能 · ${String(task.analysisModel).replace(/^文字模型-/, '')}`}</span>}
              </p>
              {task.error && <p className="vm-task-error">{task.error}</p>}
              {task.localFilePath && <p className="vm-task-path"><PathText path={task.localFilePath} /></p>}
              {task.status === 'failed' && <button type="button" onClick={() => resubmit(task)}>按快照重试</button>}
            </li>
          ))}
        </ul>
      </aside>
    </div>
  );
}
