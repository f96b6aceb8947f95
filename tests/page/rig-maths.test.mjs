// The pure rules of the pedalboard, amp and cab pages, run in Node against the formulas:
// meters, balance, MATCH L/R, the ±5 auto-pan, drag reordering, the rig plate and the
// section power buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const scripts = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'editor', 'webui', 'scripts');
const context = vm.createContext({ window: {}, console });
for (const file of ['10-util.js', '50-presets.js', '70-rig-maths.js']) {
  vm.runInContext(fs.readFileSync(path.join(scripts, file), 'utf8'), context, { filename: file });
}
const js = (text) => vm.runInContext(text, context);
// Values made in the script's own realm, as plain data of this one.
const plain = (x) => (x === undefined ? x : JSON.parse(JSON.stringify(x)));
const f = (name) => js(name);
const near = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got} is not ${want}`);

test('linear levels become dB on a -60 to +6 dB meter of 118 units', () => {
  const levelToDb = f('levelToDb');
  for (const [v, db] of [[1, 0], [0.1, -20], [0.001, -60], [0.0000005, -60], [0, -60], [-1, -60], [2, 6.0206]]) {
    near(levelToDb(v), db, 1e-3, `level ${v}`);
  }
  const cover = f('meterCoverHeight');
  for (const [db, h] of [[-60, 118], [-80, 118], [6, 0], [12, 0], [-27, 59], [0, 118 * (6 / 66)]]) {
    near(cover(db), h, 1e-9, `cover at ${db} dB`);
  }
});

test('a meter rises by 30 % and falls by 10 % of the gap, snapping within 0.05 dB', () => {
  const ease = f('meterEase');
  for (const [shown, target, next] of [
    [-60, -10, -45], [-10, -60, -15], [-20, -20.04, -20.04], [-20, -19.96, -19.96], [-20, -20.2, -20.02],
  ]) {
    near(ease(shown, target), next, 1e-9, `${shown} towards ${target}`);
  }
  // A steady level is reached and then held exactly, so the loop can stop.
  let shown = -60;
  let frames = 0;
  while (shown !== -12 && frames < 500) {
    shown = ease(shown, -12);
    frames++;
  }
  assert.equal(shown, -12);
  assert.ok(frames < 40, `settles in ${frames} frames`);
});

test('peak lines jump up and fall 0.09 dB per frame; balance peaks fall 0.02 dB only with signal', () => {
  const peak = f('meterPeakStep');
  near(peak(-30, -10), -10, 0, 'jumps up');
  near(peak(-10, -40), -10.09, 1e-9, 'falls');
  near(peak(-10, -10.05), -10.05, 1e-9, 'stops at the level');
  const bal = f('balPeakStep');
  near(bal(-10, -40, true), -10.02, 1e-9, 'falls with signal');
  near(bal(-10, -60, false), -10, 0, 'hangs in silence');
  near(bal(-30, -20, false), -20, 0, 'rises');
});

test('balance averages, difference and text', () => {
  const step = f('balanceStep');
  const start = { avgL: 0, avgR: 0, seen: false, active: false };
  // First reading as it is: -12 dB is 36/48, -24 dB is 24/48.
  const a = step(start, 10 ** (-12 / 20), 10 ** (-24 / 20));
  near(a.avgL, 0.75, 1e-9, 'first left');
  near(a.avgR, 0.5, 1e-9, 'first right');
  assert.ok(a.seen && a.active);
  near(a.targetL, -12, 1e-9, 'left target');
  // Then 0.9 × average + 0.1 × reading; -48 dB and below read 0.
  const b = step(a, 10 ** (-48 / 20), 1);
  near(b.avgL, 0.675, 1e-9, 'second left');
  near(b.avgR, 0.55, 1e-9, 'second right');
  // Below 0.003 on both sides is no signal: averages hold, rails fall to -60.
  const c = step(b, 0.0029, 0.001);
  assert.equal(c.active, false);
  assert.deepEqual(plain([c.avgL, c.avgR, c.seen, c.targetL, c.targetR]), [b.avgL, b.avgR, true, -60, -60]);
  near(f('balanceDiff')(0.75, 0.5), 12, 1e-9, 'difference in dB');

  const text = f('balanceText');
  for (const [seen, d, want, warn] of [
    [false, 5, 'BAL —', false], [true, 0.49, 'BALANCED', false], [true, -0.3, 'BALANCED', false],
    [true, 1.2, 'L +1.2', false], [true, -1.5, 'R +1.5', true], [true, 3.04, 'L +3.0', true],
  ]) {
    assert.deepEqual(plain(text(seen, d)), { text: want, warn }, `${seen} ${d}`);
  }
});

test('MATCH L/R sets the volumes by the formula and reports the change it made', () => {
  const plan = f('matchPlan');
  const dual = { page: 'amp', ampDual: true, cabDual: false, seen: true };
  const cases = [
    // The left side 3 dB louder, A panned left, both at 71: h = 1.5 dB.
    [{ ...dual, d: 3, panA: -100, panB: 100, volA: 71, volB: 71 },
      [['amp_vol', 59.7], ['amp2_vol', 84.4]], 'MATCHED · L −1.5 dB · R +1.5 dB'],
    // A panned right: the left volume is B's.
    [{ ...dual, d: 3, panA: 80, panB: -80, volA: 71, volB: 71 },
      [['amp2_vol', 59.7], ['amp_vol', 84.4]], 'MATCHED · L −1.5 dB · R +1.5 dB'],
    // The right side louder by 4 dB; missing volumes count as 71.
    [{ ...dual, d: -4, panA: -100, panB: 100 },
      [['amp2_vol', 56.4], ['amp_vol', 89.4]], 'MATCHED · R −2.0 dB · L +2.0 dB'],
    // The quiet side at 95 stops at 100, and the flash says how far it really went.
    [{ ...dual, d: 3, panA: -100, panB: 100, volA: 71, volB: 95 },
      [['amp_vol', 59.7], ['amp2_vol', 100]], 'PARTLY MATCHED · L −1.5 dB · R +0.4 dB'],
    [{ page: 'cab', ampDual: false, cabDual: true, seen: true, d: 2, panA: -60, panB: 60, volA: 50, volB: 50 },
      [['cab_vol', 44.6], ['cab2_vol', 56.1]], 'MATCHED · L −1.0 dB · R +1.0 dB'],
  ];
  for (const [m, changes, flash] of cases) {
    const got = plan(m);
    assert.deepEqual(plain(got.changes), changes, JSON.stringify(m));
    assert.equal(got.flash, flash);
    // The formula itself: louder × 10^(-h/20), quieter × 10^(h/20), to 0.1, quieter at most 100.
    const h = Math.abs(m.d) / 2;
    const [[, down], [, up]] = changes;
    const louderVol = changes[0][0].startsWith('amp2') || changes[0][0].startsWith('cab2') ? (m.volB ?? 71) : (m.volA ?? 71);
    const quieterVol = changes[1][0].startsWith('amp2') || changes[1][0].startsWith('cab2') ? (m.volB ?? 71) : (m.volA ?? 71);
    near(down, Math.round(louderVol * 10 ** (-h / 20) * 10) / 10, 1e-9, 'louder side');
    near(up, Math.min(100, Math.round(quieterVol * 10 ** (h / 20) * 10) / 10), 1e-9, 'quieter side');
  }
  const refusals = [
    [{ page: 'amp', ampDual: false, seen: true, d: 3, panA: -100, panB: 100 }, 'MATCH NEEDS DUAL AMPS'],
    [{ page: 'cab', ampDual: true, cabDual: true, seen: true, d: 3, panA: -100, panB: 100 },
      'WITH DUAL AMPS THE AMP MIXER PANS — USE MATCH ON THE AMP PAGE'],
    [{ page: 'cab', ampDual: false, cabDual: false, seen: true, d: 3 }, 'MATCH NEEDS DUAL CABS'],
    [{ ...dual, seen: false, d: 3, panA: -100, panB: 100 }, 'PLAY FIRST — NOTHING MEASURED YET'],
    [{ ...dual, d: 0.4, panA: -100, panB: 100 }, 'ALREADY BALANCED'],
    [{ ...dual, d: 3, panA: -10, panB: 9 }, 'A AND B ARE PANNED TOGETHER — MATCH BY EAR'],
  ];
  for (const [m, flash] of refusals) {
    const got = plan(m);
    assert.equal(got.flash, flash);
    assert.equal(got.changes.length, 0);
  }
});

test('MATCH L/R refuses while one side is silent, since its VOL would change nothing heard', () => {
  const plan = f('matchPlan');
  // Measured 15 dB apart with A hard left: what a lone amplifier gives with the other side silent.
  const base = { seen: true, d: 14.9, panA: -100, panB: 100, volA: 71, volB: 71 };
  const amp = { ...base, page: 'amp', ampDual: true, names: { model: 'Clean', model2: 'Brit' } };
  const cab = { ...base, page: 'cab', ampDual: false, cabDual: true, names: { cab2: 'V30' } };
  const amps = 'MATCH NEEDS BOTH AMPS PLAYING — ';
  const irs = 'MATCH NEEDS BOTH IRS PLAYING — ';
  const cases = [
    [{ ...amp, names: { model: 'Clean', model2: '' } }, amps + 'LOAD A PROFILE INTO AMP B'],
    [{ ...amp, params: { amp2_bypass: 1 } }, amps + 'SWITCH ON AMP B'],
    [{ ...amp, names: { model: '', model2: 'Brit' } }, amps + 'LOAD A PROFILE INTO AMP A'],
    [{ ...amp, params: { zef_bypass: 1 } }, amps + 'SWITCH ON AMP A'],
    [{ ...amp, volB: 0 }, amps + 'TURN UP THE VOL OF AMP B'],
    // Before anything is measured the missing amp is still what to mend first.
    [{ ...amp, seen: false, names: { model: 'Clean', model2: '' } }, amps + 'LOAD A PROFILE INTO AMP B'],
    [{ ...cab, names: { cab2: '' } }, irs + 'LOAD AN IR INTO CAB B'],
    [{ ...cab, params: { cab_mute: 1 } }, irs + 'UNMUTE IR A'],
    [{ ...cab, params: { cab2_mute: 1 } }, irs + 'UNMUTE IR B'],
    [{ ...cab, params: { cab_bypass: 1 } }, irs + 'SWITCH THE CAB ON'],
    [{ ...cab, volA: 0 }, irs + 'TURN UP THE VOL OF IR A'],
  ];
  for (const [m, flash] of cases) {
    const got = plan(m);
    assert.equal(got.flash, flash, JSON.stringify(m));
    assert.equal(got.changes.length, 0, JSON.stringify(m));
  }
  // Both sides playing (switches at 0, IR A without a file passes its signal on) still match.
  for (const m of [
    { ...amp, params: { zef_bypass: 0, amp2_bypass: 0 } },
    { ...cab, params: { cab_mute: 0, cab2_mute: 0, cab_bypass: 0 } },
  ]) {
    assert.match(plan(m).flash, /^(PARTLY )?MATCHED · L /, JSON.stringify(m));
  }
});

test('entering dual pans A and B apart only when both sit within ±5 of centre', () => {
  const pan = f('dualAutoPan');
  for (const [a, b, want] of [
    [0, 0, true], [5, -5, true], [-5, 5, true], [6, 0, false], [-30, 0, false], [0, 100, false],
  ]) {
    const got = pan(a, b);
    assert.deepEqual(got ? plain(got) : null, want ? { amp_pan: -100, amp2_pan: 100 } : null, `${a} ${b}`);
  }
});

test('the dual warning', () => {
  const warn = f('dualWarnText');
  assert.equal(warn(false, 0, 0, 12), '');
  assert.match(warn(true, 0, 20, 3), /^⚠ Both amps are centred and have different sample rates/);
  assert.match(warn(true, -20, 0, 0), /^⚠ Both amps centred — pan them apart/);
  assert.match(warn(true, -100, 100, 1), /^⚠ These amps have different native sample rates/);
  assert.equal(warn(true, -21, 0, 0), '');
});

test('a dragged pedal lands after the pedals whose centre lies left of the pointer', () => {
  const index = f('dragTargetIndex');
  const move = f('chainWithMove');
  const centres = [100, 300, 500];
  for (const [x, want] of [[50, 0], [100, 0], [101, 1], [299, 1], [301, 2], [900, 3]]) {
    assert.equal(index(centres, x), want, `x ${x}`);
  }
  const chain = ['ts9', 'zef', 'chorus', 'comp'];
  assert.deepEqual(plain(move(chain, 'ts9', 2)), ['zef', 'chorus', 'ts9', 'comp']);
  assert.deepEqual(plain(move(chain, 'comp', 0)), ['comp', 'ts9', 'zef', 'chorus']);
  assert.deepEqual(plain(move(chain, 'zef', 9)), ['ts9', 'chorus', 'comp', 'zef']);
  const swap = f('chainWithSwap');
  assert.deepEqual(plain(swap(chain, 'ts9', -1)), chain);
  assert.deepEqual(plain(swap(chain, 'zef', 1)), ['ts9', 'chorus', 'zef', 'comp']);
  assert.deepEqual(plain(swap(chain, 'comp', 1)), chain);
});

test('rig plate texts', () => {
  const plate = f('plateTexts');
  const params = { ts9_bypass: 1, pedal_zef_bypass: 0, mod_bypass: 1, zef_bypass: 0, cab_bypass: 0, cab_mode: 0,
    eq_bypass: 1, delay_bypass: 1 };
  const t = plate({ chain: ['ts9', 'zef', 'chorus'], params, modelName: 'Brit 800 - G047', cabName: 'ZefRig_48000', dynActive: true });
  assert.deepEqual(plain(t), {
    lamps: { pedals: true, amp: true, cab: true, rack: true },
    pedals: [{ name: 'GD-808', on: true }, { name: 'ZEF', on: false }, { name: 'CHORUS', on: true }],
    amp: 'Brit 800',
    cab: 'ZefRig_48000',
    rack: 'EQ · DELAY',
  });
  const off = plate({ chain: [], params: { zef_bypass: 1, cab_bypass: 1 }, modelName: 'Brit 800 - G047', cabName: 'X' });
  assert.deepEqual(plain(off), {
    lamps: { pedals: false, amp: false, cab: false, rack: false },
    pedals: [], amp: 'Brit 800 - G047', cab: 'BYPASSED — IN PROFILE', rack: 'NONE',
  });
  assert.equal(plate({ chain: [], params: {}, modelName: '', cabName: '' }).amp, 'NO PROFILE');
  assert.equal(plate({ chain: [], params: {}, modelName: '', cabName: '' }).cab, 'NO IR');
  assert.equal(plate({ chain: [], params: { cab_mode: 1 }, cabName: 'Room' }).cab, 'Room  ·  DUAL');
  const scroll = f('scrollPlan');
  assert.deepEqual(plain(scroll(10)), { distance: 16, period: 5 });
  assert.deepEqual(plain(scroll(154)), { distance: 160, period: 14 });
  const glass = f('pedalNameScroll');
  assert.equal(glass(140), null);
  assert.deepEqual(plain(glass(300)), { distance: 166, period: 14 });
});

test('section power switches exactly the engaged units off and the same ones back on', () => {
  const power = f('sectionPowerPlan');
  const units = [['ts9', 'ts9_bypass'], ['zef', 'pedal_zef_bypass'], ['chorus', 'mod_bypass']];
  const params = { ts9_bypass: 1, pedal_zef_bypass: 0, mod_bypass: 1 };
  const off = power('pedals', units, params, []);
  assert.deepEqual(plain(off.changes), [['ts9_bypass', 0], ['mod_bypass', 0]]);
  const after = { ts9_bypass: 0, pedal_zef_bypass: 0, mod_bypass: 0 };
  const on = power('pedals', units, after, off.memory);
  assert.deepEqual(plain(on.changes), [['ts9_bypass', 1], ['mod_bypass', 1]]);
  // A remembered pedal that left the board is not switched on.
  const smaller = power('pedals', units.slice(1), after, off.memory);
  assert.deepEqual(plain(smaller.changes), [['mod_bypass', 1]]);
  assert.equal(power('pedals', units, after, []).flash, 'NO PEDALS TO SWITCH ON — ENGAGE THEM ON THE BOARD FIRST');
  assert.equal(power('rack', [['EQ', 'eq_bypass']], {}, []).flash, 'NOTHING TO SWITCH ON — ENGAGE A RACK UNIT FIRST');
});

test('tabs, knob row, tube glow, speaker cones and SAVE chips', () => {
  const tab = f('tabEngagedFor');
  const p = { zef_bypass: 1, cab_bypass: 0, peq_bypass: 1, mb_bypass: 0, reverb_bypass: 1, comp_bypass: 1 };
  assert.deepEqual(['stomps', 'amp', 'eq', 'mbc', 'cab', 'fx', 'capture'].map((x) => tab(x, p, ['ts9', 'comp'])),
    [true, false, true, false, true, true, false]);
  assert.equal(tab('stomps', p, ['ts9']), false);

  const layout = f('ampKnobLayout');
  assert.deepEqual(plain(layout(false).knobs.slice(0, 3)), [190, 290, 390]);
  assert.equal(layout(false).gain, null);
  assert.deepEqual(plain([layout(true).gain, ...layout(true).knobs.slice(0, 3)]), [150, 230, 310, 390]);

  const glow = f('tubeGlowStep');
  // 64 bins: the lowest 11 (floor(64 × 0.18)); mean -43 dB gives (−43 + 54) / 22 = 0.5.
  const spectrum = new Array(64).fill(-90);
  for (let i = 0; i < 11; i++) spectrum[i] = -43;
  near(glow(0.2, spectrum), 0.5, 1e-9, 'jumps up');
  near(glow(0.8, spectrum), 0.72, 1e-9, 'decays by 0.9');
  near(glow(0, [-10, -10, -90]), 1, 1e-9, 'at least two bins, clamped');

  const cone = f('coneScale');
  near(cone(-60), 1, 1e-12, 'silent cone');
  near(cone(6), 1.07, 1e-12, 'full cone');
  near(cone(-27), 1 + 0.055 * 0.25 + 0.015 * 0.5, 1e-12, 'half');

  const chip = f('ioSaveShown');
  assert.equal(chip(0.05, { has: false }), false);
  assert.equal(chip(0.06, { has: false }), true);
  assert.equal(chip(-6.04, { has: true, v: -6 }), false);
  assert.equal(chip(-6.1, { has: true, v: -6 }), true);
});
