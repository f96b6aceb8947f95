// EQ and multiband maths without the page: plot axes, filter responses, fader, dot, Q and
// crossover mappings, and the analyzer's smoothing. Only pure functions and tables here,
// so they can be checked outside a browser.

// Band frequencies as labelled, and the centres the engine's graphic EQ really uses; the
// page draws bands where the engine puts them.
const EQ_FREQS = [31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];
const EQ_LABELS = ['31.25', '62.5', '125', '250', '500', '1K', '2K', '4K', '8K', '16K'];
const EQ_ENGINE_FREQS = [31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000];
const EQ_GRAPHIC_Q = 1.4;
const PASS_Q = 0.7071;

// The plot box shared by every panel.
const AN = { x: 40, y: 20, w: 870, h: 300 };
const AN_DB = 15;
const AN_SPEC_FLOOR = -90;

const PEQ_DEFAULTS = [80, 250, 800, 2500, 6000, 120, 1500, 4000];
const PEQ_COLORS = ['#ff7a6b', '#ffb84d', '#8ed96a', '#5cc8ff', '#c9a0ff', '#ff9ec6', '#7fe0d0', '#d8d86a'];
const PEQ_Q_MIN = 0.3;
const PEQ_Q_MAX = 10;

const MB_BAND_LABELS = ['LOW', 'LO MID', 'HI MID', 'HIGH'];
const MB_BAND_COLORS = ['#ff7a6b', '#ffb84d', '#8ed96a', '#5cc8ff'];
const MBC_XDEF = [200, 1000, 5000];
const MB_SPACING = 1.26;

// ---------------------------------------------------------------- axes

function freqToX(f) {
  return AN.x + (AN.w * Math.log(f / 20)) / Math.log(1000);
}

function xToFreq(x) {
  return 20 * Math.pow(1000, (x - AN.x) / AN.w);
}

// Curve gain (-15..+15 dB over the plot's height) to y, and back.
function dbToY(db) {
  return AN.y + ((AN_DB - db) / (2 * AN_DB)) * AN.h;
}

function yToDb(y) {
  return AN_DB - ((y - AN.y) / AN.h) * 2 * AN_DB;
}

// Spectrum level (-90..0 dB) to y, clamped to the plot.
function specDbToY(db) {
  const n = Number(db);
  const v = clamp(Number.isFinite(n) ? n : AN_SPEC_FLOOR, AN_SPEC_FLOOR, 0);
  return AN.y + (v / AN_SPEC_FLOOR) * AN.h;
}

// The n curve frequencies from 20 Hz to 20 kHz, evenly spaced on the log axis.
function curveFreqs(n) {
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = 20 * Math.pow(1000, i / (n - 1));
  return out;
}

// ---------------------------------------------------------------- filters

// Magnitude in dB of a biquad (b0 b1 b2 / a0 a1 a2) at f, evaluated at half the sample
// rate when f lies above it.
function biquadDb(c, f, fs) {
  const w = (2 * Math.PI * Math.min(f, fs / 2)) / fs;
  const cw = Math.cos(w);
  const c2w = Math.cos(2 * w);
  const num = c.b0 * c.b0 + c.b1 * c.b1 + c.b2 * c.b2 + 2 * (c.b0 * c.b1 + c.b1 * c.b2) * cw + 2 * c.b0 * c.b2 * c2w;
  const den = c.a0 * c.a0 + c.a1 * c.a1 + c.a2 * c.a2 + 2 * (c.a0 * c.a1 + c.a1 * c.a2) * cw + 2 * c.a0 * c.a2 * c2w;
  if (!(num > 0) || !(den > 0)) return -120;
  return 10 * Math.log10(num / den);
}

// RBJ cookbook coefficients (the same formulas the engine's filter makers use).
function rbjPeak(centre, q, gainDb, fs) {
  const a = Math.pow(10, gainDb / 40);
  const w = (2 * Math.PI * centre) / fs;
  const alpha = Math.sin(w) / (2 * q);
  const c = -2 * Math.cos(w);
  return { b0: 1 + alpha * a, b1: c, b2: 1 - alpha * a, a0: 1 + alpha / a, a1: c, a2: 1 - alpha / a };
}

function rbjLowPass(cutoff, q, fs) {
  const w = (2 * Math.PI * cutoff) / fs;
  const alpha = Math.sin(w) / (2 * q);
  const cw = Math.cos(w);
  return { b0: (1 - cw) / 2, b1: 1 - cw, b2: (1 - cw) / 2, a0: 1 + alpha, a1: -2 * cw, a2: 1 - alpha };
}

function rbjHighPass(cutoff, q, fs) {
  const w = (2 * Math.PI * cutoff) / fs;
  const alpha = Math.sin(w) / (2 * q);
  const cw = Math.cos(w);
  return { b0: (1 + cw) / 2, b1: -(1 + cw), b2: (1 + cw) / 2, a0: 1 + alpha, a1: -2 * cw, a2: 1 - alpha };
}

// Peaking band response at f: 0 below 0.01 dB of gain; the centre is held at 0.45 x fs.
function peakingDb(f, centre, q, gain, sampleRate) {
  if (!(Math.abs(gain) >= 0.01)) return 0;
  const c = Math.min(centre, 0.45 * sampleRate);
  return biquadDb(rbjPeak(c, q, gain, sampleRate), f, sampleRate);
}

// 12 dB/octave high-pass ('hp') or low-pass ('lp') response at f, with the cutoff placed
// where the engine places it.
function passDb(kind, f, cutoff, sampleRate) {
  const fc = peqEngineFreq(cutoff, sampleRate);
  const c = kind === 'hp' ? rbjHighPass(fc, PASS_Q, sampleRate) : rbjLowPass(fc, PASS_Q, sampleRate);
  return biquadDb(c, f, sampleRate);
}

// Where the engine puts a parametric frequency and Q.
function peqEngineFreq(f, sampleRate) {
  const v = Number(f);
  if (!(v >= 20)) return 20;
  return Math.min(v, 0.45 * sampleRate);
}

function peqEngineQ(q) {
  const v = Number(q);
  return Number.isFinite(v) ? clamp(v, PEQ_Q_MIN, PEQ_Q_MAX) : 1;
}

// True when the engine plays a graphic band at this sample rate.
function graphicBandActive(band, sampleRate) {
  return EQ_ENGINE_FREQS[band] < 0.45 * sampleRate;
}

// The graphic EQ's response at each of freqs: gains[0..9] in dB.
function graphicCurve(gains, sampleRate, freqs) {
  return freqs.map((f) => {
    let db = 0;
    for (let b = 0; b < EQ_ENGINE_FREQS.length; b++) {
      if (!graphicBandActive(b, sampleRate)) continue;
      db += peakingDb(f, EQ_ENGINE_FREQS[b], EQ_GRAPHIC_Q, Number(gains[b]) || 0, sampleRate);
    }
    return clamp(db, -AN_DB, AN_DB);
  });
}

// One parametric band's response (bands: {on, freq, gain, q}).
function peqBandDb(band, f, sampleRate) {
  return peakingDb(f, peqEngineFreq(band.freq, sampleRate), peqEngineQ(band.q), Number(band.gain) || 0, sampleRate);
}

// The parametric EQ's response: the bands that are on, plus the passes that are on
// (hp, lp: {on, freq}).
function parametricCurve(bands, hp, lp, sampleRate, freqs) {
  return freqs.map((f) => {
    let db = 0;
    for (const band of bands) if (band.on) db += peqBandDb(band, f, sampleRate);
    if (hp && hp.on) db += passDb('hp', f, hp.freq, sampleRate);
    if (lp && lp.on) db += passDb('lp', f, lp.freq, sampleRate);
    return clamp(db, -AN_DB, AN_DB);
  });
}

// ---------------------------------------------------------------- pointer mappings

const FADER_CAP_H = 26;

// Fader value from a pointer y on a track (top, height in SVG units). The cap's centre travels
// between half a cap below the top and half a cap above the bottom, so a press on the centre of
// the cap keeps its value.
function faderValueFromY(y, top, height) {
  const rel = 1 - (y - top - FADER_CAP_H / 2) / (height - FADER_CAP_H);
  return clamp(Math.round((rel * 24 - 12) * 10) / 10, -12, 12);
}

// Offset of the fader cap's top inside its track.
function faderCapTop(v) {
  return (1 - (clamp(Number(v) || 0, -12, 12) + 12) / 24) * (210 - FADER_CAP_H);
}

// Analyzer dot gain from a y in the plot's coordinates.
function dotGainFromY(y) {
  return clamp(Math.round(yToDb(y) * 10) / 10, -12, 12);
}

// A gain after one wheel notch (direction +1 up, -1 down) of 0.5 dB.
function wheelGain(gain, direction) {
  return clamp(Math.round(((Number(gain) || 0) + 0.5 * direction) * 10) / 10, -12, 12);
}

// Parametric node position to frequency (whole Hz) and gain (0.1 dB).
function nodeFreqFromX(x) {
  return clamp(Math.round(xToFreq(x)), 20, 20000);
}

function nodeGainFromY(y) {
  return clamp(Math.round(yToDb(y) * 10) / 10, -12, 12);
}

// High-pass and low-pass bars move within their own ranges.
function passFreqFromX(kind, x) {
  const f = Math.round(xToFreq(x));
  return kind === 'hp' ? clamp(f, 20, 2000) : clamp(f, 1000, 20000);
}

// The Q slider: position 0..100 on a log scale from 0.3 to 10.
function qToSlider(q) {
  return Math.round((100 * Math.log(peqEngineQ(q) / PEQ_Q_MIN)) / Math.log(PEQ_Q_MAX / PEQ_Q_MIN));
}

function sliderToQ(position) {
  return Math.round(PEQ_Q_MIN * Math.pow(PEQ_Q_MAX / PEQ_Q_MIN, position / 100) * 100) / 100;
}

// The wheel over a node: x 1.12 per notch up, / 1.12 down.
function wheelQ(q, direction) {
  const v = Number(q) > 0 ? Number(q) : 1;
  const next = direction > 0 ? v * 1.12 : v / 1.12;
  return clamp(Math.round(next * 100) / 100, PEQ_Q_MIN, PEQ_Q_MAX);
}

function peqRingRadius(q) {
  return clamp(11 + 16 / peqEngineQ(q), 11, 30);
}

// ---------------------------------------------------------------- crossovers

// A dragged crossover (index 0..2) in whole Hz, kept 1.26 x away from its neighbours.
function clampCrossover(index, f, xovers) {
  const lo = index === 0 ? 40 : xovers[index - 1] * MB_SPACING;
  const hi = index === 2 ? 16000 : xovers[index + 1] / MB_SPACING;
  return Math.round(clamp(f, lo, Math.max(lo, hi)));
}

// Where the engine puts the three crossovers: the spacing rule first, then each held below
// 0.45 x fs.
function engineCrossovers(xovers, sampleRate) {
  const top = 0.45 * sampleRate;
  const x0 = Math.max(Number(xovers[0]) || 0, 40);
  const x1 = Math.max(Number(xovers[1]) || 0, MB_SPACING * x0);
  const x2 = Math.max(Number(xovers[2]) || 0, MB_SPACING * x1);
  return [Math.min(x0, top), Math.min(x1, top), Math.min(x2, top)];
}

// The x span of each band between the crossovers (plot edges outside).
function mbBandSpans(engineX) {
  const edges = [AN.x, freqToX(engineX[0]), freqToX(engineX[1]), freqToX(engineX[2]), AN.x + AN.w];
  const spans = [];
  for (let b = 0; b < 4; b++) {
    const x0 = clamp(edges[b], AN.x, AN.x + AN.w);
    const x1 = clamp(edges[b + 1], AN.x, AN.x + AN.w);
    spans.push({ x0, x1, mid: (x0 + x1) / 2 });
  }
  return spans;
}

// Gain-reduction meter height (0..24 dB over the plot's 300 units).
function mbGrHeight(gr) {
  return (clamp(Number(gr) || 0, 0, 24) / 24) * AN.h;
}

// ---------------------------------------------------------------- analyzer

// One animation frame of a displayed spectrum value towards its target: quick up, slow down.
function spectrumStep(shown, target) {
  if (target > shown) return Math.min(target, shown + (target - shown) * 0.45 + 0.4);
  if (target < shown) return Math.max(target, shown - ((shown - target) * 0.1 + 0.12));
  return shown;
}

// The analyzer path for n values: inner values smoothed over their neighbours, value i at
// f = 20 x 1000^((i + 0.5) / n), joined by cubic Bezier segments and closed to the plot's
// bottom.
function spectrumPoints(values) {
  const n = values.length;
  const pts = [];
  for (let i = 0; i < n; i++) {
    const v = i > 0 && i < n - 1 ? (values[i - 1] + 2 * values[i] + values[i + 1]) / 4 : values[i];
    pts.push([freqToX(20 * Math.pow(1000, (i + 0.5) / n)), specDbToY(v)]);
  }
  return pts;
}

function spectrumPath(values) {
  const pts = spectrumPoints(values);
  if (pts.length < 2) return '';
  const f = (v) => v.toFixed(1);
  const bottom = AN.y + AN.h;
  let d = `M${f(pts[0][0])},${f(bottom)}L${f(pts[0][0])},${f(pts[0][1])}`;
  for (let i = 0; i < pts.length - 1; i++) {
    const p0 = pts[Math.max(0, i - 1)];
    const p1 = pts[i];
    const p2 = pts[i + 1];
    const p3 = pts[Math.min(pts.length - 1, i + 2)];
    const c1x = p1[0] + (p2[0] - p0[0]) / 6;
    const c1y = p1[1] + (p2[1] - p0[1]) / 6;
    const c2x = p2[0] - (p3[0] - p1[0]) / 6;
    const c2y = p2[1] - (p3[1] - p1[1]) / 6;
    d += `C${f(c1x)},${f(c1y)} ${f(c2x)},${f(c2y)} ${f(p2[0])},${f(p2[1])}`;
  }
  const last = pts[pts.length - 1];
  return d + `L${f(last[0])},${f(bottom)}Z`;
}

// A response curve as a line through its points and as a fill closed on the 0 dB line.
function curvePaths(freqs, dbs) {
  const f = (v) => v.toFixed(1);
  let line = '';
  for (let i = 0; i < freqs.length; i++) line += (i ? 'L' : 'M') + f(freqToX(freqs[i])) + ',' + f(dbToY(dbs[i]));
  const zero = f(dbToY(0));
  const fill = `${line}L${f(freqToX(freqs[freqs.length - 1]))},${zero}L${f(freqToX(freqs[0]))},${zero}Z`;
  return { line, fill };
}
