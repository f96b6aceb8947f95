// The library browser panel with the fake editor: requests and replies, loading by
// click, selection, removal, moving rows only from the page's own drags, desktop drops,
// outside text, and a refresh of an unchanged list leaving the document alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (fn) => page(fn, { push: true });

const USER = '/home/player/.config/ZEFPlugin/User/Amps/';
const FACTORY = '/home/player/.config/ZEFPlugin/Factory/Amps/';
const entry = (name, extra = {}) => ({ name, path: USER + name + '.zef', type: 'amp', modelType: 'AmpOnly', category: 'Amp',
  folder: '', author: '', used: false, favorite: false, review: '', gainGroup: '', gainPct: -1, dynGain: false, tags: [], ...extra });
const library = () => [
  entry('Alpha'),
  entry('Factory One', { path: FACTORY + 'Factory One.zefx' }),
  entry('Beta'),
  entry('Factory Two', { path: FACTORY + 'Factory Two.zefx' }),
  entry('Gamma'),
  entry('Drive', { category: 'Pedal' }),
  entry('Stage Amp', { folder: 'Live' }),
];
const reply = (items, extra = {}) => ({ tab: 'amps', total: items.length, showing: items.length, categories: ['Amp', 'Pedal'], items, ...extra });

async function openWith(p, items) {
  await p.eval(() => toggleBrowserPanel());
  await p.callPage('onLibraryData', reply(items));
}

const rowOf = (name) => `#browser-list .brow-item:has(.bi-name:text-is("${name}"))`;

test('opening asks for the list; the reply draws pills, rows and status; outside text stays text', async () => {
  await withPage(async (p) => {
    await p.eval(() => toggleBrowserPanel());
    assert.deepEqual((await p.events('searchLibrary')).map((e) => e.payload),
      [{ tab: 'amps', query: '', category: '', favoritesOnly: false, usage: '' }]);
    const hostile = '<img src=x onerror="window.__hit=1">';
    await p.callPage('onLibraryData', reply([...library(), entry(hostile, { category: hostile })], { total: 40, categories: ['Amp', hostile] }));
    assert.equal(await p.text('#browser-status'), 'Showing 8 of 40 profiles');
    const pills = await p.eval(() => [...document.querySelectorAll('#browser-pills .bpill')].map((x) => x.textContent));
    assert.deepEqual(pills, ['All', '★', 'USED', 'UNUSED', 'GAIN', 'FROM DISK', 'Amp', hostile]);
    assert.equal(await p.eval(() => document.querySelectorAll('#browser-list img, #browser-pills img').length), 0);
    assert.equal(await p.eval(() => window.__hit), undefined);

    // Filters ask again with their values; the cabs tab has its own pills.
    await p.clearEvents();
    await p.page.click('#browser-pills .bpill:text-is("UNUSED")');
    await p.page.click('#browser-pills .bpill:text-is("★")');
    const asked = (await p.events('searchLibrary')).map((e) => e.payload);
    assert.deepEqual(asked.map((a) => [a.usage, a.favoritesOnly]), [['unused', false], ['unused', true]]);
    await p.page.click('.browser-tab[data-tab="cabs"]');
    assert.deepEqual((await p.events('searchLibrary')).at(-1).payload, { tab: 'cabs', query: '', category: '', favoritesOnly: true, usage: '' });
    assert.equal(await p.eval(() => byId('browser-sortrow').hidden), false, 'the sort row waits for the reply');
    await p.callPage('onLibraryData', { tab: 'cabs', total: 0, showing: 0, categories: [], items: [] });
    assert.equal(await p.eval(() => byId('browser-sortrow').hidden), true);
    assert.equal(await p.text('#browser-status'), 'No items');
    // A late reply for the tab the player left is not drawn.
    await p.callPage('onLibraryData', reply(library()));
    assert.equal(await p.text('#browser-status'), 'No items');
  });
});

test('a click loads into the right slot', async () => {
  await withPage(async (p) => {
    await openWith(p, library());
    await p.page.click(rowOf('Alpha'));
    await p.page.click(rowOf('Drive'));
    await p.push((s) => {
      s.params.amp_mode = 1;
    });
    await p.eval(() => {
      selSlot = 'b';
    });
    await p.page.click(rowOf('Beta'));
    assert.deepEqual((await p.events('loadAsset')).map((e) => e.payload), [
      { path: USER + 'Alpha.zef', type: 'amp' },
      { path: USER + 'Drive.zef', type: 'amp', slot: 'pedal' },
      { path: USER + 'Beta.zef', type: 'amp', slot: 'b' },
    ]);
    assert.equal(await p.toast(), 'AMP B · BETA');
  });
});

test('Shift-selection skips factory rows; Delete asks, Enter removes, Escape clears', async () => {
  await withPage(async (p) => {
    await openWith(p, library());
    await p.page.click(rowOf('Factory One'), { modifiers: ['Control'] });
    assert.equal(await p.toast(), "FACTORY CONTENT CAN'T BE MOVED");
    await p.page.click(rowOf('Alpha'), { modifiers: ['Control'] });
    await p.page.click(rowOf('Gamma'), { modifiers: ['Shift'] });
    assert.deepEqual(await p.eval(() => [...selPaths].map((x) => x.split('/').pop())), ['Alpha.zef', 'Beta.zef', 'Gamma.zef']);
    assert.equal(await p.eval(() => document.querySelectorAll('.brow-item.selected').length), 3);
    assert.match(await p.text('#browser-status'), /^3 selected/);
    assert.equal((await p.events('loadAsset')).length, 0);

    await p.page.keyboard.press('Delete');
    assert.equal(await p.text('#bc-title'), 'Remove 3 items?');
    await p.page.keyboard.press('Enter');
    assert.deepEqual((await p.events('libRemoveItems')).map((e) => e.payload.paths.length), [3]);
    assert.equal(await p.eval(() => selPaths.size), 0);

    // Nothing selected: Delete does nothing. A selection clears with Escape.
    await p.page.keyboard.press('Delete');
    assert.equal(await p.eval(() => byId('browser-confirm').hidden), true);
    await p.page.click(rowOf('Beta'), { modifiers: ['Control'] });
    await p.page.keyboard.press('Escape');
    assert.equal(await p.eval(() => selPaths.size), 0);

    // Removal results: in-use items open the warning, whose button forces the removal.
    await p.callPage('onItemsRemoved', { removed: 1, failed: 'F — factory content cannot be removed', failedCount: 1,
      inUsePaths: [USER + 'Gamma.zef'], inUseText: 'Gamma (in use by preset "Lead")' });
    assert.equal(await p.toast(), 'REMOVED 1 · KEPT: 1');
    assert.equal(await p.text('#bc-title'), '⚠ In use by presets');
    await p.page.click('#bc-ok');
    assert.deepEqual((await p.events('libRemoveItems')).at(-1).payload, { paths: [USER + 'Gamma.zef'], force: true });
  });
});

test('Escape that closes a row menu keeps the selection; the confirmation keeps every key while open', async () => {
  await withPage(async (p) => {
    await openWith(p, library());
    await p.page.click(rowOf('Alpha'), { modifiers: ['Control'] });
    await p.page.click(rowOf('Beta'), { modifiers: ['Control'] });
    await p.page.click(rowOf('Alpha'), { button: 'right' });
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.eval(() => [byId('ctx-menu').hidden, selPaths.size]), [true, 2]);

    await p.eval(() => sendParamChange('input_gain', 3));
    await p.page.keyboard.press('Delete');
    await p.page.keyboard.press('Control+z');
    await p.page.keyboard.press('Tab');
    await p.page.keyboard.press('Tab');
    await p.page.keyboard.press('Tab');
    assert.deepEqual(await p.eval(() => [undoStack.length, document.activeElement.id]), [1, 'bc-cancel']);
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.eval(() => [byId('browser-confirm').hidden, selPaths.size]), [true, 2]);
    assert.deepEqual(await p.events('libRemoveItems'), []);
  });
});

test('Shift ranges start at the item last toggled on, wherever a refresh moved it', async () => {
  await withPage(async (p) => {
    const [alpha, f1, beta, f2, gamma, drive, stage] = library();
    await openWith(p, [alpha, f1, beta, f2, gamma, drive, stage]);
    await p.page.click(rowOf('Alpha'), { modifiers: ['Control'] });
    // Gamma became a favourite and moved to the top.
    await p.callPage('onLibraryData', reply([{ ...gamma, favorite: true }, alpha, f1, beta, f2, drive, stage]));
    await p.page.click(rowOf('Beta'), { modifiers: ['Shift'] });
    assert.deepEqual(await p.eval(() => [...selPaths].map((x) => x.split('/').pop())), ['Alpha.zef', 'Beta.zef']);

    // An anchor that left the list starts no range: the Shift-click only clears the selection.
    await p.page.click(rowOf('Drive'), { modifiers: ['Control'] });
    await p.callPage('onLibraryData', reply([gamma, alpha, f1, beta, f2, stage]));
    await p.page.click(rowOf('Gamma'), { modifiers: ['Shift'] });
    assert.deepEqual(await p.eval(() => selPaths.size), 0);
    assert.deepEqual(await p.events('loadAsset'), []);
  });
});

test('rows move onto a folder only from a drag the page began, told as the editor answers', async () => {
  await withPage(async (p) => {
    await openWith(p, library());
    // A drop carrying the move type from elsewhere (no matching token) moves nothing.
    await p.eval(() => {
      const data = new DataTransfer();
      data.setData('application/x-zef-move', JSON.stringify({ token: 'guess', paths: ['/home/player/.config/ZEFPlugin/User/Amps/Alpha.zef'] }));
      const header = document.querySelector('.brow-group.folder');
      header.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    });
    assert.equal((await p.events('libMoveItems')).length, 0);
    // The page's own drag of a row onto the folder header moves it.
    await p.page.dragAndDrop(rowOf('Beta'), '.brow-group.folder');
    assert.deepEqual((await p.events('libMoveItems')).map((e) => e.payload), [{ tab: 'amps', paths: [USER + 'Beta.zef'], folder: 'Live' }]);
    assert.equal(await p.toast(), '', 'nothing is told before the editor answers');
    await p.callPage('onPresetIO', { ok: true, mode: 'move', message: 'Live' });
    assert.equal(await p.toast(), 'MOVED TO LIVE');
    await p.callPage('onPresetIO', { ok: false, mode: 'move', message: 'nothing could be moved to Live' });
    assert.equal(await p.toast(), 'MOVE FAILED — NOTHING COULD BE MOVED TO LIVE');
    // Factory rows cannot be dragged.
    assert.equal(await p.page.locator(rowOf('Factory One')).evaluate((el) => el.draggable), false);
  });
});

test('typing in the search asks after 150 ms and opens every folder', async () => {
  await withPage(async (p) => {
    await openWith(p, library());
    assert.equal(await p.eval(() => document.querySelectorAll('.brow-item.in-group').length), 0);
    await p.clearEvents();
    await p.page.fill('#browser-search', 'sta');
    await p.tick(100);
    assert.equal((await p.events('searchLibrary')).length, 0);
    await p.tick(100);
    assert.equal((await p.events('searchLibrary')).at(-1).payload.query, 'sta');
    await p.callPage('onLibraryData', reply([entry('Stage Amp', { folder: 'Live' })]));
    assert.equal(await p.eval(() => document.querySelectorAll('.brow-item.in-group').length), 1);
  });
});

test('dropped desktop files: one event of Base64, large files refused with a message, refused batches told', async () => {
  await withPage(async (p) => {
    await openWith(p, library());
    const drop = (files) => p.eval((list) => {
      const data = new DataTransfer();
      for (const f of list) data.items.add(new File([f.big ? new Uint8Array(20 * 1024 * 1024) : f.text], f.name));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, files);
    await drop([{ name: 'huge.wav', big: true }]);
    assert.equal(await p.toast(), 'NOTHING IMPORTABLE DROPPED');
    assert.equal((await p.events('libImportFiles')).length, 0);

    await drop([{ name: 'Lead.zef', text: 'model bytes' }, { name: 'huge.wav', big: true }]);
    await p.page.waitForFunction(() => window.__events.some((e) => e.id === 'libImportFiles'));
    const sent = (await p.events('libImportFiles')).map((e) => e.payload);
    assert.deepEqual(sent, [{ files: [{ name: 'Lead.zef', b64: Buffer.from('model bytes').toString('base64') }] }]);
    await p.callPage('onImportDone', { imported: 1, skipped: '', skippedCount: 0 });
    assert.equal(await p.toast(), 'IMPORTED 1');
    await p.tick(1700);
    assert.equal(await p.toast(), '1 FILE(S) OVER 16 MB SKIPPED');

    await drop([{ name: 'Other.zef', text: 'x' }]);
    await p.page.waitForFunction(() => window.__events.filter((e) => e.id === 'libImportFiles').length === 2);
    await p.callPage('onEventsRefused', 413);
    assert.equal(await p.toast(), 'IMPORT REFUSED BY THE EDITOR (413) — NOTHING IMPORTED');
  });
});

test('a refresh with an unchanged list changes nothing in the document', async () => {
  await withPage(async (p) => {
    const items = library();
    await openWith(p, items);
    await p.eval(() => {
      window.__records = [];
      window.__observer = new MutationObserver((list) => window.__records.push(...list.map((r) => r.type + ' ' + (r.target.className || r.target.nodeName))));
      window.__observer.observe(document.getElementById('browser-panel'), { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await p.callPage('onLibraryData', reply(items));
    const records = await p.eval(() => {
      window.__records.push(...window.__observer.takeRecords().map((r) => r.type));
      window.__observer.disconnect();
      return window.__records;
    });
    assert.deepEqual(records, []);
  });
});

test('menus: factory items say so, user presets rename and type, a capture shows its gear', async () => {
  await withPage(async (p) => {
    await openWith(p, library());
    await p.page.click(rowOf('Factory One'), { button: 'right' });
    assert.match(await p.text('#ctx-menu'), /Factory content — built into the plugin/);
    await p.callPage('onProfileInfo', { path: FACTORY + 'Factory One.zefx', gear: 'amp_cab' });
    assert.match(await p.text('#ctx-menu'), /CAPTURE: FULL RIG — cab is baked in/);
    await p.page.keyboard.press('Escape');

    await p.page.click(rowOf('Alpha'), { button: 'right' });
    await p.page.click('#ctx-menu .cm-item:text-is("Pedal")');
    assert.deepEqual((await p.events('setProfileMeta')).at(-1).payload, { path: USER + 'Alpha.zef', name: '', category: 'Pedal' });
    await p.page.click(rowOf('Alpha'), { button: 'right' });
    await p.page.click('#ctx-menu .cm-item:text-is("Remove from library…")');
    await p.page.click('#ctx-menu .cm-item:text-is("REMOVE")');
    assert.deepEqual((await p.events('removeProfile')).at(-1).payload, { path: USER + 'Alpha.zef' });
    await p.callPage('onProfileRemoved', { ok: false, message: 'in use by preset "Lead"', inUse: true, path: USER + 'Alpha.zef', name: 'Alpha' });
    await p.page.click('#bc-ok');
    assert.deepEqual((await p.events('removeProfile')).at(-1).payload, { path: USER + 'Alpha.zef', force: true });
  });
});

test('a sweep drawn as one row is moved, removed and retyped whole, and offers no rename', async () => {
  await withPage(async (p) => {
    const sweep = [0, 50, 100].map((pct) => entry('Plexi G' + pct, { gainGroup: 'Plexi Sweep', gainPct: pct }));
    await openWith(p, [...library(), ...sweep]);
    const members = sweep.map((it) => it.path).sort();
    const paths = (e) => [...e.payload.paths].sort();

    await p.page.dragAndDrop(rowOf('Plexi Sweep'), '.brow-group.folder');
    assert.deepEqual(paths((await p.events('libMoveItems')).at(-1)), members);

    await p.page.click(rowOf('Plexi Sweep'), { button: 'right' });
    assert.equal(await p.page.locator('#ctx-menu .cm-item:text-is("Rename…")').count(), 0);
    await p.page.click('#ctx-menu .cm-item:text-is("Pedal")');
    assert.deepEqual((await p.events('setProfileMeta')).map((e) => e.payload.path).sort(), members);

    await p.page.click(rowOf('Plexi Sweep'), { button: 'right' });
    await p.page.click('#ctx-menu .cm-item:text-is("Remove from library…")');
    assert.match(await p.text('#ctx-menu'), /Remove this sweep \(3 captures\)/);
    await p.page.click('#ctx-menu .cm-item:text-is("REMOVE")');
    assert.deepEqual(paths((await p.events('libRemoveItems')).at(-1)), members);
    assert.equal((await p.events('removeProfile')).length, 0);

    // In the gain sort each capture is its own row and acts alone.
    await p.eval(() => {
      byId('browser-sort').value = 'gain';
      expandedGroups.add('gain:Plexi Sweep');
      renderBrowserList();
    });
    await p.page.click(rowOf('GAIN 50%'), { button: 'right' });
    await p.page.click('#ctx-menu .cm-item:text-is("Remove from library…")');
    await p.page.click('#ctx-menu .cm-item:text-is("REMOVE")');
    assert.deepEqual((await p.events('removeProfile')).at(-1).payload, { path: USER + 'Plexi G50.zef' });
  });
});
