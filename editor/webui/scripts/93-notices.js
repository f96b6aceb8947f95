// Answers to long or outside work: rendering the rig into profiles (the prompt and the progress
// card), the results of preset and hardware export, preset import and preset loads, and the
// update notice with its what's-new panel. (Pack installation answers in scripts/50-presets.js.)

// The last update reply {available, version, notes, url, current, enabled}, or null.
let updInfo = null;
let renderHideTimer = 0;

// ---------------------------------------------------------------- render rig

function renderGainShown() {
  const knob = byId('dyn-gain-knob');
  return !!knob && knob.style.display !== 'none';
}

function onRenderRigClick() {
  uiPrompt(renderPromptText(paramState, renderGainShown()), RENDER_DEFAULT_NAME, (answer) => {
    const name = String(answer === undefined || answer === null ? '' : answer).trim();
    if (!name) return;
    showRenderOverlay('RENDERING SWEEP THROUGH THE RIG…', true);
    sendEvent('renderRig', { name });
  });
}

// Shows the progress card with a status; an indeterminate bar runs while nothing is known.
function showRenderOverlay(status, indeterminate) {
  clearTimeout(renderHideTimer);
  const card = byId('render-overlay');
  card.hidden = false;
  card.classList.remove('done', 'failed');
  setText('ro-status', status);
  setText('ro-esr', '');
  byId('ro-bar').classList.toggle('indet', !!indeterminate);
  if (indeterminate) setStyleIfChanged(byId('ro-fill'), 'width', '');
}

function onRenderProgress(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const total = Number(r.total);
  if (!(total > 0)) return;
  const epoch = Number(r.epoch) || 0;
  const card = byId('render-overlay');
  if (card.hidden) showRenderOverlay('', false);
  byId('ro-bar').classList.remove('indet');
  setText('ro-status', 'TRAINING · EPOCH ' + epoch + ' / ' + total);
  setStyleIfChanged(byId('ro-fill'), 'width', clamp(Math.round((100 * epoch) / total), 0, 100) + '%');
  const esr = Number(r.esr);
  setText('ro-esr', esr > 0 ? 'ESR ' + esr.toFixed(4) + '  (lower is better)' : '');
}

function onRenderDone(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const message = String(r.message === undefined || r.message === null ? '' : r.message);
  const card = byId('render-overlay');
  card.hidden = false;
  byId('ro-bar').classList.remove('indet');
  setStyleIfChanged(byId('ro-fill'), 'width', '100%');
  setText('ro-esr', '');
  card.classList.toggle('done', r.ok === true);
  card.classList.toggle('failed', r.ok !== true);
  if (r.ok === true) {
    flashMsg('RIG PROFILE "' + message.toUpperCase() + '" ADDED TO LIBRARY');
    refreshLibrarySoon(300);
    setText('ro-status', 'DONE — "' + message + '" added to the library');
  } else {
    flashMsg('RENDER FAILED — ' + message.toUpperCase());
    setText('ro-status', 'FAILED — ' + message);
  }
  clearTimeout(renderHideTimer);
  renderHideTimer = setTimeout(() => {
    card.hidden = true;
  }, 4000);
}

// ---------------------------------------------------------------- file results

function onPresetIO(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const message = String(r.message === undefined || r.message === null ? '' : r.message);
  if (r.mode === 'save') {
    // The page marked the preset saved when it sent the save.
    if (r.ok !== true) {
      flashMsg('SAVE FAILED — ' + message.toUpperCase());
      markPresetDirty();
    }
  } else if (r.mode === 'delete') {
    if (r.ok === true && typeof r.path === 'string') forgetRecentPreset(r.path);
    flashMsg(r.ok === true ? 'PRESET "' + message.toUpperCase() + '" DELETED' : 'DELETE FAILED — ' + message.toUpperCase());
  } else if (r.mode === 'rename') {
    // Only a rename that did not happen is answered.
    if (r.ok !== true) flashMsg('PRESET NOT CHANGED — ' + message.toUpperCase());
  } else if (r.mode === 'move') {
    if (r.ok !== true) flashMsg('MOVE FAILED — ' + message.toUpperCase());
    else flashMsg(message ? 'MOVED TO ' + message.toUpperCase() : 'MOVED TO THE LIBRARY ROOT');
  } else if (r.mode === 'hwexport') {
    flashMsg(r.ok === true ? 'HARDWARE .ZEF SAVED → ' + message : 'EXPORT FAILED' + (message ? ' — ' + message.toUpperCase() : ''));
  } else if (r.mode === 'load') {
    // A preset that could not be read, or a loaded one whose files were not all found (their
    // slots play on as they were).
    onPresetLoadAnswer(r.ok === true, String(r.path === undefined || r.path === null ? '' : r.path), message);
  } else if (r.mode === 'export') {
    flashMsg(r.ok === true ? 'PRESET EXPORTED → ' + message : 'EXPORT FAILED');
  } else if (r.ok === true) {
    // An import that had to leave some of the bundle's files out says so.
    flashMsg('PRESET IMPORTED & LOADED' + (message ? ' — ' + message.toUpperCase() : ''));
    refreshLibrarySoon(300);
  } else {
    flashMsg('IMPORT FAILED — ' + message.toUpperCase());
  }
}

// ---------------------------------------------------------------- update notice

function onUpdateInfo(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  updInfo = r;
  const version = String(r.version === undefined || r.version === null ? '' : r.version);
  const badge = byId('upd-badge');
  if (r.available === true) {
    badge.textContent = 'UPDATE ' + version;
    badge.title = 'Zefrig ' + version + ' is available — click to see what\'s new';
    badge.hidden = false;
  } else {
    badge.hidden = true;
  }
  byId('upd-toggle').checked = r.enabled === true;
  setText('upd-cur', 'v' + String(r.current === undefined || r.current === null ? '' : r.current));
}

function updBadgeClick() {
  showWhatsNew();
}

function closeWhatsNew() {
  const panel = byId('whatsnew');
  if (panel) panel.hidden = true;
}

// The what's-new panel, made on first use; every text from the reply goes in as text.
function showWhatsNew() {
  if (!updInfo) return;
  let panel = byId('whatsnew');
  if (!panel) {
    panel = makeEl('div', 'overlay whatsnew');
    panel.id = 'whatsnew';
    const card = makeEl('div', 'wn-card');
    card.append(makeEl('div', 'wn-title'), makeEl('div', 'wn-sub'), makeEl('ul', 'wn-list'));
    const buttons = makeEl('div', 'wn-btns');
    const later = makeEl('button', 'chip wn-later', 'LATER');
    const download = makeEl('button', 'chip on wn-download', 'DOWNLOAD UPDATE');
    later.addEventListener('click', closeWhatsNew);
    download.addEventListener('click', () => {
      sendEvent('openUrl', { url: String(updInfo && updInfo.url ? updInfo.url : '') });
      closeWhatsNew();
    });
    buttons.append(later, download);
    card.appendChild(buttons);
    panel.appendChild(card);
    panel.addEventListener('mousedown', (e) => {
      if (e.target === panel) closeWhatsNew();
    });
    document.body.appendChild(panel);
  }
  const field = (v) => String(v === undefined || v === null ? '' : v);
  setText(panel.querySelector('.wn-title'), 'Zefrig ' + field(updInfo.version));
  setText(panel.querySelector('.wn-sub'), 'What\'s new · you have v' + field(updInfo.current));
  const list = panel.querySelector('.wn-list');
  list.replaceChildren(...updateNoteLines(updInfo.notes).map((line) => makeEl('li', '', line)));
  closeTipsAndCards();
  panel.hidden = false;
}

function updToggleChanged(on) {
  sendEvent('updateSetEnabled', { enabled: !!on });
  if (on) sendEvent('updateCheck', {});
}

onPageHook('startup', () => byId('upd-badge').addEventListener('click', updBadgeClick));
