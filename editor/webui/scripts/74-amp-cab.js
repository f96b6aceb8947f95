// The amp and cab pages: one or two amplifier heads, the dual-amp mixer, one or two
// cabinets with their IR mixer, the balance rails with MATCH L/R, the rig plate with its
// section power buttons, and the tube glow.

const B_PARAM_MAP = {
  tone_bass: 'tone2_bass', tone_mid: 'tone2_mid', tone_treble: 'tone2_treble', tone_highcut: 'tone2_highcut',
  amp_presence: 'amp2_presence', amp_master: 'amp2_master', model_level: 'model2_level',
};
// Knobs of these pages: label, min, max, default, step, skew.
const AMP_CAB_KNOBS = {
  dyn_gain: ['GAIN', 0, 100, 50, 0.5],
  tone_bass: ['BASS', -12, 12, 0, 0.1],
  tone_mid: ['MID', -12, 12, 0, 0.1],
  tone_treble: ['TREBLE', -12, 12, 0, 0.1],
  amp_presence: ['PRESENCE', -12, 12, 0, 0.1],
  amp_master: ['MASTER', 0, 10, 5, 0.1],
  tone_highcut: ['HIGH CUT', 2000, 20000, 20000, 10, 0.3],
  model_level: ['LEVEL', -12, 12, 0, 0.1],
  amp_vol: ['VOL', 0, 100, 71, 0.5],
  amp_pan: ['PAN', -100, 100, 0, 1],
  amp2_vol: ['VOL', 0, 100, 71, 0.5],
  amp2_pan: ['PAN', -100, 100, 0, 1],
  cab_vol: ['VOL', 0, 100, 71, 0.5],
  cab_pan: ['PAN', -100, 100, 0, 1],
  cab2_vol: ['VOL', 0, 100, 71, 0.5],
  cab2_pan: ['PAN', -100, 100, 0, 1],
  cab2_align: ['ALIGN', -2, 2, 0, 0.01],
};
const AMP_ROW = ['tone_bass', 'tone_mid', 'tone_treble', 'amp_presence', 'amp_master', 'tone_highcut', 'model_level'];

let selSlot = 'a';
let selCab = 'a';
let ampHeadB = null;
let cabB = null;
const PP_MEM = { pedals: [], rack: [] };
let plateKey = null;
let tubeEnvelope = 0;

// ---------------------------------------------------------------- knobs built here

// An SVG knob group centred on (0, 0) of its own coordinates; r is the hit radius.
function knobGroupMarkup(id, x, y, r, withValue, groupId) {
  const k = AMP_CAB_KNOBS[id];
  const [label, min, max, def, step, skew] = k;
  const s = r / 24;
  const gid = groupId ? ` id="${groupId}"` : '';
  const size = 58 * s;
  let extra = '';
  if (id === 'cab2_align') {
    extra =
      `<title>Micro-delay one mic against the other (\u00b1 2 ms) \u2014 tune out comb filtering by ear. IR onsets are auto-aligned at load; this is the fine trim.</title>` +
      `<text class="knob-end" x="${-r * 1.25}" y="${r * 1.45}">A</text><text class="knob-end" x="${r * 1.25}" y="${r * 1.45}">B</text>`;
  }
  const value = withValue ? `<text id="val-${id}" class="knob-val" x="0" y="${r + 34 * s}">${formatParamValue(id, def)}</text>` : '';
  return (
    `<g class="pknob"${gid} data-knob="${id}" transform="translate(${x} ${y})">` +
    knobCoreMarkup({ id, min, max, def, step, skew }, 0, 0, size, r, [9 * s, 21 * s, 3.2 * s, '#f2f2f4']) +
    `<text class="knob-label" x="0" y="${r + 18 * s}">${label}</text>` +
    extra +
    value +
    `</g>`
  );
}

function buildAmpKnobs() {
  const row = byId('amp-knobs');
  if (!row) return;
  let html = knobGroupMarkup('dyn_gain', 150, 490, 30, false, 'dyn-gain-knob');
  AMP_ROW.forEach((id, i) => {
    html += knobGroupMarkup(id, 190 + i * 100, 490, 30, false);
  });
  row.innerHTML = html;
  byId('dyn-gain-knob').style.display = 'none';
  layoutAmpKnobs(false);
  byId('mix-knobs-a').innerHTML = knobGroupMarkup('amp_vol', 200, 94, 26, true) + knobGroupMarkup('amp_pan', 310, 94, 26, true);
  byId('mix-knobs-b').innerHTML = knobGroupMarkup('amp2_vol', 130, 100, 24, true) + knobGroupMarkup('amp2_pan', 230, 100, 24, true);
  for (const side of document.querySelectorAll('.cab-side .side-knobs')) {
    const ids = side.getAttribute('data-knobs').split(',');
    for (const id of ids) {
      const wrap = makeEl('div', 'side-knob');
      wrap.innerHTML = `<svg viewBox="-50 -40 100 108" class="side-knob-svg">${knobGroupMarkup(id, 0, 0, 26, true)}</svg>`;
      side.appendChild(wrap);
    }
  }
}

// The knob row: without the GAIN knob the row starts at 190 and steps 100; with it GAIN
// sits at 150 and the others start at 230 and step 80.
function layoutAmpKnobs(dynActive) {
  const layout = ampKnobLayout(!!dynActive);
  const row = byId('amp-knobs');
  if (!row) return;
  const groups = row.querySelectorAll('.pknob:not(#dyn-gain-knob)');
  groups.forEach((g, i) => setAttrIfChanged(g, 'transform', `translate(${layout.knobs[i]} 490)`));
  callPage('updatePresetPlate');
}

// ---------------------------------------------------------------- heads

function ampDual() {
  return Number(paramState.amp_mode) > 0.5;
}

function cabDual() {
  return Number(paramState.cab_mode) > 0.5;
}

// Removes ids from a clone, except those the caller renames first.
function stripIds(root) {
  for (const el of root.querySelectorAll('[id]')) el.removeAttribute('id');
  root.removeAttribute('id');
}

// ---------------------------------------------------------------- name plates

// The width a name may take, in the artwork's units: the amp plate is 520 wide, the cab plate
// 500, and the margins keep the name clear of the plate's edge and the unload button beside it.
const PLATE_NAME_MAX = { amp: 490, cab: 464 };
// Per name element: the text it was last fitted for, and whether it was drawn then.
const plateNameFits = new WeakMap();

// A name wider than its plate is squeezed to the plate; a shorter one is drawn as it is. The
// full name is the plate's tip (fullName '' for the empty-slot text). Text can be measured only
// while drawn: a name set on a hidden page is fitted again when the page or the slot shows.
function fitPlateName(el, fullName, retry) {
  if (!el) return;
  if (fullName) setAttrIfChanged(el, 'data-tip', String(fullName));
  else if (fullName !== undefined && el.hasAttribute('data-tip')) el.removeAttribute('data-tip');
  const text = el.textContent;
  const last = plateNameFits.get(el);
  if (last && last.text === text && (last.drawn || !retry)) return;
  if (el.hasAttribute('textLength')) {
    el.removeAttribute('textLength');
    el.removeAttribute('lengthAdjust');
  }
  let width = 0;
  try {
    width = el.isConnected ? el.getComputedTextLength() : 0;
  } catch (e) {
    width = 0;
  }
  plateNameFits.set(el, { text, drawn: width > 0 });
  const max = el.classList.contains('cab-name') ? PLATE_NAME_MAX.cab : PLATE_NAME_MAX.amp;
  if (width > max) {
    el.setAttribute('textLength', String(max));
    el.setAttribute('lengthAdjust', 'spacingAndGlyphs');
  }
}

function refitPlateNames() {
  for (const id of ['svg-model-name', 'svg-model-name-b', 'svg-cab-name', 'svg-cab-name-b']) fitPlateName(byId(id), undefined, true);
}

function buildAmpHeadB() {
  if (ampHeadB) return ampHeadB;
  const a = byId('amp-head-a');
  const b = a.cloneNode(true);
  for (const defs of b.querySelectorAll('defs')) defs.remove();
  const gain = b.querySelector('[data-knob="dyn_gain"]');
  if (gain) gain.remove();
  const unload = b.querySelector('.head-unload');
  if (unload) unload.remove();
  for (const arrow of b.querySelectorAll('.pack-nav')) arrow.remove();
  b.querySelector('#svg-model-name').id = 'svg-model-name-b';
  b.querySelector('#amp-power').id = 'amp-power-b';
  b.querySelector('#amp-jewel').id = 'amp-jewel-b';
  for (const el of b.querySelectorAll('[id]')) {
    if (!['svg-model-name-b', 'amp-power-b', 'amp-jewel-b'].includes(el.id)) el.removeAttribute('id');
  }
  b.id = 'amp-head-b';
  b.setAttribute('data-slot', 'b');
  for (const el of b.querySelectorAll('[data-param]')) {
    const id = el.getAttribute('data-param');
    if (B_PARAM_MAP[id]) el.setAttribute('data-param', B_PARAM_MAP[id]);
  }
  for (const el of b.querySelectorAll('[data-knob]')) {
    const id = el.getAttribute('data-knob');
    if (B_PARAM_MAP[id]) el.setAttribute('data-knob', B_PARAM_MAP[id]);
  }
  const layout = ampKnobLayout(false);
  b.querySelectorAll('.amp-knobs .pknob').forEach((g, i) => g.setAttribute('transform', `translate(${layout.knobs[i]} 490)`));
  for (const tick of b.querySelectorAll('.knob-tick')) tick.remove();
  const shownB = lastModel2Name ? stripGainSuffix(lastModel2Name) : '';
  fitPlateName(setText(b.querySelector('#svg-model-name-b'), shownB || 'CLICK TO SELECT · PICK A PROFILE'), shownB);
  b.querySelector('#amp-power-b').addEventListener('click', (e) => {
    e.stopPropagation();
    toggleAmp2Power();
  });
  byId('amp-heads').appendChild(b);
  for (const hit of b.querySelectorAll('.knob-hit')) {
    addKnobTicks(hit);
    bindKnob(hit);
  }
  bindHeadSelect(b, 'b');
  ampHeadB = b;
  showAmpPower();
  return b;
}

function buildCabB() {
  if (cabB) return cabB;
  const a = byId('cab-a');
  const b = a.cloneNode(true);
  for (const defs of b.querySelectorAll('defs')) defs.remove();
  const unload = b.querySelector('.head-unload');
  if (unload) unload.remove();
  b.querySelector('#svg-cab-name').id = 'svg-cab-name-b';
  for (const el of b.querySelectorAll('[id]')) if (el.id !== 'svg-cab-name-b') el.removeAttribute('id');
  b.id = 'cab-b';
  b.setAttribute('data-slot', 'b');
  byId('cab-cabs').appendChild(b);
  fitPlateName(setText('svg-cab-name-b', lastCab2Name || 'CLICK TO SELECT · PICK AN IR'), lastCab2Name);
  bindCabSelect(b, 'b');
  cabB = b;
  showCabState();
  return b;
}

let lastCab2Name = '';

function bindHeadSelect(head, slot) {
  head.addEventListener('click', (e) => {
    if (!ampDual() || e.target.closest('.knob-hit, .amp-power, .svg-btn, .pack-nav')) return;
    selectAmpSlot(slot);
    callPage('openBrowserTab', 'amps');
  });
}

function bindCabSelect(cab, slot) {
  cab.addEventListener('click', (e) => {
    if (!cabDual() || e.target.closest('.svg-btn')) return;
    selectCabSlot(slot);
    callPage('openBrowserTab', 'cabs');
  });
}

function selectAmpSlot(slot) {
  selSlot = ampDual() && slot === 'b' ? 'b' : 'a';
  showAmpMode();
}

function selectCabSlot(slot) {
  selCab = cabDual() && slot === 'b' ? 'b' : 'a';
  showCabState();
}

// ---------------------------------------------------------------- modes

function setAmpMode(v) {
  const dual = Number(v) > 0.5 ? 1 : 0;
  paramState.amp_mode = dual;
  showReadout('amp_mode', dual);
  sendParamChange('amp_mode', dual);
  if (dual) {
    const pan = dualAutoPan(paramState.amp_pan, paramState.amp2_pan);
    if (pan) {
      for (const id of ['amp_pan', 'amp2_pan']) {
        paramState[id] = pan[id];
        refreshParamView(id, pan[id]);
        sendParamChange(id, pan[id]);
      }
      flashMsg('DUAL: AMPS PANNED L / R');
    }
  }
  showAmpMode();
}

function setCabMode(v) {
  const dual = Number(v) > 0.5 ? 1 : 0;
  paramState.cab_mode = dual;
  showReadout('cab_mode', dual);
  sendParamChange('cab_mode', dual);
  showCabState();
}

function showSegSwitch(el, v) {
  if (!el) return;
  for (const seg of el.querySelectorAll('.seg')) seg.classList.toggle('on', Number(seg.getAttribute('data-v')) === v);
}

function showAmpMode() {
  const dual = ampDual();
  if (!dual) selSlot = 'a';
  showSegSwitch(byId('amp-mode-mini'), dual ? 1 : 0);
  if (dual) buildAmpHeadB();
  const page = byId('page-amp');
  if (page) page.classList.toggle('dual', dual);
  setHidden(byId('dual-mix-row'), !dual);
  setHidden(byId('amp-cab-strip-wrap'), dual);
  for (const head of document.querySelectorAll('.amp-head')) {
    const slot = head.getAttribute('data-slot');
    head.classList.toggle('sel', dual && slot === selSlot);
    head.classList.toggle('dim', dual && slot !== selSlot);
    if (slot === 'b') setStyleIfChanged(head, 'display', dual ? '' : 'none');
  }
  refreshDualWarn();
  layoutAmpPage();
  refitPlateNames();
}

function setHidden(el, hidden) {
  if (el && el.hidden !== hidden) el.hidden = hidden;
}

function refreshDualWarn() {
  const dual = ampDual();
  const text = dualWarnText(dual, paramState.amp_pan, paramState.amp2_pan, dualLatDelta);
  const el = byId('dual-warn');
  if (!el) return;
  // In dual mode the warning keeps its place while it has nothing to say, so the knobs below do not
  // move under a pan dragged across the limit; the last text keeps the place its own height.
  setText(el, text || el.textContent || dualWarnText(true, 0, 0, 0));
  el.style.visibility = text ? '' : 'hidden';
  setHidden(el, !dual);
}

function showCabState() {
  const dual = cabDual();
  if (!dual) selCab = 'a';
  showSegSwitch(byId('cab-mode-mini'), dual ? 1 : 0);
  if (dual) buildCabB();
  setHidden(byId('cab-side-a'), !dual);
  setHidden(byId('cab-side-b'), !dual);
  const bypassed = Number(paramState.cab_bypass) > 0.5;
  const stage = byId('cab-stage-btn');
  if (stage) stage.classList.toggle('on', !bypassed);
  setText('label-cab_bypass', bypassed ? 'CAB OFF' : 'CAB ON');
  const muteA = Number(paramState.cab_mute) > 0.5;
  const muteB = Number(paramState.cab2_mute) > 0.5;
  const btnA = byId('cab-mute-a');
  const btnB = byId('cab-mute-b');
  if (btnA) btnA.classList.toggle('on', muteA);
  if (btnB) btnB.classList.toggle('on', muteB);
  const phase = byId('cab2-phase');
  if (phase) phase.classList.toggle('on', Number(paramState.cab2_invert) > 0.5);
  for (const cab of document.querySelectorAll('.cab-svg')) {
    const slot = cab.getAttribute('data-slot');
    const muted = slot === 'b' ? muteB : muteA;
    cab.classList.toggle('off', bypassed || (dual && muted));
    cab.classList.toggle('sel', dual && slot === selCab);
    cab.classList.toggle('dim', dual && slot !== selCab);
    if (slot === 'b') setStyleIfChanged(cab, 'display', dual ? '' : 'none');
  }
  const page = byId('page-cab');
  if (page) page.classList.toggle('dual', dual);
  refitPlateNames();
}

// ---------------------------------------------------------------- picks and switches

function pickAmpA() {
  selSlot = 'a';
  showAmpMode();
  callPage('openBrowserTab', 'amps');
  flashMsg('PICK A PROFILE FOR AMP A');
}

function pickAmpB() {
  if (!ampDual()) setAmpMode(1);
  selSlot = 'b';
  showAmpMode();
  callPage('openBrowserTab', 'amps');
  flashMsg('PICK A PROFILE FOR AMP B');
}

function pickCabA() {
  selCab = 'a';
  showCabState();
  callPage('openBrowserTab', 'cabs');
  flashMsg('PICK AN IR FOR CAB A');
}

function pickCab2() {
  if (!cabDual()) setCabMode(1);
  selCab = 'b';
  showCabState();
  callPage('openBrowserTab', 'cabs');
  flashMsg('PICK AN IR FOR CAB B');
}

function flipParam(id) {
  const v = Number(paramState[id]) > 0.5 ? 0 : 1;
  paramState[id] = v;
  refreshParamView(id, v);
  sendParamChange(id, v);
  return v;
}

function toggleAmpPower() {
  flipParam('zef_bypass');
}

function toggleAmp2Power() {
  const v = flipParam('amp2_bypass');
  showReadout('amp2_bypass', v);
}

function toggleAmp2Invert() {
  const v = flipParam('amp2_invert');
  showReadout('amp2_invert', v);
}

function toggleCab2Invert() {
  const v = flipParam('cab2_invert');
  showReadout('cab2_invert', v);
}

function toggleCabMute(side) {
  const id = side === 'b' ? 'cab2_mute' : 'cab_mute';
  const v = flipParam(id);
  showReadout(id, v);
}

// The cab stage button: switching the cabinet on opens the library on IRs.
function toggleStageButton(element) {
  const id = element ? element.getAttribute('data-param') : 'cab_bypass';
  const v = flipParam(id || 'cab_bypass');
  if (id === 'cab_bypass' && v === 0) callPage('openBrowserTab', 'cabs');
}

// Lights the amplifier power switches, jewels and tube glows.
function showAmpPower() {
  const onA = !(Number(paramState.zef_bypass) > 0.5);
  const onB = !(Number(paramState.amp2_bypass) > 0.5);
  const heads = [['amp-head-a', onA, 'amp-power', 'amp-jewel'], ['amp-head-b', onB, 'amp-power-b', 'amp-jewel-b']];
  for (const [headId, on, powerId, jewelId] of heads) {
    const head = byId(headId);
    if (!head) continue;
    head.classList.toggle('powered', on);
    const power = byId(powerId);
    if (power) power.classList.toggle('on', on);
    const jewel = byId(jewelId);
    setAttrIfChanged(jewel, 'fill', on ? '#ff4838' : '#3a0f0c');
    if (jewel) jewel.classList.toggle('lit', on);
  }
  showTubeGlow();
}

function showTubeGlow() {
  const opacity = fixed(0.58 + 0.42 * tubeEnvelope, 3);
  const bright = 'brightness(' + fixed(1 + 0.75 * tubeEnvelope, 3) + ')';
  for (const head of document.querySelectorAll('.amp-head')) {
    const glow = head.querySelector('.tube-glow');
    if (!glow) continue;
    const lit = head.classList.contains('powered');
    setStyleIfChanged(glow, 'opacity', lit ? opacity : '0');
    setStyleIfChanged(glow, 'filter', lit && !perfMode ? bright : '');
  }
}

// ---------------------------------------------------------------- balance and MATCH

function autoBalance(page) {
  const d = balanceDiff(balance.avgL, balance.avgR);
  const prefix = page === 'amp' ? ['amp_vol', 'amp2_vol', 'amp_pan', 'amp2_pan'] : ['cab_vol', 'cab2_vol', 'cab_pan', 'cab2_pan'];
  const plan = matchPlan({
    page,
    ampDual: ampDual(),
    cabDual: cabDual(),
    seen: balance.seen,
    d,
    panA: paramState[prefix[2]],
    panB: paramState[prefix[3]],
    volA: paramState[prefix[0]],
    volB: paramState[prefix[1]],
    params: paramState,
    names: { model: lastModelName || '', model2: lastModel2Name, cab2: lastCab2Name },
  });
  for (const [id, v] of plan.changes) applyParam(id, v);
  if (plan.changes.length) {
    markPresetDirty();
    resetBalance();
  }
  flashMsg(plan.flash);
}

// ---------------------------------------------------------------- rig plate

function updatePresetPlate() {
  const dyn = byId('dyn-gain-knob');
  const dynActive = !!(dyn && dyn.style.display !== 'none');
  const chain = pedalChain || [];
  const inputs = [lastModelName, lastCabName, chain.join(','), paramState.cab_mode, paramState.zef_bypass,
    paramState.cab_bypass, dynActive];
  for (const id of chain) inputs.push(paramState[PP_BYPASS[id]]);
  for (const u of PP_RACK) inputs.push(paramState[u[1]]);
  const key = JSON.stringify(inputs);
  if (key === plateKey) return;
  plateKey = key;
  const t = plateTexts({ chain, params: paramState, modelName: lastModelName, cabName: lastCabName, dynActive });
  for (const cell of ['pedals', 'amp', 'cab', 'rack']) {
    const btn = byId('pp-pwr-' + cell);
    if (btn) btn.classList.toggle('on', t.lamps[cell]);
  }
  const pedals = byId('pp-pedals');
  if (pedals) {
    pedals.replaceChildren();
    if (!t.pedals.length) pedals.textContent = 'NONE';
    t.pedals.forEach((x, i) => {
      if (i) pedals.appendChild(makeEl('span', 'pp-sep', ' · '));
      pedals.appendChild(makeEl('span', x.on ? 'pp-on' : 'pp-off', x.name));
    });
  }
  setText('pp-amp', t.amp);
  setText('pp-cab', t.cab);
  setText('pp-rack', t.rack);
  fitPresetPlate();
}

// A value wider than its cell scrolls sideways.
function fitPresetPlate() {
  const page = byId('page-amp');
  if (!page || !page.classList.contains('active')) return;
  for (const cell of ['pedals', 'amp', 'cab', 'rack']) {
    const el = byId('pp-' + cell);
    if (!el) continue;
    const wrap = el.parentNode;
    const overflow = el.scrollWidth - wrap.clientWidth;
    if (overflow > 1) {
      const plan = scrollPlan(overflow);
      el.style.setProperty('--scroll-d', -plan.distance + 'px');
      el.style.setProperty('--scroll-t', plan.period + 's');
      el.classList.add('scrolling');
    } else if (el.classList.contains('scrolling')) {
      el.classList.remove('scrolling');
    }
  }
}

function pulsePlate(cells) {
  for (const cell of cells) {
    const el = document.querySelector('#preset-plate .pp-cell[data-cell="' + cell + '"]');
    if (!el) continue;
    el.classList.remove('pulse');
    // A fresh animation each time a load arrives.
    void el.offsetWidth;
    el.classList.add('pulse');
  }
}

function ppPower(section) {
  if (section === 'amp') {
    toggleAmpPower();
    return;
  }
  if (section === 'cab') {
    flipParam('cab_bypass');
    return;
  }
  const units = section === 'pedals' ? (pedalChain || []).map((id) => [id, PP_BYPASS[id]]) : PP_RACK;
  const plan = sectionPowerPlan(section, units, paramState, PP_MEM[section]);
  PP_MEM[section] = plan.memory;
  for (const [id, v] of plan.changes) {
    paramState[id] = v;
    refreshParamView(id, v);
    sendParamChange(id, v);
  }
  if (plan.flash) flashMsg(plan.flash);
  updatePresetPlate();
  refreshTabStates();
}

function tabEngaged(page) {
  return tabEngagedFor(page, paramState, pedalChain || []);
}

// ---------------------------------------------------------------- layout

// The amp page's rig takes the width that fits the page: the heads keep their shape,
// the cabinet strip or the mixer below them.
function layoutAmpPage() {
  const page = byId('page-amp');
  if (!page || !page.classList.contains('active')) return;
  const rect = page.getBoundingClientRect();
  const w = rect.width - 60 - 2 * 46;
  const h = rect.height - 52 - 46 - (byId('dual-warn').hidden ? 0 : 36);
  const dual = ampDual();
  const ratio = dual ? (310 + 16 + 160) / 1120 : (620 + 16 + 90) / 1120;
  const rigW = Math.max(320, Math.min(w, h / ratio));
  const value = Math.floor(rigW) + 'px';
  if (page.style.getPropertyValue('--rig-w') !== value) page.style.setProperty('--rig-w', value);
  fitPresetPlate();
}

// The cabinet is the window height less 420 px high (at least 380; less 470 in dual); the
// style sheet shrinks it further when the row is too narrow for it.
function layoutCabPage() {
  const page = byId('page-cab');
  if (!page) return;
  const h = Math.max(380, window.innerHeight - (cabDual() ? 470 : 420));
  if (page.style.getPropertyValue('--cab-h') !== h + 'px') page.style.setProperty('--cab-h', h + 'px');
}

// ---------------------------------------------------------------- binding

function bindAmpCab() {
  const on = (id, type, fn) => {
    const el = byId(id);
    if (el) el.addEventListener(type, fn);
  };
  on('amp-match-btn', 'click', () => autoBalance('amp'));
  on('cab-match-btn', 'click', () => autoBalance('cab'));
  for (const [id, set] of [['amp-mode-mini', setAmpMode], ['cab-mode-mini', setCabMode]]) {
    on(id, 'click', (e) => {
      const seg = e.target.closest('.seg');
      if (seg) set(Number(seg.getAttribute('data-v')));
    });
  }
  on('amp-power', 'click', (e) => {
    e.stopPropagation();
    toggleAmpPower();
  });
  on('amp1-pick', 'click', () => pickAmpA());
  on('amp2-pick', 'click', () => pickAmpB());
  on('amp1-clear', 'click', () => unloadSlot('clearModel', 'AMP A UNLOADED'));
  on('amp-unload', 'click', (e) => {
    e.stopPropagation();
    unloadSlot('clearModel', 'AMP A UNLOADED');
  });
  on('amp2-clear', 'click', () => unloadSlot('clearModel2', 'AMP B UNLOADED'));
  on('amp2-phase', 'click', () => toggleAmp2Invert());
  on('cab-stage-btn', 'click', (e) => toggleStageButton(e.currentTarget));
  on('cab-load-ir', 'click', () => pickCabA());
  on('cab-load-ir', 'contextmenu', (e) => {
    e.preventDefault();
    sendEvent('loadCab', {});
  });
  on('cab-mute-a', 'click', () => toggleCabMute('a'));
  on('cab-mute-b', 'click', () => toggleCabMute('b'));
  on('cab2-phase', 'click', () => toggleCab2Invert());
  on('cab1-pick', 'click', () => pickCabA());
  on('cab2-pick', 'click', () => pickCab2());
  on('cab1-clear', 'click', () => unloadSlot('clearCab', 'IR A UNLOADED'));
  on('cab-unload', 'click', (e) => {
    e.stopPropagation();
    unloadSlot('clearCab', 'IR A UNLOADED');
  });
  on('cab2-clear', 'click', () => unloadSlot('clearCab2', 'IR B UNLOADED'));
  for (const cell of ['pedals', 'amp', 'cab', 'rack']) on('pp-pwr-' + cell, 'click', () => ppPower(cell));
  bindHeadSelect(byId('amp-head-a'), 'a');
  bindCabSelect(byId('cab-a'), 'a');
}

function unloadSlot(event, message) {
  sendEvent(event, {});
  flashMsg(message);
}

buildAmpKnobs();
bindAmpCab();

onPageHook('param', (id, v) => {
  if (id === 'amp_mode') showAmpMode();
  else if (id === 'cab_mode') {
    showCabState();
    layoutCabPage();
  } else if (id === 'zef_bypass' || id === 'amp2_bypass') showAmpPower();
  else if (/^cab(2)?_(bypass|mute|invert)$/.test(id)) showCabState();
  else if (id === 'amp2_invert') {
    const el = byId('amp2-phase');
    if (el) el.classList.toggle('on', v > 0.5);
  } else if (id === 'amp_pan' || id === 'amp2_pan') refreshDualWarn();
});
onPageHook('state:dualLatDelta', () => refreshDualWarn());
onPageHook('state:cab2Name', (name) => {
  lastCab2Name = name;
});
onPageHook('state:modelName', (name) => setStyleIfChanged(byId('amp-unload'), 'display', name ? '' : 'none'));
onPageHook('state:cabName', (name) => setStyleIfChanged(byId('cab-unload'), 'display', name ? '' : 'none'));
onPageHook('state:spectrum', (values) => {
  if (!Array.isArray(values)) return;
  const next = tubeGlowStep(tubeEnvelope, values);
  if (next !== tubeEnvelope) {
    tubeEnvelope = next;
    showTubeGlow();
  }
});
onPageHook('rigPulse', (cells) => pulsePlate(cells));
onPageHook('pageShown', (id) => {
  if (id === 'amp') {
    layoutAmpPage();
    plateKey = null;
    updatePresetPlate();
  } else if (id === 'cab') layoutCabPage();
  refitPlateNames();
});
onPageHook('resize', () => {
  layoutAmpPage();
  layoutCabPage();
});
// The library panel opening, closing or being dragged wider changes the page's width, not the window's.
if (typeof ResizeObserver === 'function' && byId('page-amp')) new ResizeObserver(() => layoutAmpPage()).observe(byId('page-amp'));
onPageHook('perfMode', () => showTubeGlow());
onPageHook('startupFrame', () => {
  showAmpMode();
  showAmpPower();
  showCabState();
  layoutCabPage();
});
