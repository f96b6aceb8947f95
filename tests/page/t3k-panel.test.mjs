// The TONE3000 tab of the library browser with a fake editor: the tab itself, the
// connect panel and its states, search with filters and pages, results inserted as text,
// downloads (one at a time), more by a creator, and the pack arrows of the amp head and
// the capture pedal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();

// The browser panel open on its TONE3000 tab, opened by a click on the tab.
const withTab = (fn) =>
  page(
    async (p) => {
      await p.tick(2000); // start-up requests are done
      await p.eval(() => toggleBrowserPanel());
      await p.page.click('.browser-tab[data-tab="t3k"]');
      await p.clearEvents();
      await fn(p);
    },
    { push: true },
  );

const searches = async (p) => (await p.events('t3kSearch')).map((e) => e.payload);
const pillTexts = (p) => p.eval(() => [...byId('browser-pills').querySelectorAll('.t3k-pill')].map((b) => b.textContent));
const activePills = (p) =>
  p.eval(() => [...byId('browser-pills').querySelectorAll('.t3k-pill.active')].map((b) => b.textContent));
const statusText = (p) => p.text('#browser-status');

const ITEMS = [
  { id: 5, title: '<img src=x onerror="window.__pwned=1">Plexi', gear: 'amp', user: 'ana<b>', downloads: 120, models: 4, irs: 0, a2: true },
  { id: 9, title: 'Fuzz Face', gear: 'pedal', user: 'bob', downloads: 7, models: 1, irs: 0, a2: false },
];

async function connected(p) {
  await p.callPage('onT3KStatus', { authed: true, connecting: false, configured: true });
}

const USER = '/home/player/.config/ZEFPlugin/User/';
const libItem = (name, extra = {}) => ({ name, path: USER + 'Amps/' + name + '.zef', type: 'amp', modelType: 'AmpOnly', category: 'Amp',
  folder: '', author: '', used: false, favorite: false, review: '', gainGroup: '', gainPct: -1, dynGain: false, tags: [], ...extra });
const libReply = (tab, items) => ({ tab, total: items.length, showing: items.length, categories: ['Amp'], items });
const libraryPills = (p) => p.eval(() => [...document.querySelectorAll('#browser-pills .bpill')].map((b) => b.textContent));

test('the tab draws its own pills without the sort row and asks for the status; the library tabs come back whole', async () => {
  await page(
    async (p) => {
      await p.tick(2000); // start-up requests are done
      await p.eval(() => toggleBrowserPanel());
      await p.callPage('onLibraryData', libReply('amps', [libItem('Alpha')]));
      const before = await libraryPills(p);
      await p.clearEvents();
      await p.page.click('.browser-tab[data-tab="t3k"]');
      assert.equal(await p.eval(() => document.querySelector('.browser-tab.active').dataset.tab), 't3k');
      assert.equal(await p.eval(() => byId('browser-sortrow').hidden), true);
      assert.deepEqual(await pillTexts(p), ['ZEF', 'IR', 'ALL', 'AMP', 'AMP+CAB', 'PEDAL', 'OUTBOARD', 'A1', 'A2']);
      assert.match(await p.text('#browser-list'), /Connecting to TONE3000…/);
      assert.deepEqual(await p.events(), [{ id: 't3kStatus', payload: {} }]);

      // Typing, a refresh asked for elsewhere, or a late library reply leave the tab alone.
      await p.page.fill('#browser-search', 'plexi');
      await p.tick(1000);
      await p.eval(() => requestLibraryData());
      await p.callPage('onLibraryData', libReply('amps', [libItem('Alpha')]));
      assert.deepEqual((await p.events()).map((e) => e.id), ['t3kStatus']);
      assert.match(await p.text('#browser-list'), /CONNECT TONE3000 ACCOUNT/, 'typing while not connected shows the connect panel');

      // Closing and opening the panel asks the service again.
      await p.eval(() => toggleBrowserPanel());
      await p.eval(() => toggleBrowserPanel());
      assert.deepEqual((await p.events()).map((e) => e.id), ['t3kStatus', 't3kStatus']);

      await p.page.click('.browser-tab[data-tab="amps"]');
      assert.deepEqual((await p.events('searchLibrary')).map((e) => e.payload), [
        { tab: 'amps', query: '', category: '', favoritesOnly: false, usage: '' },
      ]);
      await p.callPage('onLibraryData', libReply('amps', [libItem('Alpha')]));
      assert.deepEqual(await libraryPills(p), before);
      assert.equal(await p.eval(() => document.querySelectorAll('#browser-pills .t3k-pill').length), 0);
      assert.equal(await p.eval(() => byId('browser-sortrow').hidden), false);
      assert.equal(await p.text('#browser-status'), 'Showing 1 of 1 profiles');
    },
    { push: true },
  );
});

test('"More by … on TONE3000" in the library menus opens the tab and searches the author', async () => {
  await page(
    async (p) => {
      await p.tick(2000); // start-up requests are done
      await p.eval(() => toggleBrowserPanel());
      await p.callPage('onLibraryData', libReply('amps', [libItem('Plexi', { author: 'ana<b>' }), libItem('Own')]));
      await p.page.click('#browser-list .brow-item:has(.bi-name:text-is("Own"))', { button: 'right' });
      assert.doesNotMatch(await p.text('#ctx-menu'), /More by/);
      await p.page.keyboard.press('Escape');
      await p.page.click('#browser-list .brow-item:has(.bi-name:text-is("Plexi"))', { button: 'right' });
      await p.clearEvents();
      await p.page.click('#ctx-menu .cm-item:text-is("More by ana<b> on TONE3000")');
      assert.equal(await p.eval(() => document.querySelector('.browser-tab.active').dataset.tab), 't3k');
      assert.equal(await p.eval(() => byId('browser-search').value), 'ana<b>');
      assert.deepEqual((await p.events()).map((e) => e.id), ['t3kStatus']);
      await connected(p);
      assert.deepEqual(await searches(p), [{ query: 'ana<b>', page: 1, gear: '', sort: 'best-match', arch: '', format: 'zef' }]);

      // The preset menu carries it too.
      await p.page.click('.browser-tab[data-tab="presets"]');
      const preset = { ...libItem('Lead', { author: 'bob' }), type: 'preset', path: USER + 'Presets/Lead.preset.json', category: 'Amp' };
      await p.callPage('onLibraryData', libReply('presets', [preset]));
      await p.page.click('#browser-list .brow-item', { button: 'right' });
      await p.clearEvents();
      await p.page.click('#ctx-menu .cm-item:text-is("More by bob on TONE3000")');
      assert.equal(await p.eval(() => byId('browser-search').value), 'bob');
      await connected(p);
      assert.deepEqual((await searches(p)).map((s) => s.query), ['bob']);
    },
    { push: true },
  );
});

test('not connected: the panel offers CONNECT, shows the waiting text and CANCEL, and reports a failure', async () => {
  await withTab(async (p) => {
    await p.callPage('onT3KStatus', { authed: false, connecting: false, configured: true });
    assert.match(await p.text('#browser-list'), /Connect your TONE3000 account once/);
    assert.equal(await statusText(p), 'TONE3000');
    assert.deepEqual(await pillTexts(p), ['ZEF', 'IR', 'ALL', 'AMP', 'AMP+CAB', 'PEDAL', 'OUTBOARD', 'A1', 'A2']);
    await p.page.click('#t3k-connect');
    assert.deepEqual(await p.events('t3kConnect'), [{ id: 't3kConnect', payload: {} }]);
    assert.match(await p.text('#browser-list'), /A TONE3000 tab is open in your browser/);
    await p.page.click('#t3k-cancel');
    assert.deepEqual(await p.events('t3kCancelConnect'), [{ id: 't3kCancelConnect', payload: {} }]);

    // The editor follows each answer with a status push, which must not wipe the reason out.
    await p.callPage('onT3KAuth', { ok: false, error: 'TONE3000: access_denied<script>' });
    await p.callPage('onT3KStatus', { authed: false, connecting: false, configured: true });
    assert.equal(await statusText(p), 'TONE3000: access_denied<script>');
    assert.match(await p.text('#browser-list'), /CONNECT TONE3000 ACCOUNT/);
    await p.callPage('onT3KAuth', { ok: false, error: '' });
    await p.callPage('onT3KStatus', { authed: false, connecting: false, configured: true });
    assert.equal(await statusText(p), 'Connection cancelled');
    await p.page.click('#t3k-connect');
    await p.page.click('#t3k-cancel');
    await p.callPage('onT3KStatus', { authed: false, connecting: false, configured: true });
    assert.equal(await statusText(p), 'TONE3000', 'a new attempt clears the old reason');

    await p.callPage('onT3KStatus', { authed: false, connecting: false, configured: false });
    assert.match(await p.text('#browser-list'), /arrives in the next update/);
    assert.deepEqual(await searches(p), [], 'nothing is searched while not connected');
  });
});

test('connected: searches page 1, shows the tones as text, pages, and the brand bar opens the catalogue', async () => {
  await withTab(async (p) => {
    await connected(p);
    assert.deepEqual(await searches(p), [{ query: '', page: 1, gear: '', sort: 'best-match', arch: '', format: 'zef' }]);
    assert.equal(await statusText(p), 'Searching TONE3000…');
    assert.ok((await pillTexts(p)).includes('SIGN OUT'));

    await p.callPage('onT3KResults', { ok: true, error: '', page: 1, totalPages: 1, total: 2, items: ITEMS });
    const rows = await p.eval(() => [...document.querySelectorAll('.t3k-row')].map((r) => [r.querySelector('.t3k-row-title').textContent, r.querySelector('.t3k-by').textContent, r.querySelector('.t3k-tags').textContent, r.title]));
    assert.deepEqual(rows, [
      ['<img src=x onerror="window.__pwned=1">Plexi', 'by ana<b>', 'ZEFA2↓120', 'Download and load as amp profile · right-click for more by ana<b>'],
      ['Fuzz Face', 'by bob', 'ZEFPDL↓7', 'Download into the CAPTURE pedal slot · right-click for more by bob'],
    ]);
    assert.equal(await p.eval(() => window.__pwned === undefined && document.querySelectorAll('#browser-list img').length), 0);
    assert.equal(await statusText(p), '‹Page 1 / 1 · 2 tones›');
    assert.deepEqual(await p.eval(() => [...document.querySelectorAll('.t3k-page-arrow')].map((a) => a.disabled)), [true, true]);

    await p.callPage('onT3KResults', { ok: true, page: 2, totalPages: 3, total: 60, items: ITEMS });
    await p.page.click('.t3k-page-arrow >> nth=1');
    assert.equal(await statusText(p), 'Searching TONE3000…');
    await p.callPage('onT3KResults', { ok: true, page: 2, totalPages: 3, total: 60, items: ITEMS });
    await p.page.click('.t3k-page-arrow >> nth=0');
    assert.deepEqual((await searches(p)).slice(1).map((s) => s.page), [3, 1]);

    await p.page.click('.t3k-brand');
    assert.deepEqual(await p.events('openUrl'), [{ id: 'openUrl', payload: { url: 'https://www.tone3000.com/' } }]);

    await p.callPage('onT3KResults', { ok: true, page: 1, totalPages: 1, total: 0, items: [] });
    assert.match(await p.text('#browser-list'), /No tones found/);
    assert.equal(await statusText(p), '0 results');
    // An empty page past the last keeps the pager, whose ‹ leads back to the last page.
    await p.callPage('onT3KResults', { ok: true, page: 5, totalPages: 3, total: 60, items: [] });
    assert.match(await p.text('#browser-list'), /No tones found/);
    assert.equal(await statusText(p), '‹Page 5 / 3 · 60 tones›');
    await p.page.click('.t3k-page-arrow >> nth=0');
    assert.equal((await searches(p)).at(-1).page, 3);
    await p.callPage('onT3KResults', { ok: false, error: 'TONE3000 unreachable (HTTP 502)' });
    assert.match(await p.text('#browser-list'), /TONE3000 unreachable \(HTTP 502\)/);
    await p.callPage('onT3KResults', { ok: false, error: 'TONE3000 session rejected (HTTP 401) — reconnect your account' });
    assert.match(await p.text('#browser-list'), /CONNECT TONE3000 ACCOUNT/);
    assert.equal(await statusText(p), 'TONE3000 session rejected (HTTP 401) — reconnect your account');
    // The sign-out that comes with it is pushed next, and the reason stays.
    await p.callPage('onT3KStatus', { authed: false, connecting: false, configured: true });
    assert.equal(await statusText(p), 'TONE3000 session rejected (HTTP 401) — reconnect your account');
  });
});

test('filters: IR resets gear and architecture, A2 twice clears it, a sort change searches, typing waits 400 ms', async () => {
  await withTab(async (p) => {
    await connected(p);
    await p.page.click('.t3k-pill:text-is("PEDAL")');
    await p.page.click('.t3k-pill:text-is("A2")');
    assert.deepEqual(await activePills(p), ['ZEF', 'PEDAL', 'A2']);
    await p.page.click('.t3k-pill:text-is("A2")');
    assert.deepEqual(await activePills(p), ['ZEF', 'PEDAL']);
    await p.page.click('.t3k-pill:text-is("A2")');
    await p.page.click('.t3k-pill:text-is("IR")');
    assert.deepEqual(await activePills(p), ['IR', 'ALL']);
    assert.deepEqual(await pillTexts(p), ['ZEF', 'IR', 'ALL', 'CAB', 'SPACE', 'SIGN OUT']);
    await p.page.selectOption('#t3k-sort', 'trending');
    const sent = await searches(p);
    assert.deepEqual(
      sent.map((s) => [s.gear, s.arch, s.format, s.sort]),
      [['', '', 'zef', 'best-match'], ['pedal', '', 'zef', 'best-match'], ['pedal', '2', 'zef', 'best-match'], ['pedal', '', 'zef', 'best-match'], ['pedal', '2', 'zef', 'best-match'], ['', '', 'ir', 'best-match'], ['', '', 'ir', 'trending']],
    );

    await p.clearEvents();
    await p.page.fill('#browser-search', 'plex');
    await p.tick(399);
    assert.deepEqual(await searches(p), []);
    await p.tick(1);
    assert.deepEqual((await searches(p)).map((s) => [s.query, s.page]), [['plex', 1]]);

    await p.page.click('.t3k-pill:text-is("SIGN OUT")');
    assert.deepEqual(await p.events('t3kDisconnect'), [{ id: 't3kDisconnect', payload: {} }]);
  });
});

test('a row downloads once at a time and the reply says where it loaded; more by a creator searches the name', async () => {
  await withTab(async (p) => {
    await connected(p);
    await p.callPage('onT3KResults', { ok: true, page: 1, totalPages: 1, total: 2, items: ITEMS });
    await p.page.click('.t3k-row >> nth=1');
    await p.page.click('.t3k-row >> nth=0');
    assert.deepEqual(await p.events('t3kDownload'), [
      { id: 't3kDownload', payload: { toneId: 9, title: 'Fuzz Face', gear: 'pedal', format: 'zef', user: 'bob' } },
    ]);
    assert.equal(await statusText(p), 'Downloading Fuzz Face…');
    await p.callPage('onT3KDownload', { ok: true, message: 'Fuzz Face - Bright [91]', a2: true, slot: 'pedal', packCount: 3 });
    assert.equal(await statusText(p), 'Loaded to CAPTURE pedal: Fuzz Face - Bright [91] [A2] · 3 captures, cycle with ‹ ›');
    await p.page.click('.t3k-row >> nth=0');
    assert.equal((await p.events('t3kDownload')).length, 2, 'free again after the reply');
    await p.callPage('onT3KDownload', { ok: false, message: '', slot: 'amp', packCount: 1 });
    assert.equal(await statusText(p), 'Failed: download error');
    await p.callPage('onT3KDownload', { ok: true, loaded: false, message: 'Plexi [5]', slot: 'amp', packCount: 2 });
    assert.equal(await statusText(p), 'Downloaded to the library: Plexi [5]');

    await p.clearEvents();
    await p.page.click('.t3k-row >> nth=0', { button: 'right' });
    assert.deepEqual(await p.eval(() => [...byId('ctx-menu').children].map((c) => c.textContent)), [
      '<img src=x onerror="window.__pwned=1">Plexi',
      'More by ana<b>',
    ]);
    await p.page.click('#ctx-menu .cm-item');
    assert.equal(await p.eval(() => byId('browser-search').value), 'ana<b>');
    assert.deepEqual((await searches(p)).map((s) => [s.query, s.page, s.sort]), [['ana<b>', 1, 'best-match']]);
    await p.page.click('.t3k-by >> nth=1');
    assert.deepEqual((await searches(p)).map((s) => s.query).slice(1), ['bob']);
    assert.equal((await p.events('t3kDownload')).length, 0, 'the by-line does not download');
  });
});

test('pack arrows show for packs of several captures and cycle; the reply is shown', async () => {
  await withTab(async (p) => {
    const shown = (slot) => p.eval((s) => byId(s + '-pack-nav').style.display !== 'none', slot);
    await p.push((s) => {
      s.packs.amp = { has: true, i: 0, n: 1 };
    });
    assert.equal(await shown('amp'), false, 'a pack of one hides the arrows');
    await p.push((s) => {
      s.packs.amp = { has: true, i: 2, n: 5 };
      s.packs.pedal = { has: false, i: 0, n: 4 };
    });
    assert.equal(await shown('amp'), true);
    assert.equal(await shown('pedal'), false);
    assert.equal(await p.text('#amp-pack-nav .pack-label'), '3 / 5');
    await p.page.click('.ptab[data-page="amp"]');
    await p.page.click('#amp-pack-nav .pack-prev');
    await p.page.click('#amp-pack-nav .pack-next');
    await p.push((s) => {
      s.packs.pedal = { has: true, i: 3, n: 4 };
    });
    assert.equal(await p.text('#pedal-pack-nav .pack-label'), '4 / 4');
    await p.eval(() => byId('pedal-pack-nav').querySelector('.pack-next').dispatchEvent(new MouseEvent('click', { bubbles: true })));
    assert.deepEqual((await p.events('cyclePack')).map((e) => e.payload), [
      { slot: 'amp', dir: -1 },
      { slot: 'amp', dir: 1 },
      { slot: 'pedal', dir: 1 },
    ]);
    await p.callPage('onPackCycle', { downloading: true, name: 'Stack - M1 [101]' });
    assert.equal(await p.toast(), 'DOWNLOADING Stack - M1 [101]');
    await p.callPage('onPackCycle', { ok: true, slot: 'pedal', index: 1, count: 5, name: 'Stack - M1 [101]' });
    assert.equal(await p.toast(), 'PEDAL 2 / 5 · Stack - M1 [101]');
    await p.tick(1800);
    assert.equal(await p.toast(), '');
    await p.callPage('onPackCycle', { ok: false, error: 'Download failed (HTTP 404)' });
    assert.equal(await p.toast(), 'CYCLE FAILED: Download failed (HTTP 404)');
  });
});
