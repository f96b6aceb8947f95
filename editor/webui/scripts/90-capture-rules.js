// Capture page rules without the page: what the page shows for a pushed capture state (the
// test verdict, time left, the scenes, button states) and the tone mirror's curves. Only pure
// functions and tables here; tests/page/capture-rules.test.mjs runs them in Node.

// The sweep length to assume until the editor pushes the real one.
const CAP_SWEEP_SECONDS = 190;
// The tone mirror's plot box in its drawing's units, its frequency span and level span.
const CMP = { x: 46, w: 668, y: 40, h: 146, fLo: 40, fHi: 12000, dbLo: -80, dbHi: -10 };
const CAP_RED = '#ff5a4a';
const CAP_AMBER = '#ffb04a';
const CAP_GREEN = '#8fd48f';
const CAP_TUBES = 10;

// A number from the push; anything else (absent, text, NaN) reads as fallback.
function capNum(v, fallback) {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

// A level as dB; levels at or below 0.000001 count as -60.
function capDb(level) {
  const v = capNum(level, 0);
  return v <= 0.000001 ? -60 : 20 * Math.log10(v);
}

function capDbText(level) {
  return fixed(capDb(level), 1);
}

// The INPUT meter: its fill (0..1) and its text.
function capMeter(level) {
  const db = capDb(level);
  return { width: clamp((db + 60) / 60, 0, 1), text: db <= -59.5 ? '-∞' : fixed(db, 1) };
}

// Seconds as m:ss (whole seconds, negative counts as 0).
function capMmss(seconds) {
  const s = Math.max(0, Math.floor(capNum(seconds, 0) + 1e-9));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

// The capture sweep's length in seconds: the pushed one, or the usual length before there is one.
function capSweepSeconds(c) {
  const len = capNum(c && c.cmpLen, 0);
  return len > 0 ? len : CAP_SWEEP_SECONDS;
}

// Whole seconds of the sweep still to record at a progress of 0..1.
function capSecondsLeft(c) {
  const progress = clamp(capNum(c && c.progress, 0), 0, 1);
  return Math.max(0, Math.ceil((1 - progress) * capSweepSeconds(c) - 1e-9));
}

// The interface test's result line {text, colour}: "…" while it runs, null before any test
// (the line stays as it is). The first failing check wins.
function capTestVerdict(c) {
  const phase = Math.round(capNum(c && c.testPhase, 0));
  if (phase === 1) return { text: '…', colour: '' };
  if (phase !== 2) return null;
  if (c.testRateChanged === true) return { text: '✗ AUDIO SETTINGS CHANGED — run the test again', colour: CAP_RED };
  const peak = capNum(c.testPeak, 0);
  const latency = capNum(c.testLatMs, -1);
  const esr = capNum(c.testEsr, -1);
  const noise = capNum(c.testNoise, -120);
  if (latency < 0) {
    return { text: peak > 0.001 ? '✗ TOO WEAK (' + capDbText(peak) + ' dB)' : '✗ NO SIGNAL', colour: CAP_RED };
  }
  if (c.testClip === true) return { text: '⚠ CLIPPING — lower the level', colour: CAP_AMBER };
  if (esr > 0.01) {
    return {
      text: '⚠ NOT REPEATABLE (ESR ' + esr.toFixed(3) + ') — turn off delay/reverb/mod FX, training would fail',
      colour: CAP_AMBER,
    };
  }
  if (noise > -50) return { text: '⚠ NOISY (floor ' + fixed(noise, 0) + ' dB) — check gain staging', colour: CAP_AMBER };
  return {
    text: '✓ ' + capDbText(peak) + ' dB · ' + fixed(latency, 1) + ' ms · floor ' + fixed(noise, 0) + ' dB · rpt ' +
      (esr >= 0 ? esr.toFixed(4) : '—'),
    colour: CAP_GREEN,
  };
}

// Tone match in percent from an ESR, or null when the ESR is not known (negative or not a number).
function capMatchPct(esr) {
  const e = capNum(esr, -1);
  if (e < 0) return null;
  return clamp((1 - Math.sqrt(e)) * 100, 0, 100);
}

// The page's own training state: trainedOk (a training finished well in this page's life),
// train {ep, total, esr} (-1 unknown) and finalEsr (-1 unknown).
function capNewTraining() {
  return { trainedOk: false, train: { ep: 0, total: 0, esr: -1 }, finalEsr: -1 };
}

// Everything the page shows for a pushed capture state c and the page's training state t.
function capView(c, t) {
  const s = c || {};
  const tr = t || capNewTraining();
  const installed = s.installed === true;
  const recording = s.recording === true;
  const hasRec = s.hasRec === true;
  const training = s.training === true;
  const sr48 = s.sr48 === true;
  const liveAB = s.liveAB === true;
  const playing = s.cmpPlaying === true;
  const testing = Math.round(capNum(s.testPhase, 0)) === 1;
  const progress = clamp(capNum(s.progress, 0), 0, 1);
  const peak = capNum(s.peak, 0);
  const recPeak = capNum(s.recPeak, 0);
  const fill = recording ? progress : hasRec ? 1 : 0;

  // Scene 2: lit tubes and the tone match.
  const total = capNum(tr.train.total, 0);
  let tubeFraction = 0;
  if (training && total > 0) tubeFraction = clamp(capNum(tr.train.ep, 0) / total, 0, 1);
  else if (!training && tr.trainedOk) tubeFraction = 1;
  const tubesLit = Math.min(CAP_TUBES, Math.floor(tubeFraction * CAP_TUBES + 1e-9));
  const runningMatch = capMatchPct(tr.train.esr);
  const finalMatch = capMatchPct(tr.finalEsr);
  let match = '—';
  if (training) match = runningMatch === null ? '…' : fixed(runningMatch, 0) + '%';
  else if (finalMatch !== null) match = fixed(finalMatch, 0) + '%';

  let recNote = '';
  if (recording) recNote = 'Recording — don\'t touch the gear…';
  else if (hasRec) {
    if (recPeak > 0.99) recNote = '⚠ RECORDING CLIPPED — lower the level and re-record';
    else if (recPeak < 0.03) recNote = '⚠ Recorded peak only ' + capDbText(recPeak) + ' dB — check the routing';
    else recNote = 'Recorded peak ' + capDbText(recPeak) + ' dB';
  }

  let status = 'NOT INSTALLED';
  if (training) status = 'TRAINING';
  else if (recording) status = 'RECORDING';
  else if (liveAB) status = s.cmpSrc === 'model' ? 'LIVE · MODEL' : 'LIVE · REAL RIG';
  else if (playing) status = s.cmpSrc === 'model' ? 'COMPARE · MODEL' : 'COMPARE · REAL GEAR';
  else if (hasRec) status = 'READY';
  else if (installed) status = 'IDLE';

  const cmpLen = capNum(s.cmpLen, 0);
  const cmpPos = Math.max(0, capNum(s.cmpPos, 0));
  return {
    installWarn: !installed,
    srWarn: installed && !sr48,
    meter: capMeter(peak),
    recLabel: recording ? '■ STOP' : '● RECORD',
    recDisabled: !installed || training || !sr48 || testing,
    testLabel: testing ? 'TESTING…' : 'TEST',
    testDisabled: recording || testing,
    verdict: capTestVerdict(s),
    recBar: fill,
    recTime: recording ? capMmss(capSecondsLeft(s)) + ' left' : hasRec ? 'capture complete' : 'waiting to record',
    cloneTop: 167 - fill * 132,
    cloneHeight: fill * 132,
    realLamp: peak > 0.01,
    cloneLamp: hasRec,
    recPct: recording ? fixed(progress * 100, 0) + '%' : hasRec ? 'CLONED' : 'READY',
    tubesLit,
    tubeHot: training && tubesLit < CAP_TUBES ? tubesLit : -1,
    match,
    recNote,
    trainLabel: training ? '■ CANCEL' : 'TRAIN',
    trainDisabled: !training && !(hasRec && !recording),
    exportDisabled: !(hasRec && !recording && !training),
    step1Done: hasRec,
    step2Done: tr.trainedOk,
    status,
    playLabel: playing ? '■ STOP' : '▶ PLAY',
    playDisabled: !hasRec || liveAB,
    liveLabel: liveAB ? '■ LIVE' : 'LIVE',
    liveOn: liveAB,
    liveDisabled: recording || training || testing,
    srcModel: s.cmpSrc === 'model',
    posMax: cmpLen > 0 ? cmpLen : null,
    pos: cmpPos,
    posText: capMmss(cmpPos),
  };
}

// ---------------------------------------------------------------- tone mirror

// Centre frequency of band i of n (20 Hz .. 20 kHz, log spaced).
function cmpBandFreq(i, n) {
  return 20 * Math.pow(1000, (i + 0.5) / n);
}

// One spectrum push teaching a curve: a silent spectrum (loudest band below -75 dB) teaches
// nothing and returns the curve as it was; the first loud one is copied, later ones move each
// band 8 % of the way.
function cmpLearn(curve, spectrum) {
  if (!Array.isArray(spectrum) || spectrum.length === 0) return curve;
  const values = spectrum.map((v) => capNum(v, -120));
  if (Math.max(...values) < -75) return curve;
  if (!Array.isArray(curve) || curve.length !== values.length) return values;
  return curve.map((old, i) => old + 0.08 * (values[i] - old));
}

function cmpX(f) {
  return CMP.x + (CMP.w * Math.log(f / CMP.fLo)) / Math.log(CMP.fHi / CMP.fLo);
}

function cmpY(db) {
  return CMP.y + CMP.h * (1 - (clamp(db, CMP.dbLo, CMP.dbHi) - CMP.dbLo) / (CMP.dbHi - CMP.dbLo));
}

// The drawn points of a curve: the bands whose centre lies in 40..12000 Hz, each inner one
// smoothed with its neighbours as (previous + 2 × value + next) / 4.
function cmpPoints(curve) {
  if (!Array.isArray(curve)) return [];
  const n = curve.length;
  const points = [];
  for (let i = 0; i < n; i++) {
    const f = cmpBandFreq(i, n);
    if (f < CMP.fLo || f > CMP.fHi) continue;
    const v = i > 0 && i < n - 1 ? (curve[i - 1] + 2 * curve[i] + curve[i + 1]) / 4 : curve[i];
    points.push({ x: cmpX(f), y: cmpY(v) });
  }
  return points;
}

// The mean absolute difference of two curves over the bands from 150 to 6000 Hz, or null
// without both curves.
function cmpGap(real, model) {
  if (!Array.isArray(real) || !Array.isArray(model) || real.length !== model.length) return null;
  let sum = 0;
  let count = 0;
  for (let i = 0; i < real.length; i++) {
    const f = cmpBandFreq(i, real.length);
    if (f < 150 || f > 6000) continue;
    sum += Math.abs(real[i] - model[i]);
    count++;
  }
  return count > 0 ? sum / count : null;
}

// The tone gap's readout {text, colour}.
function cmpGapView(gap) {
  if (gap === null || !Number.isFinite(gap)) return { text: '—', colour: '' };
  return { text: '±' + fixed(gap, 1) + ' dB', colour: gap < 2 ? CAP_GREEN : CAP_AMBER };
}
