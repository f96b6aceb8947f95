// The 30 Hz state push from the editor: onBackendState(s). Each key is handled only
// when present, in a fixed order; page areas built elsewhere take their part through
// the functions the editor documentation names and the "state:<key>" hooks.

let dualLatDelta = 0;
let lastSampleRate = null;
let lastIoSaved = null;
let lastModelName = null;
let lastCabName = null;
let lastModel2Name = '';
let lastPushedChain = null;
// Which parameters have been drawn from a push at least once.
const paramDrawn = new Set();

// True while the user drags the control of a parameter; its pushes are then ignored.
function isParamDragged(id) {
  if (knobDrag && knobDrag.id === id) return true;
  return runPageHook('dragging', id);
}

function setShown(id, shown) {
  const el = byId(id);
  const display = shown ? '' : 'none';
  if (el && el.style.display !== display) el.style.display = display;
}

function onBackendState(s) {
  if (!s || typeof s !== 'object') return;
  undoBeforePush(s);

  // 1. Latency difference of the two amplifiers.
  if (s.dualLatDelta !== undefined) {
    dualLatDelta = Number(s.dualLatDelta) || 0;
    runPageHook('state:dualLatDelta', dualLatDelta);
  }

  // 2. Parameters.
  if (s.params && typeof s.params === 'object') {
    for (const id of Object.keys(s.params)) {
      const v = Number(s.params[id]);
      if (!Number.isFinite(v) || isParamDragged(id)) continue;
      undoBase[id] = v;
      if (paramState[id] === v && paramDrawn.has(id)) continue;
      paramState[id] = v;
      paramDrawn.add(id);
      refreshParamView(id, v);
      runPageHook('pushedParam', id, v);
    }
    refreshTabStates();
  }

  // 3. The rig plate redraws itself when its inputs changed.
  callPage('updatePresetPlate');

  // 4. Meters.
  if (s.meters !== undefined) runPageHook('state:meters', s.meters);

  // 5. An output learn started elsewhere shows here too.
  if (s.outputLearning !== undefined) updateLearnFromPush('output', s.outputLearning);

  // 6. Multiband gain reduction.
  if (s.mbGr !== undefined) callPage('updateMbGr', s.mbGr);

  // 7. Sample rate.
  if (s.sr !== undefined && s.sr !== lastSampleRate) {
    lastSampleRate = s.sr;
    runPageHook('state:sr', Number(s.sr));
  }

  // 8. Spectrum: the analyzer, the capture tone mirror and the tube glow.
  if (s.spectrum !== undefined) {
    callPage('renderSpectrum', s.spectrum);
    callPage('capToneSpectrum', s.spectrum);
    runPageHook('state:spectrum', s.spectrum);
  }

  // 9. Tuner.
  if (s.tuner !== undefined) updateTuner(s.tuner);

  // 10. Standalone window.
  if (s.standalone !== undefined) {
    const max = byId('btn-maximize');
    if (max.hidden !== !s.standalone) max.hidden = !s.standalone;
  }

  // 11. Amplifier A's name.
  if (s.modelName !== undefined) {
    const name = String(s.modelName);
    const shown = name ? stripGainSuffix(name) : '';
    callPage('fitPlateName', setText('svg-model-name', shown || 'No Profile'), shown);
    setShown('amp1-clear', name !== '');
    const changed = lastModelName !== null && name !== lastModelName;
    lastModelName = name;
    if (changed) runPageHook('rigPulse', ['amp']);
    runPageHook('state:modelName', name, changed);
  }

  // 12. The capture pedal's model.
  if (s.pedalModelName !== undefined) {
    const name = String(s.pedalModelName);
    const el = setText('pedal-zef-name', name ? stripGainSuffix(name) : 'EMPTY');
    if (el) callPage('fitPedalName', el);
    runPageHook('state:pedalModelName', name);
  }

  // 13. The drive pedal's livery.
  if (s.ts9Sweep !== undefined) runPageHook('state:ts9Sweep', String(s.ts9Sweep));

  // 14. Amplifier B and cabinet B.
  if (s.model2Name !== undefined) {
    const name = String(s.model2Name);
    lastModel2Name = name;
    setText('amp2-name', name === '' ? 'EMPTY' : name.length > 26 ? name.slice(0, 25) + '…' : name);
    const shown = name ? stripGainSuffix(name) : '';
    callPage('fitPlateName', setText('svg-model-name-b', shown || 'CLICK TO SELECT · PICK A PROFILE'), shown);
    setShown('amp2-clear', name !== '');
    runPageHook('state:model2Name', name);
  }
  if (s.cab2Name !== undefined) {
    const name = String(s.cab2Name);
    callPage('fitPlateName', setText('svg-cab-name-b', name || 'CLICK TO SELECT · PICK AN IR'), name);
    setShown('cab2-clear', name !== '');
    runPageHook('state:cab2Name', name);
  }

  // 15. Pack navigation.
  if (s.packs && typeof s.packs === 'object') {
    if (s.packs.amp) callPage('updatePackNav', 'amp', s.packs.amp);
    if (s.packs.pedal) callPage('updatePackNav', 'pedal', s.packs.pedal);
  }

  // 16. Saved input/output levels.
  if (s.ioSaved !== undefined) {
    lastIoSaved = s.ioSaved;
    runPageHook('state:ioSaved', s.ioSaved);
  }

  // 17. Capture page.
  if (s.capture !== undefined) {
    lastCaptureState = s.capture;
    callPage('updateCaptureUi', s.capture);
  }

  // 18. Cabinet A's name.
  if (s.cabName !== undefined) {
    const name = String(s.cabName);
    callPage('fitPlateName', setText('svg-cab-name', name || 'No Cab'), name);
    setShown('cab1-clear', name !== '');
    const changed = lastCabName !== null && name !== lastCabName;
    lastCabName = name;
    if (changed) runPageHook('rigPulse', ['cab']);
    runPageHook('state:cabName', name, changed);
  }

  // 19. Preset name and path.
  updatePresetFromPush(s);

  // 20. A gate learn started elsewhere.
  if (s.gateLearning !== undefined) updateLearnFromPush('gate', s.gateLearning);

  // 21. Gain sweeps.
  if (s.dynGainActive !== undefined) {
    setShown('dyn-gain-knob', !!s.dynGainActive);
    callPage('layoutAmpKnobs', !!s.dynGainActive);
  }
  if (s.pedalDynActive !== undefined) {
    setShown('pedal-zef-drive-knob', !!s.pedalDynActive);
    runPageHook('state:pedalDynActive', !!s.pedalDynActive);
  }
  if (s.ts9DynActive !== undefined) {
    for (const id of ['gd9-drive-knob', 'gd9-tone-knob']) {
      const el = byId(id);
      if (!el) continue;
      const opacity = s.ts9DynActive ? '' : '0.35';
      if (el.style.opacity !== opacity) el.style.opacity = opacity;
      const events = s.ts9DynActive ? '' : 'none';
      if (el.style.pointerEvents !== events) el.style.pointerEvents = events;
    }
  }

  // 22. Pedal chain; the undo shadow follows every change the pushes show.
  if (s.pedalChain !== undefined) {
    const text = String(s.pedalChain);
    if (text !== lastPushedChain) {
      lastPushedChain = text;
      shadowChain = text.split(',').map((x) => x.trim()).filter((x) => x !== '');
    }
    runPageHook('state:pedalChain', text);
  }

  // 23. Full-range profile banner.
  if (s.modelType !== undefined) setShown('fullrange-banner', String(s.modelType) === 'FullRange');

  // 24. A/B slot.
  if (s.abSlot !== undefined) updateAbButtons(s.abSlot);

  // 25. Loads become undo entries.
  undoObserve(s);
}

function updateLearnFromPush(kind, running) {
  if (running && !learnBusy[kind]) setLearnBusy(kind, true, true);
  else if (!running && learnBusy[kind] && learnBusyFromPush[kind]) setLearnBusy(kind, false);
}
