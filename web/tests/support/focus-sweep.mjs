// Moves through a page with Tab as a keyboard user does and reads, from screenshots, whether each
// focused control has a ring in the page's ring colour around it; then presses the pointer on
// the same controls and reads that none gets one.
import assert from 'node:assert/strict';
import { decodePng } from '../lib/png.mjs';

// How far out of a control's box the ring may be drawn (offset 2 px, width 2 px, a pixel spare).
const BAND = 5;
// A ring pixel: within this of the ring colour in every channel.
const NEAR = 40;
// Pixels of the ring colour that a drawn ring adds at the least (a 20 x 10 control's ring has about
// 140; a control half cut by its scrolling box still shows far more than this).
export const RING_MIN_PIXELS = 24;
// What a pointer press may change around a control at the most (an anti-aliased corner).
export const CLICK_MAX_PIXELS = 4;

function parseColour(text) {
  const value = String(text).trim();
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(value);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  }
  const rgb = /^rgba?\(\s*(\d+)[,\s]+(\d+)[,\s]+(\d+)/i.exec(value);
  if (rgb) return rgb.slice(1, 4).map(Number);
  throw new Error(`not a colour: ${value}`);
}

// The ring colour the page's root gives, as [r, g, b].
export async function ringColour(target) {
  return parseColour(await target.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--focus-ring-color')));
}

// In the page: the focused control, and the box its ring goes around (its holder's when it has
// one). Each control is numbered once, so coming back to one ends the walk; one outside `within`
// (a selector) is passed over.
function describeFocus(within) {
  const seen = (window.__focusSweep ??= new Map());
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  if (seen.has(el)) return { again: true, index: seen.get(el) };
  if (within && !el.closest(within)) {
    seen.set(el, -1);
    return { outside: true };
  }
  if (el.tagName === 'IFRAME') return { frame: true, name: el.id || el.getAttribute('src') || 'iframe' };
  seen.set(el, seen.size);
  window.__focusSweepLast = el;
  const host = el.closest('[data-focus-ring="within"]') ?? el;
  const r = host.getBoundingClientRect();
  const label = (el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent || el.getAttribute('placeholder') || el.value || '').trim().replace(/\s+/g, ' ').slice(0, 40);
  const name = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''} "${label}"`;
  // Its place in the document, to find it again where a page draws its controls anew.
  const steps = [];
  for (let n = el; n && n !== document.body; n = n.parentElement) steps.unshift(`${n.tagName.toLowerCase()}:nth-child(${[...n.parentElement.children].indexOf(n) + 1})`);
  return { index: seen.size - 1, name, place: `body > ${steps.join(' > ')}`, box: { x: r.left, y: r.top, width: r.width, height: r.height }, viewport: { width: innerWidth, height: innerHeight } };
}

function clipAround(box, viewport) {
  const x = Math.max(0, Math.floor(box.x - BAND));
  const y = Math.max(0, Math.floor(box.y - BAND));
  const right = Math.min(viewport.width, Math.ceil(box.x + box.width + BAND));
  const bottom = Math.min(viewport.height, Math.ceil(box.y + box.height + BAND));
  if (right - x < 1 || bottom - y < 1) return null;
  return { x, y, width: right - x, height: bottom - y };
}

const nextFrame = (target) => target.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// In the band around the box (outside it): how many pixels are of the ring colour in `after` and
// were not in `before` (`ring`), and how many differ at all (`changed`, whatever their colour).
export function bandChange(before, after, clip, box, colour) {
  const a = decodePng(before);
  const b = decodePng(after);
  let ring = 0;
  let changed = 0;
  for (let y = 0; y < b.height; y += 1) {
    for (let x = 0; x < b.width; x += 1) {
      const px = clip.x + x;
      const py = clip.y + y;
      const inside = px >= box.x - 1 && px < box.x + box.width + 1 && py >= box.y - 1 && py < box.y + box.height + 1;
      if (inside) continue;
      const i = (y * b.width + x) * 4;
      const near = (img) => [0, 1, 2].every((c) => Math.abs(img.rgba[i + c] - colour[c]) <= NEAR);
      if (near(b) && !near(a)) ring += 1;
      if ([0, 1, 2].some((c) => Math.abs(a.rgba[i + c] - b.rgba[i + c]) > NEAR)) changed += 1;
    }
  }
  return { ring, changed };
}

async function shot(page, clip) {
  return page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
}

/**
 * Tabs through `page` (the top document; `limit` stops at most; with `within`, only the controls
 * inside that selector count) and answers, for every control the focus reached:
 * { name, box, clip, ring, unfocused } with `ring` the ring pixels it added.
 * Frames reached are listed in `frames` and passed over.
 */
export async function tabThrough(page, { limit = 400, within = null } = {}) {
  const colour = await ringColour(page);
  await page.evaluate(() => {
    window.__focusSweep = new Map();
    document.activeElement?.blur?.();
  });
  const stops = [];
  const frames = [];
  // The walk starts where the focus was, so it goes on past the document's end (the focus then
  // rests on nothing for a Tab or two) until it comes back to a control it has seen.
  let resting = 0;
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const focus = await page.evaluate(describeFocus, within);
    if (!focus) {
      resting += 1;
      if (resting > 3) break;
      continue;
    }
    resting = 0;
    if (focus.again) break;
    if (focus.outside) continue;
    if (focus.frame) {
      frames.push(focus.name);
      continue;
    }
    await nextFrame(page);
    const clip = clipAround(focus.box, focus.viewport);
    if (!clip) {
      stops.push({ ...focus, clip: null, ring: 0 });
      continue;
    }
    const focused = await shot(page, clip);
    await page.evaluate(() => window.__focusSweepLast.blur());
    await nextFrame(page);
    const unfocused = await shot(page, clip);
    await page.evaluate(() => window.__focusSweepLast.focus({ preventScroll: true }));
    stops.push({ ...focus, clip, unfocused, ring: bandChange(unfocused, focused, clip, focus.box, colour).ring });
  }
  return { stops, frames, colour };
}

// The controls of a walk whose ring is missing or too faint, named.
export const faint = (stops) => stops.filter((s) => s.ring < RING_MIN_PIXELS).map((s) => `${s.name} (${s.ring} ring pixels)`);

// Presses the pointer on each control of a walk (at its box's centre, where that point is the
// control's own), with the page's own click handling held off so nothing opens or changes, and
// answers the ones that then showed a ring, and how many could be pressed.
export async function pressEach(page, stops) {
  const colour = await ringColour(page);
  const HELD = ['click', 'dblclick', 'mousedown', 'mouseup', 'pointerdown', 'pointermove', 'pointerup'];
  await page.evaluate((types) => {
    window.__focusSweepHold = (event) => {
      event.stopImmediatePropagation();
      if (event.type === 'click') event.preventDefault();
    };
    // The focus source listens on the window too, before this, so it still hears the press.
    for (const type of types) window.addEventListener(type, window.__focusSweepHold, true);
  }, HELD);
  const ringed = [];
  let pressed = 0;
  for (const stop of stops) {
    if (!stop.clip) continue;
    // Where the control is now (the walk may have scrolled its box since), when the point at its
    // centre is its own.
    const at = await page.evaluate(([index, place]) => {
      let el = [...window.__focusSweep.entries()].find(([, i]) => i === index)?.[0];
      if (!el?.isConnected) el = document.querySelector(place);
      document.activeElement?.blur?.();
      if (!el) return null;
      const host = el.closest('[data-focus-ring="within"]') ?? el;
      host.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = host.getBoundingClientRect();
      const x = r.left + r.width / 2;
      const y = r.top + r.height / 2;
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === el || host.contains(hit) || el.contains(hit))) return null;
      return { x, y, box: { x: r.left, y: r.top, width: r.width, height: r.height }, viewport: { width: innerWidth, height: innerHeight } };
    }, [stop.index, stop.place]);
    const clip = at && clipAround(at.box, at.viewport);
    if (!clip) continue;
    await nextFrame(page);
    const before = await shot(page, clip);
    await page.mouse.click(at.x, at.y);
    await page.mouse.move(0, 0);
    await nextFrame(page);
    pressed += 1;
    const after = await shot(page, clip);
    // Any outline counts here, the engine's own as well as ours.
    const { changed } = bandChange(before, after, clip, at.box, colour);
    if (changed > CLICK_MAX_PIXELS) ringed.push(`${stop.name} (${changed} pixels changed around it)`);
  }
  await page.evaluate((types) => {
    for (const type of types) window.removeEventListener(type, window.__focusSweepHold, true);
    document.activeElement?.blur?.();
  }, HELD);
  return { ringed, pressed };
}

// Walks `page` (from a fresh focus), checks every stop's ring and that a press draws none;
// `least` guards against a walk that reached nothing. Answers the walk.
export async function checkWalk(page, name, { least, within } = {}) {
  const walk = await tabThrough(page, { within });
  assert.ok(walk.stops.length >= least, `${name}: only ${walk.stops.length} controls took the focus: ${walk.stops.map((s) => s.name).join(', ')}`);
  assert.deepEqual(faint(walk.stops), [], `${name}: controls without a ring`);
  const press = await pressEach(page, walk.stops);
  assert.deepEqual(press.ringed, [], `${name}: controls ringed by a pointer press`);
  assert.ok(press.pressed >= Math.min(least, walk.stops.length) / 2, `${name}: only ${press.pressed} controls could be pressed`);
  return walk;
}
