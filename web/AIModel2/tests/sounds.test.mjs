// The sound bus: no audio until a cue is asked for, never made inside a press, one tone set per
// cue, harmless without audio.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createSoundBus, SOUND_NAMES, SOUND_VOICES } from '../src/app/panels/sounds.js';

function fakeAudio({ failConstruct = false } = {}) {
  const made = [];
  const param = (log) => ({ setValueAtTime: (v, t) => log.push(['set', v, t]), exponentialRampToValueAtTime: (v, t) => log.push(['ramp', v, t]) });
  class FakeContext {
    constructor() {
      if (failConstruct) throw new Error('no audio device');
      this.state = 'suspended';
      this.currentTime = 10;
      this.destination = {};
      this.resumed = 0;
      this.closed = 0;
      made.push(this);
      this.oscillators = [];
    }
    resume() { this.resumed += 1; this.state = 'running'; return Promise.resolve(); }
    close() { this.closed += 1; this.state = 'closed'; return Promise.resolve(); }
    createOscillator() {
      const osc = { frequencyLog: [], started: null, stopped: null, connect: () => {} };
      osc.frequency = param(osc.frequencyLog);
      osc.start = (t) => { osc.started = t; };
      osc.stop = (t) => { osc.stopped = t; };
      this.oscillators.push(osc);
      return osc;
    }
    createGain() { return { gain: param([]), connect: () => {} }; }
  }
  return { FakeContext, made };
}

function fakeTarget() {
  const listeners = new Map();
  return {
    addEventListener: (type, fn) => listeners.set(type, fn),
    removeEventListener: (type, fn) => { if (listeners.get(type) === fn) listeners.delete(type); },
    fire: (type, event = {}) => listeners.get(type)?.(event),
    listening: () => listeners.size,
  };
}

// Zero timers the test runs by hand, on a clock it moves.
function laterQueue() {
  const queue = [];
  let time = 0;
  return {
    defer: (fn) => queue.push(fn),
    now: () => time,
    advance(ms) { time += ms; },
    run() { while (queue.length) queue.shift()(); },
  };
}

test('the audio is made at the first cue, outside any press, and that cue plays', () => {
  const { FakeContext, made } = fakeAudio();
  const target = fakeTarget();
  const later = laterQueue();
  const bus = createSoundBus({ target, contextClass: FakeContext, ...later });
  bus.start();
  target.fire('pointerdown');
  target.fire('pointerup');
  later.run();
  assert.equal(made.length, 0, 'presses alone make no audio: nothing at start-up');
  // A cue asked inside a press: the audio waits for the release, then for the event to end.
  target.fire('pointerdown');
  assert.equal(bus.play('sfx:structure-build-start'), false, 'not yet');
  later.run();
  assert.equal(made.length, 0, 'never made while the press is held');
  target.fire('pointerup');
  assert.equal(made.length, 0, 'not inside the release either');
  later.run();
  assert.equal(made.length, 1);
  const ctx = made[0];
  assert.equal(ctx.oscillators.length, 1, 'the cue asked for meanwhile plays');
  assert.equal(ctx.oscillators[0].frequencyLog[0][1], SOUND_VOICES['sfx:structure-build-start'][0].freq);
  // A suspended context runs from the next press on.
  target.fire('keydown');
  assert.equal(ctx.resumed, 1);
  target.fire('keyup');
  for (const name of SOUND_NAMES) {
    const before = ctx.oscillators.length;
    assert.equal(bus.play(name), true, name);
    const tones = ctx.oscillators.slice(before);
    assert.equal(tones.length, SOUND_VOICES[name].length, name);
    tones.forEach((osc, i) => {
      assert.deepEqual(osc.frequencyLog[0], ['set', SOUND_VOICES[name][i].freq, 10 + SOUND_VOICES[name][i].at], name);
      assert.ok(osc.stopped > osc.started && osc.stopped - osc.started < 0.5, `${name}: a short tone`);
    });
  }
  assert.deepEqual(SOUND_NAMES, ['sfx:grid-snap', 'sfx:structure-build-start', 'sfx:structure-build', 'sfx:paint-apply']);
  assert.equal(bus.play('sfx:unknown'), false);
  bus.setMuted(true);
  assert.equal(bus.play('sfx:grid-snap'), false, 'muted');
  bus.setMuted(false);
  bus.stop();
  assert.equal(ctx.closed, 1);
  assert.equal(target.listening(), 0);
  assert.equal(bus.play('sfx:grid-snap'), false, 'stopped');
});

test('cues asked before the audio came play once each when it comes, however late; a release lost outside the page counts', () => {
  const { FakeContext, made } = fakeAudio();
  const target = fakeTarget();
  const later = laterQueue();
  const bus = createSoundBus({ target, contextClass: FakeContext, ...later });
  bus.start();
  target.fire('pointerdown');
  bus.play('sfx:grid-snap');
  // Held a long while (or a busy page): the cue that asked for the audio still sounds.
  later.advance(5000);
  bus.play('sfx:paint-apply');
  bus.play('sfx:grid-snap');
  // The button came up outside the page: the next move without a button is the release.
  target.fire('pointermove', { buttons: 1 });
  later.run();
  assert.equal(made.length, 0);
  target.fire('pointermove', { buttons: 0 });
  later.run();
  assert.equal(made.length, 1);
  assert.deepEqual(made[0].oscillators.map((o) => o.frequencyLog[0][1]),
    [SOUND_VOICES['sfx:grid-snap'][0].freq, SOUND_VOICES['sfx:paint-apply'][0].freq]);
});

test('without Web Audio, or when it fails, the bus stays silent and never throws', () => {
  const cases = [
    ['no audio class', null],
    ['a context that cannot be made', fakeAudio({ failConstruct: true }).FakeContext],
  ];
  for (const [name, contextClass] of cases) {
    const target = fakeTarget();
    const later = laterQueue();
    const bus = createSoundBus({ target, contextClass, ...later });
    bus.start();
    assert.equal(bus.play('sfx:grid-snap'), false, name);
    later.run();
    for (const cue of SOUND_NAMES) assert.equal(bus.play(cue), false, `${name}: ${cue}`);
    later.run();
    assert.doesNotThrow(() => bus.stop(), name);
    assert.equal(target.listening(), 0, name);
  }
  // No page at all (no target): start and play are harmless.
  const bare = createSoundBus({ target: null, contextClass: null });
  assert.doesNotThrow(() => { bare.start(); bare.play('sfx:grid-snap'); bare.stop(); });
});

test('terrain size keys grow and shrink the brush within its range, with the snap cue', async () => {
  const { brushRadiusForKey, attachTerrainKeys } = await import('../src/app/palette/terrain-keys.js');
  const cases = [[']', 4, 5], ['[', 4, 3.2], [']', 3.3, 4.1], [']', 19, 20], ['[', 1.2, 1], ['a', 4, null]];
  for (const [key, radius, want] of cases) assert.equal(brushRadiusForKey(key, radius, [1, 20]), want, `${key} ${radius}`);
  const listeners = {};
  const target = { addEventListener: (t, fn) => { listeners[t] = fn; }, removeEventListener: (t) => { delete listeners[t]; } };
  let state = { brush: { radius: 4, shape: 'round' } };
  const editor = { getState: () => state, setState: (patch) => { state = { ...state, ...patch }; } };
  const played = [];
  const detach = attachTerrainKeys({ target, editor, site: () => null, sounds: { play: (n) => played.push(n) } });
  listeners.keydown({ key: ']', target: {} });
  listeners.keydown({ key: 'x', target: {} });
  listeners.keydown({ key: '[', target: { tagName: 'INPUT' } });
  assert.deepEqual(state.brush, { radius: 5, shape: 'round' });
  assert.deepEqual(played, ['sfx:grid-snap']);
  detach();
  assert.equal(listeners.keydown, undefined);
});
