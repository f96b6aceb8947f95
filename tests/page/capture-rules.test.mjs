// The capture page's rules, the render prompt and the update notes, run in Node: the test
// verdict (the first failing check wins), time left from the pushed sweep length, button
// states, the scenes, the tone match (never NaN), and the tone mirror's learning, drawing and gap.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './lib/scripts.mjs';

const get = loadPageScripts(['10-util.js', '90-capture-rules.js', '92-notice-rules.js']);
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const fn = (name) => (...args) => plain(get(name)(...args));
const capTestVerdict = fn('capTestVerdict');
const capView = fn('capView');
const capMeter = fn('capMeter');
const cmpLearn = fn('cmpLearn');
const cmpPoints = fn('cmpPoints');
const cmpGap = fn('cmpGap');
const cmpGapView = fn('cmpGapView');
const renderPromptText = fn('renderPromptText');
const updateNoteLines = fn('updateNoteLines');

const RED = '#ff5a4a';
const AMBER = '#ffb04a';
const GREEN = '#8fd48f';
const finished = { testPhase: 2, testPeak: 0.5, testLatMs: 4.25, testNoise: -72.4, testEsr: 0.00123, testClip: false };
const training = (over) => ({ trainedOk: false, train: { ep: 0, total: 0, esr: -1 }, finalEsr: -1, ...over });

test('the test verdict: the first failing check wins, in order', () => {
  const cases = [
    [{ testPhase: 0 }, null],
    [{ testPhase: 1 }, { text: '…', colour: '' }],
    [{ ...finished, testLatMs: -1, testRateChanged: true }, { text: '✗ AUDIO SETTINGS CHANGED — run the test again', colour: RED }],
    [{ ...finished, testLatMs: -1, testPeak: 0.0005 }, { text: '✗ NO SIGNAL', colour: RED }],
    [{ ...finished, testLatMs: -1, testPeak: 0.001 }, { text: '✗ NO SIGNAL', colour: RED }],
    [{ ...finished, testLatMs: -1, testPeak: 0.01, testClip: true }, { text: '✗ TOO WEAK (-40.0 dB)', colour: RED }],
    [{ ...finished, testClip: true, testEsr: 0.5, testNoise: -20 }, { text: '⚠ CLIPPING — lower the level', colour: AMBER }],
    [{ ...finished, testEsr: 0.02, testNoise: -40 },
      { text: '⚠ NOT REPEATABLE (ESR 0.020) — turn off delay/reverb/mod FX, training would fail', colour: AMBER }],
    [{ ...finished, testEsr: 0.01, testNoise: -40 }, { text: '⚠ NOISY (floor -40 dB) — check gain staging', colour: AMBER }],
    [finished, { text: '✓ -6.0 dB · 4.3 ms · floor -72 dB · rpt 0.0012', colour: GREEN }],
    [{ ...finished, testEsr: -1 }, { text: '✓ -6.0 dB · 4.3 ms · floor -72 dB · rpt —', colour: GREEN }],
  ];
  for (const [state, expected] of cases) assert.deepEqual(capTestVerdict(state), expected, JSON.stringify(state));
});

test('time left comes from the pushed sweep length, 190 s before there is one', () => {
  const left = (progress, cmpLen) => capView({ recording: true, progress, cmpLen }, training()).recTime;
  assert.equal(left(0.5, 190), '1:35 left');
  assert.equal(left(0.5, 0), '1:35 left', 'no length pushed yet');
  assert.equal(left(0.5, 10), '0:05 left');
  assert.equal(left(0, 125.5), '2:06 left', 'a part second counts as a whole one');
  assert.equal(left(0.3, 190), '2:13 left', 'no rounding error adds a second');
  assert.equal(left(1, 190), '0:00 left');
  assert.equal(capView({ hasRec: true }, training()).recTime, 'capture complete');
  assert.equal(capView({}, training()).recTime, 'waiting to record');
});

test('the INPUT meter and the recording note read levels in dB', () => {
  assert.deepEqual(capMeter(1), { width: 1, text: '0.0' });
  assert.deepEqual(capMeter(0.1), { width: 40 / 60, text: '-20.0' });
  assert.deepEqual(capMeter(0.000001), { width: 0, text: '-∞' });
  assert.deepEqual(capMeter(0.00106), { width: (20 * Math.log10(0.00106) + 60) / 60, text: '-59.5' });
  assert.equal(capMeter(0.00105).text, '-∞', '-59.6 dB reads as nothing');
  assert.deepEqual(capMeter('x'), { width: 0, text: '-∞' });
  const note = (recPeak) => capView({ hasRec: true, recPeak }, training()).recNote;
  assert.equal(note(0.995), '⚠ RECORDING CLIPPED — lower the level and re-record');
  assert.equal(note(0.01), '⚠ Recorded peak only -40.0 dB — check the routing');
  assert.equal(note(0.5), 'Recorded peak -6.0 dB');
  assert.equal(capView({ recording: true }, training()).recNote, 'Recording — don\'t touch the gear…');
  assert.equal(capView({}, training()).recNote, '');
});

test('button states and status follow the pushed state', () => {
  const keys = ['recLabel', 'recDisabled', 'testLabel', 'testDisabled', 'trainLabel', 'trainDisabled', 'exportDisabled',
    'playLabel', 'playDisabled', 'liveLabel', 'liveDisabled', 'status'];
  const pick = (c, t) => {
    const v = capView(c, t || training());
    return Object.fromEntries(keys.map((k) => [k, v[k]]));
  };
  const ready = { installed: true, sr48: true };
  const cases = [
    [{}, ['● RECORD', true, 'TEST', false, 'TRAIN', true, true, '▶ PLAY', true, 'LIVE', false, 'NOT INSTALLED']],
    [{ installed: true }, ['● RECORD', true, 'TEST', false, 'TRAIN', true, true, '▶ PLAY', true, 'LIVE', false, 'IDLE']],
    [ready, ['● RECORD', false, 'TEST', false, 'TRAIN', true, true, '▶ PLAY', true, 'LIVE', false, 'IDLE']],
    [{ ...ready, testPhase: 1 }, ['● RECORD', true, 'TESTING…', true, 'TRAIN', true, true, '▶ PLAY', true, 'LIVE', true, 'IDLE']],
    [{ ...ready, recording: true }, ['■ STOP', false, 'TEST', true, 'TRAIN', true, true, '▶ PLAY', true, 'LIVE', true, 'RECORDING']],
    [{ ...ready, hasRec: true }, ['● RECORD', false, 'TEST', false, 'TRAIN', false, false, '▶ PLAY', false, 'LIVE', false, 'READY']],
    [{ ...ready, hasRec: true, training: true },
      ['● RECORD', true, 'TEST', false, '■ CANCEL', false, true, '▶ PLAY', false, 'LIVE', true, 'TRAINING']],
    [{ ...ready, hasRec: true, cmpPlaying: true, cmpSrc: 'model' },
      ['● RECORD', false, 'TEST', false, 'TRAIN', false, false, '■ STOP', false, 'LIVE', false, 'COMPARE · MODEL']],
    [{ ...ready, hasRec: true, cmpPlaying: true, cmpSrc: 'real' },
      ['● RECORD', false, 'TEST', false, 'TRAIN', false, false, '■ STOP', false, 'LIVE', false, 'COMPARE · REAL GEAR']],
    [{ ...ready, hasRec: true, liveAB: true, cmpSrc: 'real' },
      ['● RECORD', false, 'TEST', false, 'TRAIN', false, false, '▶ PLAY', true, '■ LIVE', false, 'LIVE · REAL RIG']],
    [{ ...ready, liveAB: true, cmpSrc: 'model' },
      ['● RECORD', false, 'TEST', false, 'TRAIN', true, true, '▶ PLAY', true, '■ LIVE', false, 'LIVE · MODEL']],
    [{ installed: true, sr48: false, hasRec: true }, ['● RECORD', true, 'TEST', false, 'TRAIN', false, false, '▶ PLAY', false, 'LIVE', false, 'READY']],
  ];
  for (const [c, expected] of cases) assert.deepEqual(pick(c), Object.fromEntries(keys.map((k, i) => [k, expected[i]])), JSON.stringify(c));
  assert.deepEqual([capView({}, training()).installWarn, capView({}, training()).srWarn], [true, false]);
  assert.deepEqual([capView({ installed: true }, training()).installWarn, capView({ installed: true }, training()).srWarn], [false, true]);
  assert.deepEqual([capView(ready, training()).installWarn, capView(ready, training()).srWarn], [false, false]);
});

test('scenes: the clone fills with the recording, the tubes and the tone match with the training', () => {
  const half = capView({ recording: true, progress: 0.5, peak: 0.02 }, training());
  assert.deepEqual([half.cloneTop, half.cloneHeight, half.recPct, half.realLamp, half.cloneLamp], [101, 66, '50%', true, false]);
  const done = capView({ hasRec: true, peak: 0.01 }, training());
  assert.deepEqual([done.cloneTop, done.recPct, done.realLamp, done.cloneLamp, done.step1Done], [35, 'CLONED', false, true, true]);
  assert.equal(capView({}, training()).recPct, 'READY');

  const tubes = (c, t) => {
    const v = capView(c, training(t));
    return [v.tubesLit, v.tubeHot, v.match];
  };
  assert.deepEqual(tubes({ training: true }, {}), [0, 0, '…'], 'no total yet, no ESR yet');
  assert.deepEqual(tubes({ training: true }, { train: { ep: 37, total: 100, esr: 0.0144 } }), [3, 3, '88%']);
  assert.deepEqual(tubes({ training: true }, { train: { ep: 100, total: 100, esr: 4 } }), [10, -1, '0%'], 'match kept within 0..100');
  assert.deepEqual(tubes({}, { trainedOk: true, finalEsr: 0.01 }), [10, -1, '90%']);
  assert.deepEqual(tubes({}, { trainedOk: true, finalEsr: -1 }), [10, -1, '—'], 'an unknown ESR shows no number');
  assert.deepEqual(tubes({}, { train: { ep: 5, total: 10, esr: 0.01 } }), [0, -1, '—'], 'a run that did not finish lights nothing');
  for (const esr of [-1, NaN, undefined, 'x', null]) {
    const v = capView({ training: true }, training({ train: { ep: 1, total: 2, esr }, finalEsr: esr }));
    assert.ok(!/NaN/.test(JSON.stringify(v)), `no NaN for ESR ${esr}`);
    assert.equal(v.match, '…');
  }
});

test('the compare player: slider length from the push, position as m:ss', () => {
  const v = capView({ hasRec: true, cmpPos: 75.5, cmpLen: 120.4 }, training());
  assert.deepEqual([v.posMax, v.pos, v.posText, v.srcModel], [120.4, 75.5, '1:15', false]);
  assert.equal(capView({ cmpLen: 0 }, training()).posMax, null, 'no length keeps the slider as it is');
  assert.equal(capView({ cmpSrc: 'model' }, training()).srcModel, true);
});

test('the tone mirror learns loud spectra only, 8 % at a time', () => {
  const quiet = Array(64).fill(-80);
  assert.equal(cmpLearn(null, quiet), null, 'a silent spectrum teaches nothing');
  const first = Array.from({ length: 64 }, (_, i) => -20 - i * 0.5);
  assert.deepEqual(cmpLearn(null, first), first, 'the first loud push is copied');
  assert.deepEqual(cmpLearn(first, quiet), first);
  const next = Array(64).fill(-10);
  const learned = cmpLearn(first, next);
  for (let i = 0; i < 64; i++) assert.ok(Math.abs(learned[i] - (first[i] + 0.08 * (-10 - first[i]))) < 1e-9);
  const edge = Array(64).fill(-90);
  edge[10] = -75;
  assert.deepEqual(cmpLearn(null, edge), edge, 'a loudest band at -75 dB teaches');
});

test('the tone mirror draws 40..12000 Hz smoothed and measures the gap over 150..6000 Hz', () => {
  const n = 64;
  const freq = (i) => 20 * 1000 ** ((i + 0.5) / n);
  const curve = Array.from({ length: n }, (_, i) => (i % 2 ? -30 : -50));
  const points = cmpPoints(curve);
  const drawn = [...Array(n).keys()].filter((i) => freq(i) >= 40 && freq(i) <= 12000);
  assert.equal(points.length, drawn.length);
  const x = (f) => 46 + (668 * Math.log(f / 40)) / Math.log(12000 / 40);
  const y = (db) => 40 + 146 * (1 - (db + 80) / 70);
  const i0 = drawn[0];
  assert.ok(Math.abs(points[0].x - x(freq(i0))) < 1e-9);
  const smoothed = (curve[i0 - 1] + 2 * curve[i0] + curve[i0 + 1]) / 4;
  assert.ok(Math.abs(points[0].y - y(smoothed)) < 1e-9, 'inner bands are smoothed with their neighbours');
  assert.ok(points.every((p) => p.x >= 46 - 1e-9 && p.x <= 714 + 1e-9 && p.y >= 40 && p.y <= 186));

  const real = Array(n).fill(-40);
  const model = real.map((v, i) => (freq(i) < 1000 ? v - 1 : v - 3));
  const inGap = [...Array(n).keys()].filter((i) => freq(i) >= 150 && freq(i) <= 6000);
  const expected = inGap.reduce((s, i) => s + Math.abs(real[i] - model[i]), 0) / inGap.length;
  assert.ok(Math.abs(cmpGap(real, model) - expected) < 1e-9);
  assert.equal(cmpGap(real, null), null);
  assert.deepEqual(cmpGapView(1.94), { text: '±1.9 dB', colour: GREEN });
  assert.deepEqual(cmpGapView(2), { text: '±2.0 dB', colour: AMBER });
  assert.deepEqual(cmpGapView(null), { text: '—', colour: '' });
});

test('the render prompt lists what the rig holds, in order', () => {
  const head = 'Render the CURRENT rig as a new ZEF profile.\n\nBaked in: amp + engaged drive pedals (GD-808/ZEF/BOOST) + ' +
    'tone stack + EQ + cab (unless cab is off).';
  const tail = '\n(The noise gate is also disabled during the render.)\n\nTraining runs locally and takes a few minutes.' +
    '\n\nProfile name:';
  assert.equal(renderPromptText({}, false), head + tail);

  const all = renderPromptText({ delay_bypass: 1, reverb_bypass: 1, mod_bypass: 1, mb_bypass: 1, amp_mode: 1, cab_mode: 1,
    dyn_gain: 62.6 }, true);
  const paragraphs = all.split('\n\n');
  assert.match(paragraphs[2], /^GAIN sweep: baked at the current knob position \(63%\)\. /);
  assert.match(paragraphs[3], /^MB COMP is on: /);
  assert.match(paragraphs[4], /^DUAL AMPS → TWO PROFILES: .* "…L" and "…R"\./);
  assert.ok(!/DUAL CAB/.test(all), 'dual amps say it all');
  assert.equal(paragraphs[5], '⚠ ON right now but IMPOSSIBLE in a static capture — switched off for this render:\n' +
    '   DELAY · REVERB · CHORUS\nRe-add them on top of the rendered profile afterwards.\n' +
    '(The noise gate is also disabled during the render.)');

  assert.match(renderPromptText({ cab_mode: 1 }, false), /\n\nDUAL CAB: the two mics blend into ONE mono profile/);
  assert.match(renderPromptText({}, true), /\(50%\)/, 'no gain value reads 50');
  const every = renderPromptText({ delay_bypass: 1, reverb_bypass: 1, mod_bypass: 1, phaser_bypass: 1, flanger_bypass: 1,
    trem_bypass: 1, pitch_bypass: 1, comp_bypass: 1, wah_bypass: 1 }, false);
  assert.match(every, /\n {3}DELAY · REVERB · CHORUS · PHASER · FLANGER · TREMOLO · PITCH · COMPRESSOR · WAH\n/);
});

test('update notes: one item per non-empty trimmed line, the general line without any', () => {
  assert.deepEqual(updateNoteLines('  Faster loads \r\n\n- Tuner fix\r  '), ['Faster loads', '- Tuner fix']);
  for (const empty of ['', '  \n \n', undefined, null]) assert.deepEqual(updateNoteLines(empty), ['Improvements and fixes.']);
});
