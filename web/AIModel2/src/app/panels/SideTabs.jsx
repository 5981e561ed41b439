// The editor's side tabs, in their fixed order, and the bottom action bar. Each tab button is
// `data-tab`; a second press on the open tab folds the panel away so the view is free.
import { useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import { BUILD_TOOL_IDS } from '../../tools/build-tools.js';
import { FLOORPLAN_MODES } from '../../tools/palette-tools.js';
import { GRID_STEPS_CM } from '../view/editor-store.js';
import { ITEM_SNAP_MODES } from '../items/item-drag.js';
import { panelTexts } from './panel-texts.js';
import { createCadImportState } from './cad-state.js';
import { CadSection } from './CadSection.jsx';
import { RoamPanel } from './RoamPanel.jsx';
import { ExportPanel } from './ExportPanel.jsx';
import { ImageUploadPanel } from './ImageUpload.jsx';
import { ItemsPanel } from '../items/ItemsPanel.jsx';
import { WalkTab } from './Toolbars.jsx';
import { paletteToolFor } from '../palette/PaletteTools.jsx';
import { BuildPalette, FENCE_CONTINUATIONS, fenceContinuationLabel } from '../palette/BuildTab.jsx';
import { chooseBuildTool } from '../palette/choose-tool.js';
import { panelOpening } from '../../tools/active-tool.js';

export const SIDE_TABS = [
  ['cad-import', 'tab_cad'], ['site', 'tab_site'], ['build', 'tab_build'], ['items', 'tab_items'],
  ['material-paint', 'tab_paint'], ['roam', 'tab_roam'], ['model-share', 'tab_export'], ['settings', 'tab_settings'],
];
const SIDE_TAB_IDS = SIDE_TABS.map(([id]) => id);
const SNAP_LABELS = { grid: '网格', lines: '线条', angles: '角度', off: '关闭' };
const CONTINUATION_LABELS = { room: '自动闭合房间', single: '单面墙' };
const FLOORPLAN_MODE_LABELS = { basic: '基础', expert: '专家' };

function SitePanel({ editor }) {
  const mode = useStore(editor, (s) => s.mode);
  const sculpting = mode === 'terrain-sculpt';
  return (
    <section className="dock-section" data-panel="site">
      <p className="dock-note">在场地上抬升、降低、整平或平滑地形。</p>
      <button type="button" className="dock-action" data-action="sculpt-terrain" aria-pressed={sculpting}
        onClick={() => {
          if (sculpting) editor.getState().setMode('select');
          else {
            editor.setState({ phase: 'site' });
            editor.getState().setMode('terrain-sculpt');
          }
        }}>
        <span>{sculpting ? '结束地形雕刻' : '地形雕刻'}</span>
      </button>
    </section>
  );
}

function Choice({ label, name, options, value, labelOf, onChoose }) {
  return (
    <div className="dock-field wide" data-setting={name}>
      <span className="dock-label">{label}</span>
      <div className="dock-row" data-choice="">
        {options.map((id) => (
          <button key={id} type="button" data-value={id} aria-pressed={value === id} onClick={() => onChoose(id)}>{labelOf(id)}</button>
        ))}
      </div>
    </div>
  );
}

function SettingsPanel({ editor }) {
  const s = useStore(editor);
  const cm = Math.round(s.gridStep * 100);
  return (
    <section className="dock-section" data-panel="settings">
      <Choice label="网格步长" name="grid-step" options={GRID_STEPS_CM} value={cm} labelOf={(c) => `${c}厘米`} onChoose={(c) => editor.setState({ gridStep: c / 100 })} />
      <Choice label="墙体吸附" name="snapping" options={Object.keys(SNAP_LABELS)} value={s.snapping} labelOf={(id) => SNAP_LABELS[id]} onChoose={(id) => editor.setState({ snapping: id })} />
      <Choice label="物品吸附" name="item-snapping" options={ITEM_SNAP_MODES} value={s.itemSnapping ?? 'grid'} labelOf={(id) => SNAP_LABELS[id]} onChoose={(id) => editor.setState({ itemSnapping: id })} />
      <Choice label="墙体连续绘制" name="continuation" options={Object.keys(CONTINUATION_LABELS)} value={s.continuation} labelOf={(id) => CONTINUATION_LABELS[id]} onChoose={(id) => editor.setState({ continuation: id })} />
      <Choice label="围栏连续绘制" name="fence-continuation" options={FENCE_CONTINUATIONS} value={s.fenceContinuation ?? 'continuous'} labelOf={fenceContinuationLabel} onChoose={(id) => editor.setState({ fenceContinuation: id })} />
      <Choice label="平面图模式" name="floorplan-mode" options={FLOORPLAN_MODES} value={s.floorplanMode} labelOf={(id) => FLOORPLAN_MODE_LABELS[id]} onChoose={(id) => editor.setState({ floorplanMode: id })} />
    </section>
  );
}

export function SideTabs({ language, store, editor, view, assets, lookupMaterial }) {
  const texts = panelTexts(language);
  const [cad] = useState(createCadImportState);
  // Folded until a tab is chosen, so the panel never covers the view the tools draw in; the tab
  // last opened (kept with the preferences) is marked and opens when the side bar is unfolded.
  const [tab, setTab] = useState(null);
  const buildOpened = useRef(false);
  const mode = useStore(editor, (s) => s.mode);
  const stored = useStore(editor, (s) => s.activeSidebarPanel);
  const last = SIDE_TAB_IDS.includes(stored) ? stored : 'build';
  useStore(store, (s) => s.nodes);

  useEffect(() => {
    if (tab) editor.setState({ activeSidebarPanel: tab });
  }, [tab, editor]);

  // The paint tab follows paint mode, however it was entered or left (a tool, the wall
  // material editor's "copy and paint").
  useEffect(() => {
    if (tab === 'material-paint' && mode !== 'material-paint') setTab(null);
    else if (tab !== 'material-paint' && mode === 'material-paint') setTab('material-paint');
  }, [tab, mode]);

  const open = (id) => {
    const next = tab === id ? null : id;
    const { setMode } = editor.getState();
    // Another panel puts the armed tool down: its run stops and its card goes, so clicks and
    // drags meant for the panel's work never draw.
    panelOpening(editor, next);
    if (tab === 'material-paint' && next !== 'material-paint' && editor.getState().mode === 'material-paint') setMode('select');
    if (next === 'material-paint') {
      editor.setState({ phase: 'structure', structureLayer: 'elements' });
      setMode('material-paint');
    } else if (next === 'roam') setMode('select');
    else if (next === 'build' && !buildOpened.current) {
      buildOpened.current = true;
      const s = editor.getState();
      const building = BUILD_TOOL_IDS.includes(s.tool) || Boolean(paletteToolFor(store, editor, s.tool)?.offered);
      if (s.mode !== 'build' || !building) chooseBuildTool(editor, BUILD_TOOL_IDS[0]);
    }
    setTab(next);
  };

  return (
    <>
      <div className="dock-rail">
        <button type="button" className="dock-fold" data-action="toggle-sidebar" aria-expanded={Boolean(tab)}
          aria-label={tab ? '折叠侧栏' : '展开侧栏'} onClick={() => open(tab ?? last)}>{tab ? '折叠' : '展开'}</button>
        <div className="dock-tabs" role="tablist" aria-orientation="vertical">
          {SIDE_TABS.map(([id, key]) => (
            <button key={id} type="button" role="tab" data-tab={id} aria-selected={tab === id} data-marked={!tab && id === last ? '' : undefined}
              onClick={() => open(id)}>{texts[key]}</button>
          ))}
        </div>
      </div>
      {/* The paint panel stands at the left of the view (main page), clear of the surfaces painted. */}
      <aside className="dock" data-open={tab && tab !== 'material-paint' ? tab : undefined}>
      {tab === 'site' && <SitePanel editor={editor} />}
      {tab === 'build' && <BuildPalette store={store} editor={editor} />}
      {tab === 'items' && <ItemsPanel store={store} editor={editor} view={view} assets={assets} language={language} />}
      {tab === 'roam' && <WalkTab store={store} editor={editor} />}
      {tab === 'model-share' && <ExportPanel texts={texts} store={store} editor={editor} view={view} assets={assets} lookupMaterial={lookupMaterial} />}
      {tab === 'settings' && <SettingsPanel editor={editor} />}
      <RoamPanel texts={texts} view={view} hidden={tab !== 'roam'} editor={editor} />
      <CadSection texts={texts} language={language} store={store} editor={editor} view={view} assets={assets} cad={cad} hidden={tab !== 'cad-import'} />
      </aside>
    </>
  );
}

// The bar at the foot of the view: image upload opens above it.
export function ActionBar({ store, editor, assets }) {
  const [images, setImages] = useState(false);
  return (
    <>
      <div className="action-bar">
        <button type="button" data-action="image-upload" aria-pressed={images} title="普通图片嵌入为模型，360° 全景图作为外景" onClick={() => setImages(!images)}>图片上传</button>
      </div>
      {images && (
        <div className="action-popover">
          <ImageUploadPanel store={store} editor={editor} assets={assets} />
        </div>
      )}
    </>
  );
}
