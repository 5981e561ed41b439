// The material plan request sent to the text model; it stays Chinese in every language.
const SURFACE = { name: '', color: '#RRGGBB', roughness: 0.8, metalness: 0 };

export function materialPlanPrompt(text, inventory) {
  return [
    '你是3D室内材质设计师。请按照用户要求，为场景中的每个表面和每个3D模型设置本工具3D视图可以直接应用的材质参数。',
    '不得新增、删除、移动、缩放或替换墙体、门窗、地板、天花板或家具；只规划材质名称、十六进制颜色、粗糙度和金属度。',
    'assets必须覆盖场景清单中的每个asset id，且每个id只出现一次。颜色必须是#RRGGBB，roughness和metalness必须是0到1的数字。',
    '只返回严格JSON，不要Markdown、解释或代码块。JSON结构：',
    JSON.stringify({
      walls: { exterior: SURFACE, interior: SURFACE }, floor: SURFACE, ceiling: SURFACE,
      assets: [{ assetId: '场景资产id', ...SURFACE }],
    }),
    `用户要求：${String(text ?? '').trim() || '使用协调、耐看的现代室内配色。'}`,
    `场景清单：${JSON.stringify(inventory)}`,
  ].join('\n');
}
