// The gateway Seedance workspace: duplicate-safe paid submissions. References are cached in the
// native task store first, the record is written natively before and after the gateway call,
// the list shown is the store's, and a task whose outcome is unsure is queried, never resent.
import { useCallback, useEffect, useRef, useState } from 'react';
import { host, hostChannel, sessionFingerprint } from '../host/bridge.js';
import { failureText, isSessionError, listWrite } from '../shell/models.js';
import { buildIndexSheet } from '../smart/index-sheet.js';
import { parsePlannerAnswer, seedanceMentionRewrite, seedancePlannerText } from '../smart/planner.js';
import { ReferencePanel } from '../app/ReferencePanel.jsx';
import {
  AnalysisModelSelect, OutputFolder, PathText, ShownError, TaskStatus, blobToDataUrl, shownTime, TaskVideo, useCreationLine, useWorkspaceContext,
} from './common.jsx';
import {
  KEEP_QUERYING, POLL_INTERVAL_MS, applySeedanceAnswer, displaySeedanceModel, listedTask, offeredSeedanceModels,
  resolutionAfterModelPick, seedanceResolution, tasksToPoll,
} from './seedance-tasks.js';

const ANALYSIS_KEY = 'corvane.video-master.divevezu.analysis-model.v1';
const RATIOS = ['16:9', '9:16', '1:1', '4:3', '3:4', '21:9', 'adaptive'];
const DURATIONS = ['5', '10', '15'];
const RESOLUTION_LABELS = { '480p': '480', '720p': '720', '1080p': '1080', '4k': '4K' };
const MAX_REFERENCE_BYTES = 50 * 1024 * 1024;

function copyKey() {
  try {
    const record = JSON.parse(localStorage.getItem('corvane.client.session') || 'null');
    return `corvane.video-master.divevezu.tasks.v1.${record?.userId ?? 'preview'}`;
  } catch {
    return 'corvane.video-master.divevezu.tasks.v1.preview';
  }
}

async function referenceBlob(asset) {
  if (asset.file) return asset.file;
  try {
    const response = await fetch(asset.previewUrl);
    if (!response.ok) throw new Error(String(response.status));
    return await response.blob();
  } catch {
    throw new ShownError('参考素材读取失败，请重新导入素材');
  }
}

export function SeedanceWorkspace() {
  const [models, setModels] = useState([]);
  const [model, setModel] = useState('doubao-seedance-2.0');
  const [ratio, setRatio] = useState('16:9');
  const [duration, setDuration] = useState('5');
  const [chosenResolution, setChosenResolution] = useState('720p');
  const [generateAudio, setGenerateAudio] = useState(true);
  const [watermarkOff, setWatermarkOff] = useState(true);
  const [smart, setSmart] = useState(false);
  const [tasks, setTasks] = useState([]);
  const [loaded, setLoaded] = useState(false);
  const [loadError, setLoadError] = useState('');
  const [assets, setAssets] = useState([]);
  const [prompt, setPrompt] = useState('');
  const [busy, setBusy] = useState('');
  const [message, setMessage] = useState('');
  const { outputDir, setOutputDir, analysisModels, analysisModel, chooseAnalysisModel } = useWorkspaceContext(ANALYSIS_KEY, setMessage);
  const [warning, setWarning] = useState('');
  const tasksRef = useRef([]);
  const scope = useRef('');
  const storeChain = useRef(Promise.resolve());
  const polling = useRef(false);
  const generated = useRef({ prompt: '', original: '' });
  const fingerprint = useRef(hostChannel().fingerprint);

  const resolution = seedanceResolution(model, chosenResolution);
  const announce = useCreationLine(tasks, message, setMessage);

  // Store requests of this workspace never overlap; one failing does not stop the next.
  const store = useCallback((request) => {
    const run = storeChain.current.then(() => host('localTasks', request));
    storeChain.current = run.catch(() => {});
    return run;
  }, []);

  const commit = useCallback((next) => {
    tasksRef.current = next;
    setTasks(next);
    const copied = listWrite(copyKey(), next);
    store({ action: 'save', scopeId: scope.current, tasks: next.map((t) => ({ ...t })) }).then(
      () => setWarning(copied ? '' : '浏览器缓存空间不足，任务已保存在本地文件中'),
      () => setWarning('本地任务记录暂时无法保存，请保留任务ID，勿重复提交'),
    );
  }, [store]);

  const loadTasks = useCallback(async () => {
    setLoadError('');
    try {
      const answer = await store({ action: 'list' });
      if (!Array.isArray(answer?.tasks) || !answer.scopeId) throw new Error('本地视频任务记录读取失败，请重新载入');
      scope.current = answer.scopeId;
      const listed = answer.tasks.map(listedTask);
      tasksRef.current = listed;
      setTasks(listed);
      listWrite(copyKey(), listed);
      if (answer.warning) setWarning(answer.warning);
      setLoaded(true);
    } catch (error) {
      setLoadError(error?.message || '本地视频任务记录读取失败，请重新载入');
    }
  }, [store]);

  useEffect(() => {
    let live = true;
    host('videoModels').then((catalogue) => {
      if (!live) return;
      const offered = offeredSeedanceModels(catalogue);
      setModels(offered.models);
      setModel(offered.selected);
    }, (error) => live && setMessage(error.message));
    loadTasks();
    return () => {
      live = false;
    };
  }, [loadTasks]);

  const sessionUnchanged = () => fingerprint.current !== '' && sessionFingerprint() === fingerprint.current;

  const pollRound = useCallback(async () => {
    if (polling.current || !sessionUnchanged()) return;
    polling.current = true;
    try {
      for (const task of tasksToPoll(tasksRef.current)) {
        if (!sessionUnchanged()) break;
        let answer;
        try {
          answer = await host('getDivevezu', { taskId: task.taskId, outputDir: task.outputDir });
        } catch (error) {
          if (isSessionError(error) || !sessionUnchanged()) break;
          commit(tasksRef.current.map((t) => (t.id === task.id ? { ...t, status: t.status === 'success' ? 'success' : 'retrying', error: KEEP_QUERYING } : t)));
          continue;
        }
        commit(tasksRef.current.map((t) => (t.id === task.id ? applySeedanceAnswer(t, answer) : t)));
      }
    } finally {
      polling.current = false;
    }
  }, [commit]);

  useEffect(() => {
    if (!loaded) return undefined;
    pollRound();
    const timer = setInterval(pollRound, POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [loaded, pollRound]);

  const patchAsset = (id, patch) => setAssets((list) => list.map((a) => (a.id === id ? { ...a, ...patch } : a)));

  async function cacheReferences(list) {
    const cached = [];
    for (const asset of list) {
      patchAsset(asset.id, { state: 'uploading' });
      try {
        let sourceId = asset.localSourceId;
        if (!sourceId) {
          const blob = await referenceBlob(asset);
          if (!blob.size || blob.size > MAX_REFERENCE_BYTES) throw new ShownError('参考素材必须大于0且不超过50MB');
          const answer = await host('localTasks', { action: 'cacheReference', dataUrl: await blobToDataUrl(blob).catch(() => { throw new ShownError('参考素材读取失败，请重新导入素材'); }), fileName: asset.name });
          sourceId = answer?.sourceId;
          if (!sourceId) throw new ShownError('参考素材本地备份失败，请检查磁盘空间');
          patchAsset(asset.id, { localSourceId: sourceId });
        }
        patchAsset(asset.id, { state: 'ready' });
        cached.push({ sourceId, name: asset.name, kind: asset.kind });
      } catch (error) {
        patchAsset(asset.id, { state: 'failed' });
        throw error instanceof ShownError ? error : new ShownError(error?.message || '参考素材读取失败，请重新导入素材');
      }
    }
    return cached;
  }

  async function relay(sourceAssets, expected) {
    if (sourceAssets.length !== expected || sourceAssets.some((s) => !s.sourceId)) {
      throw new ShownError('原任务缺少本地参考素材，请重新导入素材后创建任务');
    }
    const relayed = [];
    for (const source of sourceAssets) {
      let answer;
      try {
        answer = await host('localTasks', { action: 'uploadReference', sourceId: source.sourceId });
      } catch {
        throw new ShownError('参考素材本地副本不可用或上传失败，请重新导入或稍后重试，尚未提交生成');
      }
      if (!String(answer?.url ?? '').startsWith('https://')) throw new ShownError('参考素材中转未返回有效地址，请重新导入素材');
      relayed.push({ kind: source.kind, url: answer.url });
    }
    return relayed;
  }

  async function submit(fields, sourceAssets, assetsSent, extra = {}) {
    const localTask = {
      id: crypto.randomUUID(), taskId: '', prompt: fields.prompt, model: fields.model, ratio: fields.ratio,
      resolution: fields.resolution, duration: fields.duration, generateAudio: fields.generateAudio, watermark: fields.watermark,
      seed: -1, outputDir: fields.outputDir, status: 'creating', createdAt: new Date().toISOString(), error: '', videoUrl: '',
      localFilePath: '', sourceAssets, assets: assetsSent, generationFailed: false, downloadError: '', ...extra,
    };
    const answer = await host('createDivevezu', {
      model: fields.model, prompt: fields.prompt, ratio: fields.ratio, resolution: fields.resolution, duration: fields.duration,
      generateAudio: fields.generateAudio, watermark: fields.watermark, seed: -1, assets: assetsSent, outputDir: fields.outputDir, localTask,
    });
    const shown = { ...localTask, taskId: String(answer?.id ?? ''), status: 'queued', ...(answer?.task ?? {}) };
    commit([shown, ...tasksRef.current.filter((t) => t.id !== shown.id)]);
    if (answer?.persistenceWarning) setWarning(answer.persistenceWarning);
    return shown;
  }

  async function create() {
    if (!loaded || busy) return;
    const images = assets.filter((a) => a.kind === 'image');
    const refusal = !models.length ? '请先在模型设置中添加Doruzurod视频模型'
      : !prompt.trim() && !assets.length ? '请填写视频提示词，或至少添加一个参考素材'
        : !DURATIONS.includes(duration) ? 'Doruzurod视频时长只能选择 5、10 或 15 秒'
          : smart && !images.length ? '智能模式需要至少添加一张图片参考素材'
            : smart && !analysisModel ? '智能模式需要先在模型设置中配置文字模型' : '';
    if (refusal) return setMessage(refusal);
    setBusy(smart ? 'smart' : 'create');
    try {
      const ctx = await host('outputContext', { requirePath: true });
      if (!ctx?.outputDir) throw new ShownError('请先在生成历史中选择保存路径');
      setOutputDir(ctx.outputDir);
      const original = prompt === generated.current.prompt && generated.current.prompt ? generated.current.original : prompt.trim();
      let sent = seedanceMentionRewrite(prompt, assets);
      let smartPrompt = null;
      if (smart) {
        setMessage('正在整理参考图并生成编号索引…');
        const sheet = await buildIndexSheet(images);
        setMessage(`正在使用 ${analysisModel} 理解 ${images.length} 张图片并规划Doruzurod视频…`);
        const planner = seedancePlannerText({
          duration, ratio, resolution: resolution.value, generateAudio, webSearch: false, prompt: original, imageCount: images.length,
        });
        const answer = await host('analyzePrompt', { prompt: planner, images: sheet.images, analysisModel });
        const parsed = parsePlannerAnswer(answer?.content, images.length);
        sent = parsed.prompt;
        setPrompt(parsed.prompt);
        generated.current = { prompt: parsed.prompt, original };
        smartPrompt = {
          enabled: true, analysisModel: answer?.model || analysisModel, originalPrompt: original, generatedPrompt: parsed.prompt,
          sourceSignature: sheet.sourceSignature, indexSheetHash: sheet.indexSheetHash, generatedAt: new Date().toISOString(),
          bindings: sheet.bindings.map((b, i) => ({ ...b, role: parsed.bindings[i]?.role, scene: parsed.bindings[i]?.scene })),
        };
      }
      setBusy('create');
      setMessage(assets.length ? `${smart ? '智能提示词已就绪，' : ''}正在通过 PictShare 中转参考素材…` : '正在提交Doruzurod视频任务…');
      const sourceAssets = await cacheReferences(assets);
      const sentAssets = await relay(sourceAssets, assets.length);
      const task = await submit({
        model, prompt: sent, ratio, resolution: resolution.value, duration: Number(duration), generateAudio, watermark: !watermarkOff,
        outputDir: ctx.outputDir,
      }, sourceAssets, sentAssets, { smartPrompt });
      announce(task.taskId, `Doruzurod视频任务已创建：${task.taskId}，正在生成`);
    } catch (error) {
      setMessage(error instanceof ShownError ? error.message : failureText(error));
      await loadTasks();
    } finally {
      setBusy('');
    }
  }

  async function resubmit(task) {
    if (busy) return;
    setBusy('create');
    setMessage('正在重新提交Doruzurod视频任务…');
    try {
      const sourceAssets = Array.isArray(task.sourceAssets) ? task.sourceAssets : [];
      const sentAssets = await relay(sourceAssets, Array.isArray(task.assets) ? task.assets.length : 0);
      const created = await submit(task, sourceAssets, sentAssets, { smartPrompt: task.smartPrompt ?? null });
      setMessage(`任务已重新创建：${created.taskId}`);
      try {
        await store({ action: 'delete', scopeId: scope.current, id: task.id });
        commit(tasksRef.current.filter((t) => t.id !== task.id));
      } catch {
        setMessage(`新任务 ${created.taskId} 已创建；旧记录暂未移除，请勿再次提交`);
      }
    } catch (error) {
      setMessage(error instanceof ShownError ? error.message : failureText(error));
    } finally {
      setBusy('');
    }
  }

  async function remove(task) {
    try {
      await store({ action: 'delete', scopeId: scope.current, id: task.id });
      commit(tasksRef.current.filter((t) => t.id !== task.id));
      setMessage(`已删除任务记录：${task.taskId || task.id}`);
    } catch {
      setMessage('删除记录未保存，原任务仍已保留，请稍后重试');
    }
  }

  const open = (path, folder) => host('openVideoPath', { path, folder }).catch((error) => setMessage(error.message));

  const badge = assets.some((a) => a.kind === 'video') ? '续拍 / 视频参考' : assets.length ? '参考生视频' : '文生视频';
  const submitLabel = !loaded ? '正在读取任务…' : busy === 'smart' ? '正在智能分析…' : busy ? '正在创建任务…' : '开始生成';

  return (
    <div className="vm-route vm-seedance">
      <div className="vm-main">
        <ReferencePanel assets={assets} onChange={setAssets} onMessage={setMessage} onMention={(label) => setPrompt((p) => `${p}${p === '' || /\s$/.test(p) ? '' : ' '}@${label} `)} />
        <section className="vm-settings">
          <header><h3>生成参数</h3><span className="vm-badge">{badge}</span></header>
          <label>视频模型
            <select value={model} onChange={(e) => { setModel(e.target.value); setChosenResolution((r) => resolutionAfterModelPick(e.target.value, r)); }}>
              {models.map((m) => <option key={m} value={m}>{displaySeedanceModel(m)}</option>)}
            </select>
          </label>
          <label>画面比例
            <select value={ratio} onChange={(e) => setRatio(e.target.value)}>
              {RATIOS.map((r) => <option key={r} value={r}>{r === 'adaptive' ? '自适应' : r}</option>)}
            </select>
          </label>
          <label>视频时长
            <select value={duration} onChange={(e) => setDuration(e.target.value)}>
              {DURATIONS.map((d) => <option key={d} value={d}>{`${d}秒`}</option>)}
            </select>
          </label>
          <label>分辨率
            <select value={resolution.value} disabled={resolution.fixed} onChange={(e) => setChosenResolution(e.target.value)}>
              {resolution.options.map((r) => <option key={r} value={r}>{RESOLUTION_LABELS[r]}</option>)}
            </select>
          </label>
          <label className="vm-toggle"><input type="checkbox" checked={generateAudio} onChange={(e) => setGenerateAudio(e.target.checked)} />同步生成音频</label>
          <label className="vm-toggle"><input type="checkbox" checked={watermarkOff} onChange={(e) => setWatermarkOff(e.target.checked)} />关闭水印</label>
          <label className="vm-toggle"><input type="checkbox" checked={smart} onChange={(e) => setSmart(e.target.checked)} />智能模式</label>
          {smart && <AnalysisModelSelect models={analysisModels} value={analysisModel} onChange={chooseAnalysisModel} />}
        </section>
        <section className="vm-prompt">
          <h3>视频提示词</h3>
          <textarea value={prompt} onChange={(e) => setPrompt(e.target.value)}
            placeholder={smart ? '可填写补充要求；提交前会读取参考图并生成完整Doruzurod视频提示词。' : '描述主体动作、镜头运动、空间变化、材质细节和节奏。可使用 @图片1、@视频1 等引用素材。'} />
          <OutputFolder outputDir={outputDir} />
          <div className="vm-submit">
            <button type="button" className="vm-primary" disabled={!loaded || Boolean(busy)} onClick={create}>{submitLabel}</button>
            <span className="vm-note">使用当前登录账号的模型服务凭据提交任务</span>
          </div>
          {message && <p className="vm-message" role="status">{message}</p>}
          {warning && <p className="vm-warning">{warning}</p>}
        </section>
      </div>
      <aside className="vm-tasks">
        <header><h3>Doruzurod视频任务</h3><p>任务保存在本机，重启后继续查询并自动下载 MP4</p></header>
        {loadError && <div className="vm-load-error"><p>{loadError}</p><button type="button" onClick={loadTasks}>重新读取任务</button></div>}
        {loaded && tasks.length === 0 && <div className="vm-empty"><strong>还没有Doruzurod视频任务</strong><p>填写提示词或添加参考素材后创建任务。</p></div>}
        <ul>
          {tasks.map((task) => (
            <li key={task.id} className="vm-task" data-status={task.status} data-task-id={task.taskId}>
              <TaskStatus status={task.status} />
              {task.status === 'success' && <TaskVideo task={task} />}
              <p className="vm-task-prompt">{task.prompt}</p>
              <dl>
                <dt>任务ID</dt><dd>{task.taskId || '创建结果待确认'}</dd>
                <dt>时间</dt><dd>{shownTime(task.createdAt)}</dd>
                <dt>保存路径</dt><dd><PathText path={task.localFilePath || task.outputDir} /></dd>
              </dl>
              {task.error && <p className="vm-task-error">{task.error}</p>}
              <div className="vm-task-actions">
                {task.status === 'unknown' && task.taskId && <button type="button" onClick={() => commit(tasksRef.current.map((t) => (t.id === task.id ? { ...t, status: 'retrying', error: '' } : t)))}>继续查询</button>}
                {task.status === 'failed' && task.generationFailed && <button type="button" onClick={() => resubmit(task)}>重新提交</button>}
                {task.localFilePath && <button type="button" onClick={() => open(task.localFilePath, false)}>打开文件</button>}
                {task.localFilePath && <button type="button" onClick={() => open(task.localFilePath, true)}>打开文件夹</button>}
                <button type="button" onClick={() => remove(task)}>删除</button>
              </div>
            </li>
          ))}
        </ul>
      </aside>
    </div>
  );
}
