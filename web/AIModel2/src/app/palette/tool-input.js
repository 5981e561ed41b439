// What every pointer tool of the view agrees on: how far a press may move and still be a click,
// the colour of drafts, when a key belongs to a text field rather than to the tool, and how a tool
// tells whether it has a run in progress.
import { useId, useLayoutEffect, useRef } from 'react';
import { isTypingTarget } from '../roam/roam-settings.js';
import { setToolRun } from '../../tools/active-tool.js';

export const CLICK_SLOP_PX = 5;
export const DRAFT_COLOUR = '#818cf8';

export const isTyping = (event) => isTypingTarget(event.target);

/**
 * Gives the editor store's `toolRun` this tool input's `running()`: whether its run is in
 * progress, asked when Esc comes (see tools/active-tool.js). It leaves with the input.
 */
export function useToolRun(editor, running) {
  const owner = useId();
  const latest = useRef(running);
  useLayoutEffect(() => { latest.current = running; });
  useLayoutEffect(() => {
    setToolRun(editor, owner, () => Boolean(latest.current()));
    return () => setToolRun(editor, owner, null);
  }, [editor, owner]);
}
