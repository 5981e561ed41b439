// What every pointer tool of the view agrees on: how far a press may move and still be a click,
// the colour of drafts, and when a key belongs to a text field rather than to the tool.
import { isTypingTarget } from '../roam/roam-settings.js';

export const CLICK_SLOP_PX = 5;
export const DRAFT_COLOUR = '#818cf8';

export const isTyping = (event) => isTypingTarget(event.target);
