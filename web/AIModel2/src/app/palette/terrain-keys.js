// The terrain brush's size keys: "]" grows it by a quarter, "[" shrinks it by a fifth, rounded to
// 0.1 m inside the brush's range, with the snap cue.
import { brushRadiusRange } from '../../geometry/terrain.js';
import { isTyping } from './tool-input.js';

const FACTORS = { ']': 1.25, '[': 0.8 };

/** The radius after a size key, or null when the key is not one. */
export function brushRadiusForKey(key, radius, [min, max]) {
  const factor = FACTORS[key];
  if (!factor) return null;
  return Math.max(min, Math.min(max, Math.round(radius * factor * 10) / 10));
}

/** Listens for the size keys on `target` while the terrain panel is open; returns the detach. */
export function attachTerrainKeys({ target = window, editor, site, sounds }) {
  const onKey = (event) => {
    if (isTyping(event)) return;
    const { brush } = editor.getState();
    const radius = brushRadiusForKey(event.key, brush.radius, brushRadiusRange(site()));
    if (radius === null) return;
    event.preventDefault?.();
    editor.setState({ brush: { ...brush, radius } });
    sounds?.play?.('sfx:grid-snap');
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}
