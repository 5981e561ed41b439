// The tool's texts: Chinese is the source, English replaces it for display only; the host's
// texts come from the client's shared locale tables, which index.html loads.
import { makeToolTranslator } from '../../../toolkit/tool-language.js';

const EN = {
  '自定义视角生成': 'Custom viewpoint generation', '定位摄影机，解读空间后生成平视效果图': 'Place the camera, read the space, then generate eye-level views',
  '桌面模式': 'Desktop mode', '浏览器预览': 'Browser preview', '正在读取项目和模型…': 'Reading the project and models…', '正在读取模型…': 'Reading the models…', '顶视3D图': 'Top-view 3D picture', '上传或拖入顶视3D图': 'Upload or drop a top-view 3D picture',
  '支持生成历史图片拖入': 'History pictures can be dropped here', '清除图片': 'Clear picture', '摄影机设置': 'Camera', '位置': 'Position', '未放置': 'Not placed',
  '方向': 'Direction', '高度': 'Height', '视野范围': 'Field of view', '适应画布': 'Fit canvas', '重置机位': 'Reset camera', '模型设置': 'Models',
  '空间解读模型': 'Space reading model', '未配置文字模型': 'No text model configured', '请联系管理员开通文字模型': 'Ask your administrator to enable a text model',
  '视角生成模型': 'View generation model', '未配置图片模型': 'No image model configured', '请联系管理员开通图片模型': 'Ask your administrator to enable an image model',
  '空间解读': 'Space reading', '解读空间': 'Read the space', '空间解读内容（可修改）': 'Space reading (editable)', '生成设置': 'Generation',
  '画面比例': 'Picture ratio', '分辨率': 'Resolution', '生成数量': 'Count', '生成后精度复核': 'Accuracy review',
  '检查机位、遮挡和空间结构，并按得分排序': 'Checks camera, occlusion and structure, and ranks by score', '补充要求': 'Extra requirements',
  '只补充灯光、材质或画面氛围': 'Only lighting, materials or mood', 
  '生成视角图': 'Generate views', '摄影机定位': 'Camera placement', '点击放置摄影师，拖动黄色控制点调整方向': 'Click to place the photographer; drag the yellow handle to turn',
  '等待顶视3D图': 'Waiting for a top-view 3D picture', '上传图片后，在画布中点击放置摄影师': 'After uploading, click on the canvas to place the photographer',
  '本次生成': 'This run', '张已写入生成历史': ' saved to the history', '分': '/100', '通过精度复核': 'Passed the accuracy review',
  '需要重新生成': 'Needs regenerating', '机位': 'Camera', '结构': 'Structure', '关闭预览': 'Close preview', '文字模型正在解读': 'The text model is reading',
  '机位或空间解读模型已变化，请重新解读空间': 'The camera or the reading model changed. Read the space again', '正在生成视角图': 'Generating views',
  '全部结果已通过精度复核': 'Every result passed the accuracy review', '已从生成历史导入顶视图': 'Top view imported from the history',
  '生成历史图片读取失败': 'The history picture could not be read', '只支持PNG、JPG和WebP图片': 'Only PNG, JPG and WebP pictures', '图片读取失败': 'The picture could not be read',
  '无法读取图片尺寸': 'The picture size could not be read', '图片导入失败': 'Import failed', '当前摄影机已重置，请重新分析': 'The camera was reset. Analyse again',
  '空间解读无法解析': 'The space reading could not be parsed', '操作失败': 'Operation failed', '默认项目': 'Default project',
  '文字模型没有返回空间解读结果': 'The text model returned no space reading',
  '空间解读未返回摄影机校验数据，请重新分析': 'The space reading returned no camera check. Read the space again',
  '空间解读返回的摄影机校验数据不完整，请重新分析': 'The camera check of the space reading is incomplete. Read the space again',
  '无法识别有效的顶视3D空间': 'No valid top-view 3D space was recognised', '空间解读缺少场景描述': 'The space reading has no scene description',
  '无法识别有效的顶视空间或摄影机标记': 'No valid top view or camera marker was recognised',
  '精度复核没有返回可识别结果': 'The accuracy review returned nothing readable', '精度复核结果缺少候选图片评分': 'The accuracy review has no candidate scores',
  '精度复核结果无法解析': 'The accuracy review could not be parsed', '生成完成，但没有可用图片': 'Generation finished but no picture is usable',
  // The marker's own labels and what a reading check names.
  '站位': 'Position', '朝向': 'Heading', '摄影机高度': 'Camera height',
};

// What a reading check names as wrong.
const CHECKED = { 站位: 'position', 方向: 'direction', 视野范围: 'field of view', 摄影机高度: 'camera height' };

// Messages with numbers or named parts in them.
const PATTERNS = [
  [/^空间解读未正确识别(.+)，请重新分析$/, (m) => {
    const items = m[1].split('、').map((item) => CHECKED[item]);
    if (!items.every(Boolean)) return null;
    const named = items.length > 1 ? `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}` : items[0];
    return `The space reading got the ${named} wrong. Read the space again`;
  }],
  [/^成功(\d+)张，失败(\d+)张$/, (m) => `${m[1]} succeeded, ${m[2]} failed`],
  [/^(\d+)张未通过精度复核，已按得分排序$/, (m) => `${m[1]} did not pass the accuracy review; ranked by score`],
  [/^图片已生成；([\s\S]+)$/, (m, t) => `Pictures generated; ${t(m[1])}`],
  [/^精度复核失败：([\s\S]+)$/, (m, t) => `The accuracy review failed: ${t(m[1])}`],
  [/^自定义视角 #(\d+)$/, (m) => `Custom viewpoint #${m[1]}`],
  [/^(\d+) 张$/, (m) => `${m[1]} ${m[1] === '1' ? 'picture' : 'pictures'}`],
  [/^文字模型调用(\d+)次 \+ 图片生成(\d+)张$/, (m) => `Text model calls: ${m[1]} + images: ${m[2]}`],
];

export function chooseLanguage(win = window) {
  try {
    const stored = new URL(win.location.href).searchParams.get('ui_language') || win.localStorage.getItem('cv_ui_language');
    return stored === 'en' ? 'en' : 'zh-CN';
  } catch {
    return 'zh-CN';
  }
}

export const makeTranslator = (language) => makeToolTranslator(language, { table: EN, patterns: PATTERNS });
