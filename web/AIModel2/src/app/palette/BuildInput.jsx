// Pointer input of the build palette's tools other than walls, on the ground of the selected
// level: polygon corners, fence runs, a roof's rectangle, single placements and openings on a
// wall. Clicks that turn into drags (the camera) are not clicks.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { useThree } from '@react-three/fiber';
import * as THREE from 'three';
import {
  createFenceDrawing, createPlateOnLevel, createPolygonDrawing, createRoofOnLevel, MESSAGES, OPENING_TOOLS, placeNodeOnLevel,
  placeOpeningOnLevel, POINT_TOOLS, POLYGON_TOOLS, snapBuildPoint, snapPlacePoint,
} from '../../tools/build-tools.js';
import { isBuildTool } from './BuildTab.jsx';
import { MepInput } from './MepTools.jsx';
import { paletteToolFor } from './PaletteTools.jsx';
import { placePaletteNode } from '../../tools/palette-tools.js';
import { useHiddenDuringCapture } from '../scene/hidden-in-captures.js';
import { useLevelY } from './use-level-y.js';
import { DraftLine } from './DraftLine.jsx';
import { isTyping, CLICK_SLOP_PX, useToolRun } from './tool-input.js';
import { TOOL_CANCEL_EVENT } from '../../window-events.js';

const OPENING_HITS = new Set(['walls', 'windows', 'glazing']);

const rectangle = (a, b) => [a, [b[0], a[1]], b, [a[0], b[1]]];

export function BuildInput({ store, editor }) {
  const mode = useStore(editor, (s) => s.mode);
  const tool = useStore(editor, (s) => s.tool);
  const levelId = useStore(editor, (s) => s.levelId);
  const snapping = useStore(editor, (s) => s.snapping);
  const gridStep = useStore(editor, (s) => s.gridStep);
  const fenceContinuation = useStore(editor, (s) => s.fenceContinuation ?? 'continuous');
  // Clicks land on the selected storey's floor where it is drawn, not on the ground under it.
  const levelY = useLevelY(store, editor, levelId);
  const aids = useRef(null);
  useHiddenDuringCapture(aids);
  const scene = useThree((s) => s.scene);
  const invalidate = useThree((s) => s.invalidate);
  const pluginTool = mode === 'build' && !isBuildTool(tool) ? paletteToolFor(store, editor, tool) : null;
  const active = mode === 'build' && (isBuildTool(tool) || Boolean(pluginTool?.offered)) && Boolean(levelId);
  const run = useMemo(() => {
    if (!active) return null;
    if (POLYGON_TOOLS.has(tool)) return createPolygonDrawing();
    if (tool === 'fence') return createFenceDrawing(store, levelId, { continuation: fenceContinuation });
    return null;
  }, [active, tool, store, levelId, fenceContinuation]);
  const [draft, setDraft] = useState({ points: [], pointer: null, corner: null });
  const down = useRef(null);
  // A roof's rectangle being dragged counts as a run in progress, as do clicked points.
  const dragging = useRef(false);
  dragging.current = Boolean(draft.corner);
  // Esc reaches the run through the active tool: a run in progress ends, else the tool is put down.
  useToolRun(editor, () => dragging.current || Boolean(run?.drafting) || (run?.points?.length ?? 0) > 0);
  useEffect(() => invalidate());

  const say = (message) => editor.setState({ buildMessage: message ?? '' });
  const clear = () => setDraft({ points: [], pointer: null, corner: null });
  const snap = (p) => snapBuildPoint(store.getState().nodes, levelId, p, { snapping, step: gridStep });

  const closePolygon = (points) => {
    const plate = createPlateOnLevel(store, levelId, tool, points);
    say(plate ? '' : MESSAGES.polygonTooFew);
    clear();
  };

  useEffect(() => {
    clear();
    say('');
    if (!active) return undefined;
    const cancel = () => {
      run?.cancel();
      down.current = null;
      clear();
    };
    const onKey = (event) => {
      if (isTyping(event) || event.repeat) return;
      if (event.key === 'Enter' && POLYGON_TOOLS.has(tool)) {
        const result = run.finish();
        if (result.closed) closePolygon(result.closed);
        else say(result.error);
      } else if (event.key === 'Shift') editor.getState().cycleSnapping();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener(TOOL_CANCEL_EVENT, cancel);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(TOOL_CANCEL_EVENT, cancel);
    };
  }, [active, run, tool]); // eslint-disable-line react-hooks/exhaustive-deps

  if (!active) return <MepInput store={store} editor={editor} />;
  const plan = (event) => [event.point.x, event.point.z];

  // Openings go where the pointer meets a wall, or a door or window in one (so a click on an
  // opening is refused as an overlap); the ground under the pointer otherwise.
  const openingPoint = (event) => {
    const root = scene.getObjectByName('scene-renderer');
    if (root && event.ray) {
      const hit = new THREE.Raycaster(event.ray.origin, event.ray.direction).intersectObject(root, true)
        .find(({ object: { userData: u } }) => OPENING_HITS.has(u?.role) || u?.doorId || u?.windowId);
      if (hit) return [hit.point.x, hit.point.z];
    }
    return plan(event);
  };

  const onPointerDown = (event) => {
    if (event.button !== 0) return;
    down.current = { x: event.clientX, y: event.clientY };
    if (tool === 'roof') {
      event.stopPropagation();
      const corner = snap(plan(event));
      setDraft({ points: [], pointer: corner, corner });
      event.target?.setPointerCapture?.(event.pointerId);
    }
  };

  const onPointerMove = (event) => {
    if (tool === 'roof') {
      if (draft.corner) setDraft((d) => ({ ...d, pointer: snap(plan(event)) }));
      return;
    }
    if (POLYGON_TOOLS.has(tool) || (tool === 'fence' && run?.drafting)) setDraft((d) => ({ ...d, pointer: snap(plan(event)) }));
  };

  const onPointerUp = (event) => {
    const start = down.current;
    down.current = null;
    if (event.button !== 0 || !start) return;
    if (tool === 'roof') {
      const corner = draft.corner;
      clear();
      if (!corner) return;
      const result = createRoofOnLevel(store, levelId, corner, snap(plan(event)));
      say(result.error);
      return;
    }
    if (Math.hypot(event.clientX - start.x, event.clientY - start.y) > CLICK_SLOP_PX) return;
    event.stopPropagation();
    if (POLYGON_TOOLS.has(tool)) {
      const result = run.click(snap(plan(event)));
      if (result.closed) closePolygon(result.closed);
      else setDraft((d) => ({ ...d, points: run.points }));
    } else if (tool === 'fence') {
      run.click(snap(plan(event)));
      setDraft({ points: run.drafting ? [run.start] : [], pointer: null, corner: null });
    } else if (POINT_TOOLS.has(tool)) {
      say(placeNodeOnLevel(store, levelId, tool, snapPlacePoint(plan(event), { snapping, step: gridStep })).error);
    } else if (OPENING_TOOLS.has(tool)) {
      say(placeOpeningOnLevel(store, levelId, tool, openingPoint(event)).error);
    } else if (pluginTool) {
      say(placePaletteNode(store, levelId, pluginTool, snapPlacePoint(plan(event), { snapping, step: gridStep })).error);
    }
  };

  const onDoubleClick = () => {
    if (tool !== 'fence') return;
    run?.cancel();
    clear();
  };

  const shown = tool === 'roof' && draft.corner && draft.pointer ? rectangle(draft.corner, draft.pointer)
    : draft.pointer ? [...draft.points, draft.pointer] : draft.points;
  return (
    <group ref={aids} name="build-input" position={[0, levelY, 0]}>
      <mesh rotation={[-Math.PI / 2, 0, 0]} onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={onPointerUp}
        onDoubleClick={onDoubleClick} userData={{ editorOnly: true }}>
        <planeGeometry args={[400, 400]} />
        <meshBasicMaterial visible={false} side={THREE.DoubleSide} />
      </mesh>
      <DraftLine points={shown} closed={tool === 'roof'} />
    </group>
  );
}
