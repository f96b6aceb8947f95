// The capture page: set up, test and record the re-amped test signal, train a model from it
// (or export it for online training), and compare the model with the real rig. What it shows
// follows the pushed capture state (rules in scripts/90-capture-rules.js); what it does is
// a capture event.

// The last pushed capture state, the shown step, and this page's view of the training.
let capState = null;
let capStep = 1;
let capTrainedOk = false;
let capTrain = { ep: 0, total: 0, esr: -1 };
let capFinalEsr = -1;
// Whether the last drawn state held a recording (null before the first drawing).
let capPrevHasRec = null;
// The tone mirror's learned curves, and whether a drawing is already asked for.
let cmpCurves = { real: null, model: null };
let cmpDrawPending = false;
// The spectrum of the push being handled, until its capture state arrives.
let cmpPendingSpectrum = null;
// The position slider belongs to the player while dragged and 150 ms after release.
let cmpPosDragging = false;
let cmpPosTimer = 0;

function capShown() {
  return currentPage === 'capture';
}

function capSetDisabled(id, disabled) {
  const el = byId(id);
  if (el && el.disabled !== disabled) el.disabled = disabled;
}

function capTrainState() {
  return { trainedOk: capTrainedOk, train: capTrain, finalEsr: capFinalEsr };
}

function updateCaptureUi(state) {
  capState = state && typeof state === 'object' ? state : null;
  // The push hands over its spectrum before its capture state; it is learned against the
  // source this push names.
  const spectrum = cmpPendingSpectrum;
  cmpPendingSpectrum = null;
  if (spectrum) cmpLearnSpectrum(spectrum);
  if (capShown() && capState) capRefresh();
}

function capRefresh() {
  const c = capState;
  if (!c) return;
  const v = capView(c, capTrainState());

  const warnInstall = byId('cap-warn-install');
  if (warnInstall.hidden !== !v.installWarn) warnInstall.hidden = !v.installWarn;
  const warnSr = byId('cap-warn-sr');
  if (warnSr.hidden !== !v.srWarn) warnSr.hidden = !v.srWarn;

  setStyleIfChanged(byId('cap-meter-fill'), 'width', (v.meter.width * 100).toFixed(1) + '%');
  setText('cap-peak-val', v.meter.text);

  setText('cap-rec-btn', v.recLabel);
  capSetDisabled('cap-rec-btn', v.recDisabled);
  setText('cap-test-btn', v.testLabel);
  capSetDisabled('cap-test-btn', v.testDisabled);
  if (v.verdict) {
    const res = setText('cap-test-res', v.verdict.text);
    setStyleIfChanged(res, 'color', v.verdict.colour);
  }

  setStyleIfChanged(byId('cap-rec-prog'), 'width', (v.recBar * 100).toFixed(1) + '%');
  setText('cap-rec-time', v.recTime);
  setText('cap-rec-pct', v.recPct);
  const clip = byId('clone-clip-rect');
  setAttrIfChanged(clip, 'y', v.cloneTop.toFixed(1));
  setAttrIfChanged(clip, 'height', v.cloneHeight.toFixed(1));
  const scan = byId('cap-scanline');
  setAttrIfChanged(scan, 'y1', v.cloneTop.toFixed(1));
  setAttrIfChanged(scan, 'y2', v.cloneTop.toFixed(1));
  setAttrIfChanged(scan, 'opacity', c.recording === true ? '0.9' : '0');
  setAttrIfChanged(byId('cap-lamp-real'), 'fill', v.realLamp ? '#7fd98a' : '#2a2a2e');
  setAttrIfChanged(byId('cap-lamp-clone'), 'fill', v.cloneLamp ? '#ff9d45' : '#2a2a2e');

  capRefreshTubes(v);
  setText('cap-rec-note', v.recNote);

  setText('cap-train-btn', v.trainLabel);
  capSetDisabled('cap-train-btn', v.trainDisabled);
  capSetDisabled('cap-export-btn', v.exportDisabled);

  byId('cap-step-1').classList.toggle('done', v.step1Done);
  byId('cap-step-2').classList.toggle('done', v.step2Done);
  const hasRec = c.hasRec === true;
  if (hasRec && capPrevHasRec === false) {
    // A new recording: what the curves learned belongs to the old one.
    cmpCurves = { real: null, model: null };
    cmpScheduleDraw();
    if (capStep === 1) capGoStep(2);
  }
  capPrevHasRec = hasRec;

  setText('cap-status', v.status);

  setText('cmp-play-btn', v.playLabel);
  capSetDisabled('cmp-play-btn', v.playDisabled);
  setText('cmp-live-btn', v.liveLabel);
  capSetDisabled('cmp-live-btn', v.liveDisabled);
  byId('cmp-live-btn').classList.toggle('on', v.liveOn);
  byId('cmp-src-model').classList.toggle('on', v.srcModel);
  byId('cmp-src-real').classList.toggle('on', !v.srcModel);
  const pos = byId('cmp-pos');
  if (v.posMax !== null) setAttrIfChanged(pos, 'max', String(v.posMax));
  if (!cmpPosDragging && Number(pos.value) !== v.pos) pos.value = String(v.pos);
  setText('cmp-time', v.posText);
}

// Scene 2: the lit tubes, the one glowing hot while training, and the tone match.
function capRefreshTubes(v) {
  const tubes = byId('cap-tubes').children;
  for (let i = 0; i < tubes.length; i++) {
    tubes[i].classList.toggle('lit', i < v.tubesLit);
    tubes[i].classList.toggle('hot', i === v.tubeHot);
  }
  setText('cap-match', v.match);
}

function capGoStep(step) {
  const n = clamp(Math.round(Number(step)) || 1, 1, 3);
  capStep = n;
  for (let i = 1; i <= 3; i++) {
    const box = byId('cap-box-' + i);
    if (box.hidden !== (i !== n)) box.hidden = i !== n;
    byId('cap-step-' + i).classList.toggle('active', i === n);
  }
  if (n === 3) cmpScheduleDraw();
}

// ---------------------------------------------------------------- I/O row and test

function onCaptureIo(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const row = byId('cap-io-row');
  row.hidden = r.standalone !== true;
  if (r.standalone !== true) return;
  const fill = (id, prefix, names, main, selected) => {
    const sel = byId(id);
    const list = Array.isArray(names) ? names : [];
    const mainIndex = Number.isInteger(main) ? main : -1;
    const mainName = mainIndex >= 0 && mainIndex < list.length ? String(list[mainIndex]) : '';
    const options = [new Option(prefix + 'MAIN' + (mainName ? ' (' + mainName + ')' : ''), '-1')];
    list.forEach((name, i) => options.push(new Option(prefix + String(name), String(i))));
    sel.replaceChildren(...options);
    sel.value = String(Number.isInteger(selected) ? selected : -1);
    if (sel.selectedIndex < 0) sel.value = '-1';
  };
  fill('cap-out-sel', 'OUT · ', r.outs, r.mainOut, r.out);
  fill('cap-in-sel', 'IN · ', r.ins, r.mainIn, r.in);
}

function capIoChanged() {
  const read = (id) => {
    const n = parseInt(byId(id).value, 10);
    return Number.isFinite(n) ? n : -1;
  };
  sendEvent('captureSetIo', { in: read('cap-in-sel'), out: read('cap-out-sel') });
}

function capTestClick() {
  setText('cap-test-res', '');
  sendEvent('captureTest', {});
}

function onCaptureStatus(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (r.ok !== true) capLog('ERROR: ' + String(r.error === undefined || r.error === null ? '' : r.error));
}

// ---------------------------------------------------------------- recording and training

function captureRecordClick() {
  if (capState && capState.recording === true) {
    sendEvent('captureCancel', {});
    return;
  }
  const level = Number(byId('cap-level').value);
  sendEvent('captureStart', { level: Number.isFinite(level) ? level : 0 });
}

function capLevelChanged() {
  setText('cap-level-val', fixed(Number(byId('cap-level').value) || 0, 1) + ' dB');
}

function captureTrainClick() {
  if (capState && capState.training === true) {
    sendEvent('captureCancel', {});
    return;
  }
  const name = byId('cap-name').value.trim();
  if (!name) {
    capLog('Give the capture a name first.');
    return;
  }
  capTrain = { ep: 0, total: 0, esr: -1 };
  capFinalEsr = -1;
  setStyleIfChanged(byId('cap-train-prog'), 'width', '0%');
  byId('cap-log').textContent = '';
  capLog('Starting training — first run compiles CUDA kernels, give it a minute…');
  const epochs = parseInt(byId('cap-epochs').value, 10);
  const target = parseFloat(byId('cap-esr').value);
  sendEvent('captureTrain', {
    name,
    gear: byId('cap-gear').value,
    tone: byId('cap-tone').value,
    epochs: Number.isFinite(epochs) ? epochs : 100,
    targetEsr: Number.isFinite(target) ? target : 0,
  });
}

function capExportClick() {
  const name = byId('cap-name').value.trim() || 'capture';
  capGoStep(2);
  sendEvent('captureExportOnline', { name });
}

// Appends lines to the technical log in one go, which keeps its last 15000 characters once it
// passes 20000.
function capLogLines(lines) {
  const log = byId('cap-log');
  if (!log) return;
  let added = '';
  for (const line of lines) added += String(line === undefined || line === null ? '' : line) + '\n';
  let text = log.textContent + added;
  if (text.length > 20000) text = text.slice(-15000);
  log.textContent = text;
  log.scrollTop = log.scrollHeight;
}

function capLog(line) {
  capLogLines([line]);
}

// One line, or the trainer's lines as a batch.
function onCaptureLog(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (Array.isArray(r.lines)) capLogLines(r.lines);
  else capLog(r.line);
}

function onCaptureProgress(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const total = capNum(r.total, 0);
  if (!(total > 0)) return;
  const epoch = capNum(r.epoch, 0);
  capTrain.ep = epoch;
  capTrain.total = total;
  const esr = capNum(r.esr, -1);
  if (esr >= 0) capTrain.esr = esr;
  setStyleIfChanged(byId('cap-train-prog'), 'width', (clamp(epoch / total, 0, 1) * 100).toFixed(1) + '%');
  setText('cap-train-epoch', 'epoch ' + Math.round(epoch) + ' / ' + Math.round(total) + ' · tone match');
  if (capShown() && capState) capRefresh();
}

function onCaptureDone(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  setText('cap-train-epoch', 'tone match');
  if (r.ok === true) {
    setStyleIfChanged(byId('cap-train-prog'), 'width', '100%');
    const esr = capNum(r.esr, -1);
    capFinalEsr = esr >= 0 ? esr : capTrain.esr;
    capTrainedOk = true;
    const name = String(r.name || byId('cap-name').value.trim());
    capLog('DONE — "' + name + '" trained' + (capFinalEsr >= 0 ? ' (ESR ' + capFinalEsr.toFixed(4) + ')' : '') +
      (r.presetSaved === false ? ' and loaded, but its preset could not be saved — check that the Presets folder can be written.'
        : ', loaded and saved as preset.'));
    capGoStep(3);
    showToast('CAPTURE TRAINED · ' + name, 2200);
  } else {
    capLog('FAILED: ' + (r.error ? String(r.error) : 'unknown error'));
  }
  if (capShown() && capState) capRefresh();
}

// ---------------------------------------------------------------- compare

function cmpPlayClick() {
  sendEvent('captureCompare', { action: capState && capState.cmpPlaying === true ? 'stop' : 'play' });
}

function cmpLiveClick() {
  sendEvent('captureLiveAB', { action: capState && capState.liveAB === true ? 'stop' : 'start' });
}

function cmpSrcClick(source) {
  const src = source === 'model' ? 'model' : 'real';
  byId('cmp-src-model').classList.toggle('on', src === 'model');
  byId('cmp-src-real').classList.toggle('on', src !== 'model');
  sendEvent('captureCompare', { action: 'src', src });
}

function cmpSeek(position) {
  const pos = Number(position);
  sendEvent('captureCompare', { action: 'seek', pos: Number.isFinite(pos) ? pos : 0 });
  setText('cmp-time', capMmss(pos));
}

function cmpPosRelease() {
  clearTimeout(cmpPosTimer);
  cmpPosTimer = setTimeout(() => {
    cmpPosDragging = false;
  }, 150);
}

function capToneSpectrum(values) {
  cmpPendingSpectrum = values;
}

// A spectrum teaches the curve of what plays now: the real recording or rig, or the model.
// Only on step 3 of the shown page while playback or live A/B runs.
function cmpLearnSpectrum(values) {
  const c = capState;
  if (!capShown() || capStep !== 3 || !c || !(c.cmpPlaying === true || c.liveAB === true)) return;
  const key = c.cmpSrc === 'model' ? 'model' : 'real';
  const next = cmpLearn(cmpCurves[key], values);
  if (next === cmpCurves[key]) return;
  cmpCurves[key] = next;
  cmpScheduleDraw();
}

function cmpScheduleDraw() {
  if (cmpDrawPending) return;
  cmpDrawPending = true;
  requestAnimationFrame(() => {
    cmpDrawPending = false;
    cmpDraw();
  });
}

function cmpPath(points) {
  return points.map((p, i) => (i ? 'L' : 'M') + p.x.toFixed(1) + ' ' + p.y.toFixed(1)).join(' ');
}

function cmpDraw() {
  const real = cmpPoints(cmpCurves.real);
  const model = cmpPoints(cmpCurves.model);
  setAttrIfChanged(byId('cmp-curve-real'), 'd', cmpPath(real));
  setAttrIfChanged(byId('cmp-curve-model'), 'd', cmpPath(model));
  const both = real.length > 0 && model.length > 0;
  setAttrIfChanged(byId('cmp-diff'), 'd', both ? cmpPath(real.concat(model.slice().reverse())) + ' Z' : '');
  const gap = cmpGapView(both ? cmpGap(cmpCurves.real, cmpCurves.model) : null);
  const gapEl = setText('cmp-gap', gap.text);
  setStyleIfChanged(gapEl, 'fill', gap.colour);
  setAttrIfChanged(byId('cmp-hint'), 'visibility', real.length || model.length ? 'hidden' : 'visible');
}

// ---------------------------------------------------------------- set-up

function buildCaptureScenes() {
  const ns = 'http://www.w3.org/2000/svg';
  // Real copies of the tube, not <use> references: the page's styles light their parts.
  const tubes = byId('cap-tubes');
  const shape = byId('cap-tube-shape');
  for (let i = 0; i < CAP_TUBES; i++) {
    const g = shape.cloneNode(true);
    g.removeAttribute('id');
    g.setAttribute('transform', 'translate(' + (87.5 + i * 65) + ' 0)');
    tubes.appendChild(g);
  }
  const grid = byId('cmp-grid');
  for (const [f, label] of [[100, '100'], [1000, '1K'], [10000, '10K']]) {
    const x = cmpX(f).toFixed(1);
    const line = document.createElementNS(ns, 'line');
    for (const [k, val] of [['x1', x], ['x2', x], ['y1', CMP.y], ['y2', CMP.y + CMP.h]]) line.setAttribute(k, val);
    const text = document.createElementNS(ns, 'text');
    text.setAttribute('x', x);
    text.setAttribute('y', CMP.y + CMP.h + 14);
    text.setAttribute('text-anchor', 'middle');
    text.textContent = label;
    grid.append(line, text);
  }
}

function bindCapturePage() {
  buildCaptureScenes();
  for (let i = 1; i <= 3; i++) byId('cap-step-' + i).addEventListener('click', () => capGoStep(i));
  byId('cap-out-sel').addEventListener('change', capIoChanged);
  byId('cap-in-sel').addEventListener('change', capIoChanged);
  byId('cap-test-btn').addEventListener('click', capTestClick);
  byId('cap-level').addEventListener('input', capLevelChanged);
  byId('cap-rec-btn').addEventListener('click', captureRecordClick);
  byId('cap-train-btn').addEventListener('click', captureTrainClick);
  byId('cap-export-btn').addEventListener('click', capExportClick);
  byId('cmp-play-btn').addEventListener('click', cmpPlayClick);
  byId('cmp-live-btn').addEventListener('click', cmpLiveClick);
  byId('cmp-src-real').addEventListener('click', () => cmpSrcClick('real'));
  byId('cmp-src-model').addEventListener('click', () => cmpSrcClick('model'));
  const pos = byId('cmp-pos');
  pos.addEventListener('pointerdown', () => {
    clearTimeout(cmpPosTimer);
    cmpPosDragging = true;
  });
  pos.addEventListener('input', () => {
    clearTimeout(cmpPosTimer);
    cmpPosDragging = true;
    cmpSeek(pos.value);
  });
  pos.addEventListener('pointerup', cmpPosRelease);
  pos.addEventListener('change', cmpPosRelease);
}

onPageHook('startup', bindCapturePage);
onPageHook('pageShown', (id) => {
  if (id !== 'capture') return;
  if (capState) capRefresh();
  if (capStep === 3) cmpScheduleDraw();
});
