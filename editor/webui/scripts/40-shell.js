// The page shell: toasts, the in-page prompt, the context menu, the tuner overlay,
// interface scale, lite graphics, page switching and the top-bar switches.

// ---------------------------------------------------------------- toasts

let readoutTimer = 0;
// The last press or wheel turn was on the top bar.
let readoutFromTopbar = false;

// Shows text in the drag-readout toast for ms milliseconds; the later call wins. The toast
// sits 74 px from the top, over the top bar's row of knobs; belowTopbar puts it just under
// the top bar instead.
function showToast(text, ms, belowTopbar) {
  const el = byId('drag-readout');
  if (!el) return;
  el.textContent = String(text);
  const bar = belowTopbar ? byId('topbar') : null;
  el.style.top = bar ? (bar.getBoundingClientRect().bottom + 10) / uiScaleFactor + 'px' : '';
  el.classList.add('show');
  clearTimeout(readoutTimer);
  readoutTimer = setTimeout(() => el.classList.remove('show'), ms);
}

function flashMsg(text) {
  showToast(text, 1500);
}

// A control of the top bar shows its readout below the top bar, where it covers none of the
// controls beside it.
function showReadout(id, value) {
  showToast(paramLabel(id) + '   ' + formatParamValue(id, value), 900, readoutFromTopbar);
}

function trackReadoutPlace(e) {
  readoutFromTopbar = e.target instanceof Element && e.target.closest('#topbar') !== null;
}

// Closes the page tip, the knob explainer and the preset card (and a card still on its way):
// a menu or a dialog is opening.
function closeTipsAndCards() {
  hideTip();
  hideHelpTip();
  presetTipLeave();
}

// ---------------------------------------------------------------- dialogs

// The open in-page dialogs, newest last: {overlay, accept, cancel}. The newest takes every key,
// wherever the focus is: Enter accepts (or presses the dialog's focused button), Escape
// cancels, Tab moves among its controls only, and no key reaches the page's shortcuts or the
// controls behind it.
const openDialogs = [];

function showDialog(overlay, accept, cancel) {
  closeDialog(overlay);
  openDialogs.push({ overlay, accept, cancel });
  const active = document.activeElement;
  if (active && !overlay.contains(active) && typeof active.blur === 'function') active.blur();
  overlay.hidden = false;
  closeTipsAndCards();
}

// Forgets the dialog; its owner hides it.
function closeDialog(overlay) {
  const at = openDialogs.findIndex((d) => d.overlay === overlay);
  if (at >= 0) openDialogs.splice(at, 1);
}

function dialogControls(overlay) {
  return Array.from(overlay.querySelectorAll('input, select, textarea, button')).filter(
    (el) => !el.disabled && el.getClientRects().length > 0,
  );
}

function onDialogKey(e) {
  const dialog = openDialogs[openDialogs.length - 1];
  if (!dialog) return;
  e.stopPropagation();
  if (e.type !== 'keydown') return;
  const active = document.activeElement;
  const inside = !!active && dialog.overlay.contains(active);
  if (e.key === 'Escape') {
    e.preventDefault();
    dialog.cancel();
  } else if (e.key === 'Enter') {
    e.preventDefault();
    if (inside && active.tagName === 'BUTTON') active.click();
    else dialog.accept();
  } else if (e.key === 'Tab') {
    e.preventDefault();
    const controls = dialogControls(dialog.overlay);
    if (!controls.length) return;
    const at = controls.indexOf(active);
    const n = controls.length;
    const next = at < 0 ? (e.shiftKey ? n - 1 : 0) : (at + (e.shiftKey ? n - 1 : 1)) % n;
    controls[next].focus();
  } else if (!inside) {
    // Keys meant for a control behind the dialog do nothing.
    e.preventDefault();
  }
}

function bindDialogKeys() {
  for (const type of ['keydown', 'keyup', 'keypress']) window.addEventListener(type, onDialogKey, true);
}

// ---------------------------------------------------------------- prompt

let promptCallback = null;

// In-page text prompt; onOk receives the text on Enter or OK. Never the browser's own
// prompt dialog.
function uiPrompt(message, defaultText, onOk) {
  const overlay = byId('ui-prompt-ov');
  const input = byId('ui-prompt-input');
  if (!overlay || !input) return;
  setText('ui-prompt-msg', message === undefined || message === null ? '' : String(message));
  input.value = defaultText === undefined || defaultText === null ? '' : String(defaultText);
  promptCallback = typeof onOk === 'function' ? onOk : null;
  showDialog(overlay, () => closePrompt(true), () => closePrompt(false));
  setTimeout(() => {
    if (overlay.hidden) return;
    input.focus();
    input.select();
  }, 30);
}

function closePrompt(accept) {
  const overlay = byId('ui-prompt-ov');
  if (!overlay || overlay.hidden) return;
  overlay.hidden = true;
  closeDialog(overlay);
  const callback = promptCallback;
  promptCallback = null;
  if (accept && callback) callback(byId('ui-prompt-input').value);
}

function bindPrompt() {
  const overlay = byId('ui-prompt-ov');
  overlay.addEventListener('mousedown', (e) => {
    if (e.target === overlay) closePrompt(false);
  });
  byId('ui-prompt-ok').addEventListener('click', () => closePrompt(true));
  byId('ui-prompt-cancel').addEventListener('click', () => closePrompt(false));
}

// ---------------------------------------------------------------- context menu

// The item the context menu was opened for (a library row, a preset...), or null.
let ctxItem = null;
let ctxMenuOpenedAt = 0;
// The event being handled when the menu opened: the click that opens a menu reaches the
// document after its handler, however long filling the menu took, and must not close it.
let ctxMenuOpenEvent = null;

// Empties the one context menu and opens it for item; the caller fills it with the
// ctxMenuAdd* helpers (all text is inserted as text) and then positions it.
function ctxMenuOpen(item) {
  const menu = byId('ctx-menu');
  menu.replaceChildren();
  ctxItem = item === undefined ? null : item;
  ctxMenuOpenedAt = Date.now();
  ctxMenuOpenEvent = window.event || null;
  menu.hidden = false;
  closeTipsAndCards();
  return menu;
}

function ctxMenuAddTitle(text, extraClass) {
  const row = makeEl('div', 'cm-title' + (extraClass ? ' ' + extraClass : ''), text);
  byId('ctx-menu').appendChild(row);
  return row;
}

// Adds an item row. options: {title, disabled, gold, keepOpen}. The menu closes before
// onPick runs unless keepOpen is set (for rows that rebuild the menu in place).
function ctxMenuAddItem(text, onPick, options) {
  const opts = options || {};
  const row = makeEl('div', 'cm-item', text);
  if (opts.title) row.title = opts.title;
  if (opts.gold) row.classList.add('gold');
  if (opts.disabled) row.classList.add('disabled');
  row.addEventListener('click', (e) => {
    e.stopPropagation();
    if (opts.disabled) return;
    if (!opts.keepOpen) hideCtxMenu();
    if (onPick) onPick(e);
  });
  byId('ctx-menu').appendChild(row);
  return row;
}

function ctxMenuAddNote(text) {
  const row = makeEl('div', 'cm-note', text);
  byId('ctx-menu').appendChild(row);
  return row;
}

function ctxMenuAddSep() {
  const row = makeEl('div', 'cm-sep');
  byId('ctx-menu').appendChild(row);
  return row;
}

// Places the menu at a pointer position (window pixels), at least 4 px inside the
// window and 8 px from its right and bottom edges.
function positionCtxMenu(x, y) {
  const menu = byId('ctx-menu');
  menu.hidden = false;
  menu.style.left = x / uiScaleFactor + 'px';
  menu.style.top = y / uiScaleFactor + 'px';
  clampCtxMenu();
}

// Pulls the menu back inside the window after it grew.
function clampCtxMenu() {
  const menu = byId('ctx-menu');
  if (menu.hidden) return;
  const r = menu.getBoundingClientRect();
  const left = Math.max(4, Math.min(r.left, window.innerWidth - r.width - 8));
  const top = Math.max(4, Math.min(r.top, window.innerHeight - r.height - 8));
  menu.style.left = left / uiScaleFactor + 'px';
  menu.style.top = top / uiScaleFactor + 'px';
}

function hideCtxMenu() {
  const menu = byId('ctx-menu');
  if (menu) menu.hidden = true;
  ctxItem = null;
}

function bindCtxMenu() {
  const menu = byId('ctx-menu');
  document.addEventListener(
    'mousedown',
    (e) => {
      if (!menu.hidden && !menu.contains(e.target)) hideCtxMenu();
    },
    true,
  );
  document.addEventListener('click', (e) => {
    if (menu.hidden || menu.contains(e.target) || e === ctxMenuOpenEvent) return;
    if (Date.now() - ctxMenuOpenedAt > 150) hideCtxMenu();
  });
  // Escape that closes the menu does nothing else (the library keeps its selection).
  document.addEventListener(
    'keydown',
    (e) => {
      if (e.key !== 'Escape' || menu.hidden) return;
      e.preventDefault();
      e.stopPropagation();
      hideCtxMenu();
    },
    true,
  );
}

// ---------------------------------------------------------------- tuner

let tunerEnabled = false;

function toggleTuner() {
  tunerEnabled = !tunerEnabled;
  byId('tuner-overlay').hidden = !tunerEnabled;
  byId('tuner-icon').classList.toggle('on', tunerEnabled);
  sendEvent('setTunerEnabled', { enabled: tunerEnabled });
  if (!tunerEnabled) updateTuner(null);
}

// Shows a pushed tuner reading {note, cents}; with the tuner off it shows the rest state.
function updateTuner(t) {
  const noteEl = byId('tuner-note');
  const centsEl = byId('tuner-cents');
  const marker = byId('tuner-marker');
  const note = t && tunerEnabled ? String(t.note === undefined || t.note === null ? '' : t.note) : '';
  const hasNote = note !== '' && note !== '--' && note !== '---';
  let cents = 0;
  if (hasNote) {
    cents = Number(t.cents);
    if (!Number.isFinite(cents)) cents = 0;
  }
  const inTune = hasNote && Math.abs(cents) < 5;
  setText(noteEl, hasNote ? note : '--');
  setText(centsEl, hasNote ? signedFixed(cents, 1) + ' cents' : '—');
  const left = 50 + clamp(cents, -50, 50) + '%';
  if (marker.style.left !== left) marker.style.left = left;
  noteEl.classList.toggle('in-tune', inTune);
  // Idle, the note's two dashes are dim: at full size and colour they read as two white blocks.
  noteEl.classList.toggle('no-note', !hasNote);
  marker.classList.toggle('in-tune', inTune);
  marker.classList.toggle('no-note', !hasNote);
}

// ---------------------------------------------------------------- interface scale

const UI_SCALE_CYCLE = ['auto', 0.75, 0.85, 1, 1.15, 1.3, 1.5];
let uiScaleMode = 'auto';
let uiScaleFactor = 1;

// Auto scale: the window height over 850, to a multiple of 0.05, within 0.6..2.0.
function autoUiScale(height) {
  return clamp(Number((Math.round(height / 850 / 0.05) * 0.05).toFixed(2)), 0.6, 2.0);
}

// The largest factor at which the top bar's rows fit the window's width. The bar cuts off what
// does not fit, so a factor above this puts OUTPUT, its chips and the meters out of reach.
// Measured at the factor in force: each row's own width against its width at max-content.
function topbarFitScale() {
  const bar = byId('topbar');
  if (!bar) return Infinity;
  let fit = Infinity;
  for (const row of bar.querySelectorAll('.tb-row')) {
    const have = row.getBoundingClientRect().width;
    row.style.width = 'max-content';
    const need = row.getBoundingClientRect().width;
    row.style.removeProperty('width');
    if (have > 0 && need > 0) fit = Math.min(fit, (uiScaleFactor * have) / need);
  }
  return Math.floor(fit * 100) / 100;
}

function applyUiScale() {
  const wanted = uiScaleMode === 'auto' ? autoUiScale(window.innerHeight) : clamp(uiScaleMode, 0.6, 2.0);
  const factor = clamp(Math.min(wanted, topbarFitScale()), 0.6, 2.0);
  uiScaleFactor = factor;
  document.documentElement.style.setProperty('--ui-zoom', String(factor));
  const pct = Math.round(factor * 100);
  setText('ui-scale-label', uiScaleMode === 'auto' ? 'UI AUTO · ' + pct + '%' : 'UI ' + pct + '%');
  // The slider keeps the size chosen; the label says the size the window allows.
  const chosen = uiScaleMode === 'auto' ? pct : Math.round(uiScaleMode * 100);
  setText('ui-scale-pct', chosen + '%');
  const slider = byId('ui-scale-slider');
  if (slider) slider.value = String(chosen);
  const auto = byId('ui-scale-auto');
  if (auto) auto.classList.toggle('on', uiScaleMode === 'auto');
  placeScalePopover();
}

// The settings popover opens above the gear; near the window's right edge it moves left so that
// it stays inside the window.
function placeScalePopover() {
  const pop = byId('ui-scale-pop');
  if (!pop || pop.hidden) return;
  pop.style.removeProperty('left');
  const r = pop.getBoundingClientRect();
  const over = Math.min(r.right - (window.innerWidth - 8), r.left - 8);
  if (over > 0) pop.style.left = -over / uiScaleFactor + 'px';
}

function setUiScaleMode(mode) {
  uiScaleMode = mode === 'auto' ? 'auto' : clamp(Number(mode), 0.6, 2.0);
  storeSet('zefUiScale', uiScaleMode === 'auto' ? 'auto' : String(uiScaleMode));
  applyUiScale();
}

function cycleUiScale() {
  const at = UI_SCALE_CYCLE.indexOf(uiScaleMode);
  let next;
  if (at >= 0) next = UI_SCALE_CYCLE[(at + 1) % UI_SCALE_CYCLE.length];
  else next = UI_SCALE_CYCLE.find((f) => f !== 'auto' && f > uiScaleFactor) || 'auto';
  setUiScaleMode(next);
}

function loadStoredUiScale() {
  const stored = storeGet('zefUiScale', 'auto');
  const n = parseFloat(stored);
  uiScaleMode = stored !== 'auto' && Number.isFinite(n) ? clamp(n, 0.6, 2.0) : 'auto';
  applyUiScale();
}

function toggleScalePopover(show) {
  const pop = byId('ui-scale-pop');
  pop.hidden = show === undefined ? !pop.hidden : !show;
  placeScalePopover();
}

// ---------------------------------------------------------------- lite graphics

let perfMode = false;

function setPerfMode(on, announce) {
  perfMode = !!on;
  document.body.classList.toggle('perf', perfMode);
  storeSet('zefPerfMode', perfMode ? '1' : '0');
  const box = byId('perf-toggle');
  if (box) box.checked = perfMode;
  if (announce) flashMsg(perfMode ? 'LITE GRAPHICS — STATIC' : 'FULL GRAPHICS');
  runPageHook('perfMode', perfMode);
}

// ---------------------------------------------------------------- pages

const PAGE_IDS = ['stomps', 'amp', 'eq', 'mbc', 'cab', 'fx', 'capture'];
let currentPage = 'amp';
// The last pushed capture state; leaving the capture page stops what it says runs.
let lastCaptureState = null;

function refreshTabStates() {
  for (const tab of document.querySelectorAll('.ptab')) {
    tab.classList.toggle('engaged', callPage('tabEngaged', tab.getAttribute('data-page')) === true);
  }
}

function showPage(id) {
  if (!PAGE_IDS.includes(id)) return;
  const leaving = currentPage;
  currentPage = id;
  for (const p of PAGE_IDS) {
    const el = byId('page-' + p);
    if (el) el.classList.toggle('active', p === id);
  }
  for (const tab of document.querySelectorAll('.ptab')) tab.classList.toggle('active', tab.getAttribute('data-page') === id);
  refreshTabStates();
  if (id === 'capture') sendEvent('captureGetIo', {});
  if (leaving === 'capture' && id !== 'capture' && lastCaptureState) {
    if (lastCaptureState.cmpPlaying) sendEvent('captureCompare', { action: 'stop' });
    if (lastCaptureState.liveAB) sendEvent('captureLiveAB', { action: 'stop' });
  }
  // The areas react themselves: the EQ starts its spectrum, the amp page refits its plate.
  runPageHook('pageShown', id, leaving);
}

// ---------------------------------------------------------------- top-bar switches

// Learn buttons: busy while a measurement runs. fromPush marks a learn that this page
// did not start (another editor); the push then also ends it, since the reply goes to
// the editor that started it.
const learnBusy = { gate: false, output: false };
const learnBusyFromPush = { gate: false, output: false };

function setLearnBusy(kind, busy, fromPush) {
  learnBusy[kind] = !!busy;
  learnBusyFromPush[kind] = !!(busy && fromPush);
  const btn = byId(kind === 'gate' ? 'gate-learn-btn' : 'out-learn-btn');
  if (!btn) return;
  btn.classList.toggle('busy', !!busy);
  btn.textContent = busy ? '…' : 'AUTO';
}

function updateQualitySwitch(v) {
  const full = !(Number(v) <= 0.5);
  for (const seg of document.querySelectorAll('#quality-switch .seg')) {
    seg.classList.toggle('on', (seg.getAttribute('data-v') === '1') === full);
  }
}

function updateGatePostSwitch(v) {
  const btn = byId('gate-4cm-btn');
  if (btn) btn.classList.toggle('on', Number(v) > 0.5);
}

function updateAbButtons(slot) {
  const b = Number(slot) === 1;
  byId('ab-btn-a').classList.toggle('active', !b);
  byId('ab-btn-b').classList.toggle('active', b);
}

function bindShell() {
  document.addEventListener('pointerdown', trackReadoutPlace, true);
  document.addEventListener('wheel', trackReadoutPlace, { capture: true, passive: true });
  for (const tab of document.querySelectorAll('.ptab')) {
    tab.addEventListener('click', () => showPage(tab.getAttribute('data-page')));
  }
  const on = (id, type, fn) => {
    const el = byId(id);
    if (el) el.addEventListener(type, fn);
  };
  on('btn-maximize', 'click', () => sendEvent('toggleMaximize', {}));
  on('btn-save-preset', 'click', () => onSavePresetClick());
  on('btn-save-preset', 'contextmenu', (e) => {
    e.preventDefault();
    promptSavePreset();
  });
  on('btn-render-rig', 'click', (e) => callPage('onRenderRigClick', e));
  on('btn-delete-preset', 'click', (e) => deleteCurrentPreset(e));
  on('btn-load-model', 'click', () => sendEvent('loadModel', {}));
  on('btn-browse-library', 'click', () => callPage('toggleBrowserPanel'));
  on('preset-toggle', 'click', (e) => showPresetChipMenu(e));
  on('io-save-in', 'click', () => callPage('saveIo'));
  on('io-save-out', 'click', () => callPage('saveIo'));
  on('gate-learn-btn', 'click', () => callPage('gateLearn'));
  on('gate-4cm-btn', 'click', () => callPage('toggle4cmGate'));
  on('quality-switch', 'click', (e) => {
    const seg = e.target && e.target.closest ? e.target.closest('.seg') : null;
    if (seg) callPage('setQuality', Number(seg.getAttribute('data-v')));
    else callPage('toggleQuality'); // the keyboard presses the whole switch
  });
  on('out-learn-btn', 'click', () => callPage('outputLearn'));
  on('tb-meters', 'click', () => callPage('clearClip'));

  on('tuner-icon', 'click', () => toggleTuner());
  on('tuner-overlay', 'click', (e) => {
    if (tunerEnabled && !e.target.closest('.tuner-card')) toggleTuner();
  });
  on('help-toggle', 'click', () => setHelpTips(!helpTipsOn, true));
  on('ab-btn-a', 'click', () => selectAB(0));
  on('ab-btn-b', 'click', () => selectAB(1));
  on('ui-scale-btn', 'click', () => cycleUiScale());
  on('ui-scale-label', 'click', () => toggleScalePopover());
  on('settings-icon', 'click', () => toggleScalePopover());
  on('ui-scale-slider', 'input', (e) => setUiScaleMode(clamp(Number(e.target.value) / 100, 0.6, 2.0)));
  on('ui-scale-auto', 'click', () => setUiScaleMode('auto'));
  on('perf-toggle', 'change', (e) => setPerfMode(e.target.checked, true));
  on('upd-toggle', 'change', (e) => callPage('updToggleChanged', e.target.checked));

  document.addEventListener(
    'mousedown',
    (e) => {
      const pop = byId('ui-scale-pop');
      if (pop.hidden || pop.contains(e.target)) return;
      if (e.target.closest('#ui-scale-label, #settings-icon')) return;
      pop.hidden = true;
    },
    true,
  );
  window.addEventListener('resize', () => {
    // Auto follows the height; any size is held to what the width allows.
    applyUiScale();
    runPageHook('resize');
  });
  document.addEventListener(
    'pointerdown',
    () => {
      hideHelpTip();
      undoUserTouched = true;
    },
    true,
  );
  bindDialogKeys();
  bindPrompt();
  bindCtxMenu();
}
