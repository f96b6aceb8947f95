// The multiband compressor page: the plot with band tints, crossover bars and gain-reduction
// meters, one strip of controls per band, the power switch and the two starters.

// key, label, min, max, default, step (all turn linearly).
const MBC_KNOBS = [
  ['thresh', 'THR', -60, 0, 0, 0.1],
  ['ratio', 'RATIO', 1, 20, 2, 0.1],
  ['attack', 'ATT', 0.1, 200, 10, 0.1],
  ['release', 'REL', 10, 1000, 120, 1],
  ['knee', 'KNEE', 0, 18, 3, 0.1],
  ['gain', 'GAIN', -12, 12, 0, 0.1],
];

// Bands as (on, thresh, ratio, attack, release, knee, gain).
const MBC_PRESETS = [
  {
    name: 'TIGHT METAL', xovers: [160, 900, 4500],
    bands: [[1, -26, 4, 12, 90, 3, 1], [1, -22, 2, 20, 150, 6, 0], [1, -18, 1.5, 25, 180, 6, 0], [1, -28, 3, 3, 60, 3, -1]],
  },
  {
    name: 'GENTLE GLUE', xovers: [200, 1000, 5000],
    bands: [[1, -18, 2, 30, 200, 9, 0.5], [1, -18, 2, 30, 200, 9, 0.5], [1, -18, 2, 30, 200, 9, 0.5], [1, -18, 2, 30, 200, 9, 0]],
  },
];
const MBC_BAND_KEYS = ['on', 'thresh', 'ratio', 'attack', 'release', 'knee', 'gain'];

let activeMbXbar = null;
let mbGrValues = [0, 0, 0, 0];
let mbLayoutKey = '';

function mbCrossovers() {
  return [0, 1, 2].map((i) => eqParam('mb_xover_' + i, MBC_XDEF[i]));
}

function mbBandOn(b) {
  // A missing value counts as on.
  return eqParam(`mb${b}_on`, 1) > 0.5;
}

// ---------------------------------------------------------------- building

function mbBuildPlot() {
  const plot = byId('mbc-plot');
  plot.replaceChildren();
  eqSvg('rect', { x: AN.x, y: AN.y, width: AN.w, height: AN.h, rx: 3, class: 'an-bg' }, plot);
  const bottom = AN.y + AN.h;
  for (let b = 0; b < 4; b++) {
    eqSvg('rect', { y: AN.y, height: AN.h, fill: MB_BAND_COLORS[b], class: 'mb-tint', id: 'mb-tint-' + b }, plot);
  }
  const grid = eqSvg('g', { class: 'an-grid' }, plot);
  for (let b = 0; b < EQ_FREQS.length; b++) {
    const x = freqToX(EQ_ENGINE_FREQS[b]).toFixed(1);
    eqSvg('line', { x1: x, y1: AN.y, x2: x, y2: bottom, class: 'an-vline' }, grid);
    eqSvg('text', { x, y: bottom + 18, class: 'an-flabel', 'text-anchor': 'middle' }, grid).textContent = EQ_LABELS[b];
  }
  for (let i = 0; i <= 4; i++) {
    const y = AN.y + (i / 4) * AN.h;
    eqSvg('line', { x1: AN.x, y1: y, x2: AN.x + AN.w, y2: y, class: i === 0 ? 'an-zero' : 'an-hline' }, grid);
    eqSvg('text', { x: AN.x + AN.w + 8, y: y + 4, class: 'an-dblabel' }, grid).textContent = i === 0 ? '0' : String(-6 * i);
  }
  eqSvg('text', { x: AN.x + AN.w + 8, y: bottom + 20, class: 'an-caption' }, grid).textContent = 'GR dB';
  for (let b = 0; b < 4; b++) {
    const g = eqSvg('g', { class: 'mb-band', id: 'mb-band-' + b }, plot);
    eqSvg('rect', { y: AN.y, width: 22, height: AN.h, rx: 2, class: 'mb-track' }, g);
    eqSvg('rect', { y: AN.y, width: 22, height: 0, rx: 2, fill: MB_BAND_COLORS[b], class: 'mb-meter', id: 'mb-meter-' + b }, g);
    eqSvg('text', { y: AN.y + 16, class: 'mb-gr', 'text-anchor': 'middle', id: 'mb-gr-' + b }, g);
    eqSvg('text', { y: bottom - 12, class: 'mb-name', fill: MB_BAND_COLORS[b], 'text-anchor': 'middle' }, g).textContent =
      MB_BAND_LABELS[b];
  }
  for (let i = 0; i < 3; i++) {
    const g = eqSvg('g', { class: 'mb-xbar', id: 'mb-xbar-' + i }, plot);
    eqSvg('line', { x1: 0, x2: 0, y1: AN.y, y2: bottom, class: 'mb-xbar-line' }, g);
    eqSvg('rect', { x: -5, y: AN.y + AN.h / 2 - 18, width: 10, height: 36, rx: 3, class: 'mb-xbar-grip' }, g);
    eqSvg('text', { x: 0, y: AN.y - 6, class: 'mb-xbar-label', 'text-anchor': 'middle' }, g);
    const hit = eqSvg('rect', { x: -11, y: AN.y, width: 22, height: AN.h, class: 'mb-xbar-hit' }, g);
    mbBindXbar(hit, i);
  }
}

function mbBuildKnob(parent, id, knobRow, cx, cy) {
  const [, label, min, max, def, step] = knobRow;
  const g = eqSvg('g', { class: 'mb-knob' }, parent);
  eqSvg('text', { x: cx, y: cy - 38, class: 'mb-knob-label', 'text-anchor': 'middle' }, g).textContent = label;
  g.insertAdjacentHTML('beforeend', knobCoreMarkup({ id, min, max, def, step }, cx, cy, 60, 24, [9, 21, 3, '#f0f0f2']));
  const hit = g.querySelector('.knob-hit');
  eqSvg('text', { id: 'val-' + id, x: cx, y: cy + 44, class: 'mb-knob-val', 'text-anchor': 'middle' }, g);
  addKnobTicks(hit);
  bindKnob(hit);
  updateValueDisplay(id, paramState[id]);
}

function mbBuildStrips() {
  const strips = byId('mbc-strips');
  strips.replaceChildren();
  for (let b = 0; b < 4; b++) {
    const x = 20 + b * 250;
    const col = eqSvg('g', { class: 'mb-col', id: 'mb-col-' + b }, strips);
    eqSvg('rect', { x: x + 4, y: 4, width: 242, height: 254, rx: 8, class: 'mb-col-bg' }, col);
    eqSvg('rect', { x: x + 4, y: 4, width: 242, height: 3, rx: 1.5, fill: MB_BAND_COLORS[b] }, col);
    eqSvg('text', { x: x + 20, y: 32, class: 'mb-col-name', fill: MB_BAND_COLORS[b] }, col).textContent = MB_BAND_LABELS[b];
    const comp = eqSvg('g', { class: 'mb-pill mb-comp', id: 'mb-comp-' + b }, col);
    eqSvg('title', {}, comp).textContent = 'Compress this band (off = the band passes through untouched)';
    eqSvg('rect', { x: x + 140, y: 15, width: 58, height: 22, rx: 11 }, comp);
    eqSvg('text', { x: x + 169, y: 30, 'text-anchor': 'middle' }, comp).textContent = 'COMP';
    comp.addEventListener('click', () => toggleMbBand(b));
    const solo = eqSvg('g', { class: 'mb-pill mb-solo', id: 'mb-solo-' + b }, col);
    eqSvg('title', {}, solo).textContent = 'Solo this band';
    eqSvg('rect', { x: x + 204, y: 15, width: 30, height: 22, rx: 11 }, solo);
    eqSvg('text', { x: x + 219, y: 30, 'text-anchor': 'middle' }, solo).textContent = 'S';
    solo.addEventListener('click', () => toggleMbSolo(b));
    MBC_KNOBS.forEach((knobRow, j) => {
      mbBuildKnob(col, `mb${b}_${knobRow[0]}`, knobRow, x + 52 + (j % 3) * 76, j < 3 ? 86 : 192);
    });
  }
}

// ---------------------------------------------------------------- controls

function mbBindXbar(hit, i) {
  const svg = byId('mbc-plot-svg');
  const bar = byId('mb-xbar-' + i);
  bindPointerDrag(hit, {
    start: () => {
      activeMbXbar = i;
      bar.classList.add('dragged');
    },
    move: (e) => {
      const v = clampCrossover(i, xToFreq(eqSvgPoint(svg, e).x), mbCrossovers());
      if (v !== paramState['mb_xover_' + i]) applyParam('mb_xover_' + i, v);
    },
    end: () => {
      activeMbXbar = null;
      bar.classList.remove('dragged');
    },
  });
}

function toggleMbComp() {
  eqSetQuietly('mb_bypass', eqParam('mb_bypass', 0) > 0.5 ? 0 : 1);
}

function toggleMbBand(b) {
  eqSetQuietly(`mb${b}_on`, mbBandOn(b) ? 0 : 1);
}

function toggleMbSolo(b) {
  eqSetQuietly('mb_solo', Math.round(eqParam('mb_solo', -1)) === b ? -1 : b);
}

// Sets every value of a starter, each as its own change.
function applyMbPreset(index) {
  const preset = MBC_PRESETS[index];
  if (!preset) return;
  preset.xovers.forEach((v, i) => eqSetQuietly('mb_xover_' + i, v));
  preset.bands.forEach((values, b) => MBC_BAND_KEYS.forEach((key, k) => eqSetQuietly(`mb${b}_${key}`, values[k])));
  eqSetQuietly('mb_solo', -1);
  eqSetQuietly('mb_bypass', 1);
  flashMsg('MB COMP · ' + preset.name);
}

// The starter whose values the multiband compressor holds now, or -1.
function mbPresetMatch() {
  return MBC_PRESETS.findIndex((preset) => {
    if (preset.xovers.some((v, i) => eqParam('mb_xover_' + i, NaN) !== v)) return false;
    return preset.bands.every((values, b) => MBC_BAND_KEYS.every((key, k) => eqParam(`mb${b}_${key}`, NaN) === values[k]));
  });
}

// ---------------------------------------------------------------- drawing

// Bands and bars sit where the engine splits the signal.
function mbLayout() {
  const xovers = mbCrossovers();
  const engine = engineCrossovers(xovers, uiSampleRate);
  const key = engine.join(',') + '|' + [0, 1, 2, 3].map(mbBandOn).join(',');
  if (key === mbLayoutKey) return;
  mbLayoutKey = key;
  const spans = mbBandSpans(engine);
  for (let b = 0; b < 4; b++) {
    const g = byId('mb-band-' + b);
    const span = spans[b];
    const tint = byId('mb-tint-' + b);
    tint.setAttribute('x', span.x0.toFixed(1));
    tint.setAttribute('width', Math.max(0, span.x1 - span.x0).toFixed(1));
    tint.setAttribute('opacity', mbBandOn(b) ? '0.05' : '0.02');
    const left = (span.mid - 11).toFixed(1);
    g.querySelector('.mb-track').setAttribute('x', left);
    g.querySelector('.mb-meter').setAttribute('x', left);
    for (const t of g.querySelectorAll('text')) t.setAttribute('x', span.mid.toFixed(1));
  }
  for (let i = 0; i < 3; i++) {
    const g = byId('mb-xbar-' + i);
    g.setAttribute('transform', `translate(${freqToX(engine[i]).toFixed(1)} 0)`);
    setText(g.querySelector('.mb-xbar-label'), formatParamValue('mb_xover_' + i, engine[i]));
  }
  mbDrawGr();
}

function mbDrawGr() {
  for (let b = 0; b < 4; b++) {
    const gr = Number(mbGrValues[b]) || 0;
    const meter = byId('mb-meter-' + b);
    const h = mbGrHeight(gr);
    setAttrIfChanged(meter, 'height', h.toFixed(1));
    const label = byId('mb-gr-' + b);
    setAttrIfChanged(label, 'y', (AN.y + h + 14).toFixed(1));
    setText(label, gr >= 0.1 ? '−' + fixed(gr, 1) : '');
  }
}

function updateMbGr(values) {
  if (!Array.isArray(values)) return;
  mbGrValues = [0, 1, 2, 3].map((b) => Number(values[b]) || 0);
  mbDrawGr();
}

function mbDrawSwitches() {
  const on = eqParam('mb_bypass', 0) > 0.5;
  byId('mbc-on').classList.toggle('on', on);
  setText('label-mbc', on ? 'MB COMP ON' : 'MB COMP OFF');
  for (const id of ['mbc-plot-svg', 'mbc-strip-svg']) byId(id).style.opacity = on ? '' : '0.4';
  const solo = Math.round(eqParam('mb_solo', -1));
  for (let b = 0; b < 4; b++) {
    byId('mb-comp-' + b).classList.toggle('on', mbBandOn(b));
    byId('mb-solo-' + b).classList.toggle('on', solo === b);
  }
  const match = mbPresetMatch();
  for (let i = 0; i < MBC_PRESETS.length; i++) byId('mbc-preset-' + i).classList.toggle('on', match === i);
}

// ---------------------------------------------------------------- hooks

onPageHook('param', (id) => {
  if (!/^mb/.test(id)) return;
  mbDrawSwitches();
  mbLayout();
});

onPageHook('dragging', (id) => {
  const x = /^mb_xover_(\d)$/.exec(id);
  return !!x && activeMbXbar === Number(x[1]);
});

onPageHook('state:sr', () => mbLayout());

onPageHook('startup', () => {
  mbBuildPlot();
  mbBuildStrips();
  byId('mbc-on').addEventListener('click', toggleMbComp);
  for (let i = 0; i < MBC_PRESETS.length; i++) byId('mbc-preset-' + i).addEventListener('click', () => applyMbPreset(i));
  mbDrawSwitches();
  mbLayout();
});
