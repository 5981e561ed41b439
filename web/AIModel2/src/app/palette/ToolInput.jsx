// Pointer input of the editing tools on the ground: wall drawing by clicks, terrain strokes by
// drags. Clicks that turn into drags (the camera) are not clicks.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import { createWallDrawing } from '../../tools/wall-tool.js';
import { advanceStroke, beginStroke, clipTerrainPatchToSite, commitStroke, sculptFieldForSite } from '../../geometry/terrain.js';
import { snapWallDraftPointDetailed } from '../../geometry/snapping.js';
import { DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS } from '../../geometry/walls.js';
import { formatLength } from '../scene/length-format.js';
import { LengthLabel } from './LengthLabel.jsx';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import { useLevelY } from './use-level-y.js';
import { isTyping, CLICK_SLOP_PX, DRAFT_COLOUR, useToolRun } from './tool-input.js';
import { TOOL_CANCEL_EVENT } from '../../window-events.js';
import { offerProbe } from '../../probe.js';


const samePoint = (a, b) => Boolean(a && b && Math.abs(a[0] - b[0]) < 1e-9 && Math.abs(a[1] - b[1]) < 1e-9);

function DraftWall({ start, point, units }) {
  if (!start || !point) return null;
  const dx = point[0] - start[0];
  const dz = point[1] - start[1];
  const length = Math.hypot(dx, dz);
  if (length < 0.01) return null;
  const middle = [(start[0] + point[0]) / 2, (start[1] + point[1]) / 2];
  return (
    <>
      <mesh position={[middle[0], DEFAULT_WALL_HEIGHT / 2, middle[1]]} rotation={[0, -Math.atan2(dz, dx), 0]}>
        <boxGeometry args={[length, DEFAULT_WALL_HEIGHT, DEFAULT_WALL_THICKNESS]} />
        <meshStandardMaterial color={DRAFT_COLOUR} transparent opacity={0.5} depthWrite={false} />
      </mesh>
      {units && <LengthLabel text={formatLength(length, units)} position={[middle[0], DEFAULT_WALL_HEIGHT + 0.3, middle[1]]} />}
    </>
  );
}

export function ToolInput({ store, editor, sounds }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const levelId = useStore(editor, (s) => s.levelId);
  const snapping = useStore(editor, (s) => s.snapping);
  const continuation = useStore(editor, (s) => s.continuation);
  const gridStep = useStore(editor, (s) => s.gridStep);
  const unit = useStore(editor, (s) => s.unit);
  const metricNotation = useStore(editor, (s) => s.metricNotation);
  const showMeasurements = useStore(editor, (s) => s.showMeasurements);
  const units = useMemo(() => (showMeasurements ? { unit, metricNotation } : null), [showMeasurements, unit, metricNotation]);
  const drawing = useMemo(() => (mode === 'build' && tool === 'wall' && levelId
    ? createWallDrawing(store, levelId, { continuation, snapping, step: snapping === 'grid' || snapping === 'angles' ? gridStep : undefined })
    : null), [store, mode, tool, levelId, continuation, snapping, gridStep]);
  const [draft, setDraft] = useState({ start: null, point: null });
  const down = useRef(null);
  const stroke = useRef(null);
  // Walls are drawn on the selected storey's floor where it is shown; terrain stays on the ground.
  const levelY = useLevelY(store, editor, levelId, Boolean(drawing));
  const aids = useRef(null);
  useHiddenDuringCapture(aids);
  // The view draws on demand: a new draft or preview is a change to show.
  const invalidate = useThree((s) => s.invalidate);
  useEffect(() => invalidate());

  // Automation reads whether a run is in progress.
  useEffect(() => { offerProbe('wallDrafting', drawing); }, [drawing]);
  // Esc goes through the active tool: a run in progress ends, else the tool is put down.
  useToolRun(editor, () => drawing?.drafting);

  useEffect(() => {
    setDraft({ start: null, point: null });
    if (!drawing) return undefined;
    const onKey = (event) => {
      if (isTyping(event) || event.repeat) return;
      if (event.key === 'Shift') {
        editor.getState().cycleSnapping();
        sounds?.play?.('sfx:grid-snap');
      }
      else if (event.key === 'c' || event.key === 'C') editor.getState().toggleContinuation();
    };
    const onCancel = () => {
      drawing.cancel();
      setDraft({ start: null, point: null });
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener(TOOL_CANCEL_EVENT, onCancel);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(TOOL_CANCEL_EVENT, onCancel);
    };
  }, [drawing, editor, sounds]);

  const plan = (event) => [event.point.x, event.point.z];
  const site = () => Object.values(store.getState().nodes).find((n) => n?.type === 'site');

  const onPointerDown = (event) => {
    if (event.button !== 0) return;
    down.current = { x: event.clientX, y: event.clientY };
    if (mode === 'terrain-sculpt' && site()) {
      event.stopPropagation();
      const { brush, terrainVerb, flattenTarget } = editor.getState();
      const field = sculptFieldForSite(site());
      stroke.current = beginStroke({ verb: terrainVerb, settings: brush, field, target: flattenTarget ?? 0 });
      clipTerrainPatchToSite(stroke.current, advanceStroke(stroke.current, ...plan(event)), site());
      editor.setState({ terrainPreview: field });
      event.target?.setPointerCapture?.(event.pointerId);
    }
  };

  const onPointerMove = (event) => {
    if (stroke.current) {
      const patch = advanceStroke(stroke.current, ...plan(event));
      if (patch) {
        clipTerrainPatchToSite(stroke.current, patch, site());
        editor.setState({ terrainPreview: { ...stroke.current.field } });
      }
      return;
    }
    if (!drawing?.drafting) return;
    const walls = Object.values(store.getState().nodes).filter((n) => n?.type === 'wall' && n.parentId === levelId);
    const point = snapWallDraftPointDetailed({
      point: plan(event), walls, start: draft.start, angleSnap: snapping === 'angles', step: snapping === 'off' || snapping === 'lines' ? undefined : gridStep,
      magnetic: snapping === 'lines' || snapping === 'grid', gridSnap: snapping !== 'off' && snapping !== 'lines',
    }).point;
    // Each new snapped point ticks.
    if (!samePoint(point, draft.point)) sounds?.play?.('sfx:grid-snap');
    setDraft((d) => ({ ...d, point }));
  };

  const onPointerUp = (event) => {
    if (stroke.current) {
      const { field } = stroke.current;
      stroke.current = null;
      commitStroke(store, site().id, field);
      editor.setState({ terrainPreview: null });
      return;
    }
    const start = down.current;
    down.current = null;
    if (!drawing || event.button !== 0 || !start || Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
    event.stopPropagation();
    const result = drawing.click(plan(event));
    if (result.started) sounds?.play?.('sfx:structure-build-start');
    if (result.wall) sounds?.play?.('sfx:structure-build');
    if (result.started) setDraft({ start: result.started, point: null });
    else if (result.wall && !result.finished) setDraft({ start: result.wall.end, point: null });
    else if (result.finished) setDraft({ start: null, point: null });
  };

  const onDoubleClick = () => {
    drawing?.cancel();
    setDraft({ start: null, point: null });
  };

  const active = drawing || mode === 'terrain-sculpt';
  return (
    <group ref={aids} name="tool-input" position={[0, levelY, 0]}>
      {active && (
        <mesh rotation={[-Math.PI / 2, 0, 0]} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}
          onDoubleClick={onDoubleClick} userData={{ editorOnly: true }}>
          <planeGeometry args={[400, 400]} />
          <meshBasicMaterial visible={false} side={THREE.DoubleSide} />
        </mesh>
      )}
      <DraftWall start={draft.start} point={draft.point} units={units} />
    </group>
  );
}
