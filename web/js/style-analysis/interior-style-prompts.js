// Analysis prompts for the three top-view types. The fallback sentence is what the
// workspace looks for when the model finds no usable interior information.

export const STYLE_ANALYSIS_FALLBACK = '参考图片中的有效室内设计信息不足，无法形成可靠的装修风格提示词。';

const ROLE =
  '你是资深室内设计师与装修风格分析师。输入是一张或多张室内参考照片，你的任务是只提取可以迁移到其他空间的装修风格，而不是描述参考图中的具体场景。';

const NEVER =
  '绝对不要描述户型布局、房间数量、尺寸、门窗洞口、家具数量、家具位置或朝向、相机角度、构图、人物、文字、品牌和窗外景观；不要猜测品牌、产地、价格或石材的具体品种。';

const MERGE =
  '如果有多张图片，请提取反复出现的共同特征；出现冲突时，以出现频率更高、视觉占比更大的特征为准，不要把每张图片分别描述。';

const OUTPUT =
  '输出只能是一段350至600个中文字符的连续文字，不要标题、列表、Markdown、JSON、引号、前言或推理过程，也不要出现“参考图中、图片里、根据图片、可以看出”之类的说法。请按整体风格、色彩体系、地面、墙面、顶面、木作与五金、家具造型、布艺软装、灯光氛围、装饰点缀的顺序组织，并以“以上仅作装修风格参考”的说明结尾。';

const FALLBACK = `如果图片模糊、遮挡严重、不是室内空间或信息不足，整个回答必须完全等于：${STYLE_ANALYSIS_FALLBACK}`;

function prompt(aspects, purpose) {
  return [ROLE, aspects, NEVER, MERGE, purpose, OUTPUT, FALLBACK].join('\n\n');
}

const ASPECTS =
  '请只依据清晰可见的证据读取以下风格要素：整体风格、色彩体系、地面材质、墙面处理、顶面造型、木作与五金、家具形态、布艺面料、灯光氛围和装饰元素。';

export const STYLE_ANALYSIS_PROMPT = prompt(
  ASPECTS,
  '这段文字将作为严格垂直俯视的室内鸟瞰图的装修风格说明，直接填入 style.specification，因此只写能从正上方看到并迁移的风格信息。',
);

export const ROUGH_INTERIOR_STYLE_ANALYSIS_PROMPT = prompt(
  ASPECTS,
  '这段文字将用于把一张毛胚房实景照片完成装修，生成时不得改变原照片的相机角度和建筑结构，因此只写可以附着在现有墙地顶上的装修风格。',
);

export const MODEL_RENDER_STYLE_ANALYSIS_PROMPT = prompt(
  `${ASPECTS}同时读取主要材质的粗糙度、金属度、透明度和反射特征。`,
  '这段文字将用于给一个3D白模分配材质并渲染，生成时不得改变模型的几何形体，因此只写可以赋予到现有表面上的材质与风格信息。',
);

export function styleAnalysisPromptFor(type) {
  if (type === 'rough') return ROUGH_INTERIOR_STYLE_ANALYSIS_PROMPT;
  if (type === 'model') return MODEL_RENDER_STYLE_ANALYSIS_PROMPT;
  return STYLE_ANALYSIS_PROMPT;
}
