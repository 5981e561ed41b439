// The active tool's rules: which panels put an armed tool down, and what Esc does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEditorStore } from '../src/app/view/editor-store.js';
import {
  escapeTool, panelDisarms, panelOfTool, putToolDown, TOOL_CANCEL_EVENT, TOOL_RUN_QUERY_EVENT, toolArmed, watchToolKeys,
} from '../src/tools/active-tool.js';

test('which panel keeps which tool, and which panels put it down', () => {
  const cases = [
    // [mode, tool, panel, armed, its panel, put down]
    ['build', 'wall', 'items', true, 'build', true],
    ['build', 'roof', 'items', true, 'build', true],
    ['build', 'slab', 'settings', true, 'build', true],
    ['build', 'ceiling', 'model-share', true, 'build', true],
    ['build', 'window', 'build', true, 'build', false],
    ['build', 'duct-segment', 'site', true, 'build', true],
    ['build', 'test-post', 'roam', true, 'build', true],
    ['build', 'cabinet', 'items', true, 'items', false],
    ['build', 'cabinet', 'build', true, 'items', true],
    ['build', 'item', 'items', true, 'items', false],
    ['build', 'item', 'cad-import', true, 'items', true],
    ['terrain-sculpt', null, 'site', true, 'site', false],
    ['terrain-sculpt', null, 'items', true, 'site', true],
    // Folding the side bar leaves the view to the tool.
    ['build', 'fence', null, true, 'build', false],
    ['build', null, 'items', false, null, false],
    ['select', null, 'items', false, null, false],
    ['material-paint', null, 'items', false, null, false],
  ];
  for (const [mode, tool, panel, armed, own, down] of cases) {
    const s = { mode, tool };
    assert.equal(toolArmed(s), armed, `${mode}/${tool} armed`);
    assert.equal(panelOfTool(s), own, `${mode}/${tool} panel`);
    assert.equal(panelDisarms(panel, s), down, `${mode}/${tool} opening ${panel}`);
  }
});

// A window stand-in with a tool listening as the editor's tools do.
function toolEvents({ running }) {
  const events = new EventTarget();
  const seen = [];
  events.addEventListener(TOOL_CANCEL_EVENT, () => { seen.push('cancel'); running.value = false; });
  events.addEventListener(TOOL_RUN_QUERY_EVENT, (e) => { if (running.value) e.detail.running = true; });
  return { events, seen };
}

test('Esc ends a run in progress first, then puts the tool down with its message', () => {
  const editor = createEditorStore({ mode: 'build', tool: 'slab' });
  editor.setState({ buildMessage: '至少需要 3 个点' });
  const running = { value: true };
  const { events, seen } = toolEvents({ running });
  assert.equal(escapeTool(editor, events), 'run-ended');
  assert.deepEqual([editor.getState().mode, editor.getState().tool, seen], ['build', 'slab', ['cancel']]);
  assert.equal(escapeTool(editor, events), 'put-down');
  assert.deepEqual([editor.getState().mode, editor.getState().tool, editor.getState().buildMessage, seen], ['select', null, '', ['cancel', 'cancel']]);
  assert.equal(escapeTool(editor, events), 'none');
  assert.equal(putToolDown(editor, events), false, 'nothing to put down');
});

test('the Esc key: not while typing, not repeated, not when a dialog took it', () => {
  const editor = createEditorStore({ mode: 'build', tool: 'window' });
  const { events } = toolEvents({ running: { value: false } });
  const stop = watchToolKeys(editor, events);
  const key = ({ prevented = false, ...init }, target) => {
    const event = new Event('keydown', { cancelable: true });
    Object.assign(event, { key: 'Escape', repeat: false, ...init });
    if (prevented) event.preventDefault();
    if (target) Object.defineProperty(event, 'target', { value: target });
    events.dispatchEvent(event);
  };
  key({ repeat: true });
  key({ prevented: true });
  key({}, { tagName: 'INPUT' });
  key({ key: 'Enter' });
  assert.equal(editor.getState().tool, 'window');
  key({});
  assert.equal(editor.getState().mode, 'select');
  stop();
});
