// Records each returned image in the project's history. After the images exist on disk nothing
// here throws except for "no image" and "no project": sidecar and cache failures only mark the
// images pending, so the queue offers a repair instead of generating again.
import { extractGeneratedImages, historyRecordFor } from './generation-call.js';
import { generationHistoryMetadataSnapshot } from '../history/history-shared.js';

function imageLabel(request) {
  if (request.retouch || request.mode === '图片精修') return '图片精修';
  if (request.mode === '视角图生成') return '自定义视角';
  return request.topViewTypeLabel || request.model || '生成图片';
}

// deps: invoke, project (the request's or the active one), saveProjects() -> bool, render(), debug.
export async function persistGeneratedImages(request, payload, { invoke, project, saveProjects = () => true, render = () => {}, debug = () => {}, now = () => new Date() }) {
  const extracted = extractGeneratedImages(payload);
  if (!extracted.length) throw new Error('生成完成，但响应中没有找到图片地址。');
  if (!project) throw new Error('当前项目不存在。');
  const createdAt = now().toISOString();
  const label = imageLabel(request);
  const images = extracted.map((image, n) => {
    const { url, ...rest } = image;
    const inline = typeof url === 'string' && url.startsWith('data:');
    return {
      ...rest,
      ...(inline ? {} : { url }),
      name: `${label} #${n + 1}`,
      model: request.model || '', mode: request.mode || '自由生成', type: request.topViewTypeLabel || request.mode || '自由生成',
      topViewType: request.topViewType || '', topViewStyle: request.topViewStyle || '', topViewTime: request.topViewTime || '',
      prompt: image.prompt || request.userPrompt || request.prompt || '',
      aspectRatio: request.aspectRatio || '', resolution: request.resolution || '', imageCount: request.imageCount || 1,
      reasoningStrength: request.reasoningStrength || '',
      generation: historyRecordFor(request, image, { createdAt }),
      createdAt,
    };
  });
  let storedReferences = null;
  for (const [n, image] of images.entries()) {
    if (storedReferences) image.generation.referenceImages = storedReferences;
    const path = image.filePath || image.path;
    if (!path) continue;
    try {
      const args = { imagePath: path, metadata: generationHistoryMetadataSnapshot(image) };
      if (n === 0 && !request.historyReferencesPrepared) args.referenceImages = request.historyReferencePayloads ?? [];
      const answer = await invoke('persist_generation_history_metadata', args);
      if (answer?.generation && typeof answer.generation === 'object') {
        image.generation = answer.generation;
        image.historyIndexPending = false;
        if (Array.isArray(answer.generation.referenceImages)) storedReferences = answer.generation.referenceImages;
      }
    } catch (error) {
      image.historyIndexPending = true;
      debug('生成历史详情保存失败', { path, message: String(error?.message ?? error) });
    }
  }
  const paths = new Set(images.map((image) => image.filePath).filter(Boolean));
  project.images = [...images, ...(project.images ?? []).filter((entry) => !paths.has(entry?.filePath))];
  let saved = false;
  try {
    saved = Boolean(saveProjects());
  } catch {
    saved = false;
  }
  if (!saved) for (const image of images) image.historyIndexPending = true;
  try {
    await render();
  } catch (error) {
    debug('历史界面刷新失败', { message: String(error?.message ?? error) });
  }
  return { generated: images, project, historyIndexPending: images.some((image) => image.historyIndexPending) };
}
