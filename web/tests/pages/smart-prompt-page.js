// Test page: the smart-prompt dialog and style analysis over a minimal workspace host.
import { installSmartPromptDialog, openSmartPromptDialog, generateSmartPrompt } from '../../js/smart-prompt/smart-prompt-dialog.js';
import { analyzeTopViewStyle } from '../../js/style-analysis/style-analysis.js';

const png = 'data:image/png;base64,iVBORw0KGgo=';
const config = {
  type: 'render',
  taskImages: [{ name: 'plan.png', size: 10, lastModified: 1, path: '/tmp/plan.png', dataUrl: png }],
  styleImages: [],
  styleReferenceEnabled: false,
  model: 'gpt-5.1',
  ...(window.__SMART_CONFIG__ || {}),
};
const prompt = document.getElementById('prompt');
const state = { origin: 'manual', styleReferenceEnabled: config.styleReferenceEnabled, style: 'modern' };
window.__workspaceState = state;

installSmartPromptDialog({
  type: () => config.type,
  typeLabel: () => '室内鸟瞰图',
  isTopView: () => ['render', 'rough', 'model'].includes(config.type),
  taskImages: () => config.taskImages,
  styleImages: () => config.styleImages,
  styleReferenceEnabled: () => state.styleReferenceEnabled,
  textModels: () => [config.model],
  selectedTextModel: () => config.model,
  session: () => ({ apiKey: 'managed-session', userId: '42' }),
  newApiBaseUrl: () => 'http://127.0.0.1:1/gateway/newapi',
  parameters: () => ({ output: { aspectRatio: '4:3', resolution: '2k', imageCount: 1 } }),
  timeName: () => config.timeName ?? '白天',
  resolutionLabel: () => '2K',
  prepareImages: async (images) => images.map((i) => ({ name: i.name, dataUrl: i.dataUrl })),
  currentPrompt: () => prompt.value,
  promptField: () => prompt,
  applySmartPrompt: (text) => {
    state.styleReferenceEnabled = false;
    state.style = '__custom';
    state.origin = 'smart';
    prompt.value = text;
  },
  showWorkspaceMessage: (text) => { document.getElementById('workspace-message').textContent = text; },
});

window.smartPrompt = {
  open: openSmartPromptDialog,
  generate: generateSmartPrompt,
  message: () => document.querySelector('[data-smart-prompt="message"]').textContent,
  analyzeStyle: (silent) => analyzeTopViewStyle({
    type: config.type,
    model: config.model,
    references: config.styleImages,
    session: { apiKey: 'managed-session', userId: '42' },
    prepareImages: async (images) => images.map((i) => ({ name: i.name, dataUrl: i.dataUrl })),
    setStyleText: (text) => { document.getElementById('style-text').value = text; },
    refreshRoute: () => {},
    showMessage: (text) => { document.getElementById('style-message').textContent = text; },
  }, { silent }).then((text) => ({ ok: true, text }), (error) => ({ ok: false, error: error.message })),
};
window.__pageReady = true;
