// Texts sent to the models of the AI modelling tool; they stay Chinese in every language.
const CLEANUP_INSTRUCTION = [
  '你是建筑CAD墙体误识别清理专家。下面的墙体候选来自本地CAD解析器，坐标单位为毫米。',
  '图片1是原始CAD本地栅格预览，图片2是按墙体ID标注的候选墙预览。',
  '唯一任务：列出明显不是墙体的候选ID。',
  '应删除：家具、洁具和电器轮廓，门扇和开启弧线，细窗框线，楼梯踏步和栏杆，文字、尺寸线和引线，装饰线和填充边界，孤立符号，以及与真实墙带不符的候选。',
  '必须保留：外墙和隔墙，墙垛，洞口旁和窗下的墙段，被洞口打断的墙，飘窗、阳台、设备平台和门廊的短墙及其连接，最外侧上、下、左、右轮廓上的全部墙体，全部kind为exterior的候选，以及任何不确定的候选。',
  '严格限制：不得新增墙体，不得补齐缺口，不得修改坐标、长度、厚度、类型或状态，只能使用输入中的ID，宁可少删。',
].join('\n');

export function wallCleanupPrompt(input) {
  return `${CLEANUP_INSTRUCTION}\n只返回严格JSON，不要Markdown、解释、理由或代码块：{"rejectWallIds":[]}\n输入数据：${JSON.stringify(input)}`;
}

export const SOURCE_PREVIEW_LABEL = '图片1：原始CAD本地栅格预览。';
export const CANDIDATE_PREVIEW_LABEL = '图片2：带已有墙体ID的候选墙预览。';
export const DIMENSION_READING_PROMPT = '读取户型图尺寸标注。只返回JSON：{"overallWidthMm":数字或null,"overallDepthMm":数字或null,"confidence":0到1}。不要解释。';
export const STRUCTURE_IMAGE_DEFAULT_PROMPT = '根据参考图生成图片';
