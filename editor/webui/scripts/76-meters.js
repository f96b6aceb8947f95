// The level meters of the top bar, the balance rails, the clip indicator, the gate and
// output AUTO functions, the input/output SAVE chips, QUALITY and 4CM. One animation
// loop moves every meter (and the cab page's speakers); it runs only while something
// moves (or the reverb ring glows), never in lite graphics and never while the page is
// hidden.

const meterLevels = {
  in: { target: -60, shown: -60, peak: -60 },
  out: { target: -60, shown: -60, peak: -60 },
  balL: { target: -60, shown: -60, peak: -60 },
  balR: { target: -60, shown: -60, peak: -60 },
};
let balance = { avgL: 0, avgR: 0, seen: false, active: false };
let meterLoopId = 0;
let clipShown = false;
// After the player clears the clip cap, pushes still showing the old latch are ignored
// until one shows it cleared (or a second has passed).
let clipClearedUntil = 0;
let lastConeScale = '';

// ---------------------------------------------------------------- pushes

function onMetersPush(m) {
  if (!m || typeof m !== 'object') return;
  meterLevels.in.target = levelToDb(m.input);
  meterLevels.out.target = levelToDb(m.output);
  const outL = m.outL !== undefined ? m.outL : m.output;
  const outR = m.outR !== undefined ? m.outR : m.output;
  const next = balanceStep(balance, outL, outR);
  balance = { avgL: next.avgL, avgR: next.avgR, seen: next.seen, active: next.active };
  meterLevels.balL.target = next.targetL;
  meterLevels.balR.target = next.targetR;
  showBalanceText();
  showClip(Number(m.clip) === 1);
  if (perfMode) {
    for (const k of Object.keys(meterLevels)) {
      const lv = meterLevels[k];
      lv.shown = lv.target;
      lv.peak = lv.target;
    }
    drawMeters();
  } else {
    startMeterLoop();
  }
}

function showBalanceText() {
  const t = balanceText(balance.seen, balanceDiff(balance.avgL, balance.avgR));
  for (const el of document.querySelectorAll('.bal-txt')) {
    setText(el, t.text);
    el.classList.toggle('warn', t.warn);
  }
}

function resetBalance() {
  balance = { avgL: 0, avgR: 0, seen: false, active: false };
  for (const k of ['balL', 'balR']) meterLevels[k].peak = meterLevels[k].shown;
  meterLevels.in.peak = meterLevels.in.shown;
  meterLevels.out.peak = meterLevels.out.shown;
  showBalanceText();
  drawMeters();
}

// ---------------------------------------------------------------- drawing

function drawBar(cover, peak, lv, peakVisibleAbove) {
  setAttrIfChanged(cover, 'height', fixed(meterCoverHeight(lv.shown), 1));
  if (peak) {
    setAttrIfChanged(peak, 'y', fixed(METER_BAR_Y + meterCoverHeight(lv.peak) - 0.8, 1));
    setAttrIfChanged(peak, 'opacity', lv.peak > peakVisibleAbove ? '0.9' : '0');
  }
}

function drawMeters() {
  drawBar(byId('meter-in-cover'), byId('meter-in-peak'), meterLevels.in, -59);
  drawBar(byId('meter-out-cover'), byId('meter-out-peak'), meterLevels.out, -59);
  // Only the shown page's rails are drawn; showing a page draws its rails at once.
  const page = byId('page-' + currentPage);
  if (page && (currentPage === 'amp' || currentPage === 'cab' || currentPage === 'fx')) {
    drawBar(page.querySelector('.bal-cover-l'), page.querySelector('.bal-peak-l'), meterLevels.balL, -59);
    drawBar(page.querySelector('.bal-cover-r'), page.querySelector('.bal-peak-r'), meterLevels.balR, -59);
  }
  if (currentPage === 'cab' && !perfMode) {
    const scale = fixed(coneScale(meterLevels.in.shown), 4);
    if (scale !== lastConeScale) {
      lastConeScale = scale;
      for (const cone of document.querySelectorAll('#page-cab .spk-cone')) cone.setAttribute('transform', 'scale(' + scale + ')');
    }
  }
}

// One frame: every meter moves, then the page is drawn. True while anything still moves.
function meterFrame() {
  let moving = false;
  for (const k of Object.keys(meterLevels)) {
    const lv = meterLevels[k];
    const shown = meterEase(lv.shown, lv.target);
    const peak = k === 'in' || k === 'out' ? meterPeakStep(lv.peak, shown) : balPeakStep(lv.peak, shown, balance.active);
    if (shown !== lv.shown || peak !== lv.peak) moving = true;
    lv.shown = shown;
    lv.peak = peak;
  }
  drawMeters();
  // Other areas animate with this loop (the reverb ring) and keep it running while they move.
  if (runPageHook('meterFrame', meterLevels)) moving = true;
  return moving;
}

function startMeterLoop() {
  if (meterLoopId || perfMode || document.hidden) return;
  meterLoopId = requestAnimationFrame(meterTick);
}

function meterTick() {
  meterLoopId = 0;
  if (perfMode || document.hidden) return;
  if (meterFrame()) meterLoopId = requestAnimationFrame(meterTick);
}

function stopMeterLoop() {
  if (meterLoopId) cancelAnimationFrame(meterLoopId);
  meterLoopId = 0;
}

// ---------------------------------------------------------------- clip

function showClip(latched) {
  let on = latched;
  if (clipClearedUntil) {
    if (!latched || Date.now() >= clipClearedUntil) clipClearedUntil = 0;
    else on = false;
  }
  if (on === clipShown) return;
  clipShown = on;
  setStyleIfChanged(byId('meter-clip-out'), 'display', on ? '' : 'none');
  const val = byId('val-output_gain');
  if (val) val.classList.toggle('clipped', on);
  const btn = byId('out-learn-btn');
  if (btn) btn.classList.toggle('clip', on);
}

function clearClip() {
  clipClearedUntil = Date.now() + 1000;
  clipShown = true;
  showClip(false);
  sendEvent('clearClip', {});
}

// ---------------------------------------------------------------- learn

function gateLearn() {
  if (learnBusy.gate) return;
  setLearnBusy('gate', true);
  flashMsg('MEASURING NOISE FLOOR — STAY QUIET');
  sendEvent('gateLearn', {});
}

function onGateLearn(reply) {
  const r = reply || {};
  setLearnBusy('gate', false);
  const floor = fixed(Number(r.floorDb) || 0, 1);
  if (!r.applied) {
    flashMsg('NO NOISE FOUND (' + floor + ' dB) — CHECK INPUT · GATE UNCHANGED');
    return;
  }
  markPresetDirty();
  flashMsg('NOISE FLOOR ' + floor + ' dB  →  GATE ' + fixed(Number(r.thresholdDb) || 0, 1) + ' dB');
}

function outputLearn() {
  if (learnBusy.output) return;
  setLearnBusy('output', true);
  clipClearedUntil = Date.now() + 1000;
  clipShown = true;
  showClip(false);
  flashMsg('SET OUTPUT — PLAY AS LOUD AS YOU WILL');
  sendEvent('outputLearn', {});
}

function onOutputLearn(reply) {
  const r = reply || {};
  setLearnBusy('output', false);
  if (!r.applied) {
    flashMsg('NOTHING HEARD — PLAY WHILE IT MEASURES');
    return;
  }
  flashMsg('OUTPUT ' + signedFixed(Number(r.outputDb) || 0, 1) + ' dB · PEAK WAS ' + fixed(Number(r.peakDb) || 0, 1) + ' dBFS');
}

// ---------------------------------------------------------------- SAVE chips

let ioSaved = { has: false, in: 0, out: 0 };

function refreshIoChips() {
  const pairs = [['io-save-in', 'input_gain', 'in'], ['io-save-out', 'output_gain', 'out']];
  for (const [chip, id, key] of pairs) {
    const shown = ioSaveShown(paramState[id], { has: ioSaved.has, v: ioSaved[key] });
    setStyleIfChanged(byId(chip), 'visibility', shown ? 'visible' : 'hidden');
  }
}

function saveIo() {
  sendEvent('saveIoSettings', {});
}

function onIoSaved(reply) {
  const r = reply || {};
  // Nothing was kept: the levels saved before, and their chips, stay as the pushes show them.
  if (r.ok === false) {
    // The toast keeps line breaks: the path goes on a line of its own.
    showToast('I/O CALIBRATION NOT SAVED — CHECK THAT ITS FOLDER CAN BE WRITTEN\nCOULD NOT WRITE ' + String(r.file || 'io_settings.json'), 4000);
    return;
  }
  ioSaved = { has: true, in: Number(r.in) || 0, out: Number(r.out) || 0 };
  refreshIoChips();
  showToast('I/O CALIBRATION SAVED  ·  IN ' + signedFixed(ioSaved.in, 1) + ' dB  ·  OUT ' + signedFixed(ioSaved.out, 1) + ' dB', 1800);
}

// ---------------------------------------------------------------- QUALITY and 4CM

function toggleQuality() {
  setQuality(Number(paramState.model_quality === undefined ? 1 : paramState.model_quality) > 0.5 ? 0 : 1);
}

// A click on FULL or LITE picks that one; a lit segment clicked again changes nothing.
function setQuality(value) {
  const v = Number(value) > 0.5 ? 1 : 0;
  if (paramState.model_quality !== undefined && Number(paramState.model_quality) > 0.5 === (v === 1)) return;
  paramState.model_quality = v;
  refreshParamView('model_quality', v);
  sendParamChange('model_quality', v);
}

function toggle4cmGate() {
  const on = !(Number(paramState.gate_post) > 0.5);
  const v = on ? 1 : 0;
  paramState.gate_post = v;
  refreshParamView('gate_post', v);
  sendParamChange('gate_post', v);
  flashMsg(on ? 'GATE: INPUT + POST-AMP (4CM)' : 'GATE: INPUT ONLY');
}

// ---------------------------------------------------------------- hooks

onPageHook('state:meters', (m) => onMetersPush(m));
onPageHook('state:ioSaved', (s) => {
  if (!s || typeof s !== 'object') return;
  ioSaved = { has: !!s.has, in: Number(s.in) || 0, out: Number(s.out) || 0 };
  refreshIoChips();
});
onPageHook('param', (id) => {
  if (id === 'input_gain' || id === 'output_gain') refreshIoChips();
});
onPageHook('pageShown', () => {
  drawMeters();
  startMeterLoop();
});
onPageHook('perfMode', (on) => {
  if (on) stopMeterLoop();
  else startMeterLoop();
});
onPageHook('startupFrame', () => {
  drawMeters();
  refreshIoChips();
});
document.addEventListener('visibilitychange', () => {
  if (document.hidden) stopMeterLoop();
  else startMeterLoop();
});
