// The workspace modes. Mode keys are data (drafts, requests and history record them) and never
// change with the display language; only the shown labels do.

export const VIEWPOINT_MODE = '视角图生成';
export const QUICK_MODELING_MODE = '快速建模';
export const VIDEO_MASTER_MODE = 'AIzivo';
export const RETOUCH_MODE = '图片精修';
export const DEFAULT_MODE = '自由生成';

export const MODEL_RENDER_SCOPES = Object.freeze([
  Object.freeze({
    id: 'material-only',
    name: '仅材质化',
    prompt: '只为原图已有几何和物品分配真实材质、颜色、纹理、粗糙度、金属度、透明度、反射和灯光，不增加、删除或替换任何物品。',
  }),
  Object.freeze({
    id: 'soft-furnishing',
    name: '软装完善',
    prompt: '保留全部已有几何和大型家具，允许在明确空闲且不遮挡结构的位置增加少量窗帘、地毯、靠垫、床品、绿植或小型摆件；不得增加大型家具、柜体、墙体和门窗，不得改变布局。',
  }),
]);

// kind: 'generation' or 'tool'; topView: the top-view kind of the generation modes;
// shellClass: the class the workspace shell carries in a tool mode; workspace: id of its section.
export const MODES = Object.freeze([
  { key: '自由生成', label: '自由生成', labelKey: 'app.freeCreate', icon: '↔', kind: 'generation' },
  { key: '室内鸟瞰图', label: '室内鸟瞰图', labelKey: 'app.birdSEyeView', icon: '⌂', kind: 'generation', topView: 'render' },
  { key: '毛胚图渲染', label: '毛胚图渲染', labelKey: 'app.bareRoomRender', icon: '◇', kind: 'generation', topView: 'rough' },
  { key: '3D塑膜渲染', label: '3D塑膜渲染', labelKey: 'app.3dModelRender', icon: '▱', kind: 'generation', topView: 'model' },
  { key: '视角图生成', label: '视角图生成', labelKey: 'app.viewpointGen', icon: '◱', kind: 'tool', shellClass: 'viewpoint-mode', workspace: 'viewpointWorkspace' },
  { key: '快速建模', label: '快速建模', labelKey: 'app.quickModeling', icon: '▤', kind: 'tool', shellClass: 'quick-modeling-mode', workspace: 'quickModelingWorkspace' },
  { key: 'ZIda', label: 'AI-塑膜空间', labelKey: 'app.aiModelSpace', icon: '▣', kind: 'tool', shellClass: 'tarvik-mode', workspace: 'tarvikWorkspace' },
  { key: 'AI建模2', label: 'AI-zore', labelKey: 'app.aiRenderMaster', icon: '▦', kind: 'tool', shellClass: 'tarvik2-mode', workspace: 'tarvik2Workspace' },
  { key: 'AIzivo', label: 'AI-zivo', labelKey: 'app.aiVideoMaster', icon: '▶', kind: 'tool', shellClass: 'video-master-mode', workspace: 'videoMasterWorkspace' },
].map((mode) => Object.freeze(mode)));

export const TOOL_MODES = Object.freeze(MODES.filter((m) => m.kind === 'tool').map((m) => m.key));
export const TOP_VIEW_MODES = Object.freeze(MODES.filter((m) => m.topView).map((m) => m.key));
export const MODE_SHELL_CLASSES = Object.freeze(MODES.filter((m) => m.shellClass).map((m) => m.shellClass));
// Modes whose history resize handle is hidden: the two tools that need the width.
export const MODES_WITHOUT_RESIZE_HANDLE = Object.freeze(['ZIda', 'AI建模2']);

export const modeDisplayNames = Object.freeze({
  视角图生成: '视角图生成',
  ZIda: 'AI-塑膜空间',
  AI建模2: 'AI-zore',
  AIzivo: 'AI-zivo',
});

export const modeDisplayKeys = Object.freeze({
  视角图生成: 'app.viewpointGen',
  ZIda: 'app.aiModelSpace',
  AI建模2: 'app.aiRenderMaster',
  AIzivo: 'app.aiVideoMaster',
});

export const modeDefaults = Object.freeze({
  自由生成: '基于原图和提示词自由生成家装效果，保留空间结构，突出风格、材质和光影。',
  室内鸟瞰图: '生成清晰的室内鸟瞰效果图，强调空间布局、家具摆放、材质和灯光。',
  毛胚图渲染: '将毛胚房实景照片装修为完成后的写实效果图，严格保持原照片视角、构图、透视和建筑结构。',
  '3D塑膜渲染': '生成清晰的三维白模俯视图，突出模型体块、结构关系和空间比例。',
  视角图生成: '生成真实空间视角效果图，强调灯光、材质、软装和整体氛围。',
  图片精修: '在保留原图空间结构的基础上，优化材质、色彩、光影和软装细节。',
  ZIda: '在线提取墙体结构，完成墙体校对、3D构造、门窗家具布置和AI装修渲染。',
  AI建模2: '使用 Mostrel Editor 场景图和 WebGPU 编辑能力测试新一代 AI 建模流程。',
  AIzivo: '使用字节 Seedance 创建文生、参考生和编辑类视频任务。',
});

export const TOP_VIEW_EXAMPLE_PLACEHOLDER = '例如：保留三室两厅结构，现代简约风，客餐厅一体，增加收纳，卧室保持舒适动线';

export function modeInfo(key) {
  return MODES.find((m) => m.key === key) || null;
}

export function isToolMode(key) {
  return TOOL_MODES.includes(key);
}

export function isTopViewMode(key) {
  return TOP_VIEW_MODES.includes(key);
}

// i18n: the runtime's `t`, or null when the runtime is not loaded.
export function localizedModeDisplayName(mode, i18n = globalThis.cvI18n) {
  const key = modeDisplayKeys[mode];
  if (key && i18n && typeof i18n.t === 'function') return i18n.t(key);
  return modeDisplayNames[mode] || mode;
}
