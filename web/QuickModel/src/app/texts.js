// The tool's own texts: Chinese is the source, English replaces it for display only; the
// host's texts come from the client's shared locale tables, which index.html loads.
import { makeToolTranslator } from '../../../toolkit/tool-language.js';

const EN = {
  '快速建模': 'Quick Modeling', '实验功能': 'Experimental', '3D预览': '3D preview', '漫游': 'Walk-around',
  '通用空间': 'General room', '房间': 'Room', '长': 'Length', '宽': 'Width', '高': 'Height', '单位': 'Unit',
  '长度': 'Length', '宽度': 'Width', '高度': 'Height', '厚度': 'Depth', '离地距离': 'Height above floor', '弧长': 'Arc length',
  '角度': 'Angle', '弧形': 'Curve', '旋转角度': 'Rotation', '锁定': 'Lock', '解锁': 'Unlock',
  '墙体编辑': 'Wall editor', '未选择墙体': 'No wall selected', '模型编辑': 'Model editor', '墙体': 'Wall',
  '创建墙体': 'Create wall', '添加模型': 'Add model', '一键清空': 'Clear all',
  '删除全部家具和放置模型，保留房间与墙体': 'Remove all furniture and placed models, keep the room and walls',
  '将删除当前场景中的全部家具和放置模型，房间尺寸与墙体会保留。是否继续？': 'All furniture and placed models in the scene will be removed; the room size and walls stay. Continue?',
  '停止3D渲染': 'Stop 3D rendering', '恢复3D渲染': 'Resume 3D rendering',
  '3D渲染已冻结，点击“恢复3D渲染”后继续。': '3D rendering is frozen. Click “Resume 3D rendering” to continue.',
  '3D渲染已恢复。': '3D rendering resumed.',
  '拖拽新建墙体': 'Drag to create a wall', '墙体起点': 'Wall start', '墙体长度': 'Wall length', '墙体弧长': 'Wall arc length',
  '透视': 'Perspective', '顶视': 'Top', '轮廓清晰度': 'Outline clarity', '直墙': 'Straight', '内弧': 'Inward arc', '外弧': 'Outward arc',
  '画面比例': 'Picture ratio', '广角度': 'Field of view', '设为出生点': 'Set start point', '点击地面放置': 'Click the floor to place',
  '出生点：选择房间内地面位置': 'Start point: choose a floor position in the room', '出生点：已保存标记位置': 'Start point: saved marker position',
  '出生点：默认入口视角': 'Start point: default entrance view', '出生点：已放置': 'Start point: placed at',
  '装修风格': 'Decoration style', '时间': 'Time of day', '渲染范围': 'Render scope', '图片模型': 'Image model', '生成数量': 'Count', '补充需求': 'Extra requirements',
  '上传参考图': 'Upload references', '未上传参考图': 'No reference pictures', '删除参考图': 'Remove reference', '未配置': 'Not configured',
  '生成图片': 'Generate images', '正在生成中': 'Generating', '正在生成中，请稍等': 'Generating, please wait',
  '快速历史': 'Quick history', '仅显示本页实验记录': 'Only this page’s experimental records', '暂无生成记录': 'No records yet',
  '3D渲染已停止，请重新进入快速建模后再生成图片。': '3D rendering is stopped. Re-enter Quick Modeling before generating.',
  '漫游视角未准备完成，请稍后再生成。': 'The walk-around view is not ready yet. Try again shortly.',
  '漫游视角2K截图生成失败。': 'The 2K walk-around capture failed.',
  '正在作为3D塑膜渲染参考图上传生成。': 'Uploading as the reference of a 3D model render.',
  '独立预览模式下仅生成参考图，桌面端可继续调用生成图片。': 'In stand-alone preview only the reference is made; the desktop client can generate images from it.',
  '已生成2K参考图；在桌面主程序内可继续生成图片。': '2K reference made; generate images from it inside the desktop client.',
  '已有3D塑膜渲染正在生成，请稍等。': 'A 3D model render is already running, please wait.',
  '3D塑膜渲染超时，请稍后重试。': 'The 3D model render timed out. Try again later.',
  '生成完成，但没有返回可显示图片。': 'Generation finished but returned no picture to show.',
  '3D塑膜渲染失败。': 'The 3D model render failed.',
  '只能上传图片格式的参考图。': 'Reference pictures must be images.', '参考图读取失败。': 'A reference picture could not be read.',
  '参考图上传失败。': 'Uploading the references failed.', '面墙体': 'walls', '未知错误': 'Unknown error',
  '仅材质化': 'Materials only', '软装完善': 'Soft furnishing', '早上': 'Morning', '中午': 'Noon', '下午': 'Afternoon', '晚上': 'Night',
  '现代简约': 'Modern minimal', '奶油风': 'Cream', '原木自然': 'Natural wood', '现代轻奢': 'Modern luxury', '意式极简': 'Italian minimal',
  '新中式': 'New Chinese', '法式现代': 'Modern French', '北欧风': 'Nordic', '日式侘寂': 'Wabi-sabi', '中古风': 'Mid-century',
  '美式现代': 'Modern American', '工业风': 'Industrial',
  '关闭': 'Close',
};

export function chooseLanguage(win = window) {
  try {
    const fromAddress = new URL(win.location.href).searchParams.get('ui_language');
    const stored = fromAddress || win.localStorage.getItem('cv_ui_language');
    return stored === 'en' ? 'en' : 'zh-CN';
  } catch {
    return 'zh-CN';
  }
}

// Messages with numbers or a nested message in them.
const PATTERNS = [
  [/^生成完成：(\d+) 张图片已保存到项目历史。$/, (m) => `Done: ${m[1]} picture(s) saved to the project history.`],
  [/^已添加 (\d+) 张参考图。$/, (m) => `Added ${m[1]} reference picture(s).`],
  [/^快速建模启动失败：([\s\S]*)$/, (m, t) => `Quick Modeling failed to start: ${t(m[1])}`],
  [/^2K漫游参考图 (\S+)$/, (m) => `2K walk-around reference ${m[1]}`],
  [/^3D塑膜渲染(?:结果)? #(\d+)$/, (m) => `3D model render #${m[1]}`],
  [/^(内弧|外弧) (\d+)$/, (m, t) => `${t(m[1])} ${m[2]}`],
];

export function makeTranslator(language) {
  return makeToolTranslator(language, { table: EN, patterns: PATTERNS });
}

// Catalogue names in English for display.
export const ITEM_NAMES_EN = {
  门: 'Door', 玻璃门: 'Glass door', 门洞: 'Doorway', 窗户: 'Window', 大窗: 'Large window', 双扇窗: 'Double window', 小窗: 'Small window',
  床: 'Bed', 单人床: 'Single bed', 双层床: 'Bunk bed', 衣柜: 'Wardrobe', 床头柜: 'Bedside table', 斗柜: 'Chest of drawers', 收纳柜: 'Storage cabinet',
  沙发: 'Sofa', 中号沙发: 'Medium sofa', 懒人沙发: 'Bean bag', 休闲椅: 'Lounge chair', 办公椅: 'Office chair', 凳子: 'Stool', 书桌: 'Desk',
  办公桌: 'Office table', 餐桌: 'Dining table', 餐椅: 'Dining chair', 茶几: 'Coffee table', 边桌: 'Side table', 书柜: 'Bookcase', 置物架: 'Shelf',
  电视柜: 'TV cabinet', 电视: 'TV', 壁挂电视: 'Wall TV', 电脑: 'Computer', 挂衣架: 'Coat rack', 冰箱: 'Fridge', 厨房柜: 'Kitchen cabinet',
  橱柜台面: 'Kitchen counter', 厨房高柜: 'Tall kitchen cabinet', 厨房置物架: 'Kitchen shelf', 微波炉: 'Microwave', 炉灶: 'Stove', 油烟机: 'Range hood',
  洗衣机: 'Washing machine', 洗手盆: 'Wash basin', 浴缸: 'Bathtub', 马桶: 'Toilet', 淋浴房: 'Shower', 浴室柜: 'Bathroom cabinet', 落地灯: 'Floor lamp',
  台灯: 'Table lamp', 吊灯: 'Pendant lamp', 吸顶灯: 'Ceiling light', 地毯: 'Rug', 圆形地毯: 'Round rug', 镜子: 'Mirror', 圆镜: 'Round mirror',
  装饰画: 'Picture', 墙画: 'Wall art',
};
