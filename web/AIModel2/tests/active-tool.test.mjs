// The active tool's rules: which panels put an armed tool down, and what Esc does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEditorStore } from '../src/app/view/editor-store.js';
import {
  escapeTool, panelDisarms, panelOfTool, putToolDown, setToolRun, toolArmed, toolRunInProgress, watchToolKeys,
} from '../src/tools/active-tool.js';
import { TOOL_CANCEL_EVENT } from '../src/window-events.js';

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

// A window stand-in with a tool input as the editor's inputs are: the store asks it whether its
// run is in progress, and the cancel event ends the run.
function toolEvents(editor, { running }) {
  const events = new EventTarget();
  const seen = [];
  events.addEventListener(TOOL_CANCEL_EVENT, () => { seen.push('cancel'); running.value = false; });
  setToolRun(editor, 'input', () => running.value);
  return { events, seen };
}

test('a run is in progress while any tool input says so, asked each time, and not once the input leaves', () => {
  const editor = createEditorStore({ mode: 'build', tool: 'wall' });
  assert.equal(toolRunInProgress(editor.getState()), false, 'no input');
  const view = { value: false };
  const plan = { value: false };
  setToolRun(editor, 'view', () => view.value);
  setToolRun(editor, 'plan', () => plan.value);
  const cases = [
    // [the view's run, the plan's run, in progress]
    [false, false, false],
    [true, false, true],
    [false, true, true],
    [true, true, true],
  ];
  for (const [inView, inPlan, expected] of cases) {
    Object.assign(view, { value: inView });
    Object.assign(plan, { value: inPlan });
    assert.equal(toolRunInProgress(editor.getState()), expected, `view ${inView}, plan ${inPlan}`);
  }
  setToolRun(editor, 'view', null);
  assert.equal(toolRunInProgress(editor.getState()), true, 'the plan still has its run');
  setToolRun(editor, 'plan', null);
  assert.deepEqual(editor.getState().toolRun, {});
  assert.equal(toolRunInProgress(editor.getState()), false);
});

test('Esc ends a run in progress first, then puts the tool down with its message', () => {
  const editor = createEditorStore({ mode: 'build', tool: 'slab' });
  editor.setState({ buildMessage: '至少需要 3 个点' });
  const running = { value: true };
  const { events, seen } = toolEvents(editor, { running });
  assert.equal(escapeTool(editor, events), 'run-ended');
  assert.deepEqual([editor.getState().mode, editor.getState().tool, seen], ['build', 'slab', ['cancel']]);
  assert.equal(escapeTool(editor, events), 'put-down');
  assert.deepEqual([editor.getState().mode, editor.getState().tool, editor.getState().buildMessage, seen], ['select', null, '', ['cancel', 'cancel']]);
  assert.equal(escapeTool(editor, events), 'none');
  assert.equal(putToolDown(editor, events), false, 'nothing to put down');
});

test('the Esc key: not while typing, not repeated, not when a dialog took it', () => {
  const editor = createEditorStore({ mode: 'build', tool: 'window' });
  const { events } = toolEvents(editor, { running: { value: false } });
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
