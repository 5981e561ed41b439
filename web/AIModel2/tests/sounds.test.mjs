// The sound bus: silent until the first gesture, one tone set per cue, harmless without audio.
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
    fire: (type) => listeners.get(type)?.(),
    listening: () => listeners.size,
  };
}

test('cues play only after the first gesture, each with its own tones', () => {
  const { FakeContext, made } = fakeAudio();
  const target = fakeTarget();
  const bus = createSoundBus({ target, contextClass: FakeContext });
  bus.start();
  assert.equal(bus.play('sfx:paint-apply'), false, 'no audio before a gesture');
  assert.equal(made.length, 0, 'nothing made before a gesture');
  target.fire('pointerdown');
  assert.equal(made.length, 1);
  assert.equal(made[0].resumed, 1, 'a suspended context is resumed');
  assert.equal(target.listening(), 0, 'the gesture listeners go once audio is there');
  const ctx = made[0];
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
  assert.equal(bus.play('sfx:grid-snap'), false, 'stopped');
});

test('audio prepared ahead of the first gesture is only resumed by it', () => {
  const { FakeContext, made } = fakeAudio();
  const target = fakeTarget();
  const bus = createSoundBus({ target, contextClass: FakeContext });
  bus.prepare();
  assert.equal(made.length, 0, 'not before the bus is started');
  bus.start();
  bus.prepare();
  assert.equal(made.length, 1);
  assert.equal(made[0].state, 'suspended');
  assert.equal(target.listening(), 3, 'still waiting for a gesture to resume it');
  target.fire('pointerdown');
  assert.equal(made.length, 1, 'the gesture makes nothing new');
  assert.equal(made[0].resumed, 1);
  assert.equal(target.listening(), 0);
  assert.equal(bus.play('sfx:grid-snap'), true);
});

test('without Web Audio, or when it fails, the bus stays silent and never throws', () => {
  const cases = [
    ['no audio class', null],
    ['a context that cannot be made', fakeAudio({ failConstruct: true }).FakeContext],
  ];
  for (const [name, contextClass] of cases) {
    const target = fakeTarget();
    const bus = createSoundBus({ target, contextClass });
    bus.start();
    target.fire('keydown');
    assert.equal(target.listening(), 0, name);
    for (const cue of SOUND_NAMES) assert.equal(bus.play(cue), false, `${name}: ${cue}`);
    assert.doesNotThrow(() => bus.stop(), name);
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
