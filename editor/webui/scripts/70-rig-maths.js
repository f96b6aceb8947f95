// Pure rules of the pedalboard, amp and cab pages: meters, balance, MATCH L/R, the
// rig plate texts, drag reordering and the dual-amp rules. Nothing here touches the
// document, so the page tests run these in Node against the formulas.

const METER_FLOOR_DB = -60;
const METER_TOP_DB = 6;
const METER_BAR_H = 118;
const METER_BAR_Y = 4;
// Balance readings: a level above this counts as signal (about -50 dBFS).
const BAL_ACTIVE_LEVEL = 0.003;
const BAL_RANGE_DB = 48;
const MINUS = '\u2212';

// A linear level in dB; -60 for silence.
function levelToDb(v) {
  const x = Number(v);
  if (!(x > 0.000001)) return METER_FLOOR_DB;
  return 20 * Math.log10(x);
}

// 0..1 position of a level on a -60..+6 dB meter.
function meterNorm(db) {
  return clamp((db - METER_FLOOR_DB) / (METER_TOP_DB - METER_FLOOR_DB), 0, 1);
}

// Height of the dark cover above the lit part of a meter bar.
function meterCoverHeight(db) {
  return (1 - meterNorm(db)) * METER_BAR_H;
}

// One frame of a meter's shown level towards its target: 30 % of the gap when rising,
// 10 % when falling, snapping within 0.05 dB.
function meterEase(shown, target) {
  const gap = target - shown;
  if (Math.abs(gap) <= 0.05) return target;
  return shown + gap * (gap > 0 ? 0.3 : 0.1);
}

// One frame of an input/output peak line: it jumps up with the level and falls by
// 0.09 dB per frame.
function meterPeakStep(peak, shown) {
  if (shown >= peak) return shown;
  return Math.max(shown, peak - 0.09);
}

// One frame of a balance peak: it rises with the level, falls by 0.02 dB per frame
// while there is signal and hangs in silence.
function balPeakStep(peak, shown, active) {
  if (shown >= peak) return shown;
  return active ? Math.max(shown, peak - 0.02) : peak;
}

// The balance state after one push of the output levels. bal: {avgL, avgR, seen,
// active}; returns a new state and the rail targets in dB.
function balanceStep(bal, outL, outR) {
  const l = Number(outL) || 0;
  const r = Number(outR) || 0;
  const active = l > BAL_ACTIVE_LEVEL || r > BAL_ACTIVE_LEVEL;
  if (!active) {
    return { avgL: bal.avgL, avgR: bal.avgR, seen: bal.seen, active: false, targetL: METER_FLOOR_DB, targetR: METER_FLOOR_DB };
  }
  const dbL = levelToDb(l);
  const dbR = levelToDb(r);
  const nL = clamp((dbL + BAL_RANGE_DB) / BAL_RANGE_DB, 0, 1);
  const nR = clamp((dbR + BAL_RANGE_DB) / BAL_RANGE_DB, 0, 1);
  return {
    avgL: bal.seen ? 0.9 * bal.avgL + 0.1 * nL : nL,
    avgR: bal.seen ? 0.9 * bal.avgR + 0.1 * nR : nR,
    seen: true,
    active: true,
    targetL: dbL,
    targetR: dbR,
  };
}

// Left minus right in dB from the slow averages.
function balanceDiff(avgL, avgR) {
  return (avgL - avgR) * BAL_RANGE_DB;
}

// The balance text and whether it warns (amber).
function balanceText(seen, d) {
  if (!seen) return { text: 'BAL —', warn: false };
  if (Math.abs(d) < 0.5) return { text: 'BALANCED', warn: false };
  return { text: (d > 0 ? 'L +' : 'R +') + fixed(Math.abs(d), 1), warn: Math.abs(d) >= 1.5 };
}

// Why one side of the mixer on a MATCH page makes no sound, or '' when both can. The
// engine gives such a side no weight and lets the other one alone fill the output, so
// no VOL change is heard. params: the pushed parameters; names: {model, model2, cab2},
// the pushed names (a name not given counts as loaded); volA, volB as for matchPlan.
function matchSilentSide(page, params, names, volA, volB) {
  const p = params || {};
  const n = names || {};
  const on = (id) => Number(p[id]) > 0.5;
  const missing = (name) => name !== undefined && !name;
  const silentVol = (v) => v !== undefined && v !== null && Number.isFinite(Number(v)) && Number(v) <= 0;
  if (page === 'amp') {
    const why = 'MATCH NEEDS BOTH AMPS PLAYING — ';
    if (missing(n.model)) return why + 'LOAD A PROFILE INTO AMP A';
    if (on('zef_bypass')) return why + 'SWITCH ON AMP A';
    if (missing(n.model2)) return why + 'LOAD A PROFILE INTO AMP B';
    if (on('amp2_bypass')) return why + 'SWITCH ON AMP B';
    if (silentVol(volA)) return why + 'TURN UP THE VOL OF AMP A';
    if (silentVol(volB)) return why + 'TURN UP THE VOL OF AMP B';
    return '';
  }
  // IR A without a file passes its signal on unconvolved: it still sounds.
  const why = 'MATCH NEEDS BOTH IRS PLAYING — ';
  if (on('cab_bypass')) return why + 'SWITCH THE CAB ON';
  if (missing(n.cab2)) return why + 'LOAD AN IR INTO CAB B';
  if (on('cab_mute')) return why + 'UNMUTE IR A';
  if (on('cab2_mute')) return why + 'UNMUTE IR B';
  if (silentVol(volA)) return why + 'TURN UP THE VOL OF IR A';
  if (silentVol(volB)) return why + 'TURN UP THE VOL OF IR B';
  return '';
}

// MATCH L/R. m: {page: 'amp'|'cab', ampDual, cabDual, seen, d, panA, panB, volA, volB,
// params, names} (volumes may be undefined; params and names as for matchSilentSide).
// Returns {flash, changes: [[id, value]...]}; changes is empty when nothing is adjusted.
// The flash reports the change really made: a quieter side that cannot rise as far as
// asked (it stops at 100) makes a partial match.
function matchPlan(m) {
  const none = (flash) => ({ flash, changes: [] });
  if (m.page === 'amp' && !m.ampDual) return none('MATCH NEEDS DUAL AMPS');
  if (m.page === 'cab' && m.ampDual) return none('WITH DUAL AMPS THE AMP MIXER PANS — USE MATCH ON THE AMP PAGE');
  if (m.page === 'cab' && !m.cabDual) return none('MATCH NEEDS DUAL CABS');
  // A silent side would be turned up without being heard, and the other one down at every press.
  const silent = matchSilentSide(m.page, m.params, m.names, m.volA, m.volB);
  if (silent) return none(silent);
  if (!m.seen) return none('PLAY FIRST — NOTHING MEASURED YET');
  if (Math.abs(m.d) < 0.5) return none('ALREADY BALANCED');
  const panA = Number(m.panA) || 0;
  const panB = Number(m.panB) || 0;
  if (Math.abs(panA - panB) < 20) return none('A AND B ARE PANNED TOGETHER — MATCH BY EAR');

  const prefix = m.page === 'amp' ? ['amp_vol', 'amp2_vol'] : ['cab_vol', 'cab2_vol'];
  const volOf = (v) => (v === undefined || v === null || !Number.isFinite(Number(v)) ? 71 : Number(v));
  // The side panned further left is the left volume.
  const aIsLeft = panA < panB;
  const left = aIsLeft ? { id: prefix[0], vol: volOf(m.volA) } : { id: prefix[1], vol: volOf(m.volB) };
  const right = aIsLeft ? { id: prefix[1], vol: volOf(m.volB) } : { id: prefix[0], vol: volOf(m.volA) };
  const leftLouder = m.d > 0;
  const louder = leftLouder ? left : right;
  const quieter = leftLouder ? right : left;
  const h = Math.abs(m.d) / 2;
  const down = Math.round(clamp(louder.vol * Math.pow(10, -h / 20), 0, 100) * 10) / 10;
  const up = Math.round(Math.min(quieter.vol * Math.pow(10, h / 20), 100) * 10) / 10;
  const dbChange = (from, to) => (from > 0 && to > 0 ? 20 * Math.log10(to / from) : 0);
  const downDb = -dbChange(louder.vol, down);
  const upDb = dbChange(quieter.vol, up);
  const louderLetter = leftLouder ? 'L' : 'R';
  const quieterLetter = leftLouder ? 'R' : 'L';
  const partial = upDb < h - 0.05 || downDb < h - 0.05;
  const flash =
    (partial ? 'PARTLY MATCHED · ' : 'MATCHED · ') +
    louderLetter + ' ' + MINUS + fixed(downDb, 1) + ' dB · ' +
    quieterLetter + ' +' + fixed(upDb, 1) + ' dB';
  return { flash, changes: [[louder.id, down], [quieter.id, up]] };
}

// Entering dual amps with both pans within ±5 of centre pans A and B apart.
function dualAutoPan(panA, panB) {
  const a = Number(panA) || 0;
  const b = Number(panB) || 0;
  return Math.abs(a) <= 5 && Math.abs(b) <= 5 ? { amp_pan: -100, amp2_pan: 100 } : null;
}

// The dual-amp warning, or '' for none.
function dualWarnText(dual, panA, panB, latDelta) {
  if (!dual) return '';
  const centred = Math.abs(Number(panA) || 0) <= 20 && Math.abs(Number(panB) || 0) <= 20;
  const rates = Number(latDelta) > 0;
  if (centred && rates) return '⚠ Both amps are centred and have different sample rates — pan them apart (L / R) to avoid a hollow, combed tone.';
  if (centred) return '⚠ Both amps centred — pan them apart (L / R). Two amps summed to the centre cancel in the low end (thin sound).';
  if (rates) return '⚠ These amps have different native sample rates — fine panned apart, but a mono sum may comb. Keep them L / R.';
  return '';
}

// Where a dragged pedal lands: the number of the other pedals whose centre lies left
// of the pointer.
function dragTargetIndex(otherCentres, pointerX) {
  let n = 0;
  for (const c of otherCentres) if (c < pointerX) n++;
  return n;
}

// The chain with one pedal moved to index `to` (counted without the pedal itself).
function chainWithMove(chain, id, to) {
  const rest = chain.filter((x) => x !== id);
  const at = clamp(to, 0, rest.length);
  return rest.slice(0, at).concat([id], rest.slice(at));
}

// The chain with a pedal swapped with its neighbour (dir -1 or +1); unchanged at the ends.
function chainWithSwap(chain, id, dir) {
  const i = chain.indexOf(id);
  const j = i + (dir < 0 ? -1 : 1);
  if (i < 0 || j < 0 || j >= chain.length) return chain.slice();
  const next = chain.slice();
  next[i] = chain[j];
  next[j] = id;
  return next;
}

// A chain text as a list of known pedal ids.
function parseChain(text) {
  return String(text || '')
    .split(',')
    .map((x) => x.trim())
    .filter((x) => x !== '');
}

// Sideways scrolling of a text wider than its box: distance and period in seconds.
function scrollPlan(overflow) {
  const distance = overflow + 6;
  return { distance, period: Math.max(5, Math.round(distance / 16) + 4) };
}

// The capture pedal's name glass: a name wider than 140 units scrolls over its excess
// plus 6, otherwise it is centred.
function pedalNameScroll(width) {
  const excess = width - 140;
  if (!(excess > 0)) return null;
  return { distance: excess + 6, period: Math.max(5, Math.round(excess / 16) + 4) };
}

// The rig plate from the rig's state. r: {chain (ids), params, modelName, cabName,
// dynActive}. Returns {lamps, pedals: [{name, on}], amp, cab, rack}.
function plateTexts(r) {
  const p = r.params || {};
  const on = (id) => Number(p[id]) > 0.5;
  const chain = (r.chain || []).filter((id) => PP_SHORT[id]);
  const pedals = chain.map((id) => ({ name: PP_SHORT[id], on: on(PP_BYPASS[id]) }));
  const rack = PP_RACK.filter((u) => on(u[1])).map((u) => u[0]);
  const modelName = String(r.modelName || '');
  const cabName = String(r.cabName || '');
  let cab;
  if (on('cab_bypass')) cab = 'BYPASSED — IN PROFILE';
  else if (!cabName) cab = 'NO IR';
  else cab = cabName + (Number(p.cab_mode) > 0.5 ? '  ·  DUAL' : '');
  return {
    lamps: {
      pedals: pedals.some((x) => x.on),
      amp: !on('zef_bypass'),
      cab: !on('cab_bypass'),
      rack: rack.length > 0,
    },
    pedals,
    amp: modelName ? (r.dynActive ? stripGainSuffix(modelName) : modelName) : 'NO PROFILE',
    cab,
    rack: rack.length ? rack.join(' · ') : 'NONE',
  };
}

// The section power buttons of the rig plate for PEDALS and RACK. units: [[label or id,
// engage id]...] of the section, in order; memory: engage ids switched off last time.
// Returns {changes: [[id, value]...], memory, flash}.
function sectionPowerPlan(section, units, params, memory) {
  const p = params || {};
  const on = (id) => Number(p[id]) > 0.5;
  const engaged = units.filter((u) => on(u[1])).map((u) => u[1]);
  if (engaged.length) return { changes: engaged.map((id) => [id, 0]), memory: engaged, flash: '' };
  const present = new Set(units.map((u) => u[1]));
  const back = (memory || []).filter((id) => present.has(id));
  if (!back.length) {
    return {
      changes: [],
      memory: memory || [],
      flash: section === 'pedals'
        ? 'NO PEDALS TO SWITCH ON — ENGAGE THEM ON THE BOARD FIRST'
        : 'NOTHING TO SWITCH ON — ENGAGE A RACK UNIT FIRST',
    };
  }
  return { changes: back.map((id) => [id, 1]), memory: [], flash: '' };
}

// Whether a page tab reads engaged.
function tabEngagedFor(page, params, chain) {
  const p = params || {};
  const on = (id) => Number(p[id]) > 0.5;
  switch (page) {
    case 'stomps': return (chain || []).some((id) => PP_BYPASS[id] && on(PP_BYPASS[id]));
    case 'amp': return !on('zef_bypass');
    case 'eq': return on('eq_bypass') || on('peq_bypass');
    case 'mbc': return on('mb_bypass');
    case 'cab': return !on('cab_bypass');
    case 'fx': return on('delay_bypass') || on('reverb_bypass');
    default: return false;
  }
}

// The amplifier knob row: x of GAIN (null when hidden) and of the eight others.
function ampKnobLayout(dynActive) {
  const xs = [];
  for (let i = 0; i < 8; i++) xs.push(dynActive ? 230 + i * 80 : 190 + i * 100);
  return { gain: dynActive ? 150 : null, knobs: xs };
}

// Tube glow: the envelope after one spectrum push (the mean dB of the lowest
// max(2, floor(n × 0.18)) bins).
function tubeGlowStep(envelope, spectrum) {
  const n = spectrum ? spectrum.length : 0;
  if (!n) return envelope * 0.9;
  const k = Math.min(n, Math.max(2, Math.floor(n * 0.18)));
  let sum = 0;
  for (let i = 0; i < k; i++) sum += Number(spectrum[i]) || 0;
  const target = clamp((sum / k + 54) / 22, 0, 1);
  return target >= envelope ? target : envelope * 0.9;
}

// A speaker cone's scale from the input meter's shown level.
function coneScale(inputShownDb) {
  const lv = clamp((inputShownDb + 60) / 66, 0, 1);
  return 1 + 0.055 * lv * lv + 0.015 * lv;
}

// Whether a SAVE chip shows: the level differs from the saved one (0 when nothing is
// saved) by more than 0.05 dB.
function ioSaveShown(level, saved) {
  const base = saved && saved.has ? Number(saved.v) || 0 : 0;
  return Math.abs((Number(level) || 0) - base) > 0.05;
}
