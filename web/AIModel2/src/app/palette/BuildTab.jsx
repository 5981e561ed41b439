// The build tab: the palette of structure tools, and the hint panel of the chosen tool.
import { useStore } from 'zustand';
import { BUILD_TOOLS, BUILD_TOOL_IDS } from '../../tools/build-tools.js';
import { isMepTool } from '../../tools/mep-tools.js';
import { MepButton, MepRow, MepToolPanel } from './MepTools.jsx';
import { RoofFeaturesRow, roofFeatureHint } from './RoofFeatures.jsx';
import { PaletteToolCells } from './PaletteTools.jsx';
import { chooseBuildTool } from './choose-tool.js';

const FENCE_LABELS = { single: '单段', continuous: '连续', curved: '曲线' };
export const FENCE_CONTINUATIONS = Object.keys(FENCE_LABELS);
export const fenceContinuationLabel = (id) => FENCE_LABELS[id] ?? FENCE_LABELS.continuous;

const HINTS = {
  fence: ['围栏绘制', '点击确定起点，再点击确定终点；连续绘制时从终点继续，回到起点、双击或按 Esc 结束。'],
  slab: ['楼板绘制', '依次点击楼板轮廓的角点，点击第一个点或按 Enter 闭合（至少 3 个点），按 Esc 取消。'],
  ceiling: ['天花板绘制', '依次点击天花板轮廓的角点，点击第一个点或按 Enter 闭合（至少 3 个点），按 Esc 取消。'],
  roof: ['屋顶绘制', '在楼层上按住左键拖出矩形，松开后生成一个双坡屋顶。'],
  stair: ['放置楼梯', '点击楼层上的位置放置楼梯，从当前楼层起步。'],
  elevator: ['放置电梯', '点击楼层上的位置放置电梯井。'],
  column: ['放置柱子', '点击楼层上的位置放置柱子。'],
  shelf: ['放置置物架', '点击楼层上的位置放置置物架。'],
  door: ['放置门', '点击墙体放置门：门保持在墙体范围内，不能与已有门窗重叠。'],
  window: ['放置窗', '点击墙体放置窗：窗保持在墙体范围内，不能与已有门窗重叠。'],
};

export function BuildPalette({ store, editor }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  return (
    <section className="dock-section" data-panel="build">
      <div className="build-palette" role="toolbar">
        {BUILD_TOOLS.map((t) => (
          <button key={t.id} type="button" data-tool={t.id} aria-pressed={mode === 'build' && tool === t.id}
            onClick={() => chooseBuildTool(editor, t.id)}>{t.label}</button>
        ))}
        <PaletteToolCells store={store} editor={editor} />
        <MepButton editor={editor} />
      </div>
      <MepRow editor={editor} choose={chooseBuildTool} />
      {store && <RoofFeaturesRow editor={editor} store={store} onChoose={(type) => chooseBuildTool(editor, type)} />}
    </section>
  );
}

export const isBuildTool = (tool) => BUILD_TOOL_IDS.includes(tool) && tool !== 'wall';

export function BuildToolPanel({ editor }) {
  const tool = useStore(editor, (s) => s.tool);
  const message = useStore(editor, (s) => s.buildMessage ?? '');
  const fence = useStore(editor, (s) => s.fenceContinuation ?? 'continuous');
  if (isMepTool(tool)) return <MepToolPanel editor={editor} />;
  const hint = HINTS[tool] ?? roofFeatureHint(tool);
  if (!hint) return null;
  return (
    <div className="side-panel build-tool" data-build-hint={tool}>
      <h3>{hint[0]}</h3>
      <p className="hint">{hint[1]}</p>
      {tool === 'fence' && (
        <div className="segmented">
          {FENCE_CONTINUATIONS.map((id) => (
            <button key={id} type="button" data-fence-continuation={id} aria-pressed={fence === id} onClick={() => editor.setState({ fenceContinuation: id })}>{FENCE_LABELS[id]}</button>
          ))}
        </div>
      )}
      {message && <p className="build-message" role="status">{message}</p>}
    </div>
  );
}
