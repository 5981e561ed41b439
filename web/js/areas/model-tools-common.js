// What the quick modelling and viewpoint hosts share: the active project, the models the
// settings offer that these tools accept, and the text of a chat answer.
import { state } from '../state.js';
import { isSupportedTextModel } from '../../shared/models/model-capabilities.js';
import { isSupportedImageModel } from '../models/image-model-capabilities.js';
import { generationErrorDisplay, generationTaskErrorMessage } from '../generation/failure-policy.js';

export function activeProject() {
  const projects = state.projects ?? [];
  return projects.find((p) => p.id === state.activeProjectId) ?? projects[0] ?? null;
}

export function projectFor(projectId) {
  const projects = state.projects ?? [];
  if (projectId && projectId !== 'default') return projects.find((p) => p.id === projectId) ?? null;
  return activeProject();
}

const listOf = (value) => (Array.isArray(value) ? value.filter((m) => typeof m === 'string' && m.trim()) : []);

export const acceptedImageModels = (settings = state.modelSettings ?? {}) => [...new Set(listOf(settings.imageModels).filter(isSupportedImageModel))];
export const acceptedTextModels = (settings = state.modelSettings ?? {}) => [...new Set(listOf(settings.textModels).filter(isSupportedTextModel))];

export function projectContext(project = activeProject()) {
  return {
    projectId: project?.id || 'default',
    projectName: project?.name || '默认项目',
    savePath: String(project?.savePath ?? ''),
  };
}

export const failureDisplayText = (error) => {
  const raw = typeof error === 'string' ? error : error?.message || String(error ?? '');
  return `${generationErrorDisplay(raw)} ${generationTaskErrorMessage(raw)}`.trim();
};

// Native inputs of a generation: the pixels travel as data URLs.
export const nativeInput = (name, dataUrl, extra = {}) => ({ name, native: true, url: dataUrl, dataUrl, size: dataUrl.length, ...extra });
