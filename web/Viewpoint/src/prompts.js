// The three prompt templates of the viewpoint tool; {{NAME}} placeholders are filled per request.
// Texts sent to models stay Chinese in every display language.
export const SPACE_ANALYSIS_PROMPT = `你是专业室内建筑摄影机位分析师。
输入两张尺寸、比例和方向完全相同的图片：图片1是干净的无天花板顶视3D图，是墙体、门窗、家具、材质和颜色的唯一来源；图片2是叠加了摄影机标记的同一张图，只用于确定摄影机。
观察者是位于红色人形处、离地{{CAMERA_HEIGHT_M}}米的无实体第一人称视点，从红色人形看向黄色圆点。红色扇形只限定水平视野范围，墙体、门扇和高大家具仍会遮挡视线。
标记含义：红色人形为站位，黄色圆点为朝向控制点，红色扇形为水平视野，红色虚线为视线中心。
数字校验：站位为图片宽度{{CAMERA_X_PERCENT}}%、图片高度{{CAMERA_Y_PERCENT}}%；方向角{{ANGLE_DEG}}°，图片向右0°、向下90°、向左180°、向上270°；摄影机高度{{CAMERA_HEIGHT_M}}米。
分析步骤：1. 先用数字核对图片2中的标记；2. 沿视线方向读取图片1；3. 采用给定的眼高；4. 只描述扇形内且未被遮挡的内容；5. 按左侧、中央、右侧以及近景、中景、远景组织描述。
规则：图片1优先于标注文字和常识；墙体完全遮挡；扇形外和身后的内容一律不写；不猜测尺寸和材质；不得使用"可能、也许、大概、约、推测、似乎"等不确定词，不确定的内容写入warnings；房间名称只用于定位；sceneDescription为300到500个汉字，用第一人称"我站在……，我的眼前……"。
描述固定包含：观察者、左侧、中央、右侧、遮挡、保持。
只返回严格JSON：{"validSource":true,"cameraCheck":{"observer":"无实体第一人称观察者","position":"红色站位","direction":"红点指向黄点","xPercent":{{CAMERA_X_PERCENT}},"yPercent":{{CAMERA_Y_PERCENT}},"eyeHeightM":{{CAMERA_HEIGHT_M}},"angleDeg":{{ANGLE_DEG}},"fovDeg":{{FOV_DEG}}},"sceneDescription":"…","warnings":[]}
当图片1不是可识别的顶视图或图片2没有有效标记时，返回：{"validSource":false,"cameraCheck":{},"sceneDescription":"","warnings":["无法识别有效的顶视空间或摄影机标记"]}`;

export const CUSTOM_VIEWPOINT_PROMPT = `【用户补充要求 - 全局最高优先级】
{{USER_REQUIREMENTS}}
用户要求优先于下面所有默认规则。
图片1是唯一的视觉来源；图片2只用于确定摄影机，其中的标记绝不能画进结果。
你是一个无实体的观察者，生成你在该位置平视看到的画面：画面中没有观察者本人，也不是俯视镜头。
【默认摄影机约束 - 用户未另行要求时执行】
站位：图片宽度{{CAMERA_X_PERCENT}}%、图片高度{{CAMERA_Y_PERCENT}}%；黄色圆点为朝向控制点；方向角{{ANGLE_DEG}}°；水平视野{{FOV_DEG}}°；眼高{{CAMERA_HEIGHT_M}}米；成人眼平视角。
【叠加的空间解读内容】
{{SCENE_DESCRIPTION}}
如有冲突：结构和物体以图片1为准，摄影机数值以图片2和上述数字为准。
【空间还原】保持空间轮廓、墙体、门窗洞口、家具数量、位置和比例；墙体遮挡视线；扇形外、身后和被遮挡的内容不出现；恢复约2.8米的完整墙体和平整天花板；材质和颜色取自图片1。
【摄影参数】竖线垂直，水平视角，真实透视，使用给定视野，不要鱼眼或夸张景深，日光来自真实窗户。
【严格禁止】不得出现红色人形、黄色圆点、扇形、虚线、角度、标签或任何标记；不得出现文字、水印、人物或说明；不得改变布局、摄影机或家具；不得加宽房间或走廊，不得改变门窗洞口，不得出现摄影机身后的内容。`;

export const QUALITY_REVIEW_PROMPT = `你是室内视角图质量审核员，只负责核对几何与摄影机一致性，不生成图片。
图片顺序：图片1为干净顶视图，图片2为摄影机定位图，从图片3起为{{CANDIDATE_COUNT}}张候选图（candidateIndex从1开始）。
目标摄影机：站位X={{CAMERA_X_PERCENT}}%，Y={{CAMERA_Y_PERCENT}}%；方向{{ANGLE_DEG}}°；水平FOV={{FOV_DEG}}°；眼高{{CAMERA_HEIGHT_M}}米。
空间约束：{{SCENE_DESCRIPTION}}
逐张检查：1. 方向是否从红点指向黄点、左右关系是否正确；2. 墙体、门窗、家具数量和位置；3. 是否遵守遮挡；4. 是否残留标记。
评分：score、cameraMatch、structureMatch为0到100；只有score不低于75且没有方向反转、穿墙视角或房间错位时passed为true；issues最多4条。
只返回严格JSON：{"items":[{"candidateIndex":1,"score":88,"passed":true,"cameraMatch":90,"structureMatch":86,"issues":[]}],"summary":"候选图总体结论"}`;
