// The time effects page: the delay (modes, tempo sync, tap tempo) and the reverb (spaces
// with their presets and flyout, the TONE macro knob, the ring that glows with the output).

// The knobs of the double pedal: id, label, face ('dly' or 'rev'), centre, big (the top row)
// or small, and min, max, default, step and skew.
const FX_KNOBS = [
  ['delay_time', 'TIME', 'dly', 84, 110, true, 20, 2000, 400, 1, 0.4],
  ['delay_feedback', 'FDBK', 'dly', 194, 110, true, 0, 95, 30, 0.5],
  ['delay_mix', 'DLY MIX', 'dly', 304, 110, true, 0, 100, 25, 0.5],
  ['delay_division', 'DIV', 'dly', 84, 234, false, 0, 6, 4, 1],
  ['delay_tone', 'TONE', 'dly', 194, 234, false, 800, 8000, 3500, 10, 0.5],
  ['delay_mod', 'MOD', 'dly', 304, 234, false, 0, 100, 30, 0.5],
  ['reverb_size', 'DECAY', 'rev', 456, 110, true, 0, 1, 0.5, 0.01],
  ['reverb_tone', 'TONE', 'rev', 566, 110, true, 0, 1, 1, 0.01],
  ['reverb_mix', 'REV MIX', 'rev', 676, 110, true, 0, 100, 15, 0.5],
  ['reverb_predelay', 'PRE-DLY', 'rev', 511, 234, false, 0, 200, 0, 1],
  ['reverb_locut', 'LO CUT', 'rev', 621, 234, false, 20, 500, 20, 1, 0.5],
];

let tapTimes = [];
// The space whose button is lit, and the one whose flyout is open.
let revLit = 0;
let revHovered = null;
let revFlyTimer = 0;
// The ring's idle phase; its reaction follows the output meter's shown level.
let revRingPhase = 0;

// ---------------------------------------------------------------- delay

function setDelayMode(mode) {
  applyParam('delay_mode', clamp(Math.round(Number(mode) || 0), 0, 3));
}

function updateModeVisual(mode) {
  const m = clamp(Math.round(Number(mode) || 0), 0, 3);
  for (let i = 0; i < 4; i++) byId('dly-mode-' + i).classList.toggle('on', i === m);
}

function toggleDelaySync() {
  applyParam('delay_sync', eqParam('delay_sync', 0) > 0.5 ? 0 : 1);
}

function updateSyncVisual(on) {
  const led = byId('dly-sync-led');
  led.setAttribute('fill', on ? '#2ee6a8' : '#17171a');
  led.classList.toggle('lit', !!on);
  byId('dly-sync').classList.toggle('on', !!on);
}

// The TAP footswitch: from the second tap of a series the delay time follows the taps.
function tapTempo() {
  const step = tapTempoStep(tapTimes, Date.now());
  tapTimes = step.taps;
  if (step.time === null) return;
  if (eqParam('delay_sync', 0) > 0.5) applyParam('delay_sync', 0);
  applyParam('delay_time', step.time);
}

// ---------------------------------------------------------------- reverb spaces

function updateRevAlgoVisual(algo) {
  const space = litSpace(algo, paramState.reverb_size);
  if (space >= 0) revLightSpace(space);
}

function revLightSpace(space) {
  revLit = space;
  for (let i = 0; i < REV_ALGOS.length; i++) byId('rev-algo-' + i).classList.toggle('on', i === space);
}

// Applies a preset of a space: the engine algorithm first, then its five values.
function revPick(space, preset) {
  const s = REV_ALGOS[space];
  const p = s && s.presets[preset];
  if (!p) return;
  const set = (id, v) => {
    paramState[id] = v;
    refreshParamView(id, v);
    sendParamChange(id, v);
  };
  set('reverb_algo', s.algo);
  set('reverb_size', p.size);
  set('reverb_damping', p.damping);
  set('reverb_predelay', p.predelay);
  set('reverb_locut', p.locut);
  set('reverb_hicut', p.hicut);
  revToneKnobFollow(p.hicut);
  revLightSpace(space);
  showToast('REVERB · ' + s.name + ' · ' + p.name, 1200);
}

function revPickFly(preset) {
  if (revHovered === null) return;
  const space = revHovered;
  revCloseFly();
  revPick(space, preset);
}

// Hovering a space opens the flyout with its two presets, next to its button.
function revHover(space) {
  const s = REV_ALGOS[space];
  if (!s) return;
  clearTimeout(revFlyTimer);
  revHovered = space;
  const fly = byId('rev-fly');
  for (let i = 0; i < 2; i++) setText(byId('rev-fly-t' + i).querySelector('text'), s.presets[i].name);
  const box = byId('rev-algo-' + space).querySelector('rect');
  const x = clamp(Number(box.getAttribute('x')) + Number(box.getAttribute('width')) / 2 - 64, 388, 612);
  fly.setAttribute('transform', `translate(${x} ${Number(box.getAttribute('y')) - 66})`);
  fly.style.display = '';
}

function revHoverKeep() {
  clearTimeout(revFlyTimer);
}

function revHoverOut() {
  clearTimeout(revFlyTimer);
  revFlyTimer = setTimeout(revCloseFly, 200);
}

function revCloseFly() {
  clearTimeout(revFlyTimer);
  revHovered = null;
  byId('rev-fly').style.display = 'none';
}

// ---------------------------------------------------------------- reverb ring

function revRingLit(on) {
  byId('rev-ring').classList.toggle('lit', !!on);
  revRingStart();
}

function revRingReducedMotion() {
  return !!(window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches);
}

// One frame of the ring's reactive layer for the output level shown in dB.
function revRingFrame(outputDb) {
  if (!revRingReducedMotion()) revRingPhase = (revRingPhase + 0.011) % (2 * Math.PI);
  const look = revRingLook(outputDb, revRingPhase);
  const react = byId('rev-ring-react');
  react.setAttribute('opacity', look.opacity.toFixed(3));
  react.setAttribute('stroke-width', look.width.toFixed(2));
}

// The ring animates with the page's meter loop while the time effects page is shown with
// the reverb on, and keeps that loop running for its idle glow.
function revRingAnimates() {
  return !perfMode && currentPage === 'fx' && eqParam('reverb_bypass', 0) > 0.5;
}

function revRingStart() {
  if (revRingAnimates()) startMeterLoop();
}

// ---------------------------------------------------------------- binding

// One knob with its label above and its value text below.
function fxKnobMarkup([id, label, face, cx, cy, big, min, max, def, step, skew]) {
  const look = big ? { size: 76, r: 30, ptr: [11, 28, 3.4], label: 50, value: 52 } : { size: 64, r: 25, ptr: [9, 23, 3], label: 46, value: 46 };
  return (
    `<g class="fx-knob"><text class="fx-klabel ${face}" x="${cx}" y="${cy - look.label}" text-anchor="middle">${label}</text>` +
    knobCoreMarkup({ id, min, max, def, step, skew }, cx, cy, look.size, look.r, [...look.ptr, '#f0f0f2']) +
    `<text id="val-${id}" class="fx-kval ${face}" x="${cx}" y="${cy + look.value}" text-anchor="middle"></text></g>`
  );
}

// Puts each face's knobs where its slot stands in the artwork, and binds them.
function fxBuildKnobs() {
  for (const slot of document.querySelectorAll('#fx-svg .fx-knob-slot')) {
    const face = slot.getAttribute('data-face');
    slot.insertAdjacentHTML('beforebegin', FX_KNOBS.filter((k) => k[2] === face).map(fxKnobMarkup).join(''));
    slot.remove();
  }
  for (const hit of document.querySelectorAll('#fx-svg .knob-hit')) {
    addKnobTicks(hit);
    bindKnob(hit);
  }
}

function fxBind() {
  for (let i = 0; i < 4; i++) byId('dly-mode-' + i).addEventListener('click', () => setDelayMode(i));
  byId('dly-sync').addEventListener('click', toggleDelaySync);
  const tap = byId('tap-fs');
  tap.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    releaseFormFocus();
    tap.classList.add('pressed');
    tapTempo();
  });
  for (const type of ['pointerup', 'pointerleave', 'pointercancel']) tap.addEventListener(type, () => tap.classList.remove('pressed'));
  for (let i = 0; i < REV_ALGOS.length; i++) {
    const btn = byId('rev-algo-' + i);
    btn.addEventListener('click', () => revPick(i, 0));
    btn.addEventListener('pointerenter', () => revHover(i));
    btn.addEventListener('pointerleave', revHoverOut);
  }
  const fly = byId('rev-fly');
  fly.addEventListener('pointerenter', revHoverKeep);
  fly.addEventListener('pointerleave', revHoverOut);
  for (let i = 0; i < 2; i++) byId('rev-fly-t' + i).addEventListener('click', () => revPickFly(i));
}

// ---------------------------------------------------------------- hooks

onPageHook('param', (id, v) => {
  if (id === 'delay_mode') updateModeVisual(v);
  else if (id === 'delay_sync') updateSyncVisual(v > 0.5);
  else if (id === 'reverb_algo') updateRevAlgoVisual(v);
});
// The decay tells ROOM from HALL: a decay the host, a preset or the other A/B slot brings lights
// the space a page opened on that rig would light. The player's own knob turn leaves it.
onPageHook('pushedParam', (id) => {
  if (id === 'reverb_size') updateRevAlgoVisual(paramState.reverb_algo);
});

onPageHook('led', (id, on) => {
  if (id === 'reverb_bypass') revRingLit(on);
});

onPageHook('meterFrame', (levels) => {
  if (!revRingAnimates()) return false;
  revRingFrame(levels.out.shown);
  return true;
});

onPageHook('pageShown', (id) => {
  if (id === 'fx') revRingStart();
  else revCloseFly();
});

onPageHook('perfMode', (on) => {
  if (!on) revRingStart();
});

onPageHook('startup', () => {
  // Page defaults before the first push.
  for (const [id, v] of [['delay_mode', 2], ['delay_sync', 0], ['reverb_algo', 0]]) {
    if (paramState[id] === undefined) paramState[id] = v;
  }
  fxBuildKnobs();
  fxBind();
  for (const [id] of FX_KNOBS) updateValueDisplay(id, paramState[id]);
  updateModeVisual(paramState.delay_mode);
  updateSyncVisual(paramState.delay_sync > 0.5);
  updateRevAlgoVisual(paramState.reverb_algo);
  revRingLit(eqParam('reverb_bypass', 0) > 0.5);
});
