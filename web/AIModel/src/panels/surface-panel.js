// The floor and the ceiling: a preset or an uploaded picture, chosen in the 3D toolbar, and the
// inspector of how it is drawn (brightness, roughness, tiling, rotation).
import { SURFACE_PRESETS } from '../builtins.js';
import { normalizeSurface } from '../project.js';
import { readSurfacePicture } from '../surface-picture.js';
import { heading, rangeField } from './widgets.js';

const SURFACES = {
  floor: { key: 'floorSurface', select: 'floorPresetSelect', fallback: 'default', word: '地板' },
  ceiling: { key: 'ceilingSurface', select: 'ceilingPresetSelect', fallback: 'warm-white', word: '天花板' },
};
const hasPicture = (surface) => typeof surface?.dataUrl === 'string' && surface.dataUrl.startsWith('data:image/');

export function installSurfacePanel(ctx) {
  const { $, state: tool, signals, status, fail, scene } = ctx;
  const showInspector = (name) => signals.inspectorRequested.dispatch(name);

  // The selectors show "custom" while a picture is stored, else the preset.
  function renderSurfaceSelectors() {
    for (const [which, s] of Object.entries(SURFACES)) {
      const surface = tool.project?.settings[s.key];
      const select = $(s.select);
      const options = SURFACE_PRESETS.map((p) => new Option(p.name, p.id));
      if (hasPicture(surface)) options.push(new Option(`自定义贴图：${surface.fileName || '图片'}`, 'custom'));
      options.push(new Option('上传贴图…', 'upload'));
      select.replaceChildren(...options);
      select.value = hasPicture(surface) ? 'custom' : SURFACE_PRESETS.some((p) => p.id === surface?.preset) ? surface.preset : s.fallback;
      select.dataset.surface = which;
    }
  }

  function storeSurface(which, changes) {
    if (!tool.project) return;
    const s = SURFACES[which];
    tool.project.settings[s.key] = normalizeSurface({ ...tool.project.settings[s.key], ...changes }, s.fallback);
    scene.setSurface(which, tool.project.settings[s.key]);
    ctx.markDirty();
  }

  function openSurfaceUpload(which) {
    tool.surfaceUpload = which;
    $('surfaceFileInput').value = '';
    $('surfaceFileInput').click();
  }

  function renderSurfacePanel() {
    const which = tool.inspector;
    const s = SURFACES[which];
    const panel = $('surfacePanel');
    panel.dataset.surface = which;
    const surface = normalizeSurface(tool.project?.settings[s.key], s.fallback);
    const title = Object.assign(document.createElement('h3'), { textContent: `${s.word}属性` });
    const hint = Object.assign(document.createElement('p'), {
      className: 'hint', textContent: hasPicture(surface) ? `自定义贴图：${surface.fileName || '图片'}` : '预设材质',
    });
    const mode = document.createElement('select');
    mode.name = 'textureMode';
    mode.append(new Option('重复平铺', 'tile'), new Option('拉伸填满', 'stretch'));
    mode.value = surface.textureMode;
    const modeField = Object.assign(document.createElement('label'), { className: 'field' });
    modeField.append('铺贴模式', mode);
    const repeat = rangeField('重复次数', surface.repeat, { min: 1, max: 20, step: 1 }, (v) => storeSurface(which, { repeat: v }));
    repeat.hidden = surface.textureMode === 'stretch';
    mode.addEventListener('change', () => {
      storeSurface(which, { textureMode: mode.value });
      repeat.hidden = mode.value === 'stretch';
    });
    const upload = Object.assign(document.createElement('button'), { type: 'button', textContent: '上传或替换贴图' });
    upload.addEventListener('click', () => openSurfaceUpload(which));
    panel.replaceChildren(title, hint,
      heading('显示效果'),
      rangeField('亮度', surface.brightness, { min: 0.2, max: 2, step: 0.05 }, (v) => storeSurface(which, { brightness: v })),
      rangeField('粗糙度', surface.roughness, { min: 0.05, max: 1, step: 0.05 }, (v) => storeSurface(which, { roughness: v })),
      heading('贴图方式'), modeField, repeat,
      rangeField('旋转角度', surface.rotation, { min: 0, max: 360, step: 5 }, (v) => storeSurface(which, { rotation: v })),
      upload);
  }

  for (const [which, s] of Object.entries(SURFACES)) {
    $(s.select).addEventListener('change', () => {
      const value = $(s.select).value;
      if (!tool.project) return;
      if (value === 'upload') {
        renderSurfaceSelectors();
        openSurfaceUpload(which);
        return;
      }
      if (value === 'custom') { showInspector(which); return; }
      const { dataUrl, fileName, color, name, metalness, ...rest } = tool.project.settings[s.key] ?? {};
      storeSurface(which, { ...rest, dataUrl: undefined, fileName: undefined, preset: value });
      for (const k of ['dataUrl', 'fileName']) delete tool.project.settings[s.key][k];
      renderSurfaceSelectors();
      showInspector(which);
    });
  }

  $('surfaceFileInput').addEventListener('change', async () => {
    const which = tool.surfaceUpload;
    const file = $('surfaceFileInput').files?.[0];
    $('surfaceFileInput').value = '';
    if (!file || !which || !tool.project) return;
    status('正在处理贴图…');
    try {
      const picture = await readSurfacePicture(file);
      storeSurface(which, { preset: 'custom', dataUrl: picture.dataUrl, fileName: picture.fileName });
      renderSurfaceSelectors();
      showInspector(which);
      status(`${SURFACES[which].word}贴图已应用`);
    } catch (error) {
      renderSurfaceSelectors();
      fail(error, '贴图加载失败');
    }
  });

  signals.projectLoaded.add(renderSurfaceSelectors);
  signals.inspectorShown.add((name) => { if (name === 'floor' || name === 'ceiling') renderSurfacePanel(); });
}
