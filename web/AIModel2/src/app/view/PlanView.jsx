// The 2D drawing of the selected level as SVG, over the 3D view (2D) or beside it (split).
import { useMemo, useRef } from 'react';
import { useStore } from 'zustand';
import { planShapes, planViewBox } from './plan-view.js';
import { PlanWallInput } from './PlanWallInput.jsx';

const STYLE = {
  site: { fill: '#eef3e8', stroke: '#9bb08a' }, room: { fill: '#f6f1e6', stroke: 'none' }, slab: { fill: '#e7e2d7', stroke: '#b9b2a4' },
  ceiling: { fill: '#eef2f7', stroke: '#9aa8b8' }, roof: { fill: '#f3e4da', stroke: '#a8705a' }, footing: { fill: 'none', stroke: '#8a857b', dash: '0.15 0.1' },
  outline: { fill: 'none', stroke: '#6b665d' }, item: { fill: '#e2d8c6', stroke: '#8a7a63' }, wall: { fill: '#2d2a26', stroke: '#2d2a26' }, opening: { fill: '#ffffff', stroke: '#2d2a26' },
};

const ringsPath = (rings) => rings.map((r) => `M${r.map((p) => p.join(',')).join('L')}Z`).join('');

export function PlanView({ store, editor, getSpaces }) {
  const nodes = useStore(store, (s) => s.nodes);
  const levelId = useStore(editor, (s) => s.levelId);
  const type = useStore(editor, (s) => s.drawingType ?? 'floor');
  const viewMode = useStore(editor, (s) => s.viewMode);
  const unit = useStore(editor, (s) => s.unit);
  const metricNotation = useStore(editor, (s) => s.metricNotation);
  const showZones = useStore(editor, (s) => s.showZones);
  const showMeasurements = useStore(editor, (s) => s.showMeasurements);
  const shapes = useMemo(() => planShapes(nodes, levelId, type, getSpaces(), { unit, metricNotation })
    .filter((s) => showZones || s.kind !== 'room'), [nodes, levelId, type, getSpaces, unit, metricNotation, showZones]);
  // While walls are drawn the sheet only grows: a click must land where the user aimed, not on a
  // sheet that shrank around the first wall.
  const drawingWalls = useStore(editor, (s) => s.mode === 'build' && s.tool === 'wall');
  const held = useRef(null);
  let box = planViewBox(shapes);
  if (drawingWalls && held.current) {
    const x = Math.min(box.x, held.current.x);
    const y = Math.min(box.y, held.current.y);
    box = { x, y, w: Math.max(box.x + box.w, held.current.x + held.current.w) - x, h: Math.max(box.y + box.h, held.current.y + held.current.h) - y };
  }
  held.current = drawingWalls ? box : null;
  const stroke = Math.max(box.w, box.h) / 500;
  return (
    <div className={`plan-view ${viewMode}`} data-plan={type} data-shapes={shapes.length}>
      <svg viewBox={`${box.x} ${box.y} ${box.w} ${box.h}`} preserveAspectRatio="xMidYMid meet" role="img" aria-label="2D">
        {shapes.map((s, i) => {
          const st = STYLE[s.kind] ?? STYLE.outline;
          // A shape with openings is one path whose inner rings the even-odd rule leaves empty.
          if (s.holes?.length) {
            return (
              <path key={`${s.kind}:${s.id}:${i}`} data-kind={s.kind} data-holes={s.holes.length} d={ringsPath([s.points, ...s.holes])} fillRule="evenodd"
                fill={st.fill} stroke={st.stroke} strokeWidth={stroke} strokeDasharray={st.dash} />
            );
          }
          return (
            <polygon key={`${s.kind}:${s.id}:${i}`} data-kind={s.kind} points={s.points.map((p) => p.join(',')).join(' ')}
              fill={st.fill} stroke={st.stroke} strokeWidth={stroke} strokeDasharray={st.dash} />
          );
        })}
        {shapes.filter((s) => s.label && showMeasurements).map((s) => {
          const at = s.at ?? s.points.reduce((c, p) => [c[0] + p[0] / s.points.length, c[1] + p[1] / s.points.length], [0, 0]);
          return <text key={`label:${s.id}`} x={at[0]} y={at[1]} fontSize={stroke * 14} textAnchor="middle" fill="#6b665d" data-no-translate="">{s.label}</text>;
        })}
        <PlanWallInput store={store} editor={editor} stroke={stroke} />
      </svg>
      {!shapes.length && <p className="plan-empty">当前楼层还没有可绘制的内容</p>}
    </div>
  );
}
