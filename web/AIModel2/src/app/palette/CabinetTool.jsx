// The cabinet tool in the editor: its hint panel (tier, bar ledge, waterfall, continuation) and
// its pointer input on the selected storey's floor, with the run being drawn shown as a box.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { CABINET_CONTINUATIONS, createCabinetDrawing, planCabinetFields } from '../../tools/cabinet-tool.js';
import { cabinetSizes, CABINET_TIER_IDS } from '../../geometry/cabinet-solid.js';
import { snapBuildPoint } from '../../tools/build-tools.js';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import { useLevelY } from './use-level-y.js';
import { isTyping, CLICK_SLOP_PX, DRAFT_COLOUR, useToolRun } from './tool-input.js';
import { TOOL_CANCEL_EVENT } from '../../window-events.js';

export const CABINET_TOOL = 'cabinet';
const TIER_LABELS = { base: '地柜', wall: '吊柜', tall: '高柜' };
const CONTINUATION_LABELS = { single: '单段', continuous: '连续' };

/** The tool's choices from the editor store, with their defaults. */
export const cabinetChoices = (s) => ({
  tier: s.cabinetTier ?? 'base', barLedge: s.cabinetBarLedge === true, waterfall: s.cabinetWaterfall === true,
  continuation: s.cabinetContinuation ?? 'single',
});

/** Starts the tool with nothing selected: the next clicks draw a run. */
export function startCabinetTool(editor) {
  window.dispatchEvent(new CustomEvent(TOOL_CANCEL_EVENT));
  editor.getState().setSelection({ selectedIds: [] });
  editor.setState({ viewMode: editor.getState().viewMode === '2d' ? '3d' : editor.getState().viewMode, buildMessage: '', selectedItem: null });
  editor.getState().setMode('build', CABINET_TOOL);
}

function Toggle({ name, on, label, onToggle }) {
  return <button type="button" data-cabinet-toggle={name} aria-pressed={on} onClick={onToggle}>{label}</button>;
}

export function CabinetPanel({ editor }) {
  const choices = useStore(editor, (s) => JSON.stringify(cabinetChoices(s)));
  const message = useStore(editor, (s) => s.buildMessage ?? '');
  const { tier, barLedge, waterfall, continuation } = JSON.parse(choices);
  return (
    <div className="side-panel build-tool" data-build-hint="cabinet">
      <h3>柜体绘制</h3>
      <p className="hint">点击确定起点，再点击确定终点，按标准宽度分成柜体模块；沿墙绘制时柜体背面贴墙。连续绘制时从终点继续，按 Esc 结束。</p>
      <div className="segmented">
        {CABINET_TIER_IDS.map((id) => (
          <button key={id} type="button" data-cabinet-tier={id} aria-pressed={tier === id} onClick={() => editor.setState({ cabinetTier: id })}>{TIER_LABELS[id]}</button>
        ))}
      </div>
      {tier === 'base' && (
        <div className="segmented">
          <Toggle name="bar-ledge" on={barLedge} label="吧台板" onToggle={() => editor.setState({ cabinetBarLedge: !barLedge })} />
          <Toggle name="waterfall" on={waterfall} label="瀑布边" onToggle={() => editor.setState({ cabinetWaterfall: !waterfall })} />
        </div>
      )}
      <div className="segmented">
        {CABINET_CONTINUATIONS.map((id) => (
          <button key={id} type="button" data-cabinet-continuation={id} aria-pressed={continuation === id} onClick={() => editor.setState({ cabinetContinuation: id })}>{CONTINUATION_LABELS[id]}</button>
        ))}
      </div>
      {message && <p className="build-message" role="status">{message}</p>}
    </div>
  );
}

// The run the next click would make, as one translucent box.
function DraftRun({ run }) {
  if (!run || run.length < 0.01) return null;
  const s = cabinetSizes(run);
  const [x, , z] = run.position;
  const turn = run.rotation[1];
  // The run's frame: its x along the run, its back at z = 0.
  const centre = [x + Math.sin(turn) * (s.depth / 2), s.elevation + s.height / 2, z + Math.cos(turn) * (s.depth / 2)];
  return (
    <mesh position={centre} rotation={[0, turn, 0]} userData={{ editorOnly: true }}>
      <boxGeometry args={[s.length, s.height, s.depth]} />
      <meshStandardMaterial color={DRAFT_COLOUR} transparent opacity={0.45} depthWrite={false} />
    </mesh>
  );
}

export function CabinetInput({ store, editor }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const levelId = useStore(editor, (s) => s.levelId);
  const snapping = useStore(editor, (s) => s.snapping);
  const gridStep = useStore(editor, (s) => s.gridStep);
  const continuation = useStore(editor, (s) => cabinetChoices(s).continuation);
  const active = mode === 'build' && tool === CABINET_TOOL && Boolean(levelId);
  const levelY = useLevelY(store, editor, levelId, active);
  const run = useMemo(() => (active
    ? createCabinetDrawing(store, levelId, { continuation, settings: () => cabinetChoices(editor.getState()) })
    : null), [active, store, editor, levelId, continuation]);
  const [draft, setDraft] = useState(null);
  const down = useRef(null);
  const aids = useRef(null);
  useHiddenDuringCapture(aids);
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => invalidate());

  const say = (message) => editor.setState({ buildMessage: message ?? '' });
  // Esc reaches the run through the active tool.
  useToolRun(editor, () => run?.drafting);
  useEffect(() => {
    setDraft(null);
    if (!run) return undefined;
    const cancel = () => {
      run.cancel();
      down.current = null;
      setDraft(null);
    };
    const onKey = (event) => {
      if (isTyping(event) || event.repeat) return;
      if (event.key === 'Shift') editor.getState().cycleSnapping();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener(TOOL_CANCEL_EVENT, cancel);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(TOOL_CANCEL_EVENT, cancel);
    };
  }, [run, editor]);

  if (!active) return null;
  const plan = (event) => [event.point.x, event.point.z];
  const snap = (p) => snapBuildPoint(store.getState().nodes, levelId, p, { snapping, step: gridStep });

  const onPointerDown = (event) => {
    if (event.button === 0) down.current = { x: event.clientX, y: event.clientY };
  };
  const onPointerMove = (event) => {
    if (!run?.drafting) return;
    const raw = plan(event);
    setDraft(planCabinetFields(store.getState().nodes, levelId, run.start, snap(raw), [run.rawStart, raw], cabinetChoices(editor.getState())).fields);
  };
  const onPointerUp = (event) => {
    const start = down.current;
    down.current = null;
    if (event.button !== 0 || !start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
    event.stopPropagation();
    const raw = plan(event);
    const result = run.click(snap(raw), raw);
    if (result.started) say('');
    else if (result.error || result.cabinet) say(result.error ?? result.notice ?? '');
    if (result.cabinet || result.started) setDraft(null);
  };

  return (
    <group ref={aids} name="cabinet-input" position={[0, levelY, 0]}>
      <mesh rotation={[-Math.PI / 2, 0, 0]} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp} userData={{ editorOnly: true }}>
        <planeGeometry args={[400, 400]} />
        <meshBasicMaterial visible={false} side={THREE.DoubleSide} />
      </mesh>
      {run?.drafting && <DraftRun run={draft} />}
    </group>
  );
}
