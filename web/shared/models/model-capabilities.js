// Which text, analysis and video models the workspace and the tools accept.
import { originalVideoModelName } from './model-routing.js';

const GROK_TEXT_MODELS = new Set(['grok-4.5', 'grok-composer', 'grok-composer-2.5-fast', 'grok-build-0.1']);

function text(value) {
  return typeof value === 'string' ? value.trim() : value == null ? '' : String(value).trim();
}

export function isGrokTextModel(model) {
  const lower = text(model).toLowerCase();
  return /^grok-\d/.test(lower) || GROK_TEXT_MODELS.has(lower);
}

export function isSupportedTextModel(model) {
  const name = text(model);
  return name === '智能文字' || name.startsWith('文字模型-') || name.startsWith('Doravudi')
    || /^gpt-\d[a-z0-9.-]*$/i.test(name) || isGrokTextModel(name);
}

export function isSupportedAnalysisModel(model) {
  const name = text(model);
  return name.startsWith('分析模型-') || name.startsWith('OrmvelCAD');
}

export function selectPreferredAnalysisModel(models, preferred, selected) {
  const accepted = [...new Set((models ?? []).map(text).filter(isSupportedAnalysisModel))];
  for (const wanted of [text(preferred), text(selected)]) {
    if (wanted && accepted.includes(wanted)) return wanted;
  }
  return accepted[0] ?? '';
}

export function isH3VideoModel(model) {
  return originalVideoModelName(model).toLowerCase() === 'minimax-h3';
}

export function isSeedanceVideoModel(model) {
  const name = text(model);
  return /^(?:seedance-|doubao-seedance-|divevezu-)[a-z0-9.-]+$/i.test(originalVideoModelName(name))
    || name.toLowerCase().startsWith('doruzurod');
}

export function isGrokVideoModel(model) {
  const name = text(model);
  return /^grok-imagine-video(?:-.*)?$/i.test(originalVideoModelName(name)) || name.toLowerCase().startsWith('vevozev');
}

export function isSupportedVideoModel(model) {
  return isH3VideoModel(model) || isSeedanceVideoModel(model) || isGrokVideoModel(model);
}

export function isSelectableVideoModel(model) {
  return isSupportedVideoModel(model) && !/-(?:5|10|15)s$/i.test(text(model));
}

// Made on first use, like every Intl object the start-up path can do without.
let collator = null;

export function normalizeVideoModelCatalog(models) {
  const ids = (models ?? []).map((name) => originalVideoModelName(name)).filter((id) => id && isSelectableVideoModel(id));
  collator ??= new Intl.Collator('zh-Hans-CN');
  return [...new Set(ids)].sort(collator.compare);
}

export function groupVideoModelCatalog(models) {
  const groups = { seedance: [], grok: [], h3: [] };
  for (const id of normalizeVideoModelCatalog(models)) {
    if (isH3VideoModel(id)) groups.h3.push(id);
    else if (isGrokVideoModel(id)) groups.grok.push(id);
    else if (isSeedanceVideoModel(id)) groups.seedance.push(id);
  }
  return groups;
}
