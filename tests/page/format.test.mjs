// Pure functions of the page: value texts for every parameter kind, readout labels,
// knob angle, drag and wheel maths, and the automatic interface scale.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PageHarness } from './lib/harness.mjs';

let harness;
let p;
before(async () => {
  harness = await PageHarness.launch();
  p = await harness.open();
});
after(async () => {
  await p.close();
  await harness.close();
});

test('value texts of every parameter kind', async () => {
  const cases = [
    ['input_gain', 3, '+3.0 dB'], ['output_gain', -24, '-24.0 dB'], ['input_gain', -0.04, '0.0 dB'],
    ['amp_mode', 0, 'SINGLE'], ['amp_mode', 1, 'DUAL'], ['cab_mode', 0.6, 'DUAL'], ['cab_mode', 3, 'DUAL'],
    ['amp_vol', 70.6, '71 %'], ['cab2_vol', 0, '0 %'],
    ['amp_pan', -30, 'L 30'], ['cab_pan', 0.4, 'CENTER'], ['amp2_pan', 12, 'R 12'],
    ['cab2_invert', 1, 'INVERTED'], ['amp2_invert', 0, 'NORMAL'],
    ['cab2_align', -0.5, 'A +0.50 ms'], ['cab2_align', 0.004, '0 ms'], ['cab2_align', 1.25, 'B +1.25 ms'],
    ['cab_mute', 1, 'MUTED'], ['cab2_mute', 0, 'ON'], ['amp2_bypass', 1, 'OFF'], ['amp2_bypass', 0, 'ON'],
    ['tone_bass', 2.5, '+2.5 dB'], ['model2_level', -3, '-3.0 dB'], ['eq_band_3', -6, '-6.0 dB'],
    ['peq_2_gain', 1, '+1.0 dB'], ['pedal_zef_level', 0, '0.0 dB'],
    ['peq_3_freq', 2500, '2.50 kHz'], ['peq_0_freq', 80, '80 Hz'], ['peq_hp_freq', 120, '120 Hz'],
    ['peq_1_q', 0.7, 'Q 0.70'],
    ['mb_xover_1', 1000, '1.00 kHz'], ['mb_xover_0', 200, '200 Hz'],
    ['mb2_ratio', 4, '4.0:1'], ['mb0_attack', 12.34, '12.3 ms'], ['mb1_release', 150, '150 ms'],
    ['mb3_thresh', -26, '-26.0 dB'], ['mb0_knee', 3, '+3.0 dB'], ['mb0_gain', 1, '+1.0 dB'],
    ['gate_threshold', -80, '-80.0 dB'], ['ts9_variant', 3, 'D2 · T7 · L10'], ['ts9_variant', 0, 'D8 · T4 · L5'],
    ['amp_master', 5, '5.0'], ['amp2_master', 7.25, '7.3'],
    ['pitch_semitones', 7, '+7 st'], ['pitch_semitones', -12, '-12 st'], ['pitch_semitones', 0, '0 st'],
    ['tone_highcut', 20000, '20 kHz'], ['tone2_highcut', 2500, '2.5 kHz'], ['reverb_locut', 20, '20 Hz'],
    ['boost_range', 1200, '1.2 kHz'], ['delay_tone', 3500, '3.5 kHz'], ['reverb_hicut', 999.6, '1000 Hz'],
    ['boost_amount', 6, '+6.0 dB'], ['wah_mode', 1, 'PEDAL'], ['wah_mode', 0, 'AUTO'],
    ['delay_time', 400, '400 ms'], ['reverb_predelay', 12.4, '12 ms'], ['gate_release', 100, '100 ms'],
    ['comp_attack', 25, '25.0 ms'], ['mod_rate', 1.5, '1.50 Hz'], ['trem_rate', 5, '5.00 Hz'],
    ['delay_mix', 25, '25 %'], ['ts9_drive', 49.5, '50 %'], ['wah_pedal', 0, '0 %'],
    ['reverb_size', 0.5, '50 %'], ['reverb_tone', 1, '100 %'], ['reverb_damping', 0.51, '51 %'],
    ['delay_division', 4, '1/4'], ['delay_division', 1, '1/8T'], ['delay_mode', 3, 'PING-PONG'],
    ['delay_mode', 2, 'TAPE'], ['delay_sync', 1, 'ON'], ['delay_sync', 0, 'OFF'],
    ['ts9_tone', 5, '5.0'], ['mb_solo', -1, '-1.0'],
  ];
  const got = await p.eval((list) => list.map(([id, v]) => formatParamValue(id, v)), cases);
  cases.forEach(([id, v, want], i) => assert.equal(got[i], want, `${id} ${v}`));
});

test('value texts next to the top-bar knobs show only the number', async () => {
  const got = await p.eval(() => {
    updateValueDisplay('input_gain', 3);
    updateValueDisplay('gate_threshold', -62.25);
    return [byId('val-input_gain').textContent, byId('val-gate_threshold').textContent];
  });
  assert.deepEqual(got, ['3.0', '-62.3']);
});

test('readout labels', async () => {
  const cases = [
    ['tone2_bass', 'B BASS'], ['reverb_tone', 'REV TONE'], ['ts9_variant', 'DRIVE'], ['eq_band_5', 'EQ 1000Hz'],
    ['eq_band_0', 'EQ 31.25Hz'], ['mb_solo', 'MB_SOLO'], ['zef_bypass', 'ZEF_BYPASS'],
    // The numbered EQ and multiband controls are named by band.
    ['peq_0_freq', 'PEQ BAND 1'], ['peq_7_gain', 'PEQ BAND 8'], ['peq_2_q', 'PEQ BAND 3'], ['peq_hp_freq', 'HPF'],
    ['peq_lp_freq', 'LPF'], ['mb_xover_0', 'CROSSOVER 1'], ['mb_xover_2', 'CROSSOVER 3'],
    ['mb0_thresh', 'BAND 1 THRESHOLD'], ['mb3_release', 'BAND 4 RELEASE'], ['mb1_on', 'BAND 2 COMP'],
  ];
  const got = await p.eval((list) => list.map(([id]) => paramLabel(id)), cases);
  cases.forEach(([id, want], i) => assert.equal(got[i], want, id));
  assert.equal(await p.eval(() => Object.keys(PARAM_LABELS).length), 72);
  assert.equal(await p.eval(() => Object.keys(KNOB_HELP).length), 59);
});

test('knob pointer angle', async () => {
  const cases = [
    // value, min, max, skew, expected degrees
    [0, -24, 24, 1, 0],
    [-24, -24, 24, 1, -135],
    [24, -24, 24, 1, 135],
    [30, -24, 24, 1, 135],
    [25, 0.5, 100, 0.5, -118.64],
    [8, 0.1, 6, 0.5, 135],
    [20000, 2000, 20000, 0.3, 135],
  ];
  const got = await p.eval((list) => list.map(([v, min, max, skew]) => knobAngle(v, min, max, skew)), cases);
  cases.forEach(([v, min, max, skew, want], i) => assert.ok(Math.abs(got[i] - want) < 0.05, `${v} -> ${got[i]}`));
  const norm = await p.eval(() => knobNorm(25, 0.5, 100, 0.5));
  assert.ok(Math.abs(norm - 0.0606) < 0.0001, String(norm));
});

test('drag maths: linear in value, Shift for fine steps, stored values outside the range stay put', async () => {
  const paramDef = (min, max, step, skew = 1) => ({ min, max, step, skew });
  const cases = [
    // start, dy, paramDef, fine, expected
    [0, 100, paramDef(-24, 24, 0.1), false, 24],
    [0, 100, paramDef(-24, 24, 0.1), true, 3],
    [0, -50, paramDef(-24, 24, 0.1), false, -12],
    [0, 300, paramDef(-24, 24, 0.1), false, 24],
    [400, 10, paramDef(20, 2000, 1, 0.4), false, 499],
    [8, 10, paramDef(0.1, 6, 0.01, 0.5), false, 8],
    [8, -1, paramDef(0.1, 6, 0.01, 0.5), false, 7.97],
    [8, -400, paramDef(0.1, 6, 0.01, 0.5), false, 0.1],
    [25.3, 0, paramDef(0, 100, 0.5), false, 25.3],
    [25.3, 1, paramDef(0, 100, 0.5), false, 26],
  ];
  const got = await p.eval((list) => list.map(([start, dy, s, fine]) => knobDragValue(start, dy, s, fine)), cases);
  cases.forEach(([start, dy, , fine, want], i) => assert.equal(got[i], want, `start ${start} dy ${dy} fine ${fine}`));
});

test('wheel notches', async () => {
  const paramDef = (min, max, step) => ({ min, max, step });
  const notches = [
    [paramDef(20, 2000, 1), false, 50],
    [paramDef(-12, 12, 1), false, 1],
    [paramDef(0, 1, 0.01), false, 0.03],
    [paramDef(-24, 24, 0.1), false, 1.2],
    [paramDef(-24, 24, 0.1), true, 0.1],
    [paramDef(0, 6, 1), false, 1],
  ];
  const got = await p.eval((list) => list.map(([s, fine]) => knobWheelNotch(s, fine)), notches);
  notches.forEach(([, fine, want], i) => assert.ok(Math.abs(got[i] - want) < 1e-9, `notch ${i}: ${got[i]}`));

  const moves = [
    [0.5, 1, paramDef(0, 1, 0.01), 0.53],
    [1990, 1, paramDef(20, 2000, 1), 2000],
    [0, -1, paramDef(-12, 12, 1), -1],
    [8, 1, paramDef(0.1, 6, 0.01), 8],
    [8, -1, paramDef(0.1, 6, 0.01), 7.85],
  ];
  const values = await p.eval((list) => list.map(([cur, dir, s]) => knobWheelValue(cur, dir, s, false)), moves);
  moves.forEach(([cur, dir, , want], i) => assert.equal(values[i], want, `${cur} ${dir}`));
});

test('automatic interface scale', async () => {
  const cases = [[1700, 2], [510, 0.6], [900, 1.05], [300, 0.6], [850, 1], [2600, 2]];
  const got = await p.eval((list) => list.map(([h]) => autoUiScale(h)), cases);
  cases.forEach(([h, want], i) => assert.equal(got[i], want, `height ${h}`));
});
