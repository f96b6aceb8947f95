// Pure rules of the library browser: name splitting, gain-sweep representatives, the
// list's rows (folders, groups, sort modes), selection ranges, gear labels and the
// Base64 of dropped files. Touches no document, so tests/page/browser-rules.test.mjs
// runs it in Node.

const PRESET_TYPES = ['Amp', 'Amp+Cab', 'Pedal', 'Full Rig'];
const PROFILE_TYPES = ['Amp', 'Amp+Cab', 'Pedal', 'Outboard'];
const BROWSER_BRANDS = [
  'Fend', 'Brit', 'Bogie', 'Vocs', 'Anglo', 'Bogra', 'Solano', 'Fried', 'Legend', 'Peevee',
  'Archon', 'Deezel', 'Maz', 'Citrus', 'Peerless', 'Morgen', 'HiVolt', 'Zuhr', 'Quick Rod',
  'Kamron', 'Tucana', 'Duo-Rock', 'Mad Cat', 'Split by 13', 'Traincrash', 'Mystique', 'Fox',
  'Supra', 'Komet', 'Cornfield', 'Bluetone', 'Zenith', 'Leeds', 'Roland', 'Revv', 'CAE',
];
const BROWSER_TONES = ['Clean', 'Crunch', 'High Gain'];
const GAIN_SINGLES = 'Single profiles';
const GAIN_DEFAULT_PCT = 50;
const DROP_MAX_BYTES = 16 * 1024 * 1024;
// One libImportFiles event carries at most this much Base64, so the largest single
// file (16 MiB, about 22.4 MB of Base64) still goes in one event.
const DROP_EVENT_MAX_B64 = 24 * 1024 * 1024;

// A user item lives below a "User" folder; everything else is read-only here.
function isUserPath(path) {
  const p = String(path || '');
  return p.includes('\\User\\') || p.includes('/User/');
}

// {amp, scene} of a capture name: split at the first " - "; a leading run number
// ("07 - ...") is skipped.
function ampSplit(name) {
  const text = String(name || '');
  const at = text.indexOf(' - ');
  if (at < 0) return { amp: text, scene: '' };
  const head = text.slice(0, at);
  const rest = text.slice(at + 3);
  if (/^\d+$/.test(head)) {
    const again = rest.indexOf(' - ');
    return again < 0 ? { amp: rest, scene: '' } : { amp: rest.slice(0, again), scene: rest.slice(again + 3) };
  }
  return { amp: head, scene: rest };
}

// Gain group to the index of its representative: the member whose gainPct is nearest
// to 50 (the first on a tie; a missing percentage counts as 0).
function gainRepIndexes(items) {
  const reps = new Map();
  const best = new Map();
  (items || []).forEach((it, i) => {
    const group = it && it.gainGroup ? String(it.gainGroup) : '';
    if (!group) return;
    const pct = Number.isFinite(Number(it.gainPct)) && Number(it.gainPct) >= 0 ? Number(it.gainPct) : 0;
    const d = Math.abs(pct - GAIN_DEFAULT_PCT);
    if (!reps.has(group) || d < best.get(group)) {
      reps.set(group, i);
      best.set(group, d);
    }
  });
  return reps;
}

function nameCompare(a, b) {
  const x = String(a).toLowerCase();
  const y = String(b).toLowerCase();
  return x < y ? -1 : x > y ? 1 : 0;
}

function brandOf(item) {
  const tags = Array.isArray(item.tags) ? item.tags.map(String) : [];
  const tagged = tags.find((t) => BROWSER_BRANDS.includes(t));
  if (tagged) return tagged;
  const amp = ampSplit(item.name).amp;
  return BROWSER_BRANDS.find((b) => amp.startsWith(b)) || 'Other';
}

function toneOf(item) {
  const tags = Array.isArray(item.tags) ? item.tags.map(String) : [];
  return tags.find((t) => BROWSER_TONES.includes(t)) || 'Other';
}

function groupKeyOf(mode, item) {
  if (mode === 'amp') return ampSplit(item.name).amp;
  if (mode === 'brand') return brandOf(item);
  if (mode === 'tone') return toneOf(item);
  return item.gainGroup ? String(item.gainGroup) : GAIN_SINGLES;
}

function groupKeyOrder(mode, keys) {
  const list = keys.slice();
  if (mode === 'tone') {
    const fixed = BROWSER_TONES.concat(['Other']);
    const rank = (k) => (fixed.includes(k) ? fixed.indexOf(k) : fixed.length);
    return list.sort((a, b) => rank(a) - rank(b) || nameCompare(a, b));
  }
  const last = mode === 'gain' ? GAIN_SINGLES : 'Other';
  return list.sort((a, b) => (a === last) - (b === last) || nameCompare(a, b));
}

// The list's rows for items in reply order. opts: {mode ('az', 'amp', 'brand', 'tone',
// 'gain'), gainOnly, expanded (Set of group keys), searching}. Rows:
//   {t: 'group', key, label, count, open, folder}   a group header (folder: its name)
//   {t: 'sub', key, label}                          a sub-folder heading inside a folder
//   {t: 'item', idx, label, gainLabel, inGroup}     an item (label: the text shown)
function browserRows(items, opts) {
  const o = opts || {};
  const mode = o.mode || 'az';
  const expanded = o.expanded || new Set();
  const list = items || [];
  const reps = gainRepIndexes(list);
  const rows = [];
  const itemRow = (idx, label, gainLabel, inGroup) => ({ t: 'item', idx, label, gainLabel: !!gainLabel, inGroup: !!inGroup });
  const shownName = (it, idx) => (mode !== 'gain' && it.gainGroup && reps.get(String(it.gainGroup)) === idx ? String(it.gainGroup) : String(it.name));

  const visible = [];
  list.forEach((it, idx) => {
    if (!it) return;
    if (mode !== 'gain' && it.gainGroup && reps.get(String(it.gainGroup)) !== idx) return;
    if (o.gainOnly && !it.gainGroup) return;
    visible.push(idx);
  });

  // Folders first.
  const folders = new Map();
  const rest = [];
  for (const idx of visible) {
    const it = list[idx];
    const folder = String(it.folder || '');
    const inTree = folder !== '' && mode !== 'amp' && !(mode === 'gain' && it.gainGroup);
    if (!inTree) {
      rest.push(idx);
      continue;
    }
    const top = folder.split('/')[0];
    if (!folders.has(top)) folders.set(top, []);
    folders.get(top).push(idx);
  }
  for (const top of Array.from(folders.keys()).sort(nameCompare)) {
    const members = folders.get(top);
    const key = 'dir:' + top;
    const open = expanded.has(key) || !!o.searching;
    rows.push({ t: 'group', key, label: top, count: members.length, open, folder: top });
    if (!open) continue;
    const restOf = (idx) => String(list[idx].folder).split('/').slice(1).join(' › ');
    const sorted = members.slice().sort((a, b) => nameCompare(restOf(a), restOf(b)) || nameCompare(shownName(list[a], a), shownName(list[b], b)));
    let heading = '';
    for (const idx of sorted) {
      const sub = restOf(idx);
      if (sub !== heading) {
        heading = sub;
        if (sub) rows.push({ t: 'sub', key: key + '/' + sub, label: sub });
      }
      rows.push(itemRow(idx, shownName(list[idx], idx), false, true));
    }
  }

  if (mode === 'az') {
    for (const idx of rest) rows.push(itemRow(idx, shownName(list[idx], idx), false, false));
    return rows;
  }
  const groups = new Map();
  for (const idx of rest) {
    const key = groupKeyOf(mode, list[idx]);
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(idx);
  }
  for (const name of groupKeyOrder(mode, Array.from(groups.keys()))) {
    let members = groups.get(name);
    if (mode === 'amp' && members.length === 1) {
      rows.push(itemRow(members[0], shownName(list[members[0]], members[0]), false, false));
      continue;
    }
    const key = mode + ':' + name;
    const open = expanded.has(key);
    rows.push({ t: 'group', key, label: name, count: members.length, open, folder: null });
    if (!open) continue;
    if (mode === 'gain') {
      members = members.slice().sort((a, b) => (Number(list[a].gainPct) || 0) - (Number(list[b].gainPct) || 0));
    }
    for (const idx of members) {
      const it = list[idx];
      if (mode === 'amp') {
        const scene = ampSplit(it.name).scene;
        rows.push(itemRow(idx, scene || String(it.name), false, true));
      } else if (mode === 'gain' && Number(it.gainPct) >= 0 && it.gainGroup) {
        rows.push(itemRow(idx, 'GAIN ' + Number(it.gainPct) + '%', true, true));
      } else {
        rows.push(itemRow(idx, shownName(it, idx), false, true));
      }
    }
  }
  return rows;
}

// The user items from the anchor's row to this row (either direction), in row order.
// order: item indexes in the order their rows show.
function shiftRangePaths(items, order, anchorIdx, idx) {
  const a = order.indexOf(anchorIdx);
  const b = order.indexOf(idx);
  if (a < 0 || b < 0) return [];
  const out = [];
  for (let i = Math.min(a, b); i <= Math.max(a, b); i++) {
    const it = items[order[i]];
    if (it && isUserPath(it.path)) out.push(String(it.path));
  }
  return out;
}

// What a capture's gear type means for the player.
function gearLabel(gear) {
  const g = String(gear || '').trim();
  if (!g) return 'NO GEAR METADATA — type from category/filename';
  const lower = g.toLowerCase();
  if (['amp_cab', 'amp_pedal_cab', 'pedal_amp_cab', 'full_rig', 'studio'].includes(lower)) return 'FULL RIG — cab is baked in (plugin cab stays off)';
  if (lower === 'pedal') return 'PEDAL CAPTURE (pre-amp slot)';
  if (['amp', 'preamp', 'pedal_amp'].includes(lower)) return 'AMP ONLY — use the plugin cab';
  return g.toUpperCase();
}

// Standard Base64 of bytes (a Uint8Array). The bytes become one binary string, 32768 at
// a time, and that string is encoded once: encoding each piece alone would put padding
// in the middle whenever a piece is not a multiple of three bytes long.
function bytesToBase64(bytes) {
  const parts = [];
  for (let i = 0; i < bytes.length; i += 32768) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
  }
  return btoa(parts.join(''));
}

function base64Length(numBytes) {
  return Math.ceil(numBytes / 3) * 4;
}

// Splits the dropped files ({name, size}) into those to read, grouped into events of
// at most DROP_EVENT_MAX_B64 Base64 characters each, and the names of files too large.
function planDrop(files) {
  const tooLarge = [];
  const batches = [];
  let batch = [];
  let size = 0;
  for (const f of files || []) {
    if (!(Number(f.size) <= DROP_MAX_BYTES)) {
      tooLarge.push(String(f.name));
      continue;
    }
    const b64 = base64Length(Number(f.size));
    if (batch.length && size + b64 > DROP_EVENT_MAX_B64) {
      batches.push(batch);
      batch = [];
      size = 0;
    }
    batch.push(f);
    size += b64;
  }
  if (batch.length) batches.push(batch);
  return { batches, tooLarge };
}
