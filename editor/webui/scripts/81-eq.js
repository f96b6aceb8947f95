// The EQ page: the graphic EQ (dots on the analyzer or faders on the rack unit), the
// parametric EQ with its nodes, high-pass and low-pass bars and selection strip, the
// response curves and the live spectrum drawn in both panels.

const EQ_NS = 'http://www.w3.org/2000/svg';
const EQ_FADER_TOP = 478;
const EQ_FADER_H = 210;
const EQ_CURVE_FREQS = curveFreqs(141);
const EQ_BAND_FREQS = curveFreqs(111);

let uiSampleRate = 48000;
let eqView = 'pedal';
// Selection and the control being dragged (pushes of its parameters are ignored).
let peqSelected = null;
let activePeqBand = null;
let hoverPeqBand = null;
let activeEqDot = null;
let activeFader = null;
// Curves redraw at most once per frame, and only when what they show changed.
let eqDrawQueued = false;
let eqGraphicKey = '';
let eqParamKey = '';
let eqBandKey = '';
// Analyzer: the pushed target and the values shown.
let eqSpecTarget = [];
let eqSpecShown = [];
let eqSpecRunning = false;

function eqSvg(tag, attrs, parent) {
  const el = document.createElementNS(EQ_NS, tag);
  for (const k in attrs || {}) el.setAttribute(k, String(attrs[k]));
  if (parent) parent.appendChild(el);
  return el;
}

// A pointer position in the coordinates of an SVG's viewBox.
function eqSvgPoint(svg, e) {
  const m = svg.getScreenCTM();
  if (!m) return { x: 0, y: 0 };
  const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(m.inverse());
  return { x: p.x, y: p.y };
}

function eqParam(id, fallback) {
  const v = paramState[id];
  return v === undefined || !Number.isFinite(Number(v)) ? fallback : Number(v);
}

function peqBand(b) {
  return {
    on: eqParam(`peq_${b}_on`, b < 5 ? 1 : 0) > 0.5,
    freq: eqParam(`peq_${b}_freq`, PEQ_DEFAULTS[b]),
    gain: eqParam(`peq_${b}_gain`, 0),
    q: eqParam(`peq_${b}_q`, 1),
  };
}

function peqPassOrBand(sel) {
  return typeof sel === 'number' ? peqBand(sel) : peqPass(sel);
}

function peqPass(kind) {
  return {
    on: eqParam(`peq_${kind}_on`, 0) > 0.5,
    freq: eqParam(`peq_${kind}_freq`, kind === 'hp' ? 80 : 12000),
  };
}

// ---------------------------------------------------------------- view

function setEqView(view) {
  eqView = view === 'analyzer' ? 'analyzer' : 'pedal';
  for (const seg of document.querySelectorAll('#eq-view-toggle-el .seg')) {
    seg.classList.toggle('on', seg.getAttribute('data-view') === eqView);
  }
  byId('eq-analyzer-group').style.display = eqView === 'analyzer' ? '' : 'none';
  byId('eq-pedal-group').style.display = eqView === 'pedal' ? '' : 'none';
  byId('eq-g-svg').setAttribute('viewBox', eqView === 'analyzer' ? '0 0 1040 384' : '0 392 1040 384');
  storeSet('zefEqView', eqView);
}

// ---------------------------------------------------------------- building

function eqBuildGrid(group) {
  group.replaceChildren();
  const bottom = AN.y + AN.h;
  for (let b = 0; b < EQ_FREQS.length; b++) {
    const x = freqToX(EQ_ENGINE_FREQS[b]).toFixed(1);
    eqSvg('line', { x1: x, y1: AN.y, x2: x, y2: bottom, class: 'an-vline' }, group);
    eqSvg('text', { x, y: bottom + 18, class: 'an-flabel', 'text-anchor': 'middle' }, group).textContent = EQ_LABELS[b];
  }
  for (const db of [12, 6, 0, -6, -12]) {
    const y = dbToY(db).toFixed(1);
    eqSvg('line', { x1: AN.x, y1: y, x2: AN.x + AN.w, y2: y, class: db === 0 ? 'an-zero' : 'an-hline' }, group);
    const text = (db > 0 ? '+' : '') + db;
    eqSvg('text', { x: AN.x - 6, y: Number(y) + 4, class: 'an-dblabel', 'text-anchor': 'end' }, group).textContent = text;
    eqSvg('text', { x: AN.x + AN.w + 6, y: Number(y) + 4, class: 'an-dblabel' }, group).textContent = text;
  }
  eqSvg('text', { x: AN.x + AN.w / 2, y: bottom + 40, class: 'an-caption', 'text-anchor': 'middle' }, group).textContent = 'Hz';
}

function eqBuildFaders() {
  const group = byId('eq-faders');
  group.replaceChildren();
  const first = freqToX(EQ_ENGINE_FREQS[0]) - 9;
  const last = freqToX(EQ_ENGINE_FREQS[9]) + 9;
  for (const [v, dy] of [[12, 0], [0, 0.5], [-12, 1]]) {
    const y = EQ_FADER_TOP + 13 + dy * (EQ_FADER_H - 26) + 4;
    const text = (v > 0 ? '+' : '') + v;
    eqSvg('text', { x: first - 12, y, class: 'fader-scale', 'text-anchor': 'end' }, group).textContent = text;
    eqSvg('text', { x: last + 12, y, class: 'fader-scale' }, group).textContent = text;
  }
  for (let b = 0; b < 10; b++) {
    const x = freqToX(EQ_ENGINE_FREQS[b]) - 9;
    const g = eqSvg('g', { class: 'eq-fader', 'data-band': b }, group);
    eqSvg('rect', { x: x + 7, y: EQ_FADER_TOP, width: 4, height: EQ_FADER_H, rx: 2, class: 'fader-slot' }, g);
    eqSvg('rect', { x, y: EQ_FADER_TOP, width: 18, height: EQ_FADER_H, rx: 3, class: 'fader-track' }, g);
    const cap = eqSvg('g', { class: 'fader-cap' }, g);
    eqSvg('rect', { x: x - 6, y: 0, width: 30, height: 26, rx: 3, fill: 'url(#faderCap)', class: 'fader-cap-body' }, cap);
    eqSvg('circle', { cx: x + 9, cy: 7, r: 2.6, class: 'fader-led', fill: '#141a20' }, cap);
    eqSvg('text', { id: 'val-eq_band_' + b, x: x + 9, y: EQ_FADER_TOP + EQ_FADER_H + 22, class: 'fader-val', 'text-anchor': 'middle' }, g);
    eqSvg('text', { x: x + 9, y: EQ_FADER_TOP + EQ_FADER_H + 42, class: 'fader-label', 'text-anchor': 'middle' }, g).textContent =
      EQ_LABELS[b];
    const hit = eqSvg('rect', { x: x - 12, y: EQ_FADER_TOP - 4, width: 42, height: EQ_FADER_H + 8, class: 'fader-hit' }, g);
    eqBindFader(hit, b);
  }
}

function eqBuildDots() {
  const group = byId('eq-dots');
  group.replaceChildren();
  for (let b = 0; b < 10; b++) {
    const g = eqSvg('g', { class: 'eq-dot', 'data-band': b }, group);
    eqSvg('circle', { r: 7, class: 'eq-dot-mark' }, g);
    const hit = eqSvg('circle', { r: 16, class: 'eq-dot-hit' }, g);
    eqBindDot(hit, b);
  }
}

function peqBuildNodes() {
  const group = byId('peq-nodes');
  group.replaceChildren();
  for (const kind of ['hp', 'lp']) {
    const g = eqSvg('g', { class: 'peq-pass', id: 'peq-bar-' + kind }, group);
    eqSvg('line', { y1: AN.y, y2: AN.y + AN.h, class: 'peq-pass-line' }, g);
    eqSvg('path', { d: 'M0,-7L7,0L0,7L-7,0Z', class: 'peq-pass-diamond' }, g);
    eqSvg('text', { y: AN.y + 14, class: 'peq-pass-label', 'text-anchor': 'middle' }, g).textContent = kind === 'hp' ? 'HPF' : 'LPF';
    const hit = eqSvg('rect', { x: -11, y: AN.y, width: 22, height: AN.h, class: 'peq-pass-hit' }, g);
    peqBindPass(hit, kind);
  }
  for (let b = 0; b < 8; b++) {
    const g = eqSvg('g', { class: 'peq-node', id: 'peq-node-' + b }, group);
    eqSvg('circle', { class: 'peq-ring', stroke: PEQ_COLORS[b] }, g);
    eqSvg('circle', { r: 8, class: 'peq-dot', stroke: PEQ_COLORS[b] }, g);
    eqSvg('text', { y: 4, class: 'peq-num', 'text-anchor': 'middle' }, g).textContent = String(b + 1);
    const hit = eqSvg('circle', { r: 17, class: 'peq-hit' }, g);
    peqBindNode(hit, b);
  }
}

// ---------------------------------------------------------------- graphic controls

function eqSetBand(b, v) {
  const id = 'eq_band_' + b;
  if (paramState[id] === v) return;
  applyParam(id, v);
}

function eqBindFader(hit, b) {
  const svg = byId('eq-g-svg');
  const fromEvent = (e) => faderValueFromY(eqSvgPoint(svg, e).y, EQ_FADER_TOP, EQ_FADER_H);
  bindPointerDrag(hit, {
    start: (e) => {
      activeFader = b;
      eqSetBand(b, fromEvent(e));
    },
    move: (e) => eqSetBand(b, fromEvent(e)),
    end: () => {
      if (activeFader === b) activeFader = null;
    },
  });
  hit.addEventListener('dblclick', (e) => {
    e.preventDefault();
    eqSetBand(b, 0);
  });
  hit.addEventListener('wheel', (e) => eqWheelBand(e, b), { passive: false });
}

function eqWheelBand(e, b) {
  e.preventDefault();
  if (!e.deltaY) return;
  eqSetBand(b, wheelGain(eqParam('eq_band_' + b, 0), e.deltaY < 0 ? 1 : -1));
}

function eqBindDot(hit, b) {
  const svg = byId('eq-g-svg');
  bindPointerDrag(hit, {
    start: () => {
      activeEqDot = b;
      eqQueueDraw();
    },
    move: (e) => eqSetBand(b, dotGainFromY(eqSvgPoint(svg, e).y)),
    end: () => {
      if (activeEqDot !== b) return;
      activeEqDot = null;
      eqQueueDraw();
    },
  });
  hit.addEventListener('dblclick', (e) => {
    e.preventDefault();
    eqSetBand(b, 0);
  });
  hit.addEventListener('wheel', (e) => eqWheelBand(e, b), { passive: false });
}

// A change its own control shows (a switch, a starter) goes without a readout, as a
// footswitch does.
function eqSetQuietly(id, v) {
  paramState[id] = v;
  refreshParamView(id, v);
  sendParamChange(id, v);
}

function toggleGraphicEq() {
  eqSetQuietly('eq_bypass', eqParam('eq_bypass', 0) > 0.5 ? 0 : 1);
}

function toggleParametricEq() {
  eqSetQuietly('peq_bypass', eqParam('peq_bypass', 0) > 0.5 ? 0 : 1);
}

// ---------------------------------------------------------------- parametric controls

function peqSetParam(id, v) {
  if (paramState[id] === v) return;
  applyParam(id, v);
}

function peqSelect(sel) {
  peqSelected = sel;
  eqQueueDraw();
}

function peqDragEnd() {
  activePeqBand = null;
  eqQueueDraw();
}

function peqBindNode(hit, b) {
  const svg = byId('eq-p-svg');
  bindPointerDrag(hit, {
    start: (e) => {
      e.stopPropagation();
      activePeqBand = b;
      peqSelect(b);
    },
    move: (e) => {
      const p = eqSvgPoint(svg, e);
      peqSetParam(`peq_${b}_gain`, nodeGainFromY(p.y));
      // The frequency goes last, so its readout is the one shown.
      peqSetParam(`peq_${b}_freq`, nodeFreqFromX(p.x));
    },
    end: peqDragEnd,
  });
  hit.addEventListener('dblclick', (e) => {
    e.preventDefault();
    e.stopPropagation();
    peqSetParam(`peq_${b}_gain`, 0);
  });
  hit.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
    peqRemove(b);
  });
  hit.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      if (!e.deltaY) return;
      peqSetParam(`peq_${b}_q`, wheelQ(peqBand(b).q, e.deltaY < 0 ? 1 : -1));
    },
    { passive: false },
  );
  hit.addEventListener('pointerenter', () => {
    hoverPeqBand = b;
    eqQueueDraw();
  });
  hit.addEventListener('pointerleave', () => {
    if (hoverPeqBand !== b) return;
    hoverPeqBand = null;
    eqQueueDraw();
  });
}

function peqBindPass(hit, kind) {
  const svg = byId('eq-p-svg');
  bindPointerDrag(hit, {
    start: (e) => {
      e.stopPropagation();
      activePeqBand = kind;
      peqSelect(kind);
    },
    move: (e) => peqSetParam(`peq_${kind}_freq`, passFreqFromX(kind, eqSvgPoint(svg, e).x)),
    end: peqDragEnd,
  });
  hit.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
    peqRemove(kind);
  });
}

// Switches a band (it keeps its slot for re-use) or a filter off.
function peqRemove(sel) {
  if (sel === null || sel === undefined) return;
  if (peqPassOrBand(sel).on) eqSetQuietly(`peq_${sel}_on`, 0);
  if (peqSelected === sel) peqSelect(null);
}

function removePeqSelected() {
  peqRemove(peqSelected);
}

function togglePeqPass(kind) {
  const on = !peqPass(kind).on;
  eqSetQuietly(`peq_${kind}_on`, on ? 1 : 0);
  if (on) peqSelect(kind);
  else if (peqSelected === kind) peqSelect(null);
}

function onPeqQSlider(position) {
  if (typeof peqSelected !== 'number') return;
  peqSetParam(`peq_${peqSelected}_q`, sliderToQ(Number(position)));
}

// Double-click on empty plot area: a band in the first slot that is off.
function peqAddAt(x, y) {
  let slot = -1;
  for (let b = 0; b < 8 && slot < 0; b++) if (!peqBand(b).on) slot = b;
  if (slot < 0) {
    flashMsg('ALL 8 BANDS IN USE');
    return;
  }
  peqSetParam(`peq_${slot}_gain`, nodeGainFromY(y));
  peqSetParam(`peq_${slot}_freq`, nodeFreqFromX(x));
  eqSetQuietly(`peq_${slot}_on`, 1);
  peqSelect(slot);
}

function peqBindPlot() {
  const svg = byId('eq-p-svg');
  svg.addEventListener('pointerdown', (e) => {
    if (e.button === 0 && !e.target.closest('.peq-node, .peq-pass')) peqSelect(null);
  });
  svg.addEventListener('dblclick', (e) => {
    if (e.target.closest('.peq-node, .peq-pass')) return;
    const p = eqSvgPoint(svg, e);
    if (p.x < AN.x || p.x > AN.x + AN.w || p.y < AN.y || p.y > AN.y + AN.h) return;
    e.preventDefault();
    peqAddAt(p.x, p.y);
  });
}

// ---------------------------------------------------------------- drawing

function eqQueueDraw() {
  if (eqDrawQueued) return;
  eqDrawQueued = true;
  requestAnimationFrame(() => {
    eqDrawQueued = false;
    eqDrawNow();
  });
}

function eqDrawNow() {
  eqDrawGraphic();
  eqDrawParametric();
}

function eqDrawGraphic() {
  const engaged = eqParam('eq_bypass', 0) > 0.5;
  const gains = [];
  for (let b = 0; b < 10; b++) gains.push(eqParam('eq_band_' + b, 0));
  const key = gains.join(',') + '|' + uiSampleRate;
  if (key !== eqGraphicKey) {
    eqGraphicKey = key;
    const paths = curvePaths(EQ_CURVE_FREQS, graphicCurve(gains, uiSampleRate, EQ_CURVE_FREQS));
    byId('eq-curve').setAttribute('d', paths.line);
    byId('eq-curve-fill').setAttribute('d', paths.fill);
  }
  const dim = engaged ? '1' : '0.25';
  for (const id of ['eq-curve', 'eq-curve-fill', 'eq-dots']) byId(id).style.opacity = dim;
  for (const g of byId('eq-dots').children) {
    const b = Number(g.getAttribute('data-band'));
    g.setAttribute('transform', `translate(${freqToX(EQ_ENGINE_FREQS[b]).toFixed(1)} ${dbToY(gains[b]).toFixed(1)})`);
    g.style.opacity = graphicBandActive(b, uiSampleRate) ? '' : '0.3';
    g.classList.toggle('dragged', activeEqDot === b);
  }
  for (const g of byId('eq-faders').querySelectorAll('.eq-fader')) {
    const b = Number(g.getAttribute('data-band'));
    g.querySelector('.fader-cap').setAttribute('transform', `translate(0 ${(EQ_FADER_TOP + faderCapTop(gains[b])).toFixed(1)})`);
    g.style.opacity = graphicBandActive(b, uiSampleRate) ? '' : '0.45';
  }
}

function eqDrawParametric() {
  const engaged = eqParam('peq_bypass', 0) > 0.5;
  const bands = [];
  for (let b = 0; b < 8; b++) bands.push(peqBand(b));
  const hp = peqPass('hp');
  const lp = peqPass('lp');
  const key = JSON.stringify([bands, hp, lp, uiSampleRate]);
  if (key !== eqParamKey) {
    eqParamKey = key;
    const paths = curvePaths(EQ_CURVE_FREQS, parametricCurve(bands, hp, lp, uiSampleRate, EQ_CURVE_FREQS));
    byId('peq-curve').setAttribute('d', paths.line);
    byId('peq-curve-fill').setAttribute('d', paths.fill);
  }
  const dim = engaged ? '1' : '0.3';
  for (const id of ['peq-curve', 'peq-curve-fill', 'peq-nodes', 'eq-curve-band']) byId(id).style.opacity = dim;

  for (let b = 0; b < 8; b++) {
    const band = bands[b];
    const g = byId('peq-node-' + b);
    g.style.display = band.on ? '' : 'none';
    const x = freqToX(peqEngineFreq(band.freq, uiSampleRate));
    g.setAttribute('transform', `translate(${x.toFixed(1)} ${dbToY(clamp(band.gain, -AN_DB, AN_DB)).toFixed(1)})`);
    g.querySelector('.peq-ring').setAttribute('r', peqRingRadius(band.q).toFixed(1));
    const dot = g.querySelector('.peq-dot');
    dot.setAttribute('r', activePeqBand === b ? '10' : '8');
    dot.setAttribute('stroke-width', peqSelected === b ? '3.4' : '2.4');
    g.classList.toggle('selected', peqSelected === b);
  }
  for (const [kind, pass] of [['hp', hp], ['lp', lp]]) {
    const g = byId('peq-bar-' + kind);
    g.style.display = pass.on ? '' : 'none';
    g.setAttribute('transform', `translate(${freqToX(peqEngineFreq(pass.freq, uiSampleRate)).toFixed(1)} 0)`);
    g.classList.toggle('selected', peqSelected === kind);
    const diamond = g.querySelector('.peq-pass-diamond');
    diamond.setAttribute('transform', `translate(0 ${dbToY(0).toFixed(1)})`);
  }

  // The band under the pointer, being dragged or selected draws its own curve.
  const focus = [activePeqBand, hoverPeqBand, peqSelected].find((v) => typeof v === 'number' && bands[v].on);
  const bandKey = focus === undefined ? '' : JSON.stringify([focus, bands[focus], uiSampleRate]);
  if (bandKey !== eqBandKey) {
    eqBandKey = bandKey;
    const path = byId('eq-curve-band');
    if (focus === undefined) {
      path.setAttribute('d', '');
    } else {
      const dbs = EQ_BAND_FREQS.map((f) => clamp(peqBandDb(bands[focus], f, uiSampleRate), -AN_DB, AN_DB));
      path.setAttribute('d', curvePaths(EQ_BAND_FREQS, dbs).line);
      path.setAttribute('stroke', PEQ_COLORS[focus]);
    }
  }
  peqDrawStrip(bands, hp, lp);
}

function peqDrawStrip(bands, hp, lp) {
  const info = byId('peq-sel-info');
  const qWrap = byId('peq-q-wrap');
  const remove = byId('peq-remove-btn');
  byId('peq-hp-btn').classList.toggle('on', hp.on);
  byId('peq-lp-btn').classList.toggle('on', lp.on);
  // A selection whose band or filter went off (a push, an undo) is dropped.
  if (typeof peqSelected === 'number' && !bands[peqSelected].on) peqSelected = null;
  if ((peqSelected === 'hp' && !hp.on) || (peqSelected === 'lp' && !lp.on)) peqSelected = null;
  info.replaceChildren();
  if (typeof peqSelected === 'number') {
    const b = peqSelected;
    const band = bands[b];
    info.append('BAND ');
    const num = makeEl('span', 'peq-num-chip', String(b + 1));
    num.style.color = PEQ_COLORS[b];
    info.append(num, ' · ' + formatParamValue(`peq_${b}_freq`, band.freq) + ' · ' + signedFixed(band.gain, 1) + ' dB');
    qWrap.hidden = false;
    const slider = byId('peq-q-slider');
    if (document.activeElement !== slider) slider.value = String(qToSlider(band.q));
    setText('peq-q-val', 'Q ' + fixed(band.q, 2));
    remove.hidden = false;
  } else if (peqSelected === 'hp' || peqSelected === 'lp') {
    const pass = peqSelected === 'hp' ? hp : lp;
    info.append((peqSelected === 'hp' ? 'HPF · ' : 'LPF · ') + formatParamValue('peq_hp_freq', pass.freq) + ' · 12 dB/oct');
    qWrap.hidden = true;
    remove.hidden = false;
  } else {
    info.append('click a band to edit · dbl-click graph to add');
    qWrap.hidden = true;
    remove.hidden = true;
  }
}

function eqDrawPower() {
  const g = eqParam('eq_bypass', 0) > 0.5;
  const p = eqParam('peq_bypass', 0) > 0.5;
  byId('eq-g-on').classList.toggle('on', g);
  byId('eq-p-on').classList.toggle('on', p);
  setText('label-eq-g', g ? 'GRAPHIC ON' : 'GRAPHIC OFF');
  setText('label-eq-p', p ? 'PARAMETRIC ON' : 'PARAMETRIC OFF');
  // The EQ lights: the rack's power lamp and the LED on every fader cap.
  const lamp = byId('led-eq_bypass');
  lamp.setAttribute('fill', g ? '#ffb648' : '#3a2408');
  lamp.classList.toggle('lit', g);
  for (const led of document.querySelectorAll('#eq-faders .fader-led')) {
    led.setAttribute('fill', g ? '#cfeaff' : '#141a20');
    led.classList.toggle('lit', g);
  }
}

// ---------------------------------------------------------------- analyzer

// Each push becomes the target the shown spectrum moves towards, frame by frame.
function renderSpectrum(values) {
  if (!Array.isArray(values)) return;
  const target = values.map((v) => (Number.isFinite(Number(v)) ? Number(v) : AN_SPEC_FLOOR));
  if (eqSpecShown.length !== target.length) eqSpecShown = target.map(() => AN_SPEC_FLOOR);
  eqSpecTarget = target;
  eqSpecStart();
}

function eqSpecStart() {
  if (eqSpecRunning || perfMode || currentPage !== 'eq') return;
  eqSpecRunning = true;
  requestAnimationFrame(eqSpecFrame);
}

function eqSpecFrame() {
  eqSpecRunning = false;
  if (perfMode || currentPage !== 'eq') return;
  let moved = false;
  for (let i = 0; i < eqSpecShown.length; i++) {
    const next = spectrumStep(eqSpecShown[i], eqSpecTarget[i]);
    if (next !== eqSpecShown[i]) moved = true;
    eqSpecShown[i] = next;
  }
  if (!moved) return;
  const d = spectrumPath(eqSpecShown);
  byId('eq-spectrum').setAttribute('d', d);
  byId('peq-spectrum').setAttribute('d', d);
  eqSpecRunning = true;
  requestAnimationFrame(eqSpecFrame);
}

// ---------------------------------------------------------------- hooks

function eqIsOwnParam(id) {
  return /^(eq_band_\d|eq_bypass|peq_)/.test(id);
}

onPageHook('param', (id) => {
  if (!eqIsOwnParam(id)) return;
  if (id === 'eq_bypass' || id === 'peq_bypass') eqDrawPower();
  eqQueueDraw();
});

onPageHook('dragging', (id) => {
  const band = /^eq_band_(\d)$/.exec(id);
  if (band) return activeFader === Number(band[1]) || activeEqDot === Number(band[1]);
  const peq = /^peq_(\d|hp|lp)_/.exec(id);
  if (peq && activePeqBand !== null) return String(activePeqBand) === peq[1];
  return false;
});

onPageHook('state:sr', (sr) => {
  if (!(sr > 0) || sr === uiSampleRate) return;
  uiSampleRate = sr;
  eqQueueDraw();
});

onPageHook('pageShown', (id) => {
  if (id === 'eq') eqSpecStart();
});

onPageHook('perfMode', (on) => {
  for (const id of ['eq-spectrum', 'peq-spectrum']) byId(id).style.display = on ? 'none' : '';
  if (!on) eqSpecStart();
});

onPageHook('startup', () => {
  eqBuildGrid(byId('eq-grid'));
  eqBuildGrid(byId('peq-grid'));
  eqBuildFaders();
  eqBuildDots();
  peqBuildNodes();
  peqBindPlot();
  for (const seg of document.querySelectorAll('#eq-view-toggle-el .seg')) {
    seg.addEventListener('click', () => setEqView(seg.getAttribute('data-view')));
  }
  byId('eq-g-on').addEventListener('click', toggleGraphicEq);
  byId('eq-p-on').addEventListener('click', toggleParametricEq);
  byId('peq-hp-btn').addEventListener('click', () => togglePeqPass('hp'));
  byId('peq-lp-btn').addEventListener('click', () => togglePeqPass('lp'));
  byId('peq-remove-btn').addEventListener('click', removePeqSelected);
  byId('peq-q-slider').addEventListener('input', (e) => onPeqQSlider(e.target.value));
  for (const id of ['eq-spectrum', 'peq-spectrum']) byId(id).style.display = perfMode ? 'none' : '';
  setEqView(storeGet('zefEqView', 'pedal'));
});

onPageHook('startupFrame', () => {
  for (let b = 0; b < 10; b++) updateValueDisplay('eq_band_' + b, eqParam('eq_band_' + b, 0));
  eqDrawPower();
  eqDrawNow();
});
