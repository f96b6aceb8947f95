// The library browser's pure rules, run in Node: name splitting, sweep representatives,
// the list's rows in every sort mode, Shift ranges, gear labels, drop plans and Base64.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPageScripts } from './lib/scripts.mjs';

const get = loadPageScripts(['10-util.js', '88-browser-rules.js'], '', { btoa });
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

const item = (name, extra = {}) => ({ name, path: '/home/p/ZEFPlugin/User/Amps/' + name + '.zef', folder: '', gainGroup: '', gainPct: -1, tags: [], ...extra });

test('ampSplit takes run numbers, plain names and names without a scene', () => {
  const ampSplit = get('ampSplit');
  for (const [name, amp, scene] of [
    ['07 - Plexi - Crunch', 'Plexi', 'Crunch'],
    ['Plexi-style - Crunch', 'Plexi-style', 'Crunch'],
    ['Mark-style', 'Mark-style', ''],
    ['12 - Solo', 'Solo', ''],
    ['Brit 800 - Edge - Lead', 'Brit 800', 'Edge - Lead'],
    ['', '', ''],
  ]) {
    assert.deepEqual(plain(ampSplit(name)), { amp, scene }, name);
  }
});

test('a sweep is represented by the member nearest 50 %, the first on a tie', () => {
  const reps = (items) => Object.fromEntries(get('gainRepIndexes')(items));
  const sweep = [10, 30, 45, 55, 90].map((pct) => item('Jade - G0' + pct, { gainGroup: 'Jade', gainPct: pct }));
  assert.deepEqual(reps(sweep), { Jade: 2 }, '45 and 55 tie: the first wins');
  assert.deepEqual(reps([item('A', { gainGroup: 'G' }), item('B', { gainGroup: 'G', gainPct: 20 })]), { G: 1 }, 'missing counts as 0');
  assert.deepEqual(reps([item('Plain')]), {});
});

test('a nine-capture sweep is one row in A – Z and nine rows by rising gain in Gain sets', () => {
  const rows = get('browserRows');
  const pcts = [90, 0, 50, 25, 100, 12, 63, 75, 37];
  const items = pcts.map((pct) => item('Teal - G' + String(pct).padStart(3, '0'), { gainGroup: 'Teal Drive', gainPct: pct }));
  items.push(item('Single Amp'));
  const az = plain(rows(items, { mode: 'az' }));
  assert.deepEqual(az.map((r) => r.label), ['Teal Drive', 'Single Amp']);
  assert.equal(az[0].idx, 2, 'the 50 % member stands for the sweep');

  const gain = plain(rows(items, { mode: 'gain', expanded: new (get('Set'))(['gain:Teal Drive', 'gain:Single profiles']) }));
  assert.deepEqual(gain.map((r) => r.label), ['Teal Drive', 'GAIN 0%', 'GAIN 12%', 'GAIN 25%', 'GAIN 37%', 'GAIN 50%',
    'GAIN 63%', 'GAIN 75%', 'GAIN 90%', 'GAIN 100%', 'Single profiles', 'Single Amp']);
  assert.ok(gain.filter((r) => r.t === 'item' && r.label.startsWith('GAIN')).every((r) => r.gainLabel));
  // The GAIN filter keeps sweeps only.
  assert.deepEqual(plain(rows(items, { mode: 'az', gainOnly: true })).map((r) => r.label), ['Teal Drive']);
});

test('folders come first, open while searching, with sub-headings; amp mode ignores them', () => {
  const rows = get('browserRows');
  const Set_ = get('Set');
  const items = [
    item('Zed', { folder: 'Live' }),
    item('Alpha', { folder: 'Live/Old' }),
    item('Beta', { folder: 'Live' }),
    item('Loose'),
    item('Rev', { folder: 'Review' }),
  ];
  const closed = plain(rows(items, { mode: 'az' }));
  assert.deepEqual(closed.map((r) => [r.t, r.label]), [['group', 'Live'], ['group', 'Review'], ['item', 'Loose']]);
  assert.equal(closed[0].count, 3);
  assert.equal(closed[0].key, 'dir:Live');
  const open = plain(rows(items, { mode: 'az', searching: true }));
  assert.deepEqual(open.map((r) => [r.t, r.label]), [
    ['group', 'Live'], ['item', 'Beta'], ['item', 'Zed'], ['sub', 'Old'], ['item', 'Alpha'],
    ['group', 'Review'], ['item', 'Rev'], ['item', 'Loose']]);
  assert.deepEqual(plain(rows(items, { mode: 'az', expanded: new Set_(['dir:Review']) })).map((r) => r.label),
    ['Live', 'Review', 'Rev', 'Loose']);
  // Amp mode: no folder tree; a group of one is a plain row, others are labelled by scene.
  const amps = [item('Plexi - Clean', { folder: 'Live' }), item('Plexi - Lead'), item('Solo Amp')];
  assert.deepEqual(plain(rows(amps, { mode: 'amp', expanded: new Set_(['amp:Plexi']) })).map((r) => [r.t, r.label]),
    [['group', 'Plexi'], ['item', 'Clean'], ['item', 'Lead'], ['item', 'Solo Amp']]);
});

test('brand and tone groups follow tags, names and their fixed orders', () => {
  const rows = get('browserRows');
  const items = [
    item('Brit 800 - Edge', { tags: ['High Gain'] }),
    item('Unknown Amp', { tags: ['Clean'] }),
    item('Tagged', { tags: ['Fend', 'Crunch'] }),
    item('Quick Rod - Hot'),
  ];
  const labels = (mode) => plain(rows(items, { mode })).filter((r) => r.t === 'group').map((r) => r.label);
  assert.deepEqual(labels('brand'), ['Brit', 'Fend', 'Quick Rod', 'Other']);
  assert.deepEqual(labels('tone'), ['Clean', 'Crunch', 'High Gain', 'Other']);
});

test('Shift ranges take user items only, in row order, either direction', () => {
  const range = get('shiftRangePaths');
  const user = (n) => item(n);
  const factory = (n) => ({ ...item(n), path: '/home/p/ZEFPlugin/Factory/Amps/' + n + '.zefx' });
  const items = [user('A'), factory('F1'), user('B'), factory('F2'), user('C')];
  const order = [0, 1, 2, 3, 4];
  assert.deepEqual(plain(range(items, order, 0, 4)).map((p) => p.split('/').pop()), ['A.zef', 'B.zef', 'C.zef']);
  assert.deepEqual(plain(range(items, order, 4, 2)).map((p) => p.split('/').pop()), ['B.zef', 'C.zef']);
  assert.deepEqual(plain(range(items, [4, 3, 2], 4, 0)), [], 'an anchor not shown selects nothing');
  assert.equal(get('isUserPath')('C:\\Users\\p\\ZEFPlugin\\User\\Cabs\\x.wav'), true);
  assert.equal(get('isUserPath')('/p/ZEFPlugin/Packs/x/Amps/a.zef'), false);
});

test('gear labels', () => {
  const label = get('gearLabel');
  for (const [gear, text] of [
    ['', 'NO GEAR METADATA — type from category/filename'],
    ['amp_cab', 'FULL RIG — cab is baked in (plugin cab stays off)'],
    ['Studio', 'FULL RIG — cab is baked in (plugin cab stays off)'],
    ['pedal', 'PEDAL CAPTURE (pre-amp slot)'],
    ['preamp', 'AMP ONLY — use the plugin cab'],
    ['pedal_amp', 'AMP ONLY — use the plugin cab'],
    ['outboard_eq', 'OUTBOARD_EQ'],
  ]) {
    assert.equal(label(gear), text, gear);
  }
});

test('Base64 of dropped bytes matches the standard at chunk edges', () => {
  const encode = get('bytesToBase64');
  for (const size of [0, 1, 2, 3, 32767, 32768, 32769, 98305]) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (i * 131 + 7) & 255;
    assert.equal(encode(bytes), Buffer.from(bytes).toString('base64'), `${size} bytes`);
  }
});

test('a drop skips files over 16 MiB and splits the rest into events that fit', () => {
  const plan = (files) => plain(get('planDrop')(files));
  const MiB = 1024 * 1024;
  assert.deepEqual(plan([{ name: 'huge.wav', size: 20 * MiB }]), { batches: [], tooLarge: ['huge.wav'] });
  const mixed = plan([{ name: 'a.zef', size: 100 }, { name: 'max.wav', size: 16 * MiB }, { name: 'over.wav', size: 16 * MiB + 1 },
    { name: 'b.zef', size: 10 * MiB }, { name: 'c.zef', size: 5 * MiB }]);
  assert.deepEqual(mixed.tooLarge, ['over.wav']);
  assert.deepEqual(mixed.batches.map((b) => b.map((f) => f.name)), [['a.zef', 'max.wav'], ['b.zef', 'c.zef']]);
});
