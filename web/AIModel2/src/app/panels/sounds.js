// The editor's sound bus: short synthesised cues for snapping, building and painting. No sound
// files; a page without Web Audio stays silent. The audio is made when the first cue is asked
// for, not as the page starts: making it costs WebKit a stall of the page while GStreamer starts
// (up to a second on a fresh account), which at start-up held the first input back. It is made
// just after a press or key is released, outside any event: made inside a press, WebKit dropped
// the press's release (a plain click then did nothing). Cues asked for meanwhile play once it is
// there, each name once, however long the making took: on a busy machine a rule of age dropped the
// very cue that asked for the audio.

/** Each cue's tones: frequency (Hz, optionally gliding to `to`), start and length (s), wave, level. */
export const SOUND_VOICES = Object.freeze({
  'sfx:grid-snap': [{ freq: 1320, at: 0, length: 0.035, wave: 'square', level: 0.04 }],
  'sfx:structure-build-start': [{ freq: 440, to: 660, at: 0, length: 0.09, wave: 'triangle', level: 0.12 }],
  'sfx:structure-build': [
    { freq: 523, at: 0, length: 0.08, wave: 'triangle', level: 0.12 },
    { freq: 784, at: 0.07, length: 0.12, wave: 'triangle', level: 0.12 },
  ],
  'sfx:paint-apply': [{ freq: 880, to: 620, at: 0, length: 0.14, wave: 'sine', level: 0.14 }],
});
export const SOUND_NAMES = Object.freeze(Object.keys(SOUND_VOICES));

const PRESSES = ['pointerdown', 'keydown', 'touchstart'];
const RELEASES = ['pointerup', 'pointercancel', 'keyup', 'touchend', 'touchcancel', 'blur'];

const defaultContextClass = () => globalThis.AudioContext ?? globalThis.webkitAudioContext ?? null;

/**
 * A sound bus (`contextClass`: the AudioContext class, the page's by default; null for none):
 * `start()` listens to presses and releases on `target`, `play(name)` sounds a cue (false when
 * it cannot now: unknown name, muted, no audio at all, or the audio still to be made, when the
 * cue plays as soon as it is), `stop()` lets go of it all. `defer` runs a function outside the
 * current event (a zero timer).
 */
export function createSoundBus({
  target = globalThis.window ?? null, contextClass, muted = false,
  defer = (fn) => setTimeout(fn, 0),
} = {}) {
  let context = null;
  let failed = false;
  let listening = false;
  let silent = muted;
  let pressed = false;
  let making = false;
  let waiting = [];

  const open = () => {
    if (context || failed) return context;
    const Ctx = contextClass === undefined ? defaultContextClass() : contextClass;
    if (!Ctx) {
      failed = true;
      return null;
    }
    try {
      context = new Ctx();
    } catch {
      failed = true;
      return null;
    }
    return context;
  };
  const makeSoon = () => {
    if (making || pressed || context || failed || !waiting.length) return;
    making = true;
    defer(() => {
      making = false;
      if (pressed || context || failed || !listening) return;
      const asked = waiting;
      waiting = [];
      const ctx = open();
      if (!ctx) return;
      for (const name of new Set(asked)) sound(ctx, name);
    });
  };
  const onPress = () => {
    pressed = true;
    // A context the page made outside a gesture may start suspended: a gesture lets it run.
    if (context?.state === 'suspended') context.resume?.()?.catch?.(() => {});
  };
  const onRelease = () => {
    pressed = false;
    makeSoon();
  };
  // A release outside the page never arrives; a pointer moving with no button down is one.
  const onMove = (event) => {
    if (pressed && event?.buttons === 0) onRelease();
  };

  const tone = (ctx, voice, start) => {
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    const t0 = start + voice.at;
    const t1 = t0 + voice.length;
    osc.type = voice.wave;
    osc.frequency.setValueAtTime(voice.freq, t0);
    if (voice.to) osc.frequency.exponentialRampToValueAtTime(voice.to, t1);
    // A quick attack and an exponential fall keep the cue from clicking.
    gain.gain.setValueAtTime(0.0001, t0);
    gain.gain.exponentialRampToValueAtTime(voice.level, t0 + Math.min(0.008, voice.length / 4));
    gain.gain.exponentialRampToValueAtTime(0.0001, t1);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t0);
    osc.stop(t1 + 0.02);
  };

  const sound = (ctx, name) => {
    try {
      const at = ctx.currentTime ?? 0;
      for (const v of SOUND_VOICES[name]) tone(ctx, v, at);
      return true;
    } catch {
      return false;
    }
  };

  return {
    start() {
      if (listening || !target?.addEventListener) return;
      listening = true;
      for (const type of PRESSES) target.addEventListener(type, onPress, true);
      for (const type of RELEASES) target.addEventListener(type, onRelease, true);
      target.addEventListener('pointermove', onMove, true);
    },
    play(name) {
      if (!SOUND_VOICES[name] || silent || failed || context?.state === 'closed') return false;
      if (context) return sound(context, name);
      if (!listening) return false;
      waiting.push(name);
      makeSoon();
      return false;
    },
    setMuted(on) { silent = Boolean(on); },
    get ready() { return Boolean(context); },
    stop() {
      if (listening) {
        listening = false;
        for (const type of PRESSES) target?.removeEventListener?.(type, onPress, true);
        for (const type of RELEASES) target?.removeEventListener?.(type, onRelease, true);
        target?.removeEventListener?.('pointermove', onMove, true);
      }
      waiting = [];
      const ctx = context;
      context = null;
      ctx?.close?.()?.catch?.(() => {});
    },
  };
}

/** The editor's own bus, started with the editor. */
export const editorSounds = createSoundBus();
