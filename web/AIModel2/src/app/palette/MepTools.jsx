// The MEP tools of the build tab: the "MEP" cell that opens their row, the row itself (with the
// fitting and trap tools of ducts and pipes and the liquid line's "Follow lineset"), their hint
// panel (with the duct's section), and their pointer input on the selected level.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import {
  createFollowingLine, createRunDrawing, createRunOnLevel, isMepTool, isRunTool, MEP_EXTRAS, MEP_TOOLS, mepGroupOf, ON_RUN_TOOLS,
  placeMepUnit, placeOnRun, PLACE_TOOLS,
} from '../../tools/mep-tools.js';
import { snapBuildPoint, snapPlacePoint } from '../../tools/build-tools.js';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import './mep-tools.css';
import { useLevelY } from './use-level-y.js';
import { DraftLine } from './DraftLine.jsx';
import { isTyping, CLICK_SLOP_PX, useToolRun } from './tool-input.js';
import { TOOL_CANCEL_EVENT } from '../../window-events.js';

// Liquid lines follow a lineset unless the user turns it off.
export const followsLineset = (s) => s.mepFollowLineset !== false;
// New ducts are round unless rectangular ones are chosen.
export const ductShape = (s) => (s.mepDuctShape === 'rect' ? 'rect' : 'round');

const DRAW_HINT = '依次点击路径点，双击或按 Enter 结束（至少 2 个点），按 Esc 取消。';
const FITTING_HINT = '点击接头或端点：接头处加弯头，端点处加封堵。';
const HINTS = {
  'duct-segment': ['风管绘制', DRAW_HINT],
  lineset: ['冷媒管绘制', DRAW_HINT],
  'liquid-line': ['液管绘制', DRAW_HINT],
  'pipe-segment': ['排水管绘制', DRAW_HINT],
  'duct-terminal': ['放置风口', '点击楼层上的位置，在天花板下放置风口。'],
  'hvac-equipment': ['放置空调机组', '点击楼层上的位置放置空调机组。'],
  'duct-fitting': ['添加风管管件', FITTING_HINT],
  'pipe-fitting': ['添加排水管管件', FITTING_HINT],
  'pipe-trap': ['添加存水弯', '点击排水管的接头或端点，在管下加存水弯。'],
};
const FOLLOW_HINT = '点击一条冷媒管，液管沿它铺设在旁边。';

/** The "MEP" cell of the palette: opens or folds the MEP row. */
export function MepButton({ editor }) {
  const open = useStore(editor, (s) => Boolean(s.mepOpen));
  const tool = useStore(editor, (s) => s.tool);
  const mode = useStore(editor, (s) => s.mode);
  return (
    <button type="button" data-tool="mep" aria-expanded={open} aria-pressed={mode === 'build' && isMepTool(tool)}
      onClick={() => editor.setState({ mepOpen: !open })}>MEP</button>
  );
}

/** The MEP tools, and the extra tools of the chosen service. */
export function MepRow({ editor, choose }) {
  const open = useStore(editor, (s) => Boolean(s.mepOpen));
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const follow = useStore(editor, followsLineset);
  if (!open) return null;
  const chosen = mode === 'build' ? tool : null;
  const group = mepGroupOf(chosen);
  const cell = (t) => (
    <button key={t.id} type="button" data-tool={t.id} aria-pressed={chosen === t.id} onClick={() => choose(editor, t.id)}>{t.label}</button>
  );
  return (
    <div className="mep-palette" data-mep-row="">
      <div className="mep-tools" role="toolbar">{MEP_TOOLS.map(cell)}</div>
      {MEP_EXTRAS[group] && <div className="mep-extras" role="toolbar">{MEP_EXTRAS[group].map(cell)}</div>}
      {group === 'liquid' && (
        <div className="mep-extras mep-follow" role="group" data-follow-lineset={follow ? 'on' : 'off'}>
          <span className="label">Follow lineset</span>
          {[['on', true], ['off', false]].map(([id, value]) => (
            <button key={id} type="button" data-follow={id} aria-pressed={follow === value}
              onClick={() => { window.dispatchEvent(new CustomEvent(TOOL_CANCEL_EVENT)); editor.setState({ mepFollowLineset: value }); }}>
              {id === 'on' ? 'On' : 'Off'}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function MepToolPanel({ editor }) {
  const tool = useStore(editor, (s) => s.tool);
  const message = useStore(editor, (s) => s.buildMessage ?? '');
  const follow = useStore(editor, followsLineset);
  const shape = useStore(editor, ductShape);
  const hint = HINTS[tool];
  if (!hint) return null;
  return (
    <div className="side-panel build-tool" data-build-hint={tool}>
      <h3>{hint[0]}</h3>
      <p className="hint">{tool === 'liquid-line' && follow ? FOLLOW_HINT : hint[1]}</p>
      {tool === 'duct-segment' && (
        <div className="segmented" role="group" data-duct-shape={shape}>
          <span className="label">Section</span>
          {[['round', 'Round'], ['rect', 'Rectangular']].map(([id, label]) => (
            <button key={id} type="button" data-shape={id} aria-pressed={shape === id} onClick={() => editor.setState({ mepDuctShape: id })}>{label}</button>
          ))}
        </div>
      )}
      {message && <p className="build-message" role="status">{message}</p>}
    </div>
  );
}

export function MepInput({ store, editor }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const levelId = useStore(editor, (s) => s.levelId);
  const snapping = useStore(editor, (s) => s.snapping);
  const gridStep = useStore(editor, (s) => s.gridStep);
  const follow = useStore(editor, followsLineset);
  const levelY = useLevelY(store, editor, levelId);
  const aids = useRef(null);
  useHiddenDuringCapture(aids);
  const invalidate = useThree((s) => s.invalidate);
  const active = mode === 'build' && isMepTool(tool) && Boolean(levelId);
  const following = tool === 'liquid-line' && follow;
  const drawing = useMemo(() => (active && isRunTool(tool) && !following ? createRunDrawing() : null), [active, tool, following, levelId]);
  const [draft, setDraft] = useState({ points: [], pointer: null });
  const down = useRef(null);
  useEffect(() => invalidate());

  const say = (message) => editor.setState({ buildMessage: message ?? '' });
  const clear = () => setDraft({ points: [], pointer: null });
  const snap = (p) => snapBuildPoint(store.getState().nodes, levelId, p, { snapping, step: gridStep });
  const finishRun = () => {
    const result = drawing.finish();
    const settings = tool === 'duct-segment' ? { shape: ductShape(editor.getState()) } : {};
    say(result.path ? createRunOnLevel(store, levelId, tool, result.path, { settings }).error : result.error);
    if (result.path) clear();
  };

  // Esc reaches the run through the active tool.
  useToolRun(editor, () => (drawing?.points.length ?? 0) > 0);
  useEffect(() => {
    clear();
    say('');
    if (!active) return undefined;
    const cancel = () => {
      drawing?.cancel();
      down.current = null;
      clear();
    };
    const onKey = (event) => {
      if (isTyping(event) || event.repeat) return;
      if (event.key === 'Enter' && drawing) finishRun();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener(TOOL_CANCEL_EVENT, cancel);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(TOOL_CANCEL_EVENT, cancel);
    };
  }, [active, drawing, tool]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!active) return null;
  const plan = (event) => [event.point.x, event.point.z];
  // The pointer's ray in the level's frame, for picking runs at their own heights.
  const levelRay = (event) => ({
    origin: [event.ray.origin.x, event.ray.origin.y - levelY, event.ray.origin.z],
    direction: [event.ray.direction.x, event.ray.direction.y, event.ray.direction.z],
  });

  const onPointerDown = (event) => {
    if (event.button === 0) down.current = { x: event.clientX, y: event.clientY };
  };
  const onPointerMove = (event) => {
    if (drawing?.points.length) setDraft((d) => ({ ...d, pointer: snap(plan(event)) }));
  };
  const onPointerUp = (event) => {
    const start = down.current;
    down.current = null;
    if (event.button !== 0 || !start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
    event.stopPropagation();
    if (following) say(createFollowingLine(store, levelId, levelRay(event)).error);
    else if (drawing) {
      const result = drawing.click(snap(plan(event)));
      if (result.error) say(result.error);
      setDraft((d) => ({ ...d, points: drawing.points }));
    } else if (PLACE_TOOLS.has(tool)) say(placeMepUnit(store, levelId, tool, snapPlacePoint(plan(event), { snapping, step: gridStep })).error);
    else if (ON_RUN_TOOLS[tool]) say(placeOnRun(store, levelId, tool, levelRay(event)).error);
  };
  const onDoubleClick = (event) => {
    if (!drawing) return;
    event.stopPropagation();
    finishRun();
  };

  const shown = draft.pointer ? [...draft.points, draft.pointer] : draft.points;
  return (
    <group ref={aids} name="mep-input" position={[0, levelY, 0]}>
      <mesh rotation={[-Math.PI / 2, 0, 0]} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}
        onDoubleClick={onDoubleClick} userData={{ editorOnly: true }}>
        <planeGeometry args={[400, 400]} />
        <meshBasicMaterial visible={false} side={THREE.DoubleSide} />
      </mesh>
      <DraftLine points={shown} />
    </group>
  );
}
