// Undo and redo of the player's edits, the edited mark of the current preset, recent
// presets, the preset chip menu, the preset hover card and the A/B buttons. Loads are
// detected from the state push, so every load source takes part in undo.

const UNDO_MAX = 60;
const UNDO_MERGE_MS = 900;
const UNDO_PENDING_MS = 4000;

// Entries: {t: 'p', p: ID, old, new, when, gesture} (gesture: the pointer drag that made
// it, 0 for none; reverb_tone also carries oldMacro and newMacro; a drag that changed
// further parameters keeps them in more: [{p, old, new}]), {t: 'chain', old: IDs,
// new: IDs}, {t: 'load', slot, old: path, new: path, when} (a preset load also carries
// before: the rig it replaced, and after: the rig it brought).
let undoStack = [];
let redoStack = [];
// The history and edited mark of the A/B slot that is not active: {undo, redo, dirty},
// or null.
let undoOtherSlot = null;
// Parameter ID to the last committed value, the value an undo returns to.
let undoBase = {};
let shadowAmp = null;
let shadowCab = null;
let shadowPreset = null;
let shadowChain = null;
// The last pushed cabinet B and pedal capture paths (null before a push carries them).
// Their loads are not undo steps, but a preset load's record keeps them.
let shadowCab2 = null;
let shadowPedal = null;
let undoUserTouched = false;
// A load sent by undo or redo that the pushes have not shown yet:
// {slot, path, until, restore}. Until it shows, pushes record no loads.
let undoPendingLoad = null;
// Undo and redo steps taken while a load was pending: [{entry, back}], applied in order
// once it has shown, so that its restore cannot undo them.
let undoQueued = [];
// The rig as it was before a push that changes the preset (taken before the push's
// parameters are applied).
let undoPreLoad = null;
// A preset path change the page itself caused (save as, update of a factory preset,
// rename): {names, from, renamed, until}. The push that shows the path under one of
// these names moves the shadows along and records nothing.
let undoExpectPreset = null;
// The A/B slot of the last push; a swap replaces the rig's properties without loading.
let shadowAbSlot = null;

let presetPath = '';
let presetNameCur = '';
let presetDirty = false;
// The editor's flag for a factory or pack preset, which is never rewritten.
let presetReadOnly = false;
// The editor's count of preset loads at the last push (null before one): a change is a load, also
// of the preset already current.
let lastPresetLoads = null;
// A REVERT TO SAVED the pushes have not shown yet: {path, name, note}.
let presetRevertPending = null;
let recentPresets = loadRecentPresets();

// Preset path to the last onPresetInfo reply; emptied on every library request.
const presetInfoCache = new Map();
let presetTipPath = null;
let presetTipAnchor = null;
let presetTipTimer = 0;

// Rig plate tables: short names of the chain's pedals, their engage switches, and the
// rack units in order.
const PP_SHORT = {
  comp: 'COMP', ts9: 'GD-808', zef: 'ZEF', pitch: 'PITCH', phaser: 'PHASER', flanger: 'FLANGER',
  trem: 'TREM', chorus: 'CHORUS', boost: 'BOOST', wah: 'WAH',
};
const PP_BYPASS = {
  comp: 'comp_bypass', ts9: 'ts9_bypass', zef: 'pedal_zef_bypass', pitch: 'pitch_bypass',
  phaser: 'phaser_bypass', flanger: 'flanger_bypass', trem: 'trem_bypass', chorus: 'mod_bypass',
  boost: 'boost_bypass', wah: 'wah_bypass',
};
const PP_RACK = [
  ['EQ', 'eq_bypass'], ['PEQ', 'peq_bypass'], ['MBC', 'mb_bypass'], ['DELAY', 'delay_bypass'],
  ['REVERB', 'reverb_bypass'],
];

// ---------------------------------------------------------------- recording

function undoRecord(entry) {
  const top = undoStack[undoStack.length - 1];
  const sameDrag = entry.t === 'p' && !!entry.gesture && top && top.t === 'p' && top.gesture === entry.gesture;
  if (entry.t === 'p' && top && top.t === 'p' && top.p === entry.p && (sameDrag || entry.when - top.when < UNDO_MERGE_MS)) {
    top.new = entry.new;
    top.when = entry.when;
    if (entry.newMacro) top.newMacro = entry.newMacro;
    // The drag that goes on from here keeps adding to this entry.
    if (entry.gesture) top.gesture = entry.gesture;
  } else if (sameDrag) {
    // Another parameter of the same drag (an EQ node moves gain and frequency).
    top.more = top.more || [];
    const part = top.more.find((x) => x.p === entry.p);
    if (part) part.new = entry.new;
    else top.more.push({ p: entry.p, old: entry.old, new: entry.new });
    top.when = entry.when;
  } else {
    undoStack.push(entry);
    while (undoStack.length > UNDO_MAX) undoStack.shift();
  }
  redoStack = [];
}

function pushedPath(s, key, shadow) {
  if (s[key] === undefined || s[key] === null) return shadow === null ? '' : shadow;
  return String(s[key]);
}

// Called first by onBackendState: remembers the rig that a preset change replaces.
function undoBeforePush(s) {
  undoPreLoad = null;
  if (shadowPreset === null || !undoUserTouched || undoPendingLoad) return;
  const next = pushedPath(s, 'presetPath', shadowPreset);
  if (next !== '' && next !== shadowPreset) {
    undoPreLoad = undoRigNow(shadowCab);
  }
}

// What a preset load's record keeps of the rig. The cabinets and the pedal capture survive
// later loads that keep the preset attached, so they are part of the rig to return to.
// Amplifier loads detach the preset and need no record here.
function undoRigNow(cab) {
  return {
    params: Object.assign({}, paramState),
    dirty: presetDirty,
    chain: shadowChain ? shadowChain.slice() : null,
    cab: cab === null ? '' : cab,
    cab2: shadowCab2,
    pedal: shadowPedal,
  };
}

// Called last by onBackendState: compares the pushed paths with the shadows, then takes
// the steps that waited for a pending load once it has shown.
function undoObserve(s) {
  undoObservePaths(s);
  while (!undoPendingLoad && undoQueued.length) {
    const step = undoQueued.shift();
    applyUndoEntry(step.entry, step.back);
  }
}

function undoObservePaths(s) {
  const amp = pushedPath(s, 'ampPath', shadowAmp);
  const cab = pushedPath(s, 'cabPath', shadowCab);
  const preset = pushedPath(s, 'presetPath', shadowPreset);
  const before = undoPreLoad;
  undoPreLoad = null;
  if (s.cab2Path !== undefined && s.cab2Path !== null) shadowCab2 = String(s.cab2Path);
  if (s.pedalModelPath !== undefined && s.pedalModelPath !== null) shadowPedal = String(s.pedalModelPath);
  const swapped = pushSwapsSlots(s);
  if (s.abSlot !== undefined && s.abSlot !== null) shadowAbSlot = Number(s.abSlot);
  if (swapped) undoSwapSlots();

  if (shadowPreset === null || !undoUserTouched || swapped) {
    shadowAmp = amp;
    shadowCab = cab;
    shadowPreset = preset;
    return;
  }

  if (undoPendingLoad) {
    const pending = undoPendingLoad;
    const shown =
      (pending.slot === 'preset' && preset === pending.path) ||
      (pending.slot === 'amp' && amp === pending.path) ||
      (pending.slot === 'cab' && cab === pending.path);
    if (!shown && Date.now() < pending.until) return;
    undoPendingLoad = null;
    if (!shown || pending.slot === 'preset') {
      // The load arrived (or never will): take the rig as it now is, recording nothing.
      shadowAmp = amp;
      shadowCab = cab;
      shadowPreset = preset;
      if (shown) undoFinishPresetLoad(pending);
      return;
    }
  }

  if (undoExpectPreset && Date.now() >= undoExpectPreset.until) undoExpectPreset = null;
  const expect = undoExpectPreset;
  if (expect && preset !== shadowPreset && expect.names.includes(pushedPresetName(s)) && shadowPreset === expect.from) {
    // Saved or renamed by the page: the same rig under another file.
    undoExpectPreset = null;
    if (expect.renamed && shadowPreset !== '') undoRenamePath(shadowPreset, preset, pushedPresetName(s));
    shadowAmp = amp;
    shadowCab = cab;
    shadowPreset = preset;
    return;
  }

  if (preset !== shadowPreset && preset !== '') {
    rememberRecentPreset(presetNameCur, preset);
    if (shadowPreset !== '') {
      const after = undoRigNow(cab);
      undoRecord({ t: 'load', slot: 'preset', old: shadowPreset, new: preset, when: Date.now(), before, after });
    } else {
      // An unsaved rig cannot be returned to.
      undoStack = [];
      redoStack = [];
    }
    // A knob held in a drag gets its base again from this push, which shows what the rig holds
    // now: the drag's own pushes are ignored, so nothing else would bring it back.
    const held = {};
    for (const id of Object.keys(s.params || {})) {
      const v = Number(s.params[id]);
      if (Number.isFinite(v) && isParamDragged(id)) held[id] = v;
    }
    undoBase = held;
    runPageHook('rigPulse', ['pedals', 'amp', 'cab', 'rack']);
    shadowAmp = amp;
    shadowCab = cab;
    shadowPreset = preset;
    return;
  }
  if (preset === '' && shadowPreset !== '') shadowPreset = '';
  if (amp !== shadowAmp) {
    undoRecord({ t: 'load', slot: 'amp', old: shadowAmp, new: amp, when: Date.now() });
    shadowAmp = amp;
  }
  if (cab !== shadowCab) {
    undoRecord({ t: 'load', slot: 'cab', old: shadowCab, new: cab, when: Date.now() });
    shadowCab = cab;
  }
}

function pushedPresetName(s) {
  return s.presetName === undefined || s.presetName === null ? presetNameCur : String(s.presetName);
}

// Notes the page's own events that give the current rig another preset file, so the
// push that shows the new path is not taken for a load. Called for every sent event.
function undoNoteEvent(id, data) {
  if (shadowPreset === null) return;
  const d = data || {};
  let names = null;
  let renamed = false;
  if (id === 'savePreset') {
    names = [String(d.name || '')];
  } else if (id === 'updatePreset') {
    // A factory preset, or one whose file has gone, is saved as a new file.
    names = [presetNameCur, presetNameCur + ' Copy'];
  } else if (id === 'renamePreset') {
    if (String(d.path || '') !== shadowPreset || shadowPreset === '') return;
    names = [String(d.name || '')];
    renamed = true;
  } else {
    return;
  }
  undoExpectPreset = { names, from: shadowPreset, renamed, until: Date.now() + UNDO_PENDING_MS };
}

// The current preset's file was renamed: entries and the recent list follow it, so
// undo, redo and the chip menu never ask for the old file.
function undoRenamePath(oldPath, newPath, name) {
  for (const entry of undoStack.concat(redoStack)) {
    if (entry.t !== 'load' || entry.slot !== 'preset') continue;
    if (entry.old === oldPath) entry.old = newPath;
    if (entry.new === oldPath) entry.new = newPath;
  }
  if (recentPresets.some((x) => x.p === oldPath)) {
    recentPresets = recentPresets.map((x) => (x.p === oldPath ? { n: name || pathDisplayName(newPath), p: newPath } : x));
    storeSet('zef-recent-presets', JSON.stringify(recentPresets));
  }
}

// Parameters a pedal capture load sets (it engages the pedal and may take the capture's
// drive); sent again after such a load so that the player's values stand.
const PEDAL_LOAD_PARAMS = ['pedal_zef_bypass', 'pedal_zef_drive'];

// A preset that undo or redo reloaded has arrived: put back the rig its entry keeps on top
// of the file (parameters that differ from the file, the pedal order, the cabinets, the
// pedal capture and the edited mark).
function undoFinishPresetLoad(pending) {
  rememberRecentPreset(presetNameCur, pending.path);
  runPageHook('rigPulse', ['pedals', 'amp', 'cab', 'rack']);
  const restore = pending.restore;
  if (restore) {
    // Cabinet B and the pedal capture record no undo steps, so no push waits for them.
    if (typeof restore.cab2 === 'string' && restore.cab2 !== shadowCab2) {
      if (restore.cab2) sendEvent('loadAsset', { path: restore.cab2, type: 'cab', slot: 'b' });
      else sendEvent('clearCab2', {});
    }
    let resend = [];
    if (typeof restore.pedal === 'string' && restore.pedal !== shadowPedal) {
      if (restore.pedal) {
        sendEvent('loadAsset', { path: restore.pedal, type: 'amp', slot: 'pedal' });
        resend = PEDAL_LOAD_PARAMS;
      } else {
        sendEvent('clearPedalModel', {});
      }
    }
    for (const id in restore.params) {
      const v = restore.params[id];
      if (id === 'reverb_tone' || paramState[id] === undefined) continue;
      if (paramState[id] === v && !resend.includes(id)) continue;
      paramState[id] = v;
      undoBase[id] = v;
      sendEvent('setParameter', { id, value: v });
      refreshParamView(id, v);
    }
    if (restore.chain && shadowChain && restore.chain.join(',') !== shadowChain.join(',')) {
      applyChainOrder(restore.chain);
    }
    if (typeof restore.cab === 'string' && restore.cab !== shadowCab) {
      // Until the push shows the cabinet, pushes record nothing.
      shadowCab = restore.cab;
      if (restore.cab) sendEvent('loadAsset', { path: restore.cab, type: 'cab' });
      else sendEvent('clearCab', {});
      undoPendingLoad = { slot: 'cab', path: restore.cab, until: Date.now() + UNDO_PENDING_MS, restore: null };
    }
  }
  presetDirty = !!(restore && restore.dirty);
  updatePresetDirtyView();
}

// ---------------------------------------------------------------- undo and redo

function doUndo() {
  const entry = undoStack.pop();
  if (!entry) {
    flashMsg('NOTHING TO UNDO');
    return;
  }
  redoStack.push(entry);
  undoTakeStep(entry, true);
}

function doRedo() {
  const entry = redoStack.pop();
  if (!entry) {
    flashMsg('NOTHING TO REDO');
    return;
  }
  undoStack.push(entry);
  undoTakeStep(entry, false);
}

// A step taken while a load is pending waits for it: the load's arrival would otherwise
// overwrite it, and a second load must not take the first one's place.
function undoTakeStep(entry, back) {
  if (undoPendingLoad || undoQueued.length) undoQueued.push({ entry, back });
  else applyUndoEntry(entry, back);
}

// True when the push shows the other A/B slot than the push before it.
function pushSwapsSlots(s) {
  if (s.abSlot === undefined || s.abSlot === null || shadowAbSlot === null) return false;
  return Number(s.abSlot) !== shadowAbSlot;
}

// A swap brings the other slot's rig: the active slot's history and edited mark go with
// it, and the other slot's come back. A slot the page has not seen yet keeps the mark: the
// first swap makes the other slot a copy of this one. A pending load belonged to the slot
// swapped away; the steps that waited for it were never taken and go back where they came
// from.
function undoSwapSlots() {
  for (const step of undoQueued.reverse()) {
    const from = step.back ? redoStack : undoStack;
    if (from[from.length - 1] !== step.entry) continue;
    from.pop();
    (step.back ? undoStack : redoStack).push(step.entry);
  }
  undoQueued = [];
  undoPendingLoad = null;
  const other = undoOtherSlot || { undo: [], redo: [], dirty: presetDirty };
  undoOtherSlot = { undo: undoStack, redo: redoStack, dirty: presetDirty };
  undoStack = other.undo;
  redoStack = other.redo;
  presetDirty = other.dirty;
  updatePresetDirtyView();
}

function applyChainOrder(ids) {
  shadowChain = ids.slice();
  sendEvent('setPedalChain', { chain: ids.join(',') });
  runPageHook('chain', ids.slice());
}

// Applies one side of an entry: back (undo) applies the old side, otherwise the new.
// Nothing here records, so the other stack stays as it is.
function applyUndoEntry(entry, back) {
  const tag = back ? 'UNDO — ' : 'REDO — ';
  const value = back ? entry.old : entry.new;
  if (entry.t === 'p') {
    for (const part of [entry].concat(entry.more || [])) {
      const id = part.p;
      const v = back ? part.old : part.new;
      undoBase[id] = v;
      paramState[id] = v;
      if (id === 'reverb_tone') {
        const macro = back ? part.oldMacro : part.newMacro;
        if (macro) revToneSend(macro);
        updateKnobVisual(id, v);
        updateValueDisplay(id, v);
      } else {
        sendEvent('setParameter', { id, value: v });
        refreshParamView(id, v);
      }
    }
    markPresetDirty();
    flashMsg(tag + paramLabel(entry.p) + '  ' + formatParamValue(entry.p, value));
  } else if (entry.t === 'chain') {
    applyChainOrder(value);
    markPresetDirty();
    flashMsg(tag + 'PEDALBOARD');
  } else if (entry.t === 'load') {
    const path = value || '';
    const name = path ? pathDisplayName(path) : 'EMPTY';
    if (entry.slot === 'amp') {
      shadowAmp = path;
      if (path) sendEvent('loadAsset', { path, type: 'amp' });
      else sendEvent('clearModel', {});
    } else if (entry.slot === 'cab') {
      shadowCab = path;
      if (path) sendEvent('loadAsset', { path, type: 'cab' });
      else sendEvent('clearCab', {});
    } else if (entry.slot === 'preset') {
      shadowPreset = path;
      if (path) sendEvent('loadAsset', { path, type: 'preset' });
    }
    if (path || entry.slot !== 'preset') {
      undoPendingLoad = {
        slot: entry.slot,
        path,
        until: Date.now() + UNDO_PENDING_MS,
        // The rig the load replaced, or the one it brought (a project restore
        // differs from its preset file).
        restore: entry.slot === 'preset' ? (back ? entry.before : entry.after) || null : null,
      };
    }
    flashMsg(tag + entry.slot.toUpperCase() + ': ' + name.toUpperCase());
  }
}

function onUndoKey(e) {
  if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
  if (isTypingTarget(e.target)) return;
  const key = String(e.key).toLowerCase();
  if (key === 'z' && !e.shiftKey) {
    e.preventDefault();
    doUndo();
  } else if (key === 'y' || (key === 'z' && e.shiftKey)) {
    e.preventDefault();
    doRedo();
  }
}

// ---------------------------------------------------------------- preset state

function isFactoryPreset(path) {
  const p = String(path || '');
  return p.includes('\\Factory\\') || p.includes('/Factory/') || p.endsWith('.presetx');
}

// The current preset is a factory or pack preset: its edits are saved as a copy.
function isReadOnlyPreset() {
  return presetReadOnly || isFactoryPreset(presetPath);
}

function markPresetDirty() {
  presetDirty = true;
  updatePresetDirtyView();
}

function updatePresetDirtyView() {
  const armed = presetDirty && presetNameCur !== '';
  const save = byId('btn-save-preset');
  if (save) {
    save.classList.toggle('armed', armed);
    save.title = armed
      ? 'Update preset "' + presetNameCur + '" (right-click: save as new)'
      : 'Save preset (right-click: save as new)';
  }
  const dot = byId('pt-dirty');
  if (dot) dot.classList.toggle('on', armed);
}

// Pushed preset name and path; a different name becomes the current preset, and a preset load
// (also of the current one) clears the mark. The name an A/B swap brings is no load: the slot's
// own mark comes with it (undoSwapSlots).
function updatePresetFromPush(s) {
  const swapped = pushSwapsSlots(s);
  let loaded = false;
  if (s.presetLoads !== undefined && s.presetLoads !== null) {
    const loads = Number(s.presetLoads);
    loaded = lastPresetLoads !== null && loads !== lastPresetLoads;
    lastPresetLoads = loads;
  }
  if (s.presetName !== undefined && s.presetName !== null) {
    const name = String(s.presetName);
    setText('preset-name-display', name === '' ? 'No Preset' : name);
    if (name !== presetNameCur) {
      presetNameCur = name;
      if (!swapped) presetDirty = false;
      updatePresetDirtyView();
    }
  }
  if (s.presetPath !== undefined && s.presetPath !== null) presetPath = String(s.presetPath);
  if (s.presetReadOnly !== undefined && s.presetReadOnly !== null) presetReadOnly = s.presetReadOnly === true;
  if (loaded && !swapped) {
    presetDirty = false;
    updatePresetDirtyView();
    const revert = presetRevertPending;
    presetRevertPending = null;
    if (revert && revert.path === presetPath) {
      flashMsg('REVERTED TO SAVED "' + revert.name.toUpperCase() + '"' + (revert.note ? ' — ' + revert.note.toUpperCase() : ''));
    }
  }
}

// The editor's answer to a preset load that could not be read, or whose files were not all found
// (onPresetIO): a failed load changed nothing, so the mark stays and its recent entry goes.
function onPresetLoadAnswer(ok, path, message) {
  const revert = presetRevertPending && presetRevertPending.path === path ? presetRevertPending : null;
  if (!ok) {
    if (revert) presetRevertPending = null;
    forgetRecentPreset(path);
    flashMsg((message || 'preset not loaded').toUpperCase());
  } else if (revert) {
    // Told with the revert once the push shows it.
    revert.note = message;
  } else if (message) {
    flashMsg(message.toUpperCase());
  }
}

function refreshLibrarySoon(ms) {
  setTimeout(() => callPage('requestLibraryData'), ms);
}

function onSavePresetClick() {
  const named = presetNameCur !== '';
  if (named && presetDirty && isReadOnlyPreset()) {
    flashMsg((isFactoryPreset(presetPath) ? 'FACTORY' : 'PACK') + ' PRESETS ARE READ-ONLY — SAVING A COPY');
    promptSavePreset();
    return;
  }
  if (named && presetDirty) {
    sendEvent('updatePreset', {});
    presetDirty = false;
    updatePresetDirtyView();
    flashMsg('PRESET "' + presetNameCur.toUpperCase() + '" UPDATED');
    refreshLibrarySoon(250);
    return;
  }
  promptSavePreset();
}

function promptSavePreset() {
  let suggestion = presetNameCur;
  if (presetNameCur !== '' && isReadOnlyPreset()) suggestion = presetNameCur + ' Copy';
  uiPrompt('Preset Name:', suggestion, (text) => {
    const name = String(text).trim();
    if (!name) return;
    sendEvent('savePreset', { name });
    presetDirty = false;
    updatePresetDirtyView();
    refreshLibrarySoon(250);
  });
}

// The mark clears and the revert is told once the push shows the reload; a file that has gone
// is told by the editor's answer, and the edits stay marked.
function revertPreset() {
  if (!(presetNameCur !== '' && presetDirty && presetPath !== '')) return;
  presetRevertPending = { path: presetPath, name: presetNameCur, note: '' };
  sendEvent('loadAsset', { path: presetPath, type: 'preset' });
}

// The delete confirmation for a preset {path, name}, in the context menu at the pointer.
function showPresetDeleteConfirm(x, y, item) {
  ctxMenuOpen(item);
  ctxMenuAddTitle(item.name);
  ctxMenuAddNote('Are you sure?');
  ctxMenuAddItem('DELETE', () => {
    // The editor's answer says whether the file went (onPresetIO).
    sendEvent('deletePreset', { path: item.path });
    refreshLibrarySoon(250);
  }, { gold: true });
  ctxMenuAddItem('CANCEL', null);
  positionCtxMenu(x, y);
}

function deleteCurrentPreset(event) {
  if (presetPath === '') {
    flashMsg('NO PRESET LOADED');
    return;
  }
  const item = { path: presetPath, name: presetNameCur || pathDisplayName(presetPath), type: 'preset' };
  const x = event ? event.clientX : window.innerWidth / 2;
  const y = event ? event.clientY : window.innerHeight / 2;
  showPresetDeleteConfirm(x, y, item);
}

function showPresetChipMenu(event) {
  const named = presetNameCur !== '';
  const factory = isReadOnlyPreset();
  ctxMenuOpen({ path: presetPath, name: presetNameCur, type: 'preset' });
  const title = ctxMenuAddTitle(named ? presetNameCur.toUpperCase() : 'NO PRESET');
  if (presetDirty) {
    title.appendChild(makeEl('span', 'cm-dot', ' ●'));
    title.appendChild(document.createTextNode(' EDITED'));
  }
  if (named && presetDirty && !factory) {
    ctxMenuAddItem('UPDATE "' + presetNameCur.toUpperCase() + '"', () => onSavePresetClick(), { gold: true });
  }
  if (named && presetDirty && presetPath !== '') ctxMenuAddItem('REVERT TO SAVED', () => revertPreset());
  ctxMenuAddItem('SAVE AS NEW…', () => promptSavePreset());
  const others = recentPresets.filter((r) => r.p !== presetPath).slice(0, 6);
  if (others.length) {
    ctxMenuAddSep();
    ctxMenuAddTitle('RECENT');
    // The path is taken now: a push may reorder the list while the menu is open.
    for (const r of others) {
      const path = r.p;
      ctxMenuAddItem(r.n, () => sendEvent('loadAsset', { path, type: 'preset' }), { title: path });
    }
  }
  ctxMenuAddSep();
  ctxMenuAddItem('BROWSE ALL PRESETS…', () => callPage('openBrowserTab', 'presets'));
  ctxMenuAddItem('INSTALL PRESET PACK…', () => sendEvent('importPack', {}));
  const chip = byId('preset-toggle');
  const r = chip.getBoundingClientRect();
  positionCtxMenu(r.left, r.bottom + 4);
}

// ---------------------------------------------------------------- recent presets

function loadRecentPresets() {
  const list = storeGetJson('zef-recent-presets', []);
  if (!Array.isArray(list)) return [];
  return list
    .filter((x) => x && typeof x.p === 'string' && x.p !== '')
    .map((x) => ({ n: typeof x.n === 'string' && x.n !== '' ? x.n : pathDisplayName(x.p), p: x.p }))
    .slice(0, 8);
}

function rememberRecentPreset(name, path) {
  if (!path) return;
  const entry = { n: name ? String(name) : pathDisplayName(path), p: String(path) };
  recentPresets = [entry].concat(recentPresets.filter((x) => x.p !== entry.p)).slice(0, 8);
  storeSet('zef-recent-presets', JSON.stringify(recentPresets));
}

function forgetRecentPreset(path) {
  if (!path || !recentPresets.some((x) => x.p === path)) return;
  recentPresets = recentPresets.filter((x) => x.p !== path);
  storeSet('zef-recent-presets', JSON.stringify(recentPresets));
}

function loadRecentPreset(index) {
  const entry = recentPresets[index];
  if (entry) sendEvent('loadAsset', { path: entry.p, type: 'preset' });
}

// ---------------------------------------------------------------- packs

function onPackInstalled(reply) {
  const r = reply || {};
  if (r.ok) {
    flashMsg('PACK INSTALLED' + (r.packId ? ' · ' + String(r.packId).toUpperCase() : ''));
    refreshLibrarySoon(300);
  } else {
    flashMsg('PACK INSTALL FAILED' + (r.message ? ' — ' + String(r.message).toUpperCase() : ''));
  }
}

// ---------------------------------------------------------------- hover card

function presetTipParams() {
  return Object.values(PP_BYPASS).concat(PP_RACK.map((r) => r[1]), ['cab_bypass']);
}

// item: an index into the browser's items, or the item {path, ...} itself.
function presetTipEnter(event, item) {
  let it = item;
  if (typeof item === 'number') it = typeof browserItems !== 'undefined' && browserItems ? browserItems[item] : null;
  if (!it || !it.path) return;
  clearTimeout(presetTipTimer);
  presetTipPath = String(it.path);
  presetTipAnchor = event && event.currentTarget ? event.currentTarget : null;
  const path = presetTipPath;
  presetTipTimer = setTimeout(() => {
    if (presetTipPath !== path) return;
    const cached = presetInfoCache.get(path);
    if (cached) renderPresetTip(cached);
    else sendEvent('presetInfo', { path, params: presetTipParams() });
  }, 280);
}

function presetTipLeave() {
  clearTimeout(presetTipTimer);
  presetTipPath = null;
  presetTipAnchor = null;
  const tip = byId('preset-tip');
  if (tip) tip.hidden = true;
}

function onPresetInfo(reply) {
  if (!reply || typeof reply.path !== 'string') return;
  presetInfoCache.set(reply.path, reply);
  if (presetTipPath === reply.path) renderPresetTip(reply);
}

function presetTipRow(label, text, dim) {
  const row = makeEl('div', 'pt-row');
  row.appendChild(makeEl('span', 'pt-key', label));
  row.appendChild(makeEl('span', 'pt-val' + (dim ? ' dim' : ''), text));
  return row;
}

function renderPresetTip(info) {
  const tip = byId('preset-tip');
  if (!tip) return;
  const values = info.values && typeof info.values === 'object' ? info.values : {};
  const on = (id) => Number(values[id]) > 0.5;
  const str = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
  tip.replaceChildren();

  const title = makeEl('div', 'pt-title', str(info.path).split(/[\\/]/).pop().replace(/\.preset\.json$|\.presetx$/i, '').replace(/_/g, ' '));
  if (str(info.category)) title.appendChild(makeEl('span', 'pt-cat', str(info.category)));
  tip.appendChild(title);

  const amp = str(info.amp);
  tip.appendChild(presetTipRow('AMP', amp ? amp + (str(info.amp2) ? '  +  ' + str(info.amp2) : '') : 'NONE'));
  const cab = str(info.cab);
  if (on('cab_bypass')) tip.appendChild(presetTipRow('CAB', 'IN PROFILE', true));
  else if (!cab) tip.appendChild(presetTipRow('CAB', 'NONE', true));
  else tip.appendChild(presetTipRow('CAB', cab + (str(info.cab2) ? '  +  ' + str(info.cab2) : '')));

  const chain = str(info.pedalChain).split(',').map((x) => x.trim()).filter((x) => PP_SHORT[x]);
  const engaged = chain.filter((x) => on(PP_BYPASS[x])).map((x) => PP_SHORT[x]);
  tip.appendChild(presetTipRow('PEDALS', engaged.length ? engaged.join(' · ') : 'NONE'));
  if (chain.includes('zef')) {
    const capture = str(info.pedalCapture);
    tip.appendChild(presetTipRow('CAPTURE', capture || 'NONE', !on(PP_BYPASS.zef)));
  }
  const rack = PP_RACK.filter((r) => on(r[1])).map((r) => r[0]);
  tip.appendChild(presetTipRow('RACK', rack.length ? rack.join(' · ') : 'NONE'));
  tip.appendChild(makeEl('div', 'pt-hint', 'CLICK TO LOAD · RIGHT-CLICK TO MANAGE'));

  tip.hidden = false;
  const panel = byId('browser-panel');
  const panelRect = panel ? panel.getBoundingClientRect() : { right: 0 };
  const rowTop = presetTipAnchor && presetTipAnchor.isConnected ? presetTipAnchor.getBoundingClientRect().top : 6;
  const h = tip.getBoundingClientRect().height;
  const top = clamp(rowTop, 6, Math.max(6, window.innerHeight - h - 10));
  tip.style.left = (panelRect.right + 8) / uiScaleFactor + 'px';
  tip.style.top = top / uiScaleFactor + 'px';
}

// ---------------------------------------------------------------- A/B

function swapAB() {
  sendEvent('swapAB', {});
}

// The A or B button: swapAB toggles, so only a click on the slot not playing sends it. Before
// the first push A plays.
function selectAB(slot) {
  const active = shadowAbSlot === null ? 0 : shadowAbSlot;
  if (slot !== active) swapAB();
}
