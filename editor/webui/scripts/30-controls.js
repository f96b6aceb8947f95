// Controls: the shared knob engine, footswitches, value texts, drag readout labels,
// knob explainers and the reverb TONE macro. Every user change of a parameter goes
// through applyParam / sendParamChange.

// The page's copy of every pushed parameter: ID to plain value (choices as index,
// switches 0 or 1).
let paramState = {};

// The knob being dragged: {id, paramDef, hit, pointerId, startValue, startY}, or null.
let knobDrag = null;

// Pointers drawn for each parameter ID: [{ptr, paramDef}].
const knobPointers = new Map();

const TS9_VARIANTS = [
  'D8 · T4 · L5', 'D0 · T9 · L9', 'D0 · T6 · L6', 'D2 · T7 · L10', 'D0 · T7 · L7',
  'D7 · T7 · L7', 'D7 · T7 · L9', 'D10 · T9 · L7', 'D8 · T8 · L8',
];
const DELAY_MODES = ['DIGITAL', 'ANALOG', 'TAPE', 'PING-PONG'];
const DELAY_DIVISIONS = ['1/16', '1/8T', '1/8', '1/8.', '1/4', '1/4.', '1/2'];
const REV_TONE_LO = 1500;
const REV_TONE_HI = 20000;

const PARAM_LABELS = {
  dyn_gain: 'GAIN', input_gain: 'INPUT', output_gain: 'OUTPUT', gate_threshold: 'GATE THRESHOLD',
  gate_release: 'GATE RELEASE', ts9_level: 'DRIVE LEVEL', ts9_drive: 'DRIVE', ts9_tone: 'DRIVE TONE',
  ts9_variant: 'DRIVE', tone_bass: 'BASS', tone_mid: 'MID', tone_treble: 'TREBLE', amp_presence: 'PRESENCE',
  amp_master: 'MASTER', tone_highcut: 'HIGH CUT', model_level: 'MODEL LEVEL', amp_mode: 'AMP MODE',
  amp_vol: 'AMP A VOLUME', amp_pan: 'AMP A PAN', amp2_vol: 'AMP B VOLUME', amp2_pan: 'AMP B PAN',
  model2_level: 'AMP B LEVEL', amp2_invert: 'AMP B PHASE', amp2_bypass: 'AMP B POWER', cab_mode: 'CAB MODE',
  cab_vol: 'IR A VOLUME', cab_pan: 'IR A PAN', cab2_vol: 'IR B VOLUME', cab2_pan: 'IR B PAN',
  cab2_invert: 'IR B PHASE', cab2_align: 'IR B ALIGN', cab_mute: 'IR A MUTE', cab2_mute: 'IR B MUTE',
  tone2_bass: 'B BASS', tone2_mid: 'B MID', tone2_treble: 'B TREBLE', tone2_highcut: 'B HIGH CUT',
  amp2_presence: 'B PRESENCE', amp2_master: 'B MASTER', delay_time: 'TIME', delay_feedback: 'FEEDBACK',
  delay_mix: 'DLY MIX', delay_tone: 'DLY TONE', delay_mod: 'MOD', delay_mode: 'MODE', delay_sync: 'SYNC',
  delay_division: 'DIVISION', reverb_size: 'DECAY', reverb_damping: 'DAMP', reverb_tone: 'REV TONE',
  reverb_mix: 'REV MIX', reverb_predelay: 'PRE-DELAY', reverb_locut: 'LO CUT', reverb_hicut: 'HI CUT',
  mod_rate: 'RATE', mod_depth: 'DEPTH', mod_mix: 'MIX', pedal_zef_level: 'PEDAL LEVEL',
  pedal_zef_drive: 'PEDAL DRIVE', comp_sustain: 'SUSTAIN', comp_attack: 'ATTACK', comp_level: 'COMP LEVEL',
  pitch_semitones: 'PITCH SHIFT', pitch_mix: 'PITCH MIX', phaser_rate: 'PHASER RATE',
  phaser_depth: 'PHASER DEPTH', phaser_feedback: 'PHASER FDBK', flanger_rate: 'FLANGER RATE',
  flanger_depth: 'FLANGER DEPTH', flanger_feedback: 'FLANGER FDBK', trem_rate: 'TREM RATE',
  trem_depth: 'TREM DEPTH',
};

const KNOB_HELP = {
  input_gain: 'How hard your guitar hits the amp. More = more grit, less = cleaner. Keep the input meter out of the red.',
  output_gain: 'The overall volume leaving Zefrig. Changes loudness only, never the tone.',
  gate_threshold: 'Silences hiss and hum between notes. Raise it until the noise stops; too high and note tails get cut off.',
  dyn_gain: 'The amp’s own gain, moving between real captures of it. Up for more drive, down for cleaner.',
  model_level: 'The loudness of the amp profile itself. Use it to match profiles that come in too loud or too quiet.',
  amp_master: 'The amp’s master volume. Higher pushes the power section for a fuller, more compressed feel.',
  amp_presence: 'Adds or removes upper bite and air. Up for cut, down to smooth out a harsh amp.',
  tone_bass: 'Low end. Up for weight and thump, down to tighten a boomy or flubby tone.',
  tone_mid: 'The body of the tone. Up to stand out in a band, down for a scooped sound.',
  tone_treble: 'Brightness and sparkle. Up for clarity, down to tame fizz and harshness.',
  tone_highcut: 'Rolls off the very top. Lower it to take fizz and hiss away; all the way up leaves the sound open.',
  amp_vol: 'How loud this amp sits in the mix of two amps.',
  amp_pan: 'Places this amp left or right. Two amps panned apart sound wide and clear.',
  cab_vol: 'How loud this cab (impulse response) sits in the mix of two cabs.',
  cab_pan: 'Places this cab left or right in the stereo picture.',
  cab2_align: 'Nudges cab B a few milliseconds to line it up with cab A. If two blended cabs sound thin or hollow, sweep this until it gets full.',
  delay_time: 'The gap between your note and its echo. Short for slapback, long for spacious repeats.',
  delay_feedback: 'How many echoes you hear. Low for one repeat, high for a long trail.',
  delay_mix: 'How loud the echoes are next to your dry guitar.',
  delay_tone: 'Brightness of the echoes. Lower it so the repeats sit behind your playing.',
  delay_mod: 'Gentle wobble on the echoes for a tape-like, chorused trail.',
  delay_division: 'The note value of the echo when the delay follows the song tempo.',
  reverb_size: 'How long the room rings out after you stop. Short for a tight room, long for a big hall.',
  reverb_tone: 'Dark to bright. Turn it down for a warm, soft reverb, up for a shimmering one.',
  reverb_predelay: 'A short pause before the reverb starts, which keeps your notes clear in front of the room.',
  reverb_locut: 'Removes low end from the reverb so it does not muddy the bass.',
  reverb_mix: 'How much reverb you hear next to your dry guitar.',
  comp_sustain: 'How much the compressor evens out your playing. More makes notes ring longer.',
  comp_attack: 'How fast the compressor reacts. Slow lets the pick attack through, fast smooths it.',
  comp_level: 'The compressor’s output volume. Match it so switching the pedal on does not change loudness.',
  ts9_level: 'The drive pedal’s output volume. Push it up to hit the amp harder.',
  ts9_drive: 'How much the drive pedal distorts. Low for a clean boost, high for saturation.',
  ts9_tone: 'The drive pedal’s brightness. Down for smooth, up for cutting.',
  pedal_zef_level: 'The output volume of your captured pedal.',
  pedal_zef_drive: 'The captured pedal’s drive, moving between real captures of it.',
  pitch_semitones: 'Shifts your guitar up or down in semitones. 12 is a full octave.',
  pitch_mix: 'Blend of the shifted note with your original. All the way up hears only the shifted note.',
  phaser_rate: 'How fast the phaser sweeps.',
  phaser_depth: 'How deep the phaser sweep goes.',
  phaser_feedback: 'Makes the phaser more resonant and vocal.',
  flanger_rate: 'How fast the flanger sweeps.',
  flanger_depth: 'How far the flanger sweep reaches.',
  flanger_feedback: 'Makes the flanger ring and whoosh more.',
  trem_rate: 'How fast the volume pulses.',
  trem_depth: 'How strong the volume pulse is. Full depth chops the sound on and off.',
  mod_rate: 'How fast the chorus moves.',
  mod_depth: 'How wide the chorus wobble is.',
  mod_mix: 'How much chorus you hear next to your dry guitar.',
  boost_amount: 'How much louder the boost makes you. Great for solos or hitting the amp harder.',
  boost_range: 'Which part of the sound the boost lifts: left is full range, right is only the treble.',
  wah_sens: 'How strongly your picking opens the auto wah.',
  wah_q: 'How sharp and vocal the wah sounds.',
  wah_pedal: 'The wah pedal’s position, heel to toe. Automate it from your host or a MIDI pedal.',
  mb_thresh: 'The level where this band starts being compressed. Lower means more compression.',
  mb_ratio: 'How strongly this band is squeezed once it passes the threshold.',
  mb_attack: 'How quickly this band is clamped when it gets loud.',
  mb_release: 'How quickly this band lets go after it gets quieter.',
  mb_knee: 'How gently the compression starts. Higher is softer and more natural.',
  mb_gain: 'Makes this band louder or quieter after compressing.',
};

const MB_HELP_TITLES = {
  thresh: 'THRESHOLD', ratio: 'RATIO', attack: 'ATTACK', release: 'RELEASE', knee: 'KNEE', gain: 'GAIN',
};

const FORMAT_DB = new Set([
  'tone_bass', 'tone_mid', 'tone_treble', 'amp_presence', 'pedal_zef_level', 'comp_level', 'model_level',
  'model2_level', 'tone2_bass', 'tone2_mid', 'tone2_treble', 'amp2_presence',
]);
const FORMAT_HZ_KHZ = new Set(['tone_highcut', 'tone2_highcut', 'delay_tone', 'reverb_locut', 'reverb_hicut', 'boost_range']);
const FORMAT_MS = new Set(['gate_release', 'delay_time', 'reverb_predelay']);
const FORMAT_RATE = new Set(['phaser_rate', 'flanger_rate', 'trem_rate', 'mod_rate']);
const FORMAT_PERCENT = new Set([
  'delay_feedback', 'delay_mix', 'delay_mod', 'reverb_mix', 'mod_depth', 'mod_mix', 'comp_sustain', 'pitch_mix',
  'phaser_depth', 'phaser_feedback', 'flanger_depth', 'flanger_feedback', 'trem_depth', 'wah_sens', 'wah_q',
  'wah_pedal', 'dyn_gain', 'pedal_zef_drive', 'ts9_drive',
]);

function choiceIndex(v, count) {
  return clamp(Math.round(v), 0, count - 1);
}

// The text of a parameter value, as every value text and readout shows it.
function formatParamValue(id, value) {
  const v = Number(value);
  if (!Number.isFinite(v)) return '';
  if (id === 'input_gain' || id === 'output_gain') return signedFixed(v, 1) + ' dB';
  if (id === 'amp_mode' || id === 'cab_mode') return choiceIndex(v, 2) === 1 ? 'DUAL' : 'SINGLE';
  if (/^(amp|amp2|cab|cab2)_vol$/.test(id)) return fixed(Math.round(v), 0) + ' %';
  if (/^(amp|amp2|cab|cab2)_pan$/.test(id)) {
    const r = Math.round(v);
    if (r === 0) return 'CENTER';
    return r < 0 ? 'L ' + -r : 'R ' + r;
  }
  if (id === 'cab2_invert' || id === 'amp2_invert') return v > 0.5 ? 'INVERTED' : 'NORMAL';
  if (id === 'cab2_align') {
    const r = Math.round(v * 100) / 100;
    if (r === 0) return '0 ms';
    return (r > 0 ? 'B +' : 'A +') + Math.abs(r).toFixed(2) + ' ms';
  }
  if (id === 'cab_mute' || id === 'cab2_mute') return v > 0.5 ? 'MUTED' : 'ON';
  if (id === 'amp2_bypass') return v > 0.5 ? 'OFF' : 'ON';
  if (FORMAT_DB.has(id) || /^eq_band_\d+$/.test(id) || /^peq_.*_gain$/.test(id)) return signedFixed(v, 1) + ' dB';
  if (/^peq_.*_freq$/.test(id)) {
    // Where the engine puts it: at 44.1 kHz the top of the range is held at 0.45 x the rate.
    const hz = peqEngineFreq(v, uiSampleRate);
    return hz < 1000 ? fixed(hz, 0) + ' Hz' : (hz / 1000).toFixed(2) + ' kHz';
  }
  if (/^peq_.*_q$/.test(id)) return 'Q ' + fixed(v, 2);
  if (/^mb_xover_\d$/.test(id)) return v < 1000 ? fixed(Math.round(v), 0) + ' Hz' : (v / 1000).toFixed(2) + ' kHz';
  const mb = /^mb\d_(\w+)$/.exec(id);
  if (mb) {
    if (mb[1] === 'ratio') return fixed(v, 1) + ':1';
    if (mb[1] === 'attack' || mb[1] === 'release') return (v < 100 ? fixed(v, 1) : fixed(Math.round(v), 0)) + ' ms';
    if (mb[1] === 'thresh' || mb[1] === 'knee' || mb[1] === 'gain') return signedFixed(v, 1) + ' dB';
  }
  if (id === 'gate_threshold') return fixed(v, 1) + ' dB';
  if (id === 'ts9_variant') return TS9_VARIANTS[choiceIndex(v, TS9_VARIANTS.length)];
  if (id === 'amp_master' || id === 'amp2_master') return fixed(v, 1);
  if (id === 'pitch_semitones') {
    const r = Math.round(v);
    return (r > 0 ? '+' : '') + fixed(r, 0) + ' st';
  }
  if (FORMAT_HZ_KHZ.has(id)) {
    if (v >= 1000) return (v / 1000).toFixed(1).replace(/\.0$/, '') + ' kHz';
    return fixed(Math.round(v), 0) + ' Hz';
  }
  if (id === 'boost_amount') return '+' + fixed(v, 1) + ' dB';
  if (id === 'wah_mode') return v > 0.5 ? 'PEDAL' : 'AUTO';
  if (FORMAT_MS.has(id)) return fixed(Math.round(v), 0) + ' ms';
  if (id === 'comp_attack') return fixed(v, 1) + ' ms';
  if (FORMAT_RATE.has(id)) return fixed(v, 2) + ' Hz';
  if (FORMAT_PERCENT.has(id)) return fixed(Math.round(v), 0) + ' %';
  if (id === 'reverb_size' || id === 'reverb_damping' || id === 'reverb_tone') return fixed(Math.round(v * 100), 0) + ' %';
  if (id === 'delay_division') return DELAY_DIVISIONS[choiceIndex(v, DELAY_DIVISIONS.length)];
  if (id === 'delay_mode') return DELAY_MODES[choiceIndex(v, DELAY_MODES.length)];
  if (id === 'delay_sync') return v > 0.5 ? 'ON' : 'OFF';
  return fixed(v, 1);
}

// The drag readout label of a parameter.
function paramLabel(id) {
  if (PARAM_LABELS[id]) return PARAM_LABELS[id];
  const band = /^eq_band_(\d+)$/.exec(id);
  if (band) {
    const hz = [31.25, 62.5, 125, 250, 500, 1000, 2000, 4000, 8000, 16000][Number(band[1])];
    if (hz !== undefined) return 'EQ ' + hz + 'Hz';
  }
  // The EQ and multiband controls are many numbered copies; they are named by band.
  const peq = /^peq_(\d|hp|lp)_/.exec(id);
  if (peq) return peq[1] === 'hp' ? 'HPF' : peq[1] === 'lp' ? 'LPF' : 'PEQ BAND ' + (Number(peq[1]) + 1);
  const xover = /^mb_xover_(\d)$/.exec(id);
  if (xover) return 'CROSSOVER ' + (Number(xover[1]) + 1);
  const mb = /^mb(\d)_(\w+)$/.exec(id);
  if (mb && (MB_HELP_TITLES[mb[2]] || mb[2] === 'on')) {
    return 'BAND ' + (Number(mb[1]) + 1) + ' ' + (mb[2] === 'on' ? 'COMP' : MB_HELP_TITLES[mb[2]]);
  }
  return String(id).toUpperCase();
}

// ---------------------------------------------------------------- knob maths

// Pointer position 0..1 of a value on a knob; skewed knobs draw norm^(1/skew).
function knobNorm(value, min, max, skew) {
  let norm = clamp((value - min) / (max - min), 0, 1);
  if (skew !== undefined && skew !== 1 && skew > 0) norm = Math.pow(norm, 1 / skew);
  return Number.isFinite(norm) ? norm : 0;
}

function knobAngle(value, min, max, skew) {
  return -135 + knobNorm(value, min, max, skew) * 270;
}

// Value after a vertical drag of dy window pixels (upwards positive) from startValue.
// The drag is linear in value. A value stored outside the drawn range stays where it
// is until the drag moves it towards the range, so touching such a knob never jumps.
function knobDragValue(startValue, dy, paramDef, fine) {
  if (dy === 0) return startValue;
  const perPixel = (paramDef.max - paramDef.min) / (fine ? 1600 : 200);
  const v = roundToStep(startValue + dy * perPixel, paramDef.step);
  return clamp(v, Math.min(paramDef.min, startValue), Math.max(paramDef.max, startValue));
}

function knobWheelNotch(paramDef, fine) {
  const step = paramDef.step > 0 ? paramDef.step : 0.01;
  if (fine) return step;
  return Math.max(step, roundHalfUp((paramDef.max - paramDef.min) / 40 / step) * step);
}

// Value after one wheel notch (direction +1 up, -1 down) from current.
function knobWheelValue(current, direction, paramDef, fine) {
  const v = roundToStep(current + direction * knobWheelNotch(paramDef, fine), paramDef.step);
  return clamp(v, Math.min(paramDef.min, current), Math.max(paramDef.max, current));
}

// ---------------------------------------------------------------- drawing

function knobSpecOf(hit) {
  const num = (name, fallback) => {
    const v = parseFloat(hit.getAttribute(name));
    return Number.isFinite(v) ? v : fallback;
  };
  const min = num('data-min', 0);
  const max = num('data-max', 1);
  const step = num('data-step', 0.01);
  return {
    id: hit.getAttribute('data-param'),
    min,
    max: max > min ? max : min + 1,
    def: num('data-default', min),
    step: step > 0 ? step : 0.01,
    skew: num('data-skew', 1),
    cx: num('data-cx', 0),
    cy: num('data-cy', 0),
  };
}

function updateKnobVisual(id, value) {
  const list = knobPointers.get(id);
  if (!list) return;
  const v = Number(value);
  if (!Number.isFinite(v)) return;
  let stale = false;
  for (const entry of list) {
    if (!entry.ptr.isConnected) {
      stale = true;
      continue;
    }
    const s = entry.paramDef;
    const angle = knobAngle(v, s.min, s.max, s.skew);
    entry.ptr.setAttribute('transform', `rotate(${angle.toFixed(2)} ${s.cx} ${s.cy})`);
  }
  if (stale) knobPointers.set(id, list.filter((e) => e.ptr.isConnected));
}

function updateValueDisplay(id, value) {
  const el = byId('val-' + id);
  if (!el) return;
  const v = Number(value);
  if (!Number.isFinite(v)) return;
  if (id === 'input_gain' || id === 'output_gain' || id === 'gate_threshold') el.textContent = fixed(v, 1);
  else el.textContent = formatParamValue(id, v);
}

// Redraws everything that shows one parameter: knob pointers, value text, the
// switches and LEDs this file owns, and the special views of the page areas.
function refreshParamView(id, v) {
  updateKnobVisual(id, v);
  updateValueDisplay(id, v);
  if (id === 'reverb_hicut') revToneKnobFollow(v);
  if (id === 'model_quality') updateQualitySwitch(v);
  else if (id === 'gate_post') updateGatePostSwitch(v);
  else if (/_bypass$/.test(id) && id !== 'zef_bypass' && id !== 'amp2_bypass' && id !== 'cab_bypass') {
    updateLed(id, v > 0.5);
  }
  runPageHook('param', id, v);
}

// LED of an engage switch: white with a glow when on. The EQ lights belong to the EQ
// page, which listens to the "led" hook.
function updateLed(id, on) {
  if (id !== 'eq_bypass') {
    const led = byId('led-' + id);
    if (led) {
      led.setAttribute('fill', on ? '#ffffff' : '#17171a');
      led.classList.toggle('led-on', !!on);
    }
    const star = byId('star-' + id);
    if (star) star.style.display = on ? '' : 'none';
  }
  runPageHook('led', id, !!on);
}

// ---------------------------------------------------------------- changes

// The single entry for a control change made by the user.
function applyParam(id, value) {
  const v = Number(value);
  if (!Number.isFinite(v)) return;
  paramState[id] = v;
  showReadout(id, v);
  if (id === 'reverb_tone') {
    updateKnobVisual(id, v);
    updateValueDisplay(id, v);
    revToneApply(v);
    return;
  }
  refreshParamView(id, v);
  sendParamChange(id, v);
}

// Records the change for undo, stores it, sends it to the editor and marks the preset
// edited.
function sendParamChange(id, value) {
  const v = Number(value);
  if (!Number.isFinite(v)) return;
  const old = undoBase[id] !== undefined ? undoBase[id] : v;
  // Every step of one pointer drag joins one entry, however slowly the drag goes.
  if (old !== v) undoRecord({ t: 'p', p: id, old, new: v, when: Date.now(), gesture: dragGesture });
  undoBase[id] = v;
  paramState[id] = v;
  sendEvent('setParameter', { id, value: v });
  markPresetDirty();
}

// ---------------------------------------------------------------- reverb TONE macro

function revToneFromHicut(hicut) {
  const h = Number(hicut) > 0 ? Number(hicut) : REV_TONE_HI;
  return clamp(Math.log(h / REV_TONE_LO) / Math.log(REV_TONE_HI / REV_TONE_LO), 0, 1);
}

// Sets the reverb's high cut and damping from the page-only TONE value t (0..1). One
// undo entry for reverb_tone carries the exact high cut and damping before and after,
// so undo returns to the previous sound even when it did not follow the macro.
function revToneApply(t) {
  const tone = clamp(Number(t) || 0, 0, 1);
  const hicut = REV_TONE_LO * Math.pow(REV_TONE_HI / REV_TONE_LO, tone);
  const damping = clamp(0.92 - 0.82 * tone, 0, 1);
  const before = undoBase.reverb_tone !== undefined ? undoBase.reverb_tone : revToneFromHicut(paramState.reverb_hicut);
  if (before !== tone) {
    undoRecord({
      t: 'p', p: 'reverb_tone', old: before, new: tone, when: Date.now(), gesture: dragGesture,
      oldMacro: {
        reverb_hicut: paramState.reverb_hicut !== undefined ? paramState.reverb_hicut : REV_TONE_HI,
        reverb_damping: paramState.reverb_damping !== undefined ? paramState.reverb_damping : 0.5,
      },
      newMacro: { reverb_hicut: hicut, reverb_damping: damping },
    });
  }
  undoBase.reverb_tone = tone;
  paramState.reverb_tone = tone;
  revToneSend({ reverb_hicut: hicut, reverb_damping: damping });
  markPresetDirty();
}

// Sends the macro's targets directly; their undo baselines follow without entries.
function revToneSend(values) {
  for (const id of ['reverb_hicut', 'reverb_damping']) {
    const v = values[id];
    if (!Number.isFinite(v)) continue;
    paramState[id] = v;
    undoBase[id] = v;
    sendEvent('setParameter', { id, value: v });
    updateValueDisplay(id, v);
    runPageHook('param', id, v);
  }
}

// The TONE knob follows every pushed or applied high cut, except while it is dragged.
function revToneKnobFollow(hicut) {
  if (knobDrag && knobDrag.id === 'reverb_tone') return;
  const t = revToneFromHicut(hicut);
  paramState.reverb_tone = t;
  undoBase.reverb_tone = t;
  updateKnobVisual('reverb_tone', t);
  updateValueDisplay('reverb_tone', t);
}

// ---------------------------------------------------------------- binding

function registerKnobPointers(hit, paramDef) {
  const list = knobPointers.get(paramDef.id) || [];
  const group = hit.parentNode;
  if (group) {
    for (const ptr of group.querySelectorAll('.knob-ptr')) {
      if (ptr.getAttribute('data-param') === paramDef.id && !list.some((e) => e.ptr === ptr)) list.push({ ptr, paramDef });
    }
  }
  knobPointers.set(paramDef.id, list);
}

// Eleven dots around a knob at 1.3 x its hit radius; every fifth one is major.
function addKnobTicks(hit) {
  if (!hit || hit.hasAttribute('data-noticks') || hit.__zefTicks) return;
  hit.__zefTicks = true;
  const paramDef = knobSpecOf(hit);
  const radius = 1.3 * (parseFloat(hit.getAttribute('r')) || 0);
  if (!(radius > 0)) return;
  const ns = 'http://www.w3.org/2000/svg';
  for (let i = 0; i <= 10; i++) {
    const a = ((-135 + i * 27) * Math.PI) / 180;
    const major = i === 0 || i === 5 || i === 10;
    const dot = document.createElementNS(ns, 'circle');
    dot.setAttribute('class', 'knob-tick');
    dot.setAttribute('cx', (paramDef.cx + radius * Math.sin(a)).toFixed(2));
    dot.setAttribute('cy', (paramDef.cy - radius * Math.cos(a)).toFixed(2));
    dot.setAttribute('r', major ? '1.5' : '1');
    dot.setAttribute('fill', major ? '#c6c6cc' : '#6e6e76');
    hit.parentNode.insertBefore(dot, hit);
  }
}

// The markup every knob of the pages shares: its face (size wide), pointer and hit area of
// radius r, centred on (cx, cy). k: {id, min, max, def, step, skew}; ptr: [inner, outer, width,
// colour], the pointer line from inner to outer units above the centre. The page areas add
// their own labels and value texts around it, and bind the hit area with bindKnob.
function knobCoreMarkup(k, cx, cy, size, r, ptr) {
  const [inner, outer, width, colour] = ptr;
  const skewAttr = k.skew && k.skew !== 1 ? ` data-skew="${k.skew}"` : '';
  return (
    `<use href="#knobDark" x="${cx - size / 2}" y="${cy - size / 2}" width="${size}" height="${size}"/>` +
    `<g class="knob-ptr" data-param="${k.id}"><line x1="${cx}" y1="${cy - inner}" x2="${cx}" y2="${cy - outer}" stroke="${colour}" stroke-width="${width}" stroke-linecap="round"/></g>` +
    `<circle class="knob-hit" data-param="${k.id}" data-min="${k.min}" data-max="${k.max}" data-default="${k.def}" data-step="${k.step}"${skewAttr}` +
    ` data-cx="${cx}" data-cy="${cy}" cx="${cx}" cy="${cy}" r="${r}" fill="transparent"/>`
  );
}

// Binds a knob hit area (also one created after start-up).
function bindKnob(hit) {
  if (!hit || hit.__zefKnob) return;
  const paramDef = knobSpecOf(hit);
  if (!paramDef.id) return;
  hit.__zefKnob = paramDef;
  registerKnobPointers(hit, paramDef);
  const id = paramDef.id;
  if (paramState[id] === undefined) paramState[id] = paramDef.def;
  updateKnobVisual(id, paramState[id]);

  bindPointerDrag(hit, {
    start: (e) => {
      hideHelpTip();
      const start = paramState[id] !== undefined ? paramState[id] : paramDef.def;
      knobDrag = { id, paramDef, hit, pointerId: e.pointerId, startValue: start, startY: e.clientY };
    },
    move: (e) => {
      if (!knobDrag || knobDrag.hit !== hit) return;
      const v = knobDragValue(knobDrag.startValue, knobDrag.startY - e.clientY, paramDef, e.shiftKey);
      if (v !== paramState[id]) applyParam(id, v);
    },
    end: () => {
      if (knobDrag && knobDrag.hit === hit) knobDrag = null;
    },
  });
  hit.addEventListener('dblclick', (e) => {
    e.preventDefault();
    applyParam(id, paramDef.def);
  });
  hit.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      if (!e.deltaY) return;
      const current = paramState[id] !== undefined ? paramState[id] : paramDef.def;
      const v = knobWheelValue(current, e.deltaY < 0 ? 1 : -1, paramDef, e.shiftKey);
      if (v !== current) applyParam(id, v);
    },
    { passive: false },
  );
  hit.addEventListener('pointerenter', () => scheduleHelpTip(hit, id));
  hit.addEventListener('pointerleave', hideHelpTip);
}

// Binds a footswitch group (class footswitch, data-param an engage switch).
function bindFootswitch(el) {
  if (!el || el.__zefFootswitch) return;
  const id = el.getAttribute('data-param');
  if (!id) return;
  el.__zefFootswitch = true;
  el.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    releaseFormFocus();
    el.classList.add('pressed');
    const current = paramState[id] !== undefined ? paramState[id] : 0;
    const next = current <= 0.5 ? 1 : 0;
    paramState[id] = next;
    refreshParamView(id, next);
    sendParamChange(id, next);
  });
  const release = () => el.classList.remove('pressed');
  el.addEventListener('pointerup', release);
  el.addEventListener('pointerleave', release);
  el.addEventListener('pointercancel', release);
}

// ---------------------------------------------------------------- knob explainers

let helpTipsOn = true;
let helpTipTimer = 0;

function knobHelpKey(id) {
  const mb = /^mb\d_(\w+)$/.exec(id);
  if (mb) return 'mb_' + mb[1];
  if (id === 'cab2_vol') return 'cab_vol';
  if (id === 'cab2_pan') return 'cab_pan';
  for (const [from, to] of [['tone2_', 'tone_'], ['amp2_', 'amp_'], ['model2_', 'model_']]) {
    if (id.startsWith(from)) return to + id.slice(from.length);
  }
  return id;
}

function knobHelpTitle(id) {
  const mb = /^mb(\d)_(\w+)$/.exec(id);
  if (mb && MB_HELP_TITLES[mb[2]]) return 'BAND ' + (Number(mb[1]) + 1) + ' ' + MB_HELP_TITLES[mb[2]];
  return paramLabel(id);
}

function scheduleHelpTip(hit, id) {
  clearTimeout(helpTipTimer);
  if (!helpTipsOn || knobDrag) return;
  helpTipTimer = setTimeout(() => {
    if (!knobDrag && helpTipsOn) showHelpTip(hit, id);
  }, 420);
}

function showHelpTip(hit, id) {
  const text = KNOB_HELP[knobHelpKey(id)];
  const tip = byId('help-tip');
  if (!text || !tip || !hit.isConnected) return;
  setText(tip.querySelector('.ht-title'), knobHelpTitle(id));
  setText(tip.querySelector('.ht-text'), text);
  tip.hidden = false;
  const r = hit.getBoundingClientRect();
  const box = tip.getBoundingClientRect();
  let left = r.right + 10;
  if (left + box.width > window.innerWidth - 8) left = r.left - 10 - box.width;
  left = clamp(left, 6, Math.max(6, window.innerWidth - box.width - 6));
  const top = clamp(r.top - 6, 6, Math.max(6, window.innerHeight - box.height - 6));
  tip.style.left = left / uiScaleFactor + 'px';
  tip.style.top = top / uiScaleFactor + 'px';
}

function hideHelpTip() {
  clearTimeout(helpTipTimer);
  const tip = byId('help-tip');
  if (tip) tip.hidden = true;
}

function setHelpTips(on, announce) {
  helpTipsOn = !!on;
  storeSet('zefHelpTips', on ? '1' : '0');
  const btn = byId('help-toggle');
  if (btn) btn.classList.toggle('on', helpTipsOn);
  if (!helpTipsOn) hideHelpTip();
  if (announce) flashMsg(helpTipsOn ? 'KNOB EXPLAINERS ON' : 'KNOB EXPLAINERS OFF');
}
