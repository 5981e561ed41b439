// The editor's bars and panels. Panels of the editor core are written in English, the program's
// own in Chinese; the page language layer shows either in the chosen language.
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { buildWallCleanupPlan, buildWallIntersectionSplitPlan, applyWallTidyUp } from '../../geometry/tidy.js';
import { brushRadiusRange, clampBrushRadius, flattenSite, resetSiteTerrain, RAISE_METRES_PER_STROKE } from '../../geometry/terrain.js';
import { runWithSpaceDetectionPaused } from '../../scene/space-sync.js';
import { GRID_STEPS_CM, LIGHTING_PRESETS } from '../view/editor-store.js';
import { SCENE_THEMES } from '../scene/scene-themes.js';
import {
  buildPaintAllWallsUpdates, buildResetSurfaceMaterialUpdates, offeredPaintScopes, resolvePaintTargetFromSelection,
} from '../surfaces/surfaces.js';
import { nextPaintScope } from '../surfaces/paint-hover.js';
import { editorSounds } from './sounds.js';
import { attachTerrainKeys } from '../palette/terrain-keys.js';
import { DRAWING_TYPES, nextViewMode } from '../view/plan-view.js';
import { levelElevations, levelLayout } from '../../geometry/level-layout.js';
import { DisplayPanel } from './DisplayPanel.jsx';
import { MaterialPicker, materialPriceKey } from './MaterialPicker.jsx';
import { formatLength } from '../scene/length-format.js';
import { onPress } from './press-guard.js';

const LEVEL_LABELS = { stacked: 'Stack', exploded: 'Exploded', solo: 'Solo', manual: 'Stack' };
const WALL_LABELS = { cutaway: 'Cutaway', up: 'Full height', down: 'Low', translucent: 'Translucent' };
const QUALITIES = [['smooth', '流畅', '默认配置，适合大多数电脑'], ['high', '高清', '提升实时预览清晰度'], ['ultra', '超清', '适合独显或高性能芯片'], ['auto', '自动最高', '按显卡能力和窗口尺寸计算']];
const VIEW_LABELS = { '3d': '3D', '2d': '2D', split: '分屏' };
const DRAWING_LABELS = { floor: '平面图', foundation: '基础平面图', ceiling: '天花反射平面图', roof: '屋顶平面图', site: '场地平面图' };
const SNAP_LABELS = { grid: 'Grid', lines: 'Lines', angles: 'Angles', off: 'Off' };
const CONTINUATION_LABELS = { room: 'Room (auto-close)', single: 'Single wall' };
// One arrow step of the level arrangement, in metres.
export const LEVEL_STEP = 0.5;
// Dragging a level's handle: metres per pixel of vertical travel, and the step the height keeps.
export const LEVEL_DRAG_METRES_PER_PX = 0.02;
export const LEVEL_DRAG_STEP = 0.05;

// Building, terrain, painting and the walk have their side tabs; selecting stays at hand here.
export function ToolBar({ editor }) {
  const mode = useStore(editor, (s) => s.mode);
  const dimmed = useStore(editor, (s) => Boolean(s.cadEditing));
  return (
    <div className={`tool-bar${dimmed ? ' dimmed' : ''}`} role="toolbar" aria-disabled={dimmed || undefined}>
      <button type="button" data-tool="select" aria-pressed={mode === 'select'} onClick={onPress('select', () => editor.getState().setMode('select'))}>选择</button>
    </div>
  );
}

function TidyDialog({ store, onClose }) {
  const nodes = store.getState().nodes;
  const split = buildWallIntersectionSplitPlan(nodes, () => 'preview');
  const merge = buildWallCleanupPlan(nodes);
  const work = merge.deleteIds.length > 0 || split.creates.length > 0;
  const skipped = merge.skippedCurvedOrTilted;
  const run = () => {
    applyWallTidyUp(store, { runPaused: runWithSpaceDetectionPaused });
    onClose();
  };
  return (
    <div className="dialog" role="dialog" aria-modal="true">
      <h2>{work ? '确认整理墙面' : '墙面无需整理'}</h2>
      <p>{work
        ? `检测到 ${split.intersectionCount} 个墙身交点和 ${merge.mergedGroupCount} 组可合并墙面。交叉墙会在交点拆分为独立墙段，重叠墙会按交点区间整理。`
        : '没有检测到可安全整理的墙身交点、共线重叠或连续墙面。不同材质、曲面和倾斜墙不会被自动修改。'}</p>
      {skipped > 0 && <p className="note">{`已跳过 ${skipped} 面曲线或倾斜墙；穿过门窗洞口的交点也不会拆分。`}</p>}
      <div className="dialog-buttons">
        {work ? <><button type="button" onClick={onClose}>取消</button><button type="button" className="primary" onClick={run}>开始整理</button></>
          : <button type="button" onClick={onClose}>知道了</button>}
      </div>
    </div>
  );
}

// The levels top first, each with where the view shows it, a handle that drags it up or down
// and arrows that move it by a step; moving one switches the view to the manual arrangement,
// which the levels button leaves again.
function LevelArrangement({ store, editor }) {
  const nodes = useStore(store, (st) => st.nodes);
  const levelMode = useStore(editor, (st) => st.levelMode);
  const levelId = useStore(editor, (st) => st.levelId);
  const manual = useStore(editor, (st) => st.manualLevelOffsets);
  const unit = useStore(editor, (st) => st.unit);
  const metricNotation = useStore(editor, (st) => st.metricNotation);
  const units = { unit, metricNotation };
  const elevations = levelElevations(nodes);
  const layout = levelLayout(nodes, { mode: levelMode, levelId, manual }, elevations);
  const shown = Object.fromEntries([...layout].map(([id, place]) => [id, place.y]));
  const levels = [...elevations].sort((a, b) => b[1].base - a[1].base || b[1].rank - a[1].rank).map(([id]) => nodes[id]);
  const move = (id, dy) => editor.getState().moveLevel(id, dy, shown);
  const drag = useRef(null);
  const onDragStart = (id) => (event) => {
    if (event.button !== 0) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { id, y0: event.clientY, from: shown[id] ?? 0, shown };
  };
  const onDragMove = (event) => {
    const d = drag.current;
    if (!d) return;
    const target = Math.round((d.from + (d.y0 - event.clientY) * LEVEL_DRAG_METRES_PER_PX) / LEVEL_DRAG_STEP) * LEVEL_DRAG_STEP;
    const st = editor.getState();
    const now = st.levelMode === 'manual' && Number.isFinite(st.manualLevelOffsets[d.id]) ? st.manualLevelOffsets[d.id] : d.shown[d.id] ?? 0;
    if (Math.abs(target - now) > 1e-9) st.moveLevel(d.id, target - now, d.shown);
  };
  const onDragEnd = () => { drag.current = null; };
  return (
    <div className="popover levels" data-panel="levels">
      <div>排列楼层</div>
      {levels.map((level) => (
        <div key={level.id} className="level-row" data-level={level.id}>
          <span className="level-name" {...(level.name ? { 'data-no-translate': '' } : {})}>{level.name || `Level ${level.level ?? 0}`}</span>
          <span className="level-height" data-no-translate="">{formatLength(shown[level.id] ?? 0, units)}</span>
          <button type="button" data-action="level-drag" title="拖动调整楼层高度" aria-label="拖动调整楼层高度" style={{ cursor: 'ns-resize', touchAction: 'none' }}
            onPointerDown={onDragStart(level.id)} onPointerMove={onDragMove} onPointerUp={onDragEnd} onPointerCancel={onDragEnd}>↕</button>
          <button type="button" data-action="level-up" title="上移楼层" aria-label="上移楼层" onClick={() => move(level.id, LEVEL_STEP)}>▲</button>
          <button type="button" data-action="level-down" title="下移楼层" aria-label="下移楼层" onClick={() => move(level.id, -LEVEL_STEP)}>▼</button>
        </div>
      ))}
      {levelMode === 'manual' && <button type="button" data-action="levels-stacked" onClick={() => editor.getState().setLevelMode('stacked')}>恢复堆叠</button>}
    </div>
  );
}

function LightingPanel({ editor }) {
  const lighting = useStore(editor, (s) => s.sceneLighting);
  const theme = useStore(editor, (s) => s.sceneTheme);
  const { setLighting, setSceneTheme } = editor.getState();
  const slider = (key, label, min, max, step) => (
    <label>{label}<input type="range" min={min} max={max} step={step} value={lighting[key]} onChange={(e) => setLighting({ [key]: Number(e.target.value) })} /></label>
  );
  return (
    <div className="popover lighting">
      <div className="presets">
        {Object.keys(LIGHTING_PRESETS).map((name) => <button key={name} type="button" onClick={() => setLighting(LIGHTING_PRESETS[name])}>{name}</button>)}
      </div>
      {slider('intensity', '光线强度', 0, 2, 0.05)}
      <label>光线颜色<input type="color" value={lighting.color} onChange={(e) => setLighting({ color: e.target.value })} /></label>
      {slider('azimuth', '水平角度', -180, 180, 1)}
      {slider('elevation', '光线高度', 5, 85, 1)}
      <label>场景主题
        <select data-field="scene-theme" value={theme} onChange={(e) => setSceneTheme(e.target.value)}>
          {SCENE_THEMES.map((t) => <option key={t.id} value={t.id}>{t.name}</option>)}
        </select>
      </label>
    </div>
  );
}

export function ViewToolbar({ store, editor, paused, onTogglePause, onPhoto }) {
  const s = useStore(editor);
  const [tidy, setTidy] = useState(false);
  const [popover, setPopover] = useState(null);
  const toggle = (name) => setPopover((p) => (p === name ? null : name));
  return (
    <>
      <div className={`view-toolbar-wrap${s.cadEditing ? ' dimmed' : ''}`} aria-disabled={s.cadEditing || undefined}>
      <div className="view-toolbar">
        {/* Each press reads the state it changes afresh: a press handed over late acts on what is shown. */}
        <button type="button" data-action="pause-render" aria-pressed={paused} onClick={onPress('pause-render', onTogglePause)}>{paused ? '恢复3D渲染' : '停止3D渲染'}</button>
        <button type="button" data-action="photo" onClick={onPress('photo', onPhoto)}>拍照</button>
        <button type="button" data-action="level-mode" onClick={onPress('level-mode', () => editor.getState().cycleLevelMode())}>{`Levels: ${LEVEL_LABELS[s.levelMode]}`}</button>
        <button type="button" data-action="arrange-levels" aria-pressed={popover === 'levels'} onClick={onPress('arrange-levels', () => toggle('levels'))}>排列楼层</button>
        <button type="button" data-action="wall-mode" onClick={onPress('wall-mode', () => editor.getState().cycleWallMode())}>{`Walls: ${WALL_LABELS[s.wallMode]}`}</button>
        <button type="button" data-action="preview-quality" onClick={onPress('preview-quality', () => toggle('quality'))}>{`预览配置：${QUALITIES.find((q) => q[0] === s.previewQuality)[1]}`}</button>
        <button type="button" data-action="lighting" onClick={onPress('lighting', () => toggle('lighting'))}>光线设置</button>
        <button type="button" data-action="display" aria-pressed={popover === 'display'} onClick={onPress('display', () => toggle('display'))}>显示</button>
        <button type="button" data-action="textures" aria-pressed={s.textures} title="关闭后所有表面显示为素模"
          onClick={onPress('textures', () => { editor.getState().setTextures(!editor.getState().textures); setPopover(null); })}>贴图</button>
        <button type="button" data-action="grid-step" onClick={onPress('grid-step', () => toggle('grid'))}>{`精度 ${Math.round(s.gridStep * 100)}厘米`}</button>
        <button type="button" data-action="wall-material" title="设置墙面纹理尺寸、角度和材质参数" aria-pressed={s.wallMaterialEditing}
          onClick={onPress('wall-material', () => { editor.setState({ mode: 'select', tool: null, wallMaterialEditing: !editor.getState().wallMaterialEditing, materialTarget: null }); setPopover(null); })}>墙面材质</button>
      </div>
      {popover === 'quality' && (
        <div className="popover quality">
          {QUALITIES.map(([id, label, hint]) => (
            <button key={id} type="button" aria-pressed={s.previewQuality === id} onClick={() => { editor.setState({ previewQuality: id }); setPopover(null); }}>
              <span>{label}</span><small>{hint}</small>
            </button>
          ))}
        </div>
      )}
      {popover === 'lighting' && <LightingPanel editor={editor} />}
      {popover === 'display' && <DisplayPanel editor={editor} />}
      {popover === 'levels' && <LevelArrangement store={store} editor={editor} />}
      {popover === 'grid' && (
        <div className="popover grid">
          <div>网格精度</div>
          {GRID_STEPS_CM.map((cm) => (
            <button key={cm} type="button" aria-pressed={Math.round(s.gridStep * 100) === cm} onClick={() => { editor.setState({ gridStep: cm / 100 }); setPopover(null); }}>{`${cm}厘米`}</button>
          ))}
        </div>
      )}
      </div>
      <div className={`view-toolbar left${s.cadEditing ? ' dimmed' : ''}`} aria-disabled={s.cadEditing || undefined}>
        <button type="button" data-action="view-mode" disabled={s.firstPerson || s.snapshotMode} onClick={onPress('view-mode', () => editor.setState({ viewMode: nextViewMode(editor.getState().viewMode) }))}>{`查看：${VIEW_LABELS[s.viewMode] ?? '3D'}`}</button>
        {/* Snapshots are of the 3D view, so the mode sits beside the view switch it overrides. */}
        <button type="button" data-action="snapshot" aria-pressed={s.snapshotMode} disabled={s.firstPerson}
          onClick={onPress('snapshot', () => editor.getState().setSnapshotMode(!editor.getState().snapshotMode))}>Snapshot</button>
        {s.viewMode !== '2d' && <button type="button" data-action="tidy-walls" title="整理重叠和连续墙面" onClick={onPress('tidy-walls', () => setTidy(true))}>整理墙面</button>}
        {s.viewMode !== '3d' && (
          <button type="button" data-action="drawing-type" onClick={onPress('drawing-type', () => editor.setState({ drawingType: DRAWING_TYPES[(DRAWING_TYPES.indexOf(editor.getState().drawingType ?? 'floor') + 1) % DRAWING_TYPES.length] }))}>
            {`图纸类型：${DRAWING_LABELS[s.drawingType ?? 'floor']}`}
          </button>
        )}
      </div>
      {tidy && <TidyDialog store={store} onClose={() => setTidy(false)} />}
    </>
  );
}

// How a run ends, said on the tool's own card. It stays on the title's line: the card keeps
// its size and covers no more of the view the tool draws in.
const WALL_FINISH = '双击或 Esc 结束';

export function WallToolPanel({ editor }) {
  const snapping = useStore(editor, (s) => s.snapping);
  const continuation = useStore(editor, (s) => s.continuation);
  return (
    <div className="side-panel wall-tool">
      <h3>墙体绘制<span className="tool-finish" data-tool-finish="">{WALL_FINISH}</span></h3>
      <button type="button" onClick={editor.getState().cycleSnapping}>{`Snapping: ${SNAP_LABELS[snapping]}`}</button>
      <button type="button" onClick={editor.getState().toggleContinuation}>{`Continuation: ${CONTINUATION_LABELS[continuation]}`}</button>
    </div>
  );
}

const VERB_HINTS = {
  raise: `Drag to raise the ground. One pass moves it up to ${RAISE_METRES_PER_STROKE} m — release and drag again to go further.`,
  lower: `Drag to lower the ground. One pass moves it down to ${RAISE_METRES_PER_STROKE} m.`,
  flatten: 'Drag to level the ground toward the target height. It never overshoots.',
  smooth: 'Drag to soften slopes and remove ridges. Flat ground stays flat.',
};

export function TerrainPanel({ store, editor }) {
  const brush = useStore(editor, (s) => s.brush);
  const verb = useStore(editor, (s) => s.terrainVerb);
  const target = useStore(editor, (s) => s.flattenTarget);
  const site = useStore(store, (s) => Object.values(s.nodes).find((n) => n?.type === 'site'));
  const [min, max] = brushRadiusRange(site);
  const setBrush = (patch) => editor.setState({ brush: { ...brush, ...patch, radius: clampBrushRadius(site, patch.radius ?? brush.radius) } });
  useEffect(() => attachTerrainKeys({ editor, site: () => Object.values(store.getState().nodes).find((n) => n?.type === 'site'), sounds: editorSounds }), [editor, store]);
  return (
    <div className="side-panel terrain">
      <h3>Sculpt Terrain</h3>
      <div className="segmented">
        {['raise', 'lower', 'flatten', 'smooth'].map((v) => (
          <button key={v} type="button" aria-pressed={verb === v} onClick={() => editor.setState({ terrainVerb: v })}>{v[0].toUpperCase() + v.slice(1)}</button>
        ))}
      </div>
      <p className="hint">{VERB_HINTS[verb]}</p>
      <label>Size<input type="range" min={min} max={max} step={0.5} value={brush.radius} onChange={(e) => setBrush({ radius: Number(e.target.value) })} /></label>
      <label>Strength<input type="range" min={0.05} max={1} step={0.05} value={brush.strength} onChange={(e) => setBrush({ strength: Number(e.target.value) })} /></label>
      <label>Softness<input type="range" min={0} max={1} step={0.05} value={brush.falloff} onChange={(e) => setBrush({ falloff: Number(e.target.value) })} /></label>
      <div className="segmented">
        {['round', 'square'].map((shape) => (
          <button key={shape} type="button" aria-pressed={brush.shape === shape} onClick={() => setBrush({ shape })}>{shape === 'round' ? 'Round' : 'Square'}</button>
        ))}
      </div>
      {verb === 'flatten' && (
        <>
          <label>Target height<input type="range" min={-50} max={50} step={0.1} value={target ?? 0} onChange={(e) => editor.setState({ flattenTarget: Number(e.target.value) })} /></label>
          <p className="hint">{target === null ? 'No target yet — the first click samples the ground under it.' : 'Every flatten stroke levels toward this height.'}</p>
          <button type="button" onClick={() => site && flattenSite(store, site, target ?? 0)}>Level the whole site</button>
        </>
      )}
      {site?.terrain && <button type="button" onClick={() => resetSiteTerrain(store, site)}>Clear terrain</button>}
    </div>
  );
}

const SCOPE_LABELS = { single: 'Single', object: 'Object', matching: 'Matching', room: 'Room' };

// `textures` are the user's own (upload, remove, list), `cost` the stores of names and prices.
export function PaintPanel({ editor, store, library, assetUrls, textures, cost }) {
  const [allWalls, setAllWalls] = useState(false);
  const active = useStore(editor, (s) => s.activePaintMaterial);
  const eraser = useStore(editor, (s) => s.paintEraser);
  const scope = useStore(editor, (s) => s.paintScope ?? 'single');
  const selectedIds = useStore(editor, (s) => s.selectedIds ?? []);
  const nodes = useStore(store, (s) => s.nodes);
  const hover = useStore(editor, (s) => s.paintHover);
  // The surface under the pointer offers its own scopes.
  const scopes = hover?.scopes ?? offeredPaintScopes(nodes, selectedIds);
  const resetTarget = resolvePaintTargetFromSelection(nodes, selectedIds) ? selectedIds[0] : null;
  const names = useSyncExternalStore(cost.names.subscribe, cost.names.snapshot);
  const prices = useSyncExternalStore(cost.prices.subscribe, cost.prices.snapshot);
  // Opening the panel primes the target from the selection.
  useEffect(() => {
    const target = resolvePaintTargetFromSelection(store.getState().nodes, editor.getState().selectedIds ?? []);
    if (target) editor.setState({ activePaintTarget: target });
  }, [editor, store]);
  // Shift steps through the offered scopes (not auto-repeated, not while typing).
  useEffect(() => {
    const onKey = (event) => {
      if (event.key !== 'Shift' || event.repeat || /^(INPUT|TEXTAREA|SELECT)$/.test(event.target?.tagName ?? '')) return;
      const { paintScope, paintHover, selectedIds } = editor.getState();
      editor.setState({ paintScope: nextPaintScope({ current: paintScope, hover: paintHover, nodes: store.getState().nodes, selectedIds }) });
      editorSounds.play('sfx:grid-snap');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [editor, store]);
  const pick = (ref) => {
    editor.setState({ activePaintMaterial: { materialPreset: ref, sourceTarget: 'wall' }, paintEraser: false });
    if (allWalls) store.getState().updateNodes(buildPaintAllWallsUpdates(store.getState().nodes, ref));
  };
  const saveDetails = (ref, { name, unitPriceMinor }) => {
    cost.setCostPriceMinor(materialPriceKey(ref), unitPriceMinor);
    cost.setMaterialDisplayName(ref, name);
  };
  return (
    <div className="side-panel paint">
      <h3>材质上色</h3>
      <div className="segmented">
        <button type="button" data-action="paint-all-walls" aria-pressed={allWalls} onClick={() => setAllWalls(!allWalls)}>Paint all walls</button>
        <button type="button" aria-pressed={Boolean(eraser)} onClick={() => editor.setState({ paintEraser: !eraser })}>Erase</button>
        <button type="button" data-action="reset-materials" disabled={!resetTarget}
          onClick={() => store.getState().updateNodes(buildResetSurfaceMaterialUpdates(store.getState().nodes, resetTarget))}>Reset all</button>
      </div>
      <div className="segmented" data-scopes="">
        <span className="label">Scope</span>
        {scopes.map((id) => (
          <button key={id} type="button" data-scope={id} aria-pressed={scope === id} onClick={() => editor.setState({ paintScope: id })}>{SCOPE_LABELS[id]}</button>
        ))}
      </div>
      <div className="row" data-paint-hover="">
        {hover ? <><span>{hover.nodeNoun}</span><span>{hover.slotLabel}</span></> : <span>将鼠标移到要上色的表面</span>}
      </div>
      <MaterialPicker library={library} assetUrls={assetUrls} selected={active?.materialPreset ?? null} onSelect={pick}
        onUpload={(file, category) => textures.uploadPersistentUserMaterial(file, category)}
        onDelete={(material) => textures.removePersistentUserMaterial(material.id)} deletable={(m) => textures.isUserMaterial(m.id)}
        names={names} prices={prices} onSaveDetails={saveDetails} />
      <p className="hint">按 Shift 切换上色范围</p>
    </div>
  );
}

export function WalkTab({ store, editor }) {
  const hasSpawn = useStore(store, (s) => Object.values(s.nodes).some((n) => n?.type === 'spawn'));
  const firstPerson = useStore(editor, (s) => s.firstPerson);
  return (
    <div className="side-panel walk">
      <h3>漫游视角</h3>
      <div className="row"><span>出生点</span><span>{hasSpawn ? '已设置，可重新放置' : '尚未设置'}</span></div>
      <button type="button" className="primary" data-action="walk" onClick={() => editor.getState().setFirstPersonMode(!firstPerson)}>
        {firstPerson ? '退出漫游视角' : '进入漫游视角'}
      </button>
      <p className="hint">进入后使用 WASD 移动、鼠标控制视线，按 Esc 释放鼠标。</p>
    </div>
  );
}
