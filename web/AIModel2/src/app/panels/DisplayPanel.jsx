// The view toolbar's display choices: camera, shading, colour preset, edges and units.
import { useStore } from 'zustand';

// [field, label, [value, label]...]; the unit row sets unit and notation together.
const ROWS = [
  ['cameraMode', '相机', [['perspective', '透视'], ['orthographic', '正交']]],
  ['shading', '着色', [['rendered', '渲染'], ['solid', '实体']]],
  ['colorPreset', '配色', [['clay', '黏土'], ['white', '白色'], ['mono', '灰度'], ['blueprint', '蓝图']]],
  ['edges', '边线', [['off', '关闭'], ['soft', '柔和'], ['strong', '加深']]],
  ['units', '单位', [['meters', '米'], ['millimeters', '毫米'], ['imperial', '英尺英寸']]],
];

const unitChoice = (s) => (s.unit === 'imperial' ? 'imperial' : s.metricNotation);

export function DisplayPanel({ editor }) {
  const s = useStore(editor);
  const current = { cameraMode: s.cameraMode, shading: s.shading, colorPreset: s.colorPreset, edges: s.edges, units: unitChoice(s) };
  const choose = (field, value) => {
    const st = editor.getState();
    if (field === 'cameraMode') st.setCameraMode(value);
    else if (field === 'shading') st.setShading(value);
    else if (field === 'colorPreset') st.setColorPreset(value);
    else if (field === 'edges') st.setEdges(value);
    else if (value === 'imperial') st.setUnit('imperial');
    else st.setMetricNotation(value);
  };
  return (
    <div className="popover display" data-panel="display">
      {ROWS.map(([field, label, choices]) => (
        <div key={field} className="display-row" data-display={field}>
          <span className="display-label">{label}</span>
          <div className="segmented">
            {choices.map(([value, text]) => (
              <button key={value} type="button" data-value={value} aria-pressed={current[field] === value} onClick={() => choose(field, value)}>{text}</button>
            ))}
          </div>
        </div>
      ))}
    </div>
  );
}
