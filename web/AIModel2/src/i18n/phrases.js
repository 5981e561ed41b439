// Display texts of the editor in the other language. The editor's core panels are written in
// English and the program's own panels in Chinese; the page layer rewrites whichever is foreign.

// Chinese → English, exact phrases.
export const ZH_EN = {
  '场景': 'Scene', '材质上色': 'Materials', '停止3D渲染': 'Stop 3D rendering', '恢复3D渲染': 'Resume 3D rendering',
  '拍照': 'Snapshot', '待保存': 'Unsaved changes', '正在保存': 'Saving', '已保存': 'Saved', '保存失败': 'Save failed',
  '已暂停保存': 'Saving paused', '墙体': 'Wall', '地形': 'Terrain', '漫游视角': 'Walkthrough', '选择': 'Select',
  '查看': 'View', '整理墙面': 'Tidy walls', '整理重叠和连续墙面': 'Tidy overlapping and continuing walls',
  '确认整理墙面': 'Confirm wall tidy-up', '取消': 'Cancel', '开始整理': 'Start tidy-up', '墙面无需整理': 'Walls need no tidy-up',
  '没有检测到可安全整理的墙身交点、共线重叠或连续墙面。不同材质、曲面和倾斜墙不会被自动修改。':
    'No wall crossings, collinear overlaps or continuing walls that can be tidied safely were found. Walls with different materials, curved and tilted walls are never changed automatically.',
  '知道了': 'OK', '预览配置': 'Preview quality', '流畅': 'Smooth', '高清': 'High', '超清': 'Ultra', '自动最高': 'Auto (highest)',
  '默认配置，适合大多数电脑': 'Default, suits most computers', '提升实时预览清晰度': 'Sharper live preview',
  '适合独显或高性能芯片': 'For dedicated or high-end graphics', '按显卡能力和窗口尺寸计算': 'From the graphics card and window size',
  '光线设置': 'Lighting', '早上': 'Morning', '中午': 'Noon', '下午': 'Afternoon', '晚上': 'Evening', '光线强度': 'Light intensity',
  '光线颜色': 'Light colour', '水平角度': 'Azimuth', '光线高度': 'Light elevation', '网格精度': 'Grid precision', '精度': 'Precision',
  '墙面材质': 'Wall material', '设置墙面纹理尺寸、角度和材质参数': 'Set the wall texture size, angle and material parameters',
  '关闭墙面材质设置': 'Close wall material settings', '请点击需要调整的墙面': 'Click the wall surface to adjust',
  '可继续使用右键旋转、空格加左键平移视角': 'Right-drag still rotates; Space + left-drag pans the view',
  '默认墙面材质': 'Default wall material', '纹理尺寸': 'Texture size', '旋转': 'Rotation', '水平偏移': 'Horizontal offset',
  '垂直偏移': 'Vertical offset', '粗糙度': 'Roughness', '凹凸强度': 'Bump strength', '颜色': 'Colour',
  '取消联动纹理宽高': 'Unlink texture width and height', '联动纹理宽高': 'Link texture width and height',
  '当前为纯色材质，无纹理尺寸参数': 'Plain colour material: no texture size',
  '恢复原始材质参数': 'Restore original material', '复制参数并上色': 'Copy and paint',
  '内墙面': 'Interior face', '外墙面': 'Exterior face', '墙顶面': 'Wall top', '墙底面': 'Wall bottom', '起点端面': 'Start cap',
  '终点端面': 'End cap', '内墙下段': 'Interior lower band', '内墙中段': 'Interior middle band', '内墙上段': 'Interior upper band',
  '内墙顶段': 'Interior top band', '外墙下段': 'Exterior lower band', '外墙中段': 'Exterior middle band',
  '外墙上段': 'Exterior upper band', '外墙顶段': 'Exterior top band',
  '内侧踢脚线': 'Interior skirting', '外侧踢脚线': 'Exterior skirting', '内侧顶角线': 'Interior crown', '外侧顶角线': 'Exterior crown',
  '内侧墙裙压条': 'Interior chair rail', '外侧墙裙压条': 'Exterior chair rail', '墙面': 'Wall face', '宽': 'Width', '高': 'Height',
  '出生点': 'Spawn point', '已设置，可重新放置': 'Set; can be placed again', '尚未设置': 'Not set yet',
  '设置出生点': 'Set spawn point', '重新设置出生点': 'Set spawn point again', '进入漫游视角': 'Enter walkthrough',
  '退出漫游视角': 'Leave walkthrough', '进入后使用 WASD 移动、鼠标控制视线，按 Esc 释放鼠标。':
    'Once inside, move with WASD, look with the mouse and press Esc to release the mouse.',
  '3D 视图不可用': '3D viewer unavailable', '墙体绘制': 'Wall drawing', '吸附': 'Snapping', '网格': 'Grid', '线条': 'Lines',
  '角度': 'Angles', '关闭': 'Off', '连续绘制': 'Continuation', '自动闭合房间': 'Room (auto-close)', '单面墙': 'Single wall',
  '撤销': 'Undo', '重做': 'Redo', '画笔': 'Brush', '视图': 'View', '楼层': 'Levels', '墙体显示': 'Walls',
  '正在保存贴图...': 'Saving texture...', '贴图上传失败': 'Texture upload failed', '渲染器正在处理其他任务，请稍后重试':
    'The renderer is busy with another task; try again shortly', '高清渲染失败': 'High-quality render failed',
  '高清渲染已停止': 'High-quality render stopped', '截图区域无效': 'Invalid capture area', '当前页面没有可用的拍照输出通道': 'This page has no snapshot output',
  '按 Shift 切换上色范围': 'Press Shift to change the paint scope',
  '将鼠标移到要上色的表面': 'Point at a surface to paint',
  '分屏': 'Split', '平面图': 'Floor plan', '基础平面图': 'Foundation plan', '天花反射平面图': 'Reflected ceiling plan', '屋顶平面图': 'Roof plan',
  '场地平面图': 'Site plan', '当前楼层还没有可绘制的内容': 'Nothing on this level to draw yet',
  '至少需要 2 个漫游线路点': 'A route needs at least 2 points', '漫游线路总长度必须大于 0': 'The route must be longer than 0',
  '录像数据读取失败': 'Could not read the recording data', '录像失败，请降低分辨率或改用快速模式': 'Recording failed; lower the resolution or use quick mode',
  '录像停止过早，没有生成可保存的视频帧': 'The recording stopped too early; no frames to save', '录像编码失败': 'Video encoding failed',
  '未找到 3D 预览画布': '3D preview canvas not found', '录像时间太短，没有生成可保存的视频内容': 'The recording was too short to save',
  '无法创建录像编码画布': 'Could not create the recording canvas', '渲染帧超时，请降低分辨率或改用快速模式': 'A frame timed out; lower the resolution or use quick mode',
  '渲染帧读取失败': 'Could not read a rendered frame', '当前场景没有楼层，无法显示CAD图纸': 'The scene has no level to show the CAD drawing on',
  'CAD图纸边界无效，无法生成底图': 'The drawing bounds are invalid; no underlay can be made',
  'CAD文件没有可显示的二维实体，无法生成底图': 'The drawing has no 2D entities to show; no underlay can be made',
  '填充失败：该位置没有形成由CAD原始线围合的封闭区域。': 'Fill failed: the drawing lines do not enclose this spot.',
  '当前没有CAD参考线，请使用画笔直接绘制墙体。': 'There are no CAD lines here; draw the walls with the brush.',
  '画笔墙段已加入并自动消除重叠。': 'Brush wall added; overlaps removed.', '该画笔墙段过短或已经存在。': 'That brush stroke is too short or already there.',
  '该红色墙块已经存在，没有重复创建墙体。': 'That red wall block is already there; nothing was added.',
  '已删除选中的红色墙段。': 'Deleted the chosen red wall.', '没有选中可删除的红色墙段。': 'No red wall there to delete.',
  '此功能需要从桌面客户端打开 AI建模2': 'Open the building editor from the desktop client to use this', '桌面端操作失败': 'The desktop client could not do that',
  '桌面端服务响应超时': 'The desktop client did not answer in time',
};

// Chinese → English, whole-text patterns: "$n" inserts a capture as it is, "{n}" translated.
export const ZH_EN_PATTERNS = [
  [/^已保存：(.+)$/, 'Saved: $1'],
  [/^单价（元\/(.+)）$/, 'Unit price (CNY/{1})'],
  [/^工程资源校验失败：(.+)$/, 'Project asset validation failed: {1}'],
  [/^查看：(.+)$/, 'View: {1}'],
  [/^预览配置：(.+)$/, 'Preview: {1}'],
  [/^图纸类型：(.+)$/, 'Drawing type: {1}'],
  [/^精度\s*(\d+)厘米$/, 'Precision $1 cm'],
  [/^(\d+)厘米$/, '$1 cm'],
  [/^已从“我的资源”删除：(.+)$/, 'Deleted from My assets: $1'],
  [/^检测到 (\d+) 个墙身交点和 (\d+) 组可合并墙面。交叉墙会在交点拆分为独立墙段，重叠墙会按交点区间整理。$/,
    'Found $1 wall crossings and $2 groups of walls to merge. Crossing walls are split at their crossings; overlapping walls are tidied between them.'],
  [/^已跳过 (\d+) 面曲线或倾斜墙；穿过门窗洞口的交点也不会拆分。$/,
    'Skipped $1 curved or tilted walls; crossings through door and window openings are not split either.'],
  [/^(.+) - 复制$/, '{1} - copy'],
  // A surface's own material: "{material} - {surface label}".
  [/^(.+) - ([\u3400-\u9fff]+)$/, '{1} - {2}'],
  [/^已按CAD原始线填充 (\d+) 个无重叠实心墙块，精度 (\d+) mm。$/, 'Filled $1 solid wall blocks along the drawing lines, cell $2 mm.'],
  [/^高清渲染已停止：(.+)$/, 'High-quality render stopped: {1}'],
];

// English → Chinese, exact texts (looked up lower-cased).
export const EN_ZH = {
  'sculpt terrain': '地形雕刻', raise: '抬升', lower: '降低', flatten: '整平', smooth: '平滑', size: '大小', strength: '强度',
  softness: '柔和度', round: '圆形', square: '方形', 'clear terrain': '清除地形', 'level the whole site': '整平整个场地',
  'target height': '目标高度', 'pick target height from the ground': '从地面拾取目标高度',
  'drag to raise the ground. one pass moves it up to 1 m — release and drag again to go further.':
    '拖动以抬升地面。每次最多抬升 1 米——松开后再次拖动可继续抬升。',
  'drag to lower the ground. one pass moves it down to 1 m.': '拖动以降低地面。每次最多降低 1 米。',
  'drag to level the ground toward the target height. it never overshoots.': '拖动使地面向目标高度整平，不会超出目标。',
  'drag to soften slopes and remove ridges. flat ground stays flat.': '拖动以柔化坡度、消除棱线，平地保持不变。',
  'click the ground to pick its height as the target.': '点击地面以拾取其高度作为目标。',
  'no target yet — the first click samples the ground under it.': '尚无目标——第一次点击会采样其下方的地面高度。',
  'every flatten stroke levels toward this height.': '每次整平都以此高度为目标。',
  stack: '堆叠', exploded: '分解', solo: '单层', cutaway: '剖切', 'full height': '全高', low: '低矮', translucent: '半透明',
  'room (auto-close)': '自动闭合房间', 'single wall': '单面墙', grid: '网格', lines: '线条', angles: '角度', off: '关闭',
  'place a spawn point from the roam tab to control where walkthrough starts.': '在漫游视角标签中放置出生点，可控制漫游的起始位置。',
  'press e or click to open': '按 E 或点击以打开', 'press e or click to close': '按 E 或点击以关闭',
  'material paint': '材质上色', 'paint all walls': '全部墙面上色', erase: '擦除', 'reset all': '全部重置',
  'add material': '添加材质', 'no custom materials yet — add one with +.': '还没有自定义材质——点击 + 添加。',
  single: '单个表面', object: '整个物体', matching: '相同物品', room: '整个房间', scope: '范围',
  colors: '纯色', wood: '木材', stone: '石材', brick: '砖', tile: '瓷砖', wallpaper: '壁纸', concrete: '混凝土', metal: '金属',
  plastic: '塑料', fabric: '布艺', carpet: '地毯', leather: '皮革', roofing: '屋面', ground: '地面材质', glass: '玻璃', other: '其他',
  '3d viewer unavailable': '3D 视图不可用', 'walk mode': '漫游模式', outdoors: '室外', split: '分屏',
};

// Short labels made only of these words are translated word by word.
export const EN_ZH_WORDS = {
  above: '上方', add: '添加', all: '全部', area: '面积', below: '下方', building: '建筑', ceiling: '天花板', clear: '清除',
  collapse: '折叠', color: '颜色', create: '创建', delete: '删除', door: '门', duplicate: '复制', edit: '编辑', expand: '展开',
  export: '导出', floor: '地面', floorplan: '平面图', full: '完整', guide: '参考图', height: '高度', image: '图片', item: '物品',
  level: '楼层', levels: '楼层', material: '材质', mode: '模式', new: '新建', open: '打开', panel: '面板', place: '放置',
  plugin: '插件', plugins: '插件', remove: '移除', rename: '重命名', roof: '屋顶', rotate: '旋转', save: '保存', scene: '场景',
  scenes: '场景', selected: '所选', selection: '所选对象', settings: '设置', sidebar: '侧栏', snapshot: '快照', structure: '结构',
  tool: '工具', view: '视图', wall: '墙体', window: '窗',
};
