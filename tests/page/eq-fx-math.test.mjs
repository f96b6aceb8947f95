// The EQ, multiband and time effects maths of the page, run in Node against the formulas:
// filter responses, axes, fader, dot, Q and crossover mappings, the analyzer's smoothing,
// tap tempo, the lit reverb space, the ring and the reverb TONE macro.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './lib/scripts.mjs';

const sent = [];
const get = loadPageScripts(
  ['10-util.js', '30-controls.js', '80-eq-math.js', '85-fx-math.js'],
  `var undoBase = {}; var undoStack = [];
   function undoRecord(e) { undoStack.push(e); }
   function sendEvent(id, data) { __sent.push([id, data]); }
   function markPresetDirty() {}
   function runPageHook() { return false; }
   var document = { getElementById: () => null };`,
);
// Values made in the script context belong to another realm; plain() makes them comparable.
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const wrap = (fn) => (typeof fn === 'function' ? (...args) => plain(fn(...args)) : plain(fn));
const ctx = (name) => wrap(get(name));
// The stubs record into an array this side can read.
get('(s) => { globalThis.__sent = s; }')(sent);

const near = (actual, expected, tol, what) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);

// |H(e^jw)| in dB of a biquad, by complex arithmetic.
function refBiquadDb(b, a, f, fs) {
  const w = (2 * Math.PI * f) / fs;
  const eval2 = (c) => {
    const re = c[0] + c[1] * Math.cos(w) + c[2] * Math.cos(2 * w);
    const im = -c[1] * Math.sin(w) - c[2] * Math.sin(2 * w);
    return Math.hypot(re, im);
  };
  return 20 * Math.log10(eval2(b) / eval2(a));
}

// Cookbook peaking, low-pass and high-pass coefficients.
function refPeak(f0, q, g, fs) {
  const A = 10 ** (g / 40);
  const w0 = (2 * Math.PI * f0) / fs;
  const al = Math.sin(w0) / (2 * q);
  return [[1 + al * A, -2 * Math.cos(w0), 1 - al * A], [1 + al / A, -2 * Math.cos(w0), 1 - al / A]];
}
function refPass(kind, f0, fs) {
  const w0 = (2 * Math.PI * f0) / fs;
  const al = Math.sin(w0) / (2 * Math.SQRT1_2);
  const c = Math.cos(w0);
  const b = kind === 'lp' ? [(1 - c) / 2, 1 - c, (1 - c) / 2] : [(1 + c) / 2, -(1 + c), (1 + c) / 2];
  return [b, [1 + al, -2 * c, 1 - al]];
}

test('peaking, high-pass and low-pass responses follow the cookbook formulas', () => {
  const peakingDb = ctx('peakingDb');
  const passDb = ctx('passDb');
  for (const [f, centre, q, gain, fs] of [
    [1000, 1000, 1, 6, 48000], [700, 1000, 1, 6, 48000], [31, 31, 1.4, -12, 48000], [80, 250, 0.3, 9, 44100],
    [15000, 8000, 10, 12, 96000], [5000, 2500, 4.2, -3.3, 48000],
  ]) {
    const [b, a] = refPeak(centre, q, gain, fs);
    near(peakingDb(f, centre, q, gain, fs), refBiquadDb(b, a, f, fs), 1e-5, `peak ${centre} Hz at ${f} Hz`);
  }
  near(peakingDb(1000, 1000, 1, 6, 48000), 6, 1e-6, 'the centre has the full gain');
  near(peakingDb(10, 1000, 2, 6, 48000), 0, 0.01, 'far below the centre nothing changes');
  assert.equal(peakingDb(1000, 1000, 1, 0.009, 48000), 0, 'below 0.01 dB a band is flat');
  // The centre is held at 0.45 x fs, and frequencies above half the rate read at half the rate.
  assert.equal(peakingDb(20000, 30000, 1, 6, 48000), peakingDb(20000, 21600, 1, 6, 48000));
  assert.equal(peakingDb(30000, 1000, 1, 6, 48000), peakingDb(24000, 1000, 1, 6, 48000));

  for (const [kind, cutoff, fs] of [['hp', 80, 48000], ['lp', 12000, 48000], ['lp', 1000, 44100], ['hp', 2000, 96000]]) {
    near(passDb(kind, cutoff, cutoff, fs), -3.0103, 0.001, `${kind} at its cutoff`);
    for (const f of [cutoff / 3, cutoff * 1.5]) {
      const [b, a] = refPass(kind, cutoff, fs);
      near(passDb(kind, f, cutoff, fs), refBiquadDb(b, a, f, fs), 1e-3, `${kind} ${cutoff} Hz at ${f} Hz`);
    }
  }
  near(passDb('lp', 1000, 100, 48000), -40, 0.1, 'a decade above a low-pass falls 40 dB');
  near(passDb('hp', 10, 100, 48000), -40, 0.1, 'a decade below a high-pass falls 40 dB');
  // A cutoff beyond the engine's reach is drawn where the engine puts it.
  assert.equal(passDb('lp', 5000, 30000, 48000), passDb('lp', 5000, 21600, 48000));
  assert.equal(passDb('hp', 100, 5, 48000), passDb('hp', 100, 20, 48000));
});

test('the graphic curve sums the bands at the engine centres, drops those at 0.45 x fs and stays within 15 dB', () => {
  const graphicCurve = ctx('graphicCurve');
  const gains = (b, g) => Array.from({ length: 10 }, (_, i) => (i === b ? g : 0));
  near(graphicCurve(gains(0, 12), 48000, [31])[0], 12, 1e-5, 'band 1 peaks at 31 Hz, where the engine puts it');
  assert.ok(graphicCurve(gains(0, 12), 48000, [31.25])[0] < 12);
  assert.deepEqual(graphicCurve(gains(9, 12), 32000, [1000, 14000, 16000, 20000]), [0, 0, 0, 0], '16 kHz is out at 32 kHz');
  near(graphicCurve(gains(9, 12), 44100, [16000])[0], 12, 1e-5, '16 kHz plays at 44.1 kHz');
  assert.equal(ctx('graphicBandActive')(9, 32000), false);
  assert.equal(ctx('graphicBandActive')(9, 44100), true);
  const all = graphicCurve(new Array(10).fill(12), 48000, [100, 1000]);
  assert.deepEqual(all, [15, 15], 'clamped to +15 dB');
  const mixed = graphicCurve([3, 0, 0, 0, 0, -6, 0, 0, 0, 0], 48000, [400]);
  const peak = ctx('peakingDb');
  near(mixed[0], peak(400, 31, 1.4, 3, 48000) + peak(400, 1000, 1.4, -6, 48000), 1e-12, 'bands add in dB');

  const parametricCurve = ctx('parametricCurve');
  const bands = [
    { on: true, freq: 25000, gain: 6, q: 0.1 },
    { on: false, freq: 1000, gain: 12, q: 1 },
  ];
  const [atTop] = parametricCurve(bands, { on: false }, { on: false }, 48000, [21600]);
  near(atTop, peak(21600, 21600, 0.3, 6, 48000), 1e-12, 'frequency and Q where the engine puts them');
  const passes = parametricCurve([], { on: true, freq: 80 }, { on: true, freq: 12000 }, 48000, [80, 12000]);
  near(passes[0], -3.0103 + ctx('passDb')('lp', 80, 12000, 48000), 0.001, 'high-pass and low-pass together');
});

test('plot axes, fader, dot and node mappings', () => {
  const freqToX = ctx('freqToX');
  near(freqToX(20), 40, 1e-9, '20 Hz');
  near(freqToX(20000), 910, 1e-9, '20 kHz');
  near(freqToX(20 * Math.sqrt(1000)), 475, 1e-9, 'the middle of the log axis');
  near(ctx('xToFreq')(freqToX(1234)), 1234, 1e-9, 'x back to frequency');
  assert.deepEqual([15, 0, -15].map(ctx('dbToY')), [20, 170, 320]);
  assert.deepEqual([0, -45, -90, -120].map(ctx('specDbToY')), [20, 170, 320, 320]);

  const fader = ctx('faderValueFromY');
  assert.deepEqual([491, 583, 675, 400, 800, 531, 582].map((y) => fader(y, 478, 210)), [12, 0, -12, 12, -12, 6.8, 0.1]);
  assert.deepEqual([12, 0, -12, 6].map(ctx('faderCapTop')), [0, 92, 184, 46]);
  // A press on the centre of the cap keeps the band where it is.
  for (const v of [12, 6, 3.3, 0, -7.9, -9, -12]) assert.equal(fader(478 + ctx('faderCapTop')(v) + 13, 478, 210), v);
  assert.deepEqual([20, 170, 160, 182, 330].map(ctx('dotGainFromY')), [12, 0, 1, -1.2, -12]);
  assert.deepEqual([[0, 1], [11.8, 1], [-3.2, -1]].map(([g, d]) => ctx('wheelGain')(g, d)), [0.5, 12, -3.7]);
  assert.deepEqual([freqToX(1000), 30, 990].map(ctx('nodeFreqFromX')), [1000, 20, 20000]);
  assert.deepEqual([ctx('dbToY')(4.04), 0].map(ctx('nodeGainFromY')), [4, 12]);
  assert.deepEqual(
    [['hp', freqToX(5000)], ['hp', 0], ['lp', freqToX(500)], ['lp', freqToX(15000)]].map(([k, x]) => ctx('passFreqFromX')(k, x)),
    [2000, 20, 1000, 15000],
  );
  assert.equal(ctx('curveFreqs')(141).length, 141);
  near(ctx('curveFreqs')(141)[70], 20 * Math.sqrt(1000), 1e-9, 'the middle curve point');
});

test('the Q slider, the wheel and the node ring', () => {
  const qToSlider = ctx('qToSlider');
  const sliderToQ = ctx('sliderToQ');
  assert.deepEqual([0.3, 1, 10, 0.1, 50].map(qToSlider), [0, 34, 100, 0, 100]);
  assert.deepEqual([0, 34, 35, 50, 100].map(sliderToQ), [0.3, 0.99, 1.02, 1.73, 10]);
  const wheelQ = ctx('wheelQ');
  assert.deepEqual(
    [[9.5, 1], [0.32, -1], [1, 1], [1, -1], [10, 1], [0.3, -1]].map(([q, d]) => wheelQ(q, d)),
    [10, 0.3, 1.12, 0.89, 10, 0.3],
  );
  assert.deepEqual([1, 0.3, 10, 0.1].map((q) => Number(ctx('peqRingRadius')(q).toFixed(2))), [27, 30, 12.6, 30]);
});

test('crossovers: the drag clamp and where the engine puts them', () => {
  const clampCrossover = ctx('clampCrossover');
  const x = [200, 1000, 5000];
  assert.deepEqual(
    [[1, 100], [1, 4500], [0, 10], [0, 900], [2, 30000], [2, 1000], [1, 600.4]].map(([i, f]) => clampCrossover(i, f, x)),
    [252, 3968, 40, 794, 16000, 1260, 600],
  );
  const engineCrossovers = ctx('engineCrossovers');
  const round = (v) => v.map((f) => Number(f.toFixed(2)));
  assert.deepEqual(round(engineCrossovers([100, 110, 120], 48000)), [100, 126, 158.76]);
  assert.deepEqual(round(engineCrossovers([200, 1000, 30000], 44100)), [200, 1000, 19845]);
  assert.deepEqual(round(engineCrossovers([200, 1000, 16000], 32000)), [200, 1000, 14400]);
  assert.deepEqual(round(engineCrossovers([14000, 15000, 16000], 32000)), [14000, 14400, 14400], 'order kept');
  assert.deepEqual(round(engineCrossovers([10, 20, 30], 48000)), [40, 50.4, 63.5]);
  const spans = ctx('mbBandSpans')([200, 1000, 5000]);
  assert.equal(spans[0].x0, 40);
  assert.equal(spans[3].x1, 910);
  near(spans[1].mid, (ctx('freqToX')(200) + ctx('freqToX')(1000)) / 2, 1e-9, 'a meter sits in the middle of its band');
  assert.deepEqual([-3, 0, 6, 24, 40].map(ctx('mbGrHeight')), [0, 0, 75, 300, 300]);
});

test('the analyzer rises fast and falls slowly, and its path smooths and spaces the values', () => {
  const step = ctx('spectrumStep');
  near(step(-90, -30), -62.6, 1e-9, 'up by 45 % of the gap and 0.4');
  assert.equal(step(-30.2, -30), -30, 'never past the target');
  near(step(-30, -90), -36.12, 1e-9, 'down by 10 % of the gap and 0.12');
  assert.equal(step(-89.95, -90), -90);
  assert.equal(step(-50, -50), -50);
  const pts = ctx('spectrumPoints')([-90, -30, -60, -90]);
  near(pts[1][1], ctx('specDbToY')((-90 - 60 - 60) / 4), 1e-9, 'inner values average with their neighbours');
  near(pts[0][1], ctx('specDbToY')(-90), 1e-9, 'the ends are not smoothed');
  near(pts[0][0], ctx('freqToX')(20 * 1000 ** (0.5 / 4)), 1e-9, 'value i at the middle of its slot');
  const d = ctx('spectrumPath')([-90, -30, -60, -90]);
  assert.match(d, /^M[\d.]+,320\.0L/);
  assert.match(d, /L[\d.]+,320\.0Z$/);
  assert.equal((d.match(/C/g) || []).length, 3, 'one Bezier segment between each pair of points');
});

test('tap tempo: the mean of the last four intervals, a new series after 2.2 s', () => {
  const tapTempoStep = ctx('tapTempoStep');
  const run = (times) => {
    let taps = [];
    return times.map((t) => {
      const r = tapTempoStep(taps, t);
      taps = r.taps;
      return r.time;
    });
  };
  assert.deepEqual(run([0, 500, 1000]), [null, 500, 500]);
  assert.deepEqual(run([0, 500, 1000, 1500, 2000, 2600]), [null, 500, 500, 500, 500, 525]);
  assert.deepEqual(run([0, 500, 3000, 3400]), [null, 500, null, 400], 'a tap 2.5 s later starts again');
  assert.deepEqual(run([0, 2200, 4401]), [null, 2000, null], 'clamped to 2000; more than 2200 ms starts again');
  assert.deepEqual(run([0, 10, 333.4]), [null, 20, 167]);
});

test('the lit space: nearest preset size among the spaces playing the algorithm', () => {
  const litSpace = ctx('litSpace');
  assert.deepEqual(
    [[0, 0.7], [0, 0.4], [0, 0.92], [0, undefined], [0, 0.625], [1, 0.1], [2, 0.9], [2.4, 0.5], [3, 0.5]].map(([a, s]) =>
      litSpace(a, s)),
    [1, 0, 1, 0, 0, 2, 3, 3, -1],
  );
});

test('the reverb ring follows the output level and the idle phase', () => {
  const look = ctx('revRingLook');
  const r = (o) => ({ opacity: Number(o.opacity.toFixed(4)), width: Number(o.width.toFixed(4)) });
  assert.deepEqual(r(look(-60, -Math.PI / 2)), { opacity: 0.16, width: 1.5 });
  assert.deepEqual(r(look(6, Math.PI / 2)), { opacity: 1, width: 4.5 });
  assert.deepEqual(r(look(-27, 0)), { opacity: 0.58, width: 3 });
  assert.deepEqual(r(look(-120, 0)), r(look(-60, 0)));
});

test('the TONE macro: high cut and damping from the knob, the knob from the high cut', () => {
  const revToneApply = ctx('revToneApply');
  sent.length = 0;
  revToneApply(0.5);
  const values = Object.fromEntries(sent.map(([, d]) => [d.id, d.value]));
  near(values.reverb_hicut, 5477.2, 0.05, 'high cut at 0.5');
  near(values.reverb_damping, 0.51, 1e-12, 'damping at 0.5');
  assert.deepEqual(Object.keys(values), ['reverb_hicut', 'reverb_damping'], 'the macro itself is never sent');
  for (const [t, hicut, damping] of [[0, 1500, 0.92], [1, 20000, 0.1]]) {
    sent.length = 0;
    revToneApply(t);
    near(sent[0][1].value, hicut, 1e-9, `high cut at ${t}`);
    near(sent[1][1].value, damping, 1e-12, `damping at ${t}`);
  }
  const fromHicut = ctx('revToneFromHicut');
  assert.deepEqual([1500, 20000, 1000, 40000, undefined, 0].map(fromHicut), [0, 1, 0, 1, 1, 1]);
  near(fromHicut(5477.23), 0.5, 1e-5, 'knob from a high cut of 5477 Hz');
});
