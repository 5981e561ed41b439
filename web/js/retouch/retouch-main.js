// The main window's side of retouching: opening a history image in the retouch window, and
// turning the window's generation requests into one unqueued generation. The generation itself
// (output folder, native call, persisted history) is the workspace's; it is handed in.
import { generationModelRoute, providerGenerationParams } from '../models/generation-route.js';
import { newRequestId } from './retouch-core.js';

// Only the retouch window may ask the main window to start a (paid) generation.
export const RETOUCH_WINDOW_LABEL = 'retouch-editor';

function errorText(error) {
  return String((typeof error === 'string' ? error : error?.message) || '');
}

export function findRetouchProject(projects, request) {
  const list = Array.isArray(projects) ? projects : [];
  return list.find((p) => request?.projectId && p.id === request.projectId)
    ?? list.find((p) => p.name === (request?.projectName || '默认项目'))
    ?? null;
}

export function createRetouchRequest(entry, activeProject) {
  const direct = String(entry?.url || entry?.src || '');
  return {
    requestId: newRequestId('retouch'),
    imageId: entry?.id ?? '',
    name: entry?.fileName || entry?.name || '精修原图',
    filePath: entry?.filePath || entry?.path || '',
    src: /^(?:https?:|blob:|data:image\/)/i.test(direct) ? direct : '',
    projectId: entry?.projectId ?? activeProject?.id ?? '',
    projectName: entry?.projectName || activeProject?.name || '默认项目',
    savePath: activeProject?.savePath ?? '',
    createdAt: new Date().toISOString(),
  };
}

// The generation request of one retouch record (inputs, history references and their indices).
export function buildRetouchGenerationRequest(generation, project) {
  const request = generation.request ?? {};
  const source = generation.source ?? {};
  const references = Array.isArray(generation.referenceImages) ? generation.referenceImages : [];
  const sheet = generation.referenceIndexImage ?? null;
  const route = generationModelRoute(generation.model);
  const sourceName = source.name || request.name || '精修原图';
  const markedName = source.name || request.name || '精修标记图.png';
  const images = [
    { name: markedName, path: source.path || request.filePath || '', dataUrl: generation.markedImageDataUrl, native: true },
    ...(sheet ? [{ name: sheet.name || '辅助参考图索引.png', dataUrl: sheet.dataUrl, native: true }] : []),
    ...references.map((ref) => ({ name: `${ref.alias}-${ref.name}`, dataUrl: ref.dataUrl, native: true })),
  ];
  const offset = sheet ? 2 : 1;
  const sourcePath = source.path || request.filePath || '';
  return {
    mode: '图片精修',
    projectId: project.id,
    projectName: project.name,
    outputDir: project.savePath,
    model: generation.model,
    provider: route.provider,
    endpointType: route.endpointType,
    aspectRatio: generation.aspectRatio,
    resolution: generation.resolution,
    imageCount: 1,
    providerParams: providerGenerationParams(route, generation.aspectRatio, generation.resolution, route.needsReasoning ? 'medium' : ''),
    reasoningStrength: route.needsReasoning ? 'medium' : '',
    verbatimPrompt: true,
    userPrompt: generation.prompt,
    prompt: generation.effectivePrompt,
    effectivePrompt: generation.effectivePrompt,
    images,
    inputImages: images,
    historyReferenceImages: [
      {
        id: request.imageId || 'retouch-source', name: sourceName, path: sourcePath, originalPath: sourcePath,
        thumbnailPath: sourcePath, size: source.size ?? 0, mime: source.mime || 'image/png', native: true,
      },
      ...references.map((ref) => ({
        id: `retouch-reference-${ref.index}`, name: `${ref.alias} · ${ref.name}`, path: '', size: ref.size, mime: ref.type, native: false,
      })),
    ],
    historyReferenceInputIndices: [0, ...references.map((_, i) => i + offset)],
    historyReferencePayloads: [
      // The window sends the source without its pixels; the copy then comes from its path.
      { name: sourceName, dataUrl: source.dataUrl || (String(request.src ?? '').startsWith('data:image/') ? request.src : '') },
      ...references.map((ref) => ({ name: `${ref.alias} · ${ref.name}`, dataUrl: ref.dataUrl })),
    ],
    retouchReferenceBindings: references.map((ref) => ({ index: ref.index, alias: ref.alias, name: ref.name })),
  };
}

function generatedCountOf(result) {
  if (typeof result === 'number') return result;
  for (const key of ['generated', 'images', 'savedImages', 'saved']) if (Array.isArray(result?.[key])) return result[key].length;
  return Number(result?.generatedCount) || 0;
}

// deps: { listen, emit, generate(request) -> result, currentUserId(), projects(), refreshAccount(),
//         debug(text), clearDebug() }
export function createRetouchMainSide(deps) {
  async function handleRetouchEditorGenerate(generation) {
    const request = generation?.request ?? {};
    const userId = String(deps.currentUserId() ?? '');
    if (!userId || String(request.sessionUserId ?? '') !== userId) {
      throw new Error('登录账号已变化，请关闭精修窗口并重新打开后再生成。');
    }
    const project = findRetouchProject(deps.projects(), request);
    if (!project) throw new Error('精修来源项目已不存在，请关闭窗口后从生成历史重新打开。');
    if (!String(project.savePath ?? '').trim()) throw new Error('请先在生成历史中选择保存路径。');
    const generationRequest = buildRetouchGenerationRequest(generation, project);
    deps.clearDebug?.();
    deps.debug?.('开始图片精修');
    const result = await deps.generate(generationRequest);
    Promise.resolve(deps.refreshAccount?.()).catch(() => {});
    return generatedCountOf(result);
  }

  async function onRequest(event) {
    if (event?.source !== RETOUCH_WINDOW_LABEL) return;
    const { requestId, jobId, generation } = event.payload ?? {};
    if (!requestId || !jobId || !generation) return;
    let answer;
    try {
      answer = { requestId, jobId, generatedCount: await handleRetouchEditorGenerate(generation) };
    } catch (error) {
      answer = { requestId, jobId, error: errorText(error) || '图片精修失败。' };
    }
    await deps.emit('retouch-generate-result', answer, RETOUCH_WINDOW_LABEL);
  }

  return {
    handleRetouchEditorGenerate,
    bind: () => deps.listen('retouch-generate-request', (event) => {
      onRequest(event).catch((error) => console.warn('retouch answer failed', errorText(error)));
    }),
  };
}
