// Builds the state push exactly as the editor writes it: one script that calls
// onBackendState with a JavaScript object literal (unquoted keys, fixed decimals, keys
// in a fixed order). Strings are JSON-encoded as the editor sends them; the older
// single-quoted form is available for the page's tolerance of both.

// Parameters in push order with their default plain values.
const PARAMS = [];
const add = (id, def) => PARAMS.push([id, def]);
[
  ['input_gain', 0], ['output_gain', -3], ['amp_master', 5], ['amp_presence', 0], ['model_level', 0],
  ['gate_threshold', -80], ['gate_release', 100], ['gate_post', 0], ['tone_bass', 0], ['tone_mid', 0],
  ['tone_treble', 0], ['tone_highcut', 20000], ['zef_bypass', 0], ['cab_bypass', 0], ['model_quality', 1],
].forEach(([id, d]) => add(id, d));
for (let n = 0; n < 10; n++) add(`eq_band_${n}`, 0);
add('eq_bypass', 0);
add('peq_bypass', 0);
const PEQ_FREQ = [80, 250, 800, 2500, 6000, 120, 1500, 4000];
for (let n = 0; n < 8; n++) {
  add(`peq_${n}_on`, n < 5 ? 1 : 0);
  add(`peq_${n}_freq`, PEQ_FREQ[n]);
  add(`peq_${n}_gain`, 0);
  add(`peq_${n}_q`, 1);
}
[
  ['peq_hp_on', 0], ['peq_hp_freq', 80], ['peq_lp_on', 0], ['peq_lp_freq', 12000], ['mb_bypass', 0],
  ['mb_solo', -1], ['mb_xover_0', 200], ['mb_xover_1', 1000], ['mb_xover_2', 5000],
].forEach(([id, d]) => add(id, d));
for (let n = 0; n < 4; n++) {
  add(`mb${n}_on`, 1);
  add(`mb${n}_thresh`, 0);
  add(`mb${n}_ratio`, 2);
  add(`mb${n}_attack`, 10);
  add(`mb${n}_release`, 120);
  add(`mb${n}_knee`, 3);
  add(`mb${n}_gain`, 0);
}
[
  ['delay_time', 400], ['delay_feedback', 30], ['delay_mix', 25], ['delay_bypass', 0], ['delay_tone', 3500],
  ['delay_mod', 30], ['delay_mode', 2], ['delay_sync', 0], ['delay_division', 4], ['reverb_size', 0.5],
  ['reverb_damping', 0.5], ['reverb_mix', 15], ['reverb_bypass', 0], ['reverb_algo', 0], ['reverb_predelay', 0],
  ['reverb_locut', 20], ['reverb_hicut', 20000], ['mod_rate', 1.5], ['mod_depth', 50], ['mod_mix', 20],
  ['mod_bypass', 0], ['comp_bypass', 0], ['comp_sustain', 50], ['comp_attack', 20], ['comp_level', 0],
  ['pitch_bypass', 0], ['pitch_semitones', 0], ['pitch_mix', 100], ['phaser_bypass', 0], ['phaser_rate', 0.5],
  ['phaser_depth', 70], ['phaser_feedback', 30], ['flanger_bypass', 0], ['flanger_rate', 0.25],
  ['flanger_depth', 70], ['flanger_feedback', 50], ['trem_bypass', 0], ['trem_rate', 5], ['trem_depth', 60],
  ['boost_bypass', 0], ['boost_amount', 6], ['boost_range', 1200], ['dyn_gain', 50], ['wah_bypass', 0],
  ['wah_mode', 0], ['wah_sens', 50], ['wah_q', 60], ['wah_pedal', 0], ['amp_mode', 0], ['amp_vol', 71],
  ['amp_pan', 0], ['amp2_vol', 71], ['amp2_pan', 0], ['model2_level', 0], ['amp2_invert', 0], ['amp2_bypass', 0],
  ['cab_mode', 0], ['cab_vol', 71], ['cab_pan', 0], ['cab2_vol', 71], ['cab2_pan', 0], ['cab2_invert', 0],
  ['cab2_align', 0], ['cab_mute', 0], ['cab2_mute', 0], ['tone2_bass', 0], ['tone2_mid', 0], ['tone2_treble', 0],
  ['tone2_highcut', 20000], ['amp2_presence', 0], ['amp2_master', 5], ['pedal_zef_level', 0],
  ['pedal_zef_drive', 50], ['ts9_level', 0], ['ts9_bypass', 0], ['ts9_variant', 0], ['ts9_drive', 50],
  ['ts9_tone', 5], ['pedal_zef_bypass', 0],
].forEach(([id, d]) => add(id, d));

export const PARAM_ORDER = PARAMS.map(([id]) => id);
export const PARAM_DEFAULTS = Object.fromEntries(PARAMS);

// Fixed decimals, rounded half away from zero.
export function dN(v, n) {
  const x = Number(v);
  if (!Number.isFinite(x)) return (0).toFixed(n);
  const scale = 10 ** n;
  const r = (Math.sign(x) * Math.round(Math.abs(x) * scale + 1e-9)) / scale;
  return (r === 0 ? 0 : r).toFixed(n);
}

function quoted(text, style) {
  const s = String(text);
  if (style === 'json') return JSON.stringify(s);
  return "'" + s.replace(/'/g, "\\'") + "'";
}

function quotedPath(text, style) {
  if (style === 'json') return JSON.stringify(String(text));
  return "'" + String(text).replace(/\\/g, '\\\\').replace(/'/g, "\\'") + "'";
}

export function defaultState() {
  return {
    params: { ...PARAM_DEFAULTS },
    meters: { input: 0, output: 0, outL: 0, outR: 0, clip: 0 },
    mbGr: [0, 0, 0, 0],
    tuner: { note: '---', cents: 0 },
    sr: 48000,
    spectrum: new Array(64).fill(-90),
    modelName: '',
    cabName: '',
    model2Name: '',
    cab2Name: '',
    dualLatDelta: 0,
    pedalModelName: '',
    ts9Sweep: '',
    ioSaved: { has: false, in: 0, out: 0 },
    packs: { amp: { has: false, i: 0, n: 1 }, pedal: { has: false, i: 0, n: 1 } },
    capture: {
      installed: false, recording: false, hasRec: false, training: false, progress: 0, peak: 0, recPeak: 0,
      sr48: true, testPhase: 0, testPeak: 0, testLatMs: 0, testNoise: 0, testEsr: 0, testClip: false,
      testRateChanged: false, liveAB: false, cmpPlaying: false, cmpSrc: 'real', cmpPos: 0, cmpLen: 190,
    },
    modelType: '',
    presetName: '',
    presetPath: '',
    presetLoads: 0,
    presetReadOnly: false,
    ampPath: '',
    cabPath: '',
    cab2Path: '',
    pedalModelPath: '',
    pedalChain: 'ts9,zef,chorus',
    gateLearning: false,
    outputLearning: false,
    dynGainActive: false,
    pedalDynActive: false,
    ts9DynActive: false,
    abSlot: 0,
    standalone: false,
  };
}

// The push script for a state (defaultState() with changes). style 'json' (default)
// or 'quoted' chooses the string encoding.
export function pushScript(state, style = 'json') {
  const s = state;
  const q = (t) => quoted(t, style);
  const bool = (b) => (b ? 'true' : 'false');
  const int = (v) => String(Math.trunc(Number(v) || 0));
  const params = PARAM_ORDER.filter((id) => s.params[id] !== undefined)
    .map((id) => `'${id}':${dN(s.params[id], 4)}`)
    .join(',');
  const c = s.capture;
  const pack = (p) => `{has:${bool(p.has)},i:${int(p.i)},n:${int(p.n)}}`;
  const parts = [
    `params:{${params}}`,
    `meters:{input:${dN(s.meters.input, 6)},output:${dN(s.meters.output, 6)},outL:${dN(s.meters.outL, 6)},outR:${dN(s.meters.outR, 6)},clip:${int(s.meters.clip)}}`,
    `mbGr:[${s.mbGr.map((v) => dN(v, 1)).join(',')}]`,
    `tuner:{note:${q(s.tuner.note)},cents:${dN(s.tuner.cents, 2)}}`,
    `sr:${s.sr}`,
    `spectrum:[${s.spectrum.map((v) => dN(v, 1)).join(',')}]`,
    `modelName:${q(s.modelName)}`,
    `cabName:${q(s.cabName)}`,
    `model2Name:${q(s.model2Name)}`,
    `cab2Name:${q(s.cab2Name)}`,
    `dualLatDelta:${int(s.dualLatDelta)}`,
    `pedalModelName:${q(s.pedalModelName)}`,
    `ts9Sweep:${q(s.ts9Sweep)}`,
    `ioSaved:{has:${bool(s.ioSaved.has)},in:${dN(s.ioSaved.in, 2)},out:${dN(s.ioSaved.out, 2)}}`,
    `packs:{amp:${pack(s.packs.amp)},pedal:${pack(s.packs.pedal)}}`,
    `capture:{installed:${bool(c.installed)},recording:${bool(c.recording)},hasRec:${bool(c.hasRec)},training:${bool(c.training)},progress:${dN(c.progress, 4)},peak:${dN(c.peak, 4)},recPeak:${dN(c.recPeak, 4)},sr48:${bool(c.sr48)},testPhase:${int(c.testPhase)},testPeak:${dN(c.testPeak, 4)},testLatMs:${dN(c.testLatMs, 1)},testNoise:${dN(c.testNoise, 1)},testEsr:${dN(c.testEsr, 5)},testClip:${bool(c.testClip)},testRateChanged:${bool(c.testRateChanged)},liveAB:${bool(c.liveAB)},cmpPlaying:${bool(c.cmpPlaying)},cmpSrc:${q(c.cmpSrc)},cmpPos:${dN(c.cmpPos, 2)},cmpLen:${dN(c.cmpLen, 1)}}`,
    `modelType:${q(s.modelType)}`,
    `presetName:${q(s.presetName)}`,
    `presetPath:${quotedPath(s.presetPath, style)}`,
    `presetLoads:${int(s.presetLoads)}`,
    `presetReadOnly:${bool(s.presetReadOnly)}`,
    `ampPath:${quotedPath(s.ampPath, style)}`,
    `cabPath:${quotedPath(s.cabPath, style)}`,
    `cab2Path:${quotedPath(s.cab2Path, style)}`,
    `pedalModelPath:${quotedPath(s.pedalModelPath, style)}`,
    `pedalChain:${q(s.pedalChain)}`,
    `gateLearning:${bool(s.gateLearning)}`,
    `outputLearning:${bool(s.outputLearning)}`,
    `dynGainActive:${bool(s.dynGainActive)}`,
    `pedalDynActive:${bool(s.pedalDynActive)}`,
    `ts9DynActive:${bool(s.ts9DynActive)}`,
    `abSlot:${int(s.abSlot)}`,
    `standalone:${bool(s.standalone)}`,
  ];
  return `if (typeof onBackendState === 'function') { onBackendState({${parts.join(',')}}); }`;
}
