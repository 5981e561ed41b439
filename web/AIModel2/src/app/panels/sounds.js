// The editor's sound bus: short synthesised cues for snapping, building and painting. No sound
// files; the audio context is made on the first user gesture (pages may not start audio before
// one), and a page without Web Audio stays silent.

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

const GESTURES = ['pointerdown', 'keydown', 'touchstart'];

const defaultContextClass = () => globalThis.AudioContext ?? globalThis.webkitAudioContext ?? null;

/**
 * A sound bus (`contextClass`: the AudioContext class, the page's by default; null for none):
 * `start()` listens for the first gesture on `target`, `prepare()` makes the audio ahead of it,
 * `play(name)` sounds a cue
 * (false when it cannot: unknown name, no audio yet, or none at all), `stop()` lets go of it all.
 */
export function createSoundBus({ target = globalThis.window ?? null, contextClass, muted = false } = {}) {
  let context = null;
  let failed = false;
  let listening = false;
  let silent = muted;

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
  const unlock = () => {
    const ctx = open();
    if (ctx?.state === 'suspended') ctx.resume?.()?.catch?.(() => {});
    if (ctx || failed) detach();
  };
  const detach = () => {
    if (!listening) return;
    listening = false;
    for (const type of GESTURES) target?.removeEventListener?.(type, unlock, true);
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

  return {
    // Makes the audio context now, outside any gesture: WebKit builds its audio output within
    // the call, and inside a press that drops the press's release (a plain click then did
    // nothing). The first gesture afterwards only resumes it.
    prepare() {
      if (!context && !failed && listening) open();
    },
    start({ prepareAfterMs = null } = {}) {
      if (listening || context || !target?.addEventListener) return;
      listening = true;
      for (const type of GESTURES) target.addEventListener(type, unlock, true);
      if (prepareAfterMs !== null) setTimeout(() => this.prepare(), prepareAfterMs);
    },
    play(name) {
      const voices = SOUND_VOICES[name];
      if (!voices || silent || !context || context.state === 'closed') return false;
      try {
        const now = context.currentTime ?? 0;
        for (const v of voices) tone(context, v, now);
        return true;
      } catch {
        return false;
      }
    },
    setMuted(on) { silent = Boolean(on); },
    get ready() { return Boolean(context); },
    stop() {
      detach();
      const ctx = context;
      context = null;
      ctx?.close?.()?.catch?.(() => {});
    },
  };
}

/** The editor's own bus, started with the editor. */
export const editorSounds = createSoundBus();
