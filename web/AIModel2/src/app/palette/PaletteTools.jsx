// The build palette's cells of plug-in structure tools, the notice shown in place of a tool the
// floor-plan mode does not offer, and the watch that stops such a tool however it was reached.
import { useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { BUILD_TOOL_IDS } from '../../tools/build-tools.js';
import { enabledPluginList, EXPERT_NOTICE, paletteToolById, paletteTools, toolRefusal } from '../../tools/palette-tools.js';
import { chooseBuildTool } from './choose-tool.js';

// "mep" is the palette's own last cell, never a plug-in's.
const BUILT_IN = [...BUILD_TOOL_IDS, 'mep'];
const optionsOf = (store, editor) => ({
  installedPlugins: enabledPluginList(store.getState()), floorplanMode: editor.getState().floorplanMode, builtIn: BUILT_IN,
});

/** The plug-in palette tool with this id, for the build input; null for any other tool. */
export const paletteToolFor = (store, editor, id) => paletteToolById(store.registry, id, optionsOf(store, editor));

export function choosePaletteTool(store, editor, tool) {
  if (!tool.offered) {
    editor.setState({ toolNotice: toolRefusal(store.registry, { mode: 'build', tool: tool.id }, optionsOf(store, editor)) ?? '' });
    return;
  }
  chooseBuildTool(editor, tool.id, { view: tool.preferredView });
}

export function PaletteToolCells({ store, editor }) {
  useSyncExternalStore(store.registry.subscribe, store.registry.revision);
  const installedPlugins = useStore(store, enabledPluginList);
  const floorplanMode = useStore(editor, (s) => s.floorplanMode);
  const mode = useStore(editor, (s) => s.mode);
  const current = useStore(editor, (s) => s.tool);
  const tools = paletteTools(store.registry, { installedPlugins, floorplanMode, builtIn: BUILT_IN });
  return tools.map((t) => (
    // Held back tools stay clickable: the click says why they do not start.
    <button key={t.id} type="button" data-tool={t.id} data-plugin-tool="" aria-pressed={mode === 'build' && current === t.id}
      aria-disabled={t.offered ? undefined : 'true'} title={t.offered ? undefined : EXPERT_NOTICE}
      onClick={() => choosePaletteTool(store, editor, t)}>{t.label}</button>
  ));
}

/** Stops a plug-in tool the current mode does not offer (a stored tool, a mode switched back) and says why. */
export function guardPaletteTools(store, editor) {
  const check = () => {
    const s = editor.getState();
    const notice = toolRefusal(store.registry, s, optionsOf(store, editor));
    if (!notice) return;
    s.setMode('select');
    editor.setState({ toolNotice: notice });
  };
  check();
  // Of the scene only the plug-in list decides what is offered; edits and drags need no check.
  const stops = [store.registry.subscribe(check),
    store.subscribe((s, prev) => { if (s.installedPlugins !== prev.installedPlugins || s.hasExplicitPluginInstallState !== prev.hasExplicitPluginInstallState) check(); }),
    editor.subscribe((s, prev) => { if (s.mode !== prev.mode || s.tool !== prev.tool || s.floorplanMode !== prev.floorplanMode) check(); })];
  return () => stops.forEach((stop) => stop());
}

export function ToolNotice({ editor }) {
  const notice = useStore(editor, (s) => s.toolNotice);
  if (!notice) return null;
  return (
    <div className="side-panel tool-notice" role="alert" data-tool-notice="">
      <p>{notice}</p>
      <button type="button" data-action="dismiss-tool-notice" onClick={() => editor.setState({ toolNotice: '' })}>知道了</button>
    </div>
  );
}
