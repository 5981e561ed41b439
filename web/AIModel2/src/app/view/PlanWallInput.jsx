// Wall drawing by clicks in the floor plan: the same drawing run, snapping and room closing as
// in the 3D view, with the plan's own draft line. Plan coordinates are x and z in metres.
import { useEffect, useMemo, useState } from 'react';
import { useStore } from 'zustand';
import { createWallDrawing } from '../../tools/wall-tool.js';
import { CLICK_SLOP_PX, DRAFT_COLOUR, useToolRun } from '../palette/tool-input.js';
import { TOOL_CANCEL_EVENT } from '../../window-events.js';

const NO_DRAFT = { start: null, point: null };

/** The plan point under a pointer event on an element of the plan's SVG. */
export function planPointOf(event) {
  const svg = event.currentTarget.ownerSVGElement ?? event.currentTarget;
  const m = svg.getScreenCTM();
  if (!m) return null;
  const p = new DOMPoint(event.clientX, event.clientY).matrixTransform(m.inverse());
  return [p.x, p.y];
}

export function PlanWallInput({ store, editor, stroke }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const levelId = useStore(editor, (s) => s.levelId);
  const snapping = useStore(editor, (s) => s.snapping);
  const continuation = useStore(editor, (s) => s.continuation);
  const gridStep = useStore(editor, (s) => s.gridStep);
  const drawing = useMemo(() => (mode === 'build' && tool === 'wall' && levelId
    ? createWallDrawing(store, levelId, { continuation, snapping, step: snapping === 'grid' || snapping === 'angles' ? gridStep : undefined })
    : null), [store, mode, tool, levelId, continuation, snapping, gridStep]);
  const [draft, setDraft] = useState(NO_DRAFT);
  const [down, setDown] = useState(null);
  // Esc reaches the run through the active tool.
  useToolRun(editor, () => drawing?.drafting);

  useEffect(() => {
    setDraft(NO_DRAFT);
    if (!drawing) return undefined;
    const cancel = () => {
      drawing.cancel();
      setDraft(NO_DRAFT);
    };
    window.addEventListener(TOOL_CANCEL_EVENT, cancel);
    return () => window.removeEventListener(TOOL_CANCEL_EVENT, cancel);
  }, [drawing]);

  if (!drawing) return null;
  const onPointerDown = (event) => {
    if (event.button === 0) setDown({ x: event.clientX, y: event.clientY });
  };
  const onPointerMove = (event) => {
    if (!drawing.drafting) return;
    const at = planPointOf(event);
    if (at) setDraft((d) => ({ ...d, point: drawing.move(at).point }));
  };
  const onPointerUp = (event) => {
    const start = down;
    setDown(null);
    if (event.button !== 0 || !start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
    const at = planPointOf(event);
    if (!at) return;
    const result = drawing.click(at);
    if (result.started) setDraft({ start: result.started, point: null });
    else if (result.wall && !result.finished) setDraft({ start: result.wall.end, point: null });
    else if (result.finished) setDraft(NO_DRAFT);
  };
  const onDoubleClick = () => {
    drawing.cancel();
    setDraft(NO_DRAFT);
  };
  const r = stroke * 4;
  return (
    <g data-plan-input="wall" data-drafting={draft.start ? 'true' : 'false'}>
      {/* Catches the clicks anywhere on the sheet, over the drawn shapes. */}
      <rect x={-1e4} y={-1e4} width={2e4} height={2e4} fill="transparent" style={{ cursor: 'crosshair' }}
        onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} onDoubleClick={onDoubleClick} />
      {draft.start && draft.point && (
        <line x1={draft.start[0]} y1={draft.start[1]} x2={draft.point[0]} y2={draft.point[1]} stroke={DRAFT_COLOUR}
          strokeWidth={stroke * 6} strokeOpacity={0.7} strokeLinecap="round" pointerEvents="none" />
      )}
      {draft.start && <circle cx={draft.start[0]} cy={draft.start[1]} r={r} fill={DRAFT_COLOUR} pointerEvents="none" />}
      {draft.point && <circle cx={draft.point[0]} cy={draft.point[1]} r={r} fill="none" stroke={DRAFT_COLOUR} strokeWidth={stroke} pointerEvents="none" />}
    </g>
  );
}
