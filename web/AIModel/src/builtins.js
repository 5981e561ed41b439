// The built-in furniture (boxes in metres, centres given), the floor and ceiling presets and the
// light presets of the 3D scene.
const box = (size, color, at) => ({ size, color, at });

function table(w, h, d, top) {
  const legs = [];
  for (const sx of [-1, 1]) for (const sz of [-1, 1]) legs.push(box([0.08, h, 0.08], '#4e4035', [sx * 0.4 * w, h / 2, sz * 0.36 * d]));
  return [box([w, 0.09, d], top, [0, h, 0]), ...legs];
}

export const BUILTIN_MODELS = Object.freeze([
  { id: 'bed', name: '双人床', category: '卧室', size: [2, 0.55, 1.6], parts: [
    box([2, 0.28, 1.6], '#c7b39a', [0, 0.22, 0]), box([1.9, 0.22, 1.5], '#e4ded4', [0, 0.46, 0]),
    box([0.14, 0.9, 1.7], '#75604e', [-0.96, 0.55, 0]),
    box([0.48, 0.12, 0.64], '#f2eee7', [-0.56, 0.62, 0.38]), box([0.48, 0.12, 0.64], '#f2eee7', [-0.56, 0.62, -0.38]),
  ] },
  { id: 'sofa', name: '三人沙发', category: '客厅', size: [2.2, 0.85, 0.9], parts: [
    box([2.1, 0.36, 0.78], '#748b8d', [0, 0.34, 0]), box([2.1, 0.7, 0.22], '#617678', [0, 0.72, 0.31]),
    box([0.2, 0.62, 0.82], '#617678', [1.05, 0.5, 0]), box([0.2, 0.62, 0.82], '#617678', [-1.05, 0.5, 0]),
  ] },
  { id: 'coffee-table', name: '茶几', category: '客厅', size: [1.15, 0.42, 0.65], parts: table(1.15, 0.42, 0.65, '#9a785b') },
  { id: 'dining-table', name: '餐桌', category: '餐厅', size: [1.6, 0.76, 0.85], parts: table(1.6, 0.76, 0.85, '#82644a') },
  { id: 'chair', name: '餐椅', category: '餐厅', size: [0.48, 0.9, 0.5], parts: [
    box([0.46, 0.08, 0.46], '#8a684c', [0, 0.48, 0]), box([0.46, 0.52, 0.08], '#785a43', [0, 0.72, 0.2]),
    ...[-1, 1].flatMap((sx) => [-1, 1].map((sz) => box([0.05, 0.48, 0.05], '#4e4035', [sx * 0.19, 0.24, sz * 0.19]))),
  ] },
  { id: 'wardrobe', name: '衣柜', category: '卧室', size: [1.8, 2.2, 0.6], parts: [
    box([1.8, 2.2, 0.6], '#a99072', [0, 1.1, 0]), box([0.025, 2.05, 0.02], '#6f5c49', [0, 1.1, -0.311]),
    box([0.025, 0.16, 0.035], '#3b4246', [0.08, 1.1, -0.33]), box([0.025, 0.16, 0.035], '#3b4246', [-0.08, 1.1, -0.33]),
  ] },
]);

export const builtinModel = (id) => BUILTIN_MODELS.find((m) => m.id === id) ?? null;

export const SURFACE_PRESETS = Object.freeze([
  { id: 'default', name: '默认材质', color: '#b8c4cc', pattern: 'solid' },
  { id: 'wood-light', name: '浅色木地板', color: '#b98b5e', accent: '#795536', pattern: 'wood' },
  { id: 'wood-dark', name: '深色木地板', color: '#654834', accent: '#32251d', pattern: 'wood' },
  { id: 'tile-light', name: '浅色瓷砖', color: '#d8d6cf', accent: '#a6a59f', pattern: 'tile' },
  { id: 'tile-dark', name: '深色瓷砖', color: '#555b61', accent: '#30363b', pattern: 'tile' },
  { id: 'marble', name: '浅色大理石', color: '#e3e1da', accent: '#9ca2a7', pattern: 'marble' },
  { id: 'warm-white', name: '暖白纯色', color: '#e8e1d5', pattern: 'solid' },
]);

export const surfacePreset = (id) => SURFACE_PRESETS.find((p) => p.id === id) ?? SURFACE_PRESETS[0];

export const LIGHT_PRESETS = Object.freeze([
  { id: 'morning', name: '早上', azimuth: -55, elevation: 28, intensity: 1.15, ambient: 1.1, color: '#ffd7a3' },
  { id: 'noon', name: '中午', azimuth: 10, elevation: 78, intensity: 1.85, ambient: 1.3, color: '#fffdf2' },
  { id: 'afternoon', name: '下午', azimuth: 55, elevation: 32, intensity: 1.35, ambient: 1.05, color: '#ffc27d' },
  { id: 'evening', name: '晚上', azimuth: 95, elevation: 14, intensity: 0.65, ambient: 0.55, color: '#ff9366' },
  { id: 'dawn', name: '凌晨', azimuth: -105, elevation: 9, intensity: 0.35, ambient: 0.4, color: '#8ea8d8' },
]);
