// The library browser panel: tabs, search and filter pills, the list with its folders and
// groups, loading with a click, favourites, selection, moving by menu or drag, folder
// menus, the preset and profile menus, removal, and files dropped from the desktop.
// The rules live in scripts/88-browser-rules.js.

let currentBrowserTab = 'amps';
let currentCategory = '';
let currentFavOnly = false;
let currentUsage = '';
let currentGainOnly = false;
let browserItems = [];
let lastLibData = null;
const expandedGroups = new Set();
let selPaths = new Set();
// The path of the item last toggled on ('' for none): a refresh may reorder the list.
let selAnchor = '';
let browserSearchTimer = 0;
// The item indexes in the order their rows show (for Shift ranges).
let browserRowOrder = [];
// Rows kept between refreshes: key to {el, sig}.
const browserRowCache = new Map();
// The page's own drag of library rows: a drop is taken only with this token.
let browserDragToken = '';
let dropDepth = 0;
// Dropped files in flight: events sent and the replies' totals.
let importTally = null;
let browserConfirmAction = null;

// ---------------------------------------------------------------- panel

function browserOpen() {
  return document.body.classList.contains('browser-open');
}

function setBrowserOpen(open) {
  document.body.classList.toggle('browser-open', open);
  byId('preset-toggle').classList.toggle('panel-open', open);
  if (!open) presetTipLeave();
}

function toggleBrowserPanel() {
  const open = !browserOpen();
  setBrowserOpen(open);
  if (open) refreshBrowserTab();
}

// Asks again for what the current tab shows: the library list, or the TONE3000 status.
function refreshBrowserTab() {
  if (currentBrowserTab === 't3k') sendEvent('t3kStatus', {});
  else requestLibraryData();
}

function togglePresetPanel() {
  if (browserOpen() && currentBrowserTab === 'presets') {
    setBrowserOpen(false);
    return;
  }
  openBrowserTab('presets');
}

function openBrowserTab(tab) {
  setBrowserOpen(true);
  if (tab === currentBrowserTab) {
    refreshBrowserTab();
    return;
  }
  const el = document.querySelector('.browser-tab[data-tab="' + tab + '"]');
  if (el) switchBrowserTab(el);
}

function switchBrowserTab(tabElement) {
  const tab = tabElement.getAttribute('data-tab');
  for (const t of document.querySelectorAll('.browser-tab')) t.classList.toggle('active', t === tabElement);
  currentBrowserTab = tab;
  currentCategory = '';
  currentUsage = '';
  currentGainOnly = false;
  byId('browser-search').value = '';
  clearSelection();
  if (tab === 't3k') showT3KTab();
  else requestLibraryData();
}

function applyBrowserWidth(px) {
  const w = clamp(Math.round(Number(px) || 300), 200, 560);
  document.documentElement.style.setProperty('--browser-w', w + 'px');
  return w;
}

function bindBrowserResize() {
  const handle = byId('browser-resizer');
  const panel = byId('browser-panel');
  let start = null;
  handle.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    handle.setPointerCapture(e.pointerId);
    start = { x: e.clientX, w: panel.getBoundingClientRect().width / (Number(getComputedStyle(panel).zoom) || 1) };
    panel.classList.add('resizing');
  });
  handle.addEventListener('pointermove', (e) => {
    if (!start) return;
    const zoom = Number(getComputedStyle(panel).zoom) || 1;
    applyBrowserWidth(start.w + (e.clientX - start.x) / zoom);
  });
  const end = () => {
    if (!start) return;
    start = null;
    panel.classList.remove('resizing');
    storeSet('zef-browser-width', parseInt(getComputedStyle(document.documentElement).getPropertyValue('--browser-w'), 10) || 300);
  };
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}

// ---------------------------------------------------------------- requests and replies

function requestLibraryData() {
  presetInfoCache.clear();
  // The TONE3000 tab lists the service, not the library; its list stays as it is.
  if (currentBrowserTab === 't3k') return;
  sendEvent('searchLibrary', {
    tab: currentBrowserTab,
    query: byId('browser-search').value,
    category: currentCategory,
    favoritesOnly: currentFavOnly,
    usage: currentUsage,
  });
}

function browserRefreshSoon(ms) {
  setTimeout(requestLibraryData, ms);
}

function onLibraryData(reply) {
  if (!reply || typeof reply !== 'object') return;
  // A reply for a tab the player has left is not drawn.
  if (String(reply.tab) !== currentBrowserTab) return;
  lastLibData = reply;
  browserItems = Array.isArray(reply.items) ? reply.items.filter((x) => x && typeof x === 'object') : [];
  const known = new Set(browserItems.map((x) => String(x.path)));
  for (const p of Array.from(selPaths)) if (!known.has(p)) selPaths.delete(p);
  if (!known.has(selAnchor)) selAnchor = '';
  renderBrowserPills(reply);
  byId('browser-sortrow').hidden = currentBrowserTab !== 'amps';
  renderBrowserList(reply);
}

function pill(label, active, onClick, title) {
  const el = makeEl('button', 'bpill' + (active ? ' active' : ''), label);
  if (title) el.title = title;
  el.addEventListener('click', onClick);
  return el;
}

function renderBrowserPills(reply) {
  const box = byId('browser-pills');
  const amps = currentBrowserTab === 'amps';
  const pills = [pill('All', currentCategory === '', () => setBrowserCategory(''))];
  pills.push(pill('★', currentFavOnly, () => {
    currentFavOnly = !currentFavOnly;
    requestLibraryData();
  }, 'Favourites only'));
  if (amps) {
    pills.push(pill('USED', currentUsage === 'used', () => setBrowserUsage('used'), 'Profiles referenced by a preset'));
    pills.push(pill('UNUSED', currentUsage === 'unused', () => setBrowserUsage('unused'), 'Profiles no preset references'));
    pills.push(pill('GAIN', currentGainOnly, () => {
      currentGainOnly = !currentGainOnly;
      renderBrowserPills(lastLibData || {});
      renderBrowserList(lastLibData || {});
    }, 'Only multi-gain sweeps — profiles whose GAIN knob moves between real captures'));
    pills.push(pill('FROM DISK', false, () => sendEvent('loadModel', {}), 'Load a .zef profile from disk — copied into your library and loaded'));
  } else if (currentBrowserTab === 'cabs') {
    pills.push(pill('FROM DISK', false, () => sendEvent('loadCab', {}), 'Load a .wav IR from disk — copied into your library and loaded'));
  } else if (currentBrowserTab === 'presets') {
    pills.push(pill('IMPORT', false, () => sendEvent('importPreset', {}), 'Import a .zefpreset bundle or .preset.json'));
  }
  for (const c of Array.isArray(reply.categories) ? reply.categories : []) {
    const name = String(c);
    pills.push(pill(name, currentCategory === name, () => setBrowserCategory(name)));
  }
  // Pills are rebuilt only when what they show changed.
  const sig = JSON.stringify(pills.map((p) => [p.textContent, p.classList.contains('active')]));
  if (box.dataset.sig === sig) return;
  box.dataset.sig = sig;
  box.replaceChildren(...pills);
}

function setBrowserCategory(name) {
  currentCategory = name;
  requestLibraryData();
}

function setBrowserUsage(usage) {
  currentUsage = currentUsage === usage ? '' : usage;
  requestLibraryData();
}

function browserTabNoun() {
  return currentBrowserTab === 'amps' ? 'profiles' : currentBrowserTab === 'cabs' ? 'cabs' : 'presets';
}

function showBrowserStatus() {
  const reply = lastLibData || {};
  let text;
  if (selPaths.size) text = selPaths.size + ' selected · right-click to move · drag onto a folder · Esc clears';
  else if (!browserItems.length) text = 'No items';
  else text = 'Showing ' + (Number(reply.showing) || 0) + ' of ' + (Number(reply.total) || 0) + ' ' + browserTabNoun();
  setText('browser-status', text);
}

// ---------------------------------------------------------------- list

function browserSortMode() {
  return currentBrowserTab === 'amps' ? byId('browser-sort').value : 'az';
}

function renderBrowserList() {
  const list = byId('browser-list');
  const mode = browserSortMode();
  const rows = browserItems.length
    ? browserRows(browserItems, {
      mode,
      gainOnly: currentGainOnly && currentBrowserTab === 'amps',
      expanded: expandedGroups,
      searching: byId('browser-search').value !== '',
    })
    : [];
  browserRowOrder = rows.filter((r) => r.t === 'item').map((r) => r.idx);
  const els = [];
  const used = new Set();
  if (!rows.length) {
    const empty = rowFromCache('empty', 'empty', () => makeEl('div', 'brow-empty', 'No items'));
    els.push(empty);
    used.add('empty');
  }
  for (const r of rows) {
    let el;
    if (r.t === 'group') {
      el = rowFromCache('g:' + r.key, JSON.stringify(r), () => makeGroupRow(r));
      used.add('g:' + r.key);
    } else if (r.t === 'sub') {
      el = rowFromCache('s:' + r.key, r.label, () => makeEl('div', 'brow-sub', r.label));
      used.add('s:' + r.key);
    } else {
      const it = browserItems[r.idx];
      const key = 'i:' + it.path;
      const sig = JSON.stringify([r.label, r.gainLabel, r.inGroup, it, currentBrowserTab, selPaths.has(String(it.path))]);
      el = rowFromCache(key, sig, () => makeItemRow(it, r));
      setAttrIfChanged(el, 'data-idx', String(r.idx));
      used.add(key);
    }
    els.push(el);
  }
  for (const key of Array.from(browserRowCache.keys())) if (!used.has(key)) browserRowCache.delete(key);
  // Only a changed order or changed rows touch the list.
  const current = list.children;
  let same = current.length === els.length;
  for (let i = 0; same && i < els.length; i++) same = current[i] === els[i];
  if (!same) list.replaceChildren(...els);
  showBrowserStatus();
}

function rowFromCache(key, sig, make) {
  const cached = browserRowCache.get(key);
  if (cached && cached.sig === sig) return cached.el;
  const el = make();
  browserRowCache.set(key, { el, sig });
  return el;
}

function makeGroupRow(r) {
  const row = makeEl('div', 'brow-group' + (r.open ? ' open' : ''));
  row.appendChild(makeEl('span', 'bg-chev', '▶'));
  row.appendChild(makeEl('span', 'bg-name', r.label));
  row.appendChild(makeEl('span', 'bg-count', String(r.count)));
  row.addEventListener('click', () => {
    if (expandedGroups.has(r.key)) expandedGroups.delete(r.key);
    else expandedGroups.add(r.key);
    renderBrowserList();
  });
  if (r.folder !== null) {
    row.classList.add('folder');
    row.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      e.stopPropagation();
      showFolderMenu(e, r.folder);
    });
    row.addEventListener('dragover', (e) => {
      if (!e.dataTransfer.types.includes('application/x-zef-move')) return;
      e.preventDefault();
      row.classList.add('drop-target');
    });
    row.addEventListener('dragleave', () => row.classList.remove('drop-target'));
    row.addEventListener('drop', (e) => {
      row.classList.remove('drop-target');
      const text = e.dataTransfer.getData('application/x-zef-move');
      if (!text) return;
      e.preventDefault();
      e.stopPropagation();
      dropMoveOnFolder(text, r.folder);
    });
  }
  return row;
}

function itemBadges(it, r) {
  const badges = [];
  if (currentBrowserTab === 'amps') {
    if (String(it.category) === 'Pedal') badges.push(['PEDAL', 'pedal']);
    else badges.push(it.modelType === 'FullRange' ? ['FULL', 'full'] : ['AMP', 'amp']);
  } else if (currentBrowserTab === 'presets' && it.category && String(it.category) !== 'Uncategorized') {
    badges.push([String(it.category).toUpperCase(), 'cat']);
  }
  if (it.dynGain && !r.gainLabel) badges.push(['GAIN', 'gain']);
  return badges;
}

function makeItemRow(it, r) {
  const row = makeEl('div', 'brow-item' + (r.inGroup ? ' in-group' : '') + (selPaths.has(String(it.path)) ? ' selected' : ''));
  const star = makeEl('span', 'bi-star' + (it.favorite ? ' on' : ''), it.favorite ? '★' : '☆');
  star.title = it.favorite ? 'Remove from favourites' : 'Add to favourites';
  star.addEventListener('click', (e) => {
    e.stopPropagation();
    sendEvent('toggleFavorite', { path: String(it.path) });
    browserRefreshSoon(100);
  });
  row.appendChild(star);
  row.appendChild(makeEl('span', 'bi-name', r.label));
  const folder = String(it.folder || '');
  if (currentBrowserTab === 'amps' && folder.split('/')[0] === 'Review' && isUserPath(it.path)) {
    for (const [letter, tag, title] of [['K', 'keep', 'Keep'], ['R', 'retrain', 'Retrain'], ['S', 'scrap', 'Scrap']]) {
      const active = String(it.review) === tag;
      const b = makeEl('span', 'bi-review' + (active ? ' on' : ''), letter);
      b.title = title;
      b.addEventListener('click', (e) => {
        e.stopPropagation();
        sendEvent('setReviewTag', { path: String(it.path), tag: active ? '' : tag });
        browserRefreshSoon(100);
      });
      row.appendChild(b);
    }
  }
  for (const [text, kind] of itemBadges(it, r)) {
    const badge = makeEl('span', 'bi-badge ' + kind, kind === 'gain' ? '' : text);
    if (kind === 'gain') {
      badge.title = 'Dynamic gain — loads as one amp with a continuous GAIN knob';
      badge.appendChild(makeEl('span', 'bi-knob'));
      badge.appendChild(document.createTextNode('GAIN'));
    }
    row.appendChild(badge);
  }
  if (currentBrowserTab !== 'presets') row.title = String(it.name) + ' · Click to load · right-click for options';
  else {
    row.addEventListener('mouseenter', (e) => presetTipEnter(e, it));
    row.addEventListener('mouseleave', presetTipLeave);
  }
  row.addEventListener('click', (e) => onBrowserItemClick(Number(row.dataset.idx), e));
  row.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    e.stopPropagation();
    openItemMenu(e, Number(row.dataset.idx));
  });
  if (isUserPath(it.path)) {
    row.draggable = true;
    row.addEventListener('dragstart', (e) => startRowDrag(e, it));
    row.addEventListener('dragend', () => {
      browserDragToken = '';
    });
  }
  return row;
}

function openItemMenu(event, index) {
  if (currentBrowserTab === 'presets') showPresetMenu(event, index);
  else showProfileMenu(event, index);
}

// ---------------------------------------------------------------- clicks and selection

function clearSelection() {
  selPaths = new Set();
  selAnchor = '';
}

function onBrowserItemClick(index, event) {
  presetTipLeave();
  const it = browserItems[index];
  if (!it) return;
  const e = event || {};
  const path = String(it.path);
  if (e.ctrlKey || e.metaKey) {
    if (!isUserPath(path)) {
      flashMsg("FACTORY CONTENT CAN'T BE MOVED");
      return;
    }
    if (selPaths.has(path)) selPaths.delete(path);
    else {
      selPaths.add(path);
      selAnchor = path;
    }
    renderBrowserList();
    return;
  }
  const anchor = selAnchor ? browserItems.findIndex((x) => String(x.path) === selAnchor) : -1;
  if (e.shiftKey && anchor >= 0) {
    for (const p of shiftRangePaths(browserItems, browserRowOrder, anchor, index)) selPaths.add(p);
    renderBrowserList();
    return;
  }
  if (selPaths.size) {
    clearSelection();
    renderBrowserList();
    return;
  }
  loadBrowserItem(it);
}

function loadBrowserItem(it) {
  const path = String(it.path);
  const name = String(it.gainGroup || it.name);
  if (it.type === 'amp' && String(it.category) === 'Pedal') {
    sendEvent('loadAsset', { path, type: 'amp', slot: 'pedal' });
    runPageHook('rigPulse', ['pedals']);
    markPresetDirty();
  } else if (it.type === 'amp' && Number(paramState.amp_mode) > 0.5 && selSlot === 'b') {
    sendEvent('loadAsset', { path, type: 'amp', slot: 'b' });
    flashMsg('AMP B · ' + name.toUpperCase());
    markPresetDirty();
  } else if (it.type === 'cab' && Number(paramState.cab_mode) > 0.5 && selCab === 'b') {
    sendEvent('loadAsset', { path, type: 'cab', slot: 'b' });
    flashMsg('CAB B · ' + name.toUpperCase());
    markPresetDirty();
  } else {
    sendEvent('loadAsset', { path, type: String(it.type) });
    if (it.type !== 'preset') markPresetDirty();
  }
}

// Keys of the open confirmation are its own (showDialog).
function onBrowserKey(e) {
  if (isTypingTarget(e.target)) return;
  if (!selPaths.size) return;
  if (e.key === 'Escape') {
    clearSelection();
    renderBrowserList();
  } else if (e.key === 'Delete' || e.key === 'Backspace') {
    e.preventDefault();
    const paths = withSweepMembers(Array.from(selPaths));
    const n = paths.length;
    showBrowserConfirm('Remove ' + n + (n === 1 ? ' item' : ' items') + '?',
      'Profiles and IRs are kept in _removed; preset deletion is permanent.', 'REMOVE ⏎', 'CANCEL esc', () => {
        sendEvent('libRemoveItems', { paths });
        clearSelection();
        renderBrowserList();
      });
  }
}

function showBrowserConfirm(title, note, okText, cancelText, onOk) {
  setText('bc-title', title);
  setText('bc-note', note);
  setText('bc-ok', okText);
  setText('bc-cancel', cancelText);
  browserConfirmAction = onOk;
  showDialog(byId('browser-confirm'), () => closeBrowserConfirm(true), () => closeBrowserConfirm(false));
}

function closeBrowserConfirm(accept) {
  const box = byId('browser-confirm');
  if (box.hidden) return;
  box.hidden = true;
  closeDialog(box);
  const action = browserConfirmAction;
  browserConfirmAction = null;
  if (accept && action) action();
}

// ---------------------------------------------------------------- moving

// Outside the gain sort a sweep shows as one row, which stands for every capture of its gain group:
// moving or removing that row must take the whole sweep, not the one capture the row is drawn from.
function sweepMemberPaths(path) {
  if (browserSortMode() === 'gain') return [path];
  const it = browserItems.find((x) => String(x.path) === path);
  const group = it && it.gainGroup ? String(it.gainGroup) : '';
  if (!group) return [path];
  return browserItems.filter((x) => String(x.gainGroup || '') === group).map((x) => String(x.path));
}

function withSweepMembers(paths) {
  const all = new Set();
  for (const path of paths) for (const member of sweepMemberPaths(String(path))) all.add(member);
  return Array.from(all);
}

function movePaths(item) {
  const path = String(item.path);
  return withSweepMembers(selPaths.has(path) && selPaths.size > 1 ? Array.from(selPaths) : [path]);
}

function sendMove(paths, folder) {
  paths = withSweepMembers(paths);
  // The editor's answer says what moved (onPresetIO).
  sendEvent('libMoveItems', { tab: currentBrowserTab, paths, folder });
  clearSelection();
  browserRefreshSoon(250);
}

function startRowDrag(e, it) {
  const path = String(it.path);
  if (!selPaths.has(path)) {
    selPaths = new Set([path]);
    selAnchor = path;
  }
  browserDragToken = Math.random().toString(36).slice(2) + Date.now().toString(36);
  e.dataTransfer.effectAllowed = 'move';
  e.dataTransfer.setData('application/x-zef-move', JSON.stringify({ token: browserDragToken, paths: Array.from(selPaths) }));
}

// A drop moves rows only when this page began the drag (its token matches).
function dropMoveOnFolder(text, folder) {
  let data = null;
  try {
    data = JSON.parse(text);
  } catch (err) {
    return;
  }
  const token = browserDragToken;
  browserDragToken = '';
  if (!data || !token || data.token !== token || !Array.isArray(data.paths)) return;
  const paths = data.paths.map(String).filter(isUserPath);
  if (paths.length) sendMove(paths, folder);
}

function userFolders() {
  const names = new Set();
  for (const it of browserItems) {
    const f = String(it.folder || '');
    if (f && isUserPath(it.path)) names.add(f.split('/')[0]);
  }
  return Array.from(names).sort(nameCompare);
}

function addMoveSection(item) {
  const paths = movePaths(item);
  ctxMenuAddSep();
  ctxMenuAddTitle(paths.length > 1 ? 'MOVE ' + paths.length + ' ITEMS TO' : 'MOVE TO');
  const own = String(item.folder || '').split('/')[0];
  for (const f of userFolders()) {
    ctxMenuAddItem(f === own ? f + '  ✓' : f, () => sendMove(paths, f));
  }
  if (own) ctxMenuAddItem('(no folder)', () => sendMove(paths, ''));
  ctxMenuAddItem('+ new folder…', () => uiPrompt('New folder name:', '', (text) => {
    const name = String(text).trim();
    if (name) sendMove(paths, name);
  }));
}

// "More by <author> on TONE3000": searches the author's name on the TONE3000 tab.
function addMoreByItem(item, separated) {
  const author = String(item.author || '');
  if (!author) return;
  if (separated) ctxMenuAddSep();
  ctxMenuAddItem('More by ' + author + ' on TONE3000', () => t3kMoreBy(author));
}

function showFolderMenu(event, folder) {
  ctxMenuOpen({ folder });
  ctxMenuAddTitle(folder + '/');
  ctxMenuAddItem('Rename folder…', () => uiPrompt('Rename folder:', folder, (text) => {
    const name = String(text).trim();
    if (!name || name === folder) return;
    sendEvent('libFolderOp', { op: 'rename', tab: currentBrowserTab, folder, name });
    browserRefreshSoon(250);
  }));
  ctxMenuAddItem('Delete folder (keeps files)', () => {
    sendEvent('libFolderOp', { op: 'delete', tab: currentBrowserTab, folder });
    flashMsg('FOLDER REMOVED — FILES MOVED TO ROOT');
    browserRefreshSoon(250);
  }, { title: "The folder's files move to the library root — nothing is deleted" });
  positionCtxMenu(event.clientX, event.clientY);
}

// ---------------------------------------------------------------- menus

function showPresetMenu(event, index) {
  const it = browserItems[index];
  if (!it) return;
  const path = String(it.path);
  const name = String(it.name);
  const user = isUserPath(path);
  ctxMenuOpen(it);
  ctxMenuAddTitle(name);
  if (user) {
    ctxMenuAddItem('Rename…', () => uiPrompt('New preset name:', name, (text) => {
      const next = String(text).trim();
      if (!next || next === name) return;
      sendEvent('renamePreset', { path, name: next, category: String(it.category || '') });
      browserRefreshSoon(250);
    }));
    ctxMenuAddTitle('TYPE');
    for (const type of PRESET_TYPES) {
      ctxMenuAddItem((String(it.category) === type ? '● ' : '  ') + type, () => {
        sendEvent('renamePreset', { path, name, category: type });
        browserRefreshSoon(250);
      });
    }
    addMoreByItem(it, true);
    addMoveSection(it);
  } else {
    ctxMenuAddNote("Factory content — built into the plugin, can't be renamed, moved or removed.");
    addMoreByItem(it, true);
  }
  ctxMenuAddSep();
  ctxMenuAddItem('Export…', () => sendEvent('exportPreset', { path }), { title: 'Save as a .zefpreset bundle with the ZEF captures and IR included' });
  if (user) {
    ctxMenuAddItem('Delete preset…', (e) => showPresetDeleteConfirm(e.clientX, e.clientY, { path, name, type: 'preset' }), { keepOpen: true });
  }
  positionCtxMenu(event.clientX, event.clientY);
}

function showProfileMenu(event, index) {
  const it = browserItems[index];
  if (!it) return;
  const path = String(it.path);
  const name = String(it.name);
  const user = isUserPath(path);
  const capture = it.type === 'amp';
  const selection = movePaths(it);
  const rowsChosen = selPaths.has(path) && selPaths.size > 1 ? selPaths.size : 1;
  ctxMenuOpen(it);
  const group = browserSortMode() !== 'gain' && it.gainGroup ? String(it.gainGroup) : '';
  const title = ctxMenuAddTitle(group || name);
  if (rowsChosen > 1) title.appendChild(makeEl('span', 'cm-dim', '  +' + (rowsChosen - 1) + ' selected'));
  if (capture) {
    const gear = ctxMenuAddNote('CAPTURE: reading…');
    gear.dataset.path = path;
    gear.classList.add('gear-line');
    sendEvent('profileInfo', { path });
    ctxMenuAddItem('Load into AMP B (dual rig)', () => {
      sendEvent('loadAsset', { path, type: 'amp', slot: 'b' });
      flashMsg('AMP B · ' + name.toUpperCase());
      markPresetDirty();
    });
  }
  addMoreByItem(it, false);
  if (!user) {
    ctxMenuAddNote("Factory content — built into the plugin, can't be renamed, moved or removed.");
    positionCtxMenu(event.clientX, event.clientY);
    return;
  }
  // A sweep row's name is its gain group's, which a capture's rename would not change.
  const sweep = sweepMemberPaths(path);
  if (sweep.length === 1) {
    ctxMenuAddItem('Rename…', () => uiPrompt('New profile name:', name, (text) => {
      const next = String(text).trim();
      if (!next || next === name) return;
      sendEvent('setProfileMeta', { path, name: next, category: String(it.category || '') });
      browserRefreshSoon(250);
    }));
  }
  addMoveSection(it);
  if (capture) {
    ctxMenuAddTitle('TYPE');
    for (const type of PROFILE_TYPES) {
      ctxMenuAddItem((String(it.category) === type ? '● ' : '  ') + type, () => {
        for (const member of sweep) sendEvent('setProfileMeta', { path: member, name: '', category: type });
        browserRefreshSoon(250);
      });
    }
  }
  ctxMenuAddSep();
  if (capture) ctxMenuAddItem('Export for hardware…', () => sendEvent('exportHardwareZef', { path }));
  const many = selection.length > 1;
  let question = 'Remove this from the library?';
  if (rowsChosen > 1) question = 'Remove ' + selection.length + ' items from the library?';
  else if (many) question = 'Remove this sweep (' + selection.length + ' captures) from the library?';
  ctxMenuAddItem(rowsChosen > 1 ? 'Remove ' + rowsChosen + ' selected…' : 'Remove from library…', (e) => {
    ctxMenuOpen(it);
    ctxMenuAddTitle(question);
    ctxMenuAddItem('REMOVE', () => {
      if (many) sendEvent('libRemoveItems', { paths: selection });
      else sendEvent('removeProfile', { path });
      clearSelection();
    }, { gold: true });
    ctxMenuAddItem('CANCEL', null);
    positionCtxMenu(e.clientX, e.clientY);
  }, { keepOpen: true });
  positionCtxMenu(event.clientX, event.clientY);
}

function onProfileInfo(reply) {
  if (!reply || typeof reply.path !== 'string') return;
  for (const line of document.querySelectorAll('#ctx-menu .gear-line')) {
    if (line.dataset.path === reply.path) setText(line, 'CAPTURE: ' + gearLabel(reply.gear));
  }
  clampCtxMenu();
}

// ---------------------------------------------------------------- removal results

function onItemsRemoved(reply) {
  const r = reply || {};
  const removed = Number(r.removed) || 0;
  const failedCount = Number(r.failedCount) || (r.failed ? String(r.failed).split(' · ').length : 0);
  if (removed && failedCount) flashMsg('REMOVED ' + removed + ' · KEPT: ' + failedCount);
  else if (removed) flashMsg('REMOVED ' + removed);
  else if (failedCount) flashMsg('KEPT: ' + failedCount);
  const inUse = Array.isArray(r.inUsePaths) ? r.inUsePaths.map(String) : [];
  if (inUse.length) showInUseWarning(String(r.inUseText || ''), () => sendEvent('libRemoveItems', { paths: inUse, force: true }));
  browserRefreshSoon(200);
}

function onProfileRemoved(reply) {
  const r = reply || {};
  const name = String(r.name || '');
  if (r.ok) flashMsg('"' + name.toUpperCase() + '" REMOVED FROM LIBRARY');
  else if (r.inUse) {
    const path = String(r.path || '');
    showInUseWarning(name + ' (' + String(r.message || '') + ')', () => sendEvent('removeProfile', { path, force: true }));
  } else flashMsg('CANNOT REMOVE — ' + String(r.message || '').toUpperCase());
  browserRefreshSoon(200);
}

function showInUseWarning(text, onForce) {
  showBrowserConfirm('⚠ In use by presets', text + '\nRemove anyway? Those presets will fall back to the current amp when loaded.',
    'REMOVE ANYWAY', 'KEEP', () => {
      onForce();
      browserRefreshSoon(200);
    });
}

// ---------------------------------------------------------------- desktop drops

function dragHasFiles(e) {
  return !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));
}

function bindDesktopDrop() {
  const overlay = byId('drop-overlay');
  document.addEventListener('dragenter', (e) => {
    if (!dragHasFiles(e)) return;
    e.preventDefault();
    dropDepth += 1;
    overlay.hidden = false;
  });
  document.addEventListener('dragover', (e) => {
    if (dragHasFiles(e)) e.preventDefault();
  });
  document.addEventListener('dragleave', (e) => {
    if (!dragHasFiles(e)) return;
    dropDepth = Math.max(0, dropDepth - 1);
    if (dropDepth === 0) overlay.hidden = true;
  });
  document.addEventListener('drop', (e) => {
    if (!dragHasFiles(e)) return;
    e.preventDefault();
    dropDepth = 0;
    overlay.hidden = true;
    importDroppedFiles(Array.from(e.dataTransfer.files || []));
  });
}

function readFileBytes(file) {
  return file.arrayBuffer().then((buffer) => new Uint8Array(buffer));
}

async function importDroppedFiles(files) {
  const plan = planDrop(files);
  const count = plan.batches.reduce((n, b) => n + b.length, 0);
  if (!count) {
    flashMsg('NOTHING IMPORTABLE DROPPED');
    return;
  }
  flashMsg('IMPORTING ' + count + (count === 1 ? ' FILE' : ' FILES') + '…');
  importTally = { pending: 0, imported: 0, skipped: 0, unread: 0, tooLarge: plan.tooLarge.length };
  const tally = importTally;
  for (const batch of plan.batches) {
    const out = [];
    for (const file of batch) {
      try {
        out.push({ name: String(file.name), b64: bytesToBase64(await readFileBytes(file)) });
      } catch (err) {
        tally.unread += 1;
      }
    }
    if (!out.length) continue;
    tally.pending += 1;
    sendEvent('libImportFiles', { files: out });
  }
  if (!tally.pending) finishImport(tally);
}

function onImportDone(reply) {
  const r = reply || {};
  const tally = importTally || { pending: 1, imported: 0, skipped: 0, unread: 0, tooLarge: 0 };
  tally.imported += Number(r.imported) || 0;
  tally.skipped += Number(r.skippedCount) || (r.skipped ? String(r.skipped).split(', ').length : 0);
  tally.pending -= 1;
  if (tally.pending <= 0) finishImport(tally);
}

function finishImport(tally) {
  importTally = null;
  const skipped = tally.skipped + tally.unread;
  if (tally.imported || skipped) flashMsg('IMPORTED ' + tally.imported + (skipped ? ' · SKIPPED: ' + skipped : ''));
  if (tally.tooLarge) setTimeout(() => flashMsg(tally.tooLarge + ' FILE(S) OVER 16 MB SKIPPED'), 1600);
  browserRefreshSoon(250);
}

// The editor refused a batch of events (too large, or not taken): nothing of it arrived.
function onEventsRefused(status) {
  if (importTally) {
    importTally = null;
    flashMsg('IMPORT REFUSED BY THE EDITOR (' + status + ') — NOTHING IMPORTED');
    return;
  }
  flashMsg('THE EDITOR REFUSED A REQUEST (' + status + ') — TRY AGAIN');
}

// ---------------------------------------------------------------- binding

function bindBrowser() {
  for (const tab of document.querySelectorAll('.browser-tab')) tab.addEventListener('click', () => switchBrowserTab(tab));
  byId('browser-hide').addEventListener('click', () => setBrowserOpen(false));
  const search = byId('browser-search');
  search.addEventListener('input', () => {
    clearTimeout(browserSearchTimer);
    browserSearchTimer = setTimeout(requestLibraryData, 150);
  });
  for (const type of ['keydown', 'keyup']) search.addEventListener(type, (e) => e.stopPropagation());
  byId('browser-sort').addEventListener('change', () => renderBrowserList());
  byId('browser-list').addEventListener('scroll', presetTipLeave);
  byId('bc-ok').addEventListener('click', () => closeBrowserConfirm(true));
  byId('bc-cancel').addEventListener('click', () => closeBrowserConfirm(false));
  document.addEventListener('keydown', onBrowserKey);
  bindBrowserResize();
  bindDesktopDrop();
  applyBrowserWidth(storeGet('zef-browser-width', 300));
}

onPageHook('startup', () => {
  bindBrowser();
  showBrowserStatus();
});
