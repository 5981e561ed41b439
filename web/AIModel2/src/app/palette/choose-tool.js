import { TOOL_CANCEL_EVENT } from '../../window-events.js';

/**
 * Choosing a tool: a view with the 3D input in sight, the structure phase and elements layer,
 * any run of the previous tool ended, then build mode with the tool.
 */
export function chooseBuildTool(editor, id, { view = null } = {}) {
  const s = editor.getState();
  window.dispatchEvent(new CustomEvent(TOOL_CANCEL_EVENT));
  editor.setState({ viewMode: view ?? (s.viewMode === '2d' ? '3d' : s.viewMode), phase: 'structure', structureLayer: 'elements', buildMessage: '', toolNotice: '' });
  s.setMode('build', id);
}
