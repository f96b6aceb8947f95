// The TONE3000 tab of the library browser: the connect panel, search with filters and
// sort, result pages, one-click download and load, more by a creator, and the ‹ ›
// pack arrows of the amp head and the capture pedal. It draws into the browser's
// shared elements (browser-pills, browser-list, browser-status, browser-search) while
// the browser shows its t3k tab. Service titles, users and error texts are inserted as
// text only.

const T3K_HOME_URL = 'https://www.tone3000.com/';

let t3kAuthed = false;
let t3kConnecting = false;
let t3kConfigured = true;
// A failed sign-in's text, kept over the status push that follows it until the next attempt.
let t3kAuthNotice = '';
let t3kItems = [];
let t3kBusy = false;
let t3kFormat = 'zef';
let t3kGear = '';
let t3kSort = 'best-match';
let t3kArch = '';
let t3kTypingTimer = 0;

const T3K_GEARS = [
  ['', 'ALL'],
  ['amp', 'AMP'],
  ['amp-cab', 'AMP+CAB'],
  ['pedal', 'PEDAL'],
  ['outboard', 'OUTBOARD'],
];
const T3K_GEARS_IR = [
  ['', 'ALL'],
  ['cab', 'CAB'],
  ['space', 'SPACE'],
];
const T3K_SORTS = [
  ['best-match', 'Best match'],
  ['trending', 'Trending'],
  ['newest', 'Newest'],
  ['downloads-all-time', 'Most downloaded'],
];

// True while the browser shows its TONE3000 tab.
function t3kTabShown() {
  return currentBrowserTab === 't3k';
}

function t3kSvgUse(symbol, className) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('class', className);
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(ns, 'use');
  use.setAttribute('href', '#' + symbol);
  svg.appendChild(use);
  return svg;
}

function t3kSetStatus(text) {
  const status = byId('browser-status');
  if (status) status.replaceChildren(document.createTextNode(String(text)));
}

// ---------------------------------------------------------------- pills

function t3kPill(label, active, onClick, title) {
  const pill = makeEl('button', 't3k-pill' + (active ? ' active' : ''), label);
  pill.type = 'button';
  if (title) pill.title = title;
  pill.addEventListener('click', onClick);
  return pill;
}

// A filter changed: redraw the pills and, when connected, search page 1.
function t3kFilterChanged() {
  renderT3KPills();
  if (t3kAuthed) t3kSearch(1);
}

function renderT3KPills() {
  const pills = byId('browser-pills');
  if (!pills) return;
  // The library's pills are drawn afresh when its tabs come back.
  delete pills.dataset.sig;
  pills.replaceChildren();
  pills.appendChild(
    t3kPill('ZEF', t3kFormat === 'zef', () => t3kSetFormat('zef'), 'ZEF captures — amps, pedals, full rigs'),
  );
  pills.appendChild(
    t3kPill('IR', t3kFormat === 'ir', () => t3kSetFormat('ir'), 'Impulse responses — cabs and spaces, loaded into the CAB slot'),
  );
  for (const [value, label] of t3kFormat === 'ir' ? T3K_GEARS_IR : T3K_GEARS) {
    pills.appendChild(
      t3kPill(label, t3kGear === value, () => {
        t3kGear = value;
        t3kFilterChanged();
      }),
    );
  }
  const sort = makeEl('select', 't3k-sort');
  sort.id = 't3k-sort';
  for (const [value, label] of T3K_SORTS) {
    const option = makeEl('option', '', label);
    option.value = value;
    sort.appendChild(option);
  }
  sort.value = t3kSort;
  sort.addEventListener('change', () => {
    t3kSort = sort.value;
    if (t3kAuthed) t3kSearch(1);
  });
  pills.appendChild(sort);
  if (t3kFormat === 'zef') {
    for (const arch of ['1', '2']) {
      pills.appendChild(
        t3kPill('A' + arch, t3kArch === arch, () => {
          t3kArch = t3kArch === arch ? '' : arch;
          t3kFilterChanged();
        }),
      );
    }
  }
  if (t3kAuthed) {
    const out = t3kPill('SIGN OUT', false, t3kSignOut, 'Disconnect this computer from your TONE3000 account');
    out.classList.add('t3k-signout');
    pills.appendChild(out);
  }
}

function t3kSetFormat(format) {
  if (t3kFormat === format) return;
  t3kFormat = format;
  t3kGear = '';
  t3kArch = '';
  t3kFilterChanged();
}

// ---------------------------------------------------------------- the tab

// The browser switched to this tab: its own pills, the brand while the status is asked for.
function showT3KTab() {
  const sortRow = byId('browser-sortrow');
  if (sortRow) sortRow.hidden = true;
  renderT3KPills();
  const list = byId('browser-list');
  if (list) {
    const opening = makeEl('div', 't3k-opening');
    opening.appendChild(t3kSvgUse('t3kLogoFull', 't3k-connect-logo'));
    opening.appendChild(makeEl('div', '', 'Connecting to TONE3000…'));
    list.replaceChildren(opening);
  }
  t3kSetStatus('TONE3000');
  sendEvent('t3kStatus', {});
}

// ---------------------------------------------------------------- connecting

function renderT3KConnect() {
  const list = byId('browser-list');
  if (!list) return;
  const panel = makeEl('div', 't3k-connect');
  panel.appendChild(t3kSvgUse('t3kLogoFull', 't3k-connect-logo'));
  panel.appendChild(
    makeEl(
      'p',
      't3k-intro',
      'TONE3000 is a large community library of captures of real analog gear — amps, pedals and cabinets — ' +
        'that play in Zefrig.',
    ),
  );
  if (t3kConnecting) {
    panel.appendChild(
      makeEl(
        'p',
        't3k-note',
        'A TONE3000 tab is open in your browser — sign in there (email link) and approve the connection. ' +
          'This page updates by itself.',
      ),
    );
    const cancel = makeEl('button', 't3k-button', 'CANCEL');
    cancel.type = 'button';
    cancel.id = 't3k-cancel';
    cancel.addEventListener('click', () => sendEvent('t3kCancelConnect', {}));
    panel.appendChild(cancel);
  } else if (!t3kConfigured) {
    panel.appendChild(makeEl('p', 't3k-note', 'TONE3000 account connection arrives in the next update.'));
  } else {
    panel.appendChild(
      makeEl(
        'p',
        't3k-note',
        'Connect your TONE3000 account once — a browser tab opens for sign-in (free account), then this ' +
          'computer stays connected.',
      ),
    );
    const connect = makeEl('button', 't3k-button gold', 'CONNECT TONE3000 ACCOUNT');
    connect.type = 'button';
    connect.id = 't3k-connect';
    connect.addEventListener('click', t3kConnect);
    panel.appendChild(connect);
    panel.appendChild(
      makeEl(
        'p',
        't3k-fine',
        'Zefrig never sees your password or email inbox — the connection is a revocable token stored only on ' +
          'this computer, never in presets, projects or session files.',
      ),
    );
  }
  list.replaceChildren(panel);
  t3kSetStatus(t3kAuthNotice || 'TONE3000');
}

function t3kConnect() {
  t3kConnecting = true;
  t3kAuthNotice = '';
  renderT3KConnect();
  sendEvent('t3kConnect', {});
}

function t3kSignOut() {
  sendEvent('t3kDisconnect', {});
}

function onT3KAuth(reply) {
  const r = reply || {};
  t3kConnecting = false;
  // Success: the status push that follows shows the results.
  if (r.ok || !t3kTabShown()) {
    t3kAuthNotice = '';
    return;
  }
  t3kAuthNotice = r.error ? String(r.error) : 'Connection cancelled';
  renderT3KConnect();
}

function onT3KStatus(status) {
  const s = status || {};
  t3kAuthed = !!s.authed;
  t3kConnecting = !!s.connecting;
  t3kConfigured = s.configured !== false;
  if (t3kAuthed || t3kConnecting) t3kAuthNotice = '';
  if (!t3kTabShown()) return;
  renderT3KPills();
  if (!t3kAuthed) renderT3KConnect();
  else if (!t3kConnecting) t3kSearch(1);
}

// ---------------------------------------------------------------- searching

function t3kSearch(page) {
  if (!t3kAuthed) {
    renderT3KConnect();
    return;
  }
  const search = byId('browser-search');
  t3kSetStatus('Searching TONE3000…');
  sendEvent('t3kSearch', {
    query: search ? search.value : '',
    page: page || 1,
    gear: t3kGear,
    sort: t3kSort,
    arch: t3kArch,
    format: t3kFormat,
  });
}

// The bar that leads to the service's full catalogue in the default browser.
function t3kBrandBar() {
  const bar = makeEl('div', 't3k-brand');
  bar.title = 'Browse the full TONE3000 catalog';
  bar.appendChild(t3kSvgUse('t3kLogoFull', 't3k-brand-logo'));
  bar.appendChild(makeEl('span', 't3k-brand-caption', 'Full catalog on tone3000.com ↗'));
  bar.addEventListener('click', () => sendEvent('openUrl', { url: T3K_HOME_URL }));
  return bar;
}

function t3kRowTooltip(item) {
  let text;
  if (t3kFormat === 'ir') text = 'Download and load into the CAB slot';
  else if (item.gear === 'pedal') text = 'Download into the CAPTURE pedal slot';
  else text = 'Download and load as amp profile';
  return text + ' · right-click for more by ' + String(item.user || '');
}

function t3kRow(item, index) {
  const row = makeEl('div', 't3k-row');
  row.dataset.index = String(index);
  row.title = t3kRowTooltip(item);
  row.appendChild(t3kSvgUse('t3kMark', 't3k-row-mark'));
  const body = makeEl('div', 't3k-row-body');
  body.appendChild(makeEl('div', 't3k-row-title', String(item.title || '')));
  const line = makeEl('div', 't3k-row-line');
  const by = makeEl('span', 't3k-by', 'by ' + String(item.user || ''));
  by.addEventListener('click', (e) => {
    e.stopPropagation();
    t3kMoreBy(String(item.user || ''));
  });
  line.appendChild(by);
  const count = t3kFormat === 'ir' ? (Number(item.irs) || 0) + ' IRs' : (Number(item.models) || 0) + ' models';
  line.appendChild(makeEl('span', 't3k-gear', (item.gear ? String(item.gear) + ' · ' : '') + count));
  body.appendChild(line);
  row.appendChild(body);
  const tags = makeEl('div', 't3k-tags');
  tags.appendChild(makeEl('span', 't3k-tag', t3kFormat === 'ir' ? 'IR' : 'ZEF'));
  if (t3kFormat !== 'ir' && item.gear === 'pedal') tags.appendChild(makeEl('span', 't3k-tag', 'PDL'));
  if (t3kFormat !== 'ir' && item.a2) tags.appendChild(makeEl('span', 't3k-tag a2', 'A2'));
  tags.appendChild(makeEl('span', 't3k-downloads', '↓' + (Number(item.downloads) || 0)));
  row.appendChild(tags);
  row.addEventListener('click', () => t3kDownloadIdx(index));
  row.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    showT3KMenu(e, index);
  });
  return row;
}

function t3kPagerArrow(label, enabled, page) {
  const arrow = makeEl('button', 't3k-page-arrow', label);
  arrow.type = 'button';
  arrow.disabled = !enabled;
  if (enabled) arrow.addEventListener('click', () => t3kSearch(page));
  return arrow;
}

function onT3KResults(reply) {
  if (!t3kTabShown()) return;
  const r = reply || {};
  const list = byId('browser-list');
  if (!list) return;
  if (!r.ok) {
    const error = String(r.error || '');
    if (/reconnect|api key/i.test(error)) {
      t3kAuthed = false;
      // Kept as the notice: the status push that follows the sign-out redraws the panel.
      t3kAuthNotice = error;
      renderT3KPills();
      renderT3KConnect();
      return;
    }
    list.replaceChildren(t3kBrandBar(), makeEl('div', 't3k-empty', error || 'TONE3000 error'));
    t3kSetStatus(error || 'TONE3000 error');
    return;
  }
  t3kItems = Array.isArray(r.items) ? r.items : [];
  const page = Math.max(1, Number(r.page) || 1);
  const pages = Math.max(1, Number(r.totalPages) || 1);
  if (t3kItems.length === 0) {
    list.replaceChildren(t3kBrandBar(), makeEl('div', 't3k-empty', 'No tones found'));
    // A page past the end keeps the pager: its ‹ leads back to the last page.
    if (page === 1) {
      t3kSetStatus('0 results');
      return;
    }
  } else list.replaceChildren(t3kBrandBar(), ...t3kItems.map((item, i) => t3kRow(item, i)));
  const status = byId('browser-status');
  if (!status) return;
  status.replaceChildren(
    t3kPagerArrow('‹', page > 1, Math.min(page - 1, pages)),
    makeEl('span', 't3k-page-text', 'Page ' + page + ' / ' + pages + ' · ' + (Number(r.total) || 0) + ' tones'),
    t3kPagerArrow('›', page < pages, page + 1),
  );
}

// ---------------------------------------------------------------- downloading

function t3kDownloadIdx(index) {
  if (t3kBusy) return;
  const item = t3kItems[index];
  if (!item) return;
  t3kBusy = true;
  t3kSetStatus('Downloading ' + String(item.title || '') + '…');
  sendEvent('t3kDownload', {
    toneId: item.id,
    title: String(item.title || ''),
    gear: String(item.gear || ''),
    format: t3kFormat,
    user: String(item.user || ''),
  });
}

function onT3KDownload(reply) {
  const r = reply || {};
  t3kBusy = false;
  let text;
  if (!r.ok) text = 'Failed: ' + (r.message ? String(r.message) : 'download error');
  // The player loaded something else while it downloaded: it waits in the library.
  else if (r.loaded === false) text = 'Downloaded to the library: ' + String(r.message || '');
  else {
    const where = r.slot === 'cab' ? 'CAB' : r.slot === 'pedal' ? 'CAPTURE pedal' : 'amp';
    text = 'Loaded to ' + where + ': ' + String(r.message || '');
    if (r.a2) text += ' [A2]';
    const count = Number(r.packCount) || 1;
    if (count > 1) text += ' · ' + count + ' captures, cycle with ‹ ›';
  }
  // The library's own status line is not overwritten when the player has left the tab.
  if (t3kTabShown()) t3kSetStatus(text);
  else flashMsg(text.toUpperCase());
}

// ---------------------------------------------------------------- more by a creator

function t3kMoreBy(user) {
  // Opening the tab asks for the status, whose reply searches what the field holds.
  const opening = !t3kTabShown() || !browserOpen();
  if (opening) openBrowserTab('t3k');
  const search = byId('browser-search');
  if (search) search.value = String(user || '');
  t3kSort = 'best-match';
  const sort = byId('t3k-sort');
  if (sort) sort.value = t3kSort;
  if (!opening) t3kSearch(1);
}

function showT3KMenu(event, index) {
  const item = t3kItems[index];
  if (!item) return;
  const user = String(item.user || '');
  ctxMenuOpen({ type: 't3k', index });
  ctxMenuAddTitle(String(item.title || ''));
  ctxMenuAddItem('More by ' + user, () => t3kMoreBy(user));
  positionCtxMenu(event.clientX, event.clientY);
}

// ---------------------------------------------------------------- pack cycling

function updatePackNav(slot, info) {
  const nav = byId(slot === 'pedal' ? 'pedal-pack-nav' : 'amp-pack-nav');
  if (!nav) return;
  const i = info || {};
  const count = Number(i.n) || 0;
  const shown = !!i.has && count > 1;
  // Runs on every push: only changes touch the document.
  setStyleIfChanged(nav, 'display', shown ? '' : 'none');
  setStyleIfChanged(nav, 'pointerEvents', shown ? '' : 'none');
  const label = nav.querySelector('.pack-label');
  if (label) setText(label, (Number(i.i) || 0) + 1 + ' / ' + count);
}

function onPackCycle(reply) {
  const r = reply || {};
  let text;
  if (r.downloading) text = 'DOWNLOADING ' + String(r.name || '');
  else if (r.ok)
    text =
      (r.slot === 'pedal' ? 'PEDAL' : 'AMP') +
      ' ' +
      ((Number(r.index) || 0) + 1) +
      ' / ' +
      (Number(r.count) || 0) +
      ' · ' +
      String(r.name || '');
  else text = 'CYCLE FAILED: ' + String(r.error || '');
  showToast(text, 1800);
}

// ---------------------------------------------------------------- bindings

// Delegated, so pedal faces and list rows drawn later need no binding of their own.
document.addEventListener('click', (e) => {
  const arrow = e.target && e.target.closest ? e.target.closest('.pack-nav .pack-arrow') : null;
  if (!arrow) return;
  const nav = arrow.closest('.pack-nav');
  const slot = nav.id === 'pedal-pack-nav' ? 'pedal' : nav.id === 'amp-pack-nav' ? 'amp' : '';
  if (!slot) return;
  e.stopPropagation();
  sendEvent('cyclePack', { slot, dir: Number(arrow.dataset.dir) < 0 ? -1 : 1 });
});

document.addEventListener('input', (e) => {
  if (!e.target || e.target.id !== 'browser-search' || !t3kTabShown()) return;
  clearTimeout(t3kTypingTimer);
  t3kTypingTimer = setTimeout(() => t3kSearch(1), 400);
});
