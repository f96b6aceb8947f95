// The library browser in headless Chromium driving the real editor through its bridge: the
// first-run factory presets are listed; a preset is saved, renamed, found by search,
// loaded, exported as a bundle, deleted and imported again; a move or deletion the library
// refuses is told as a failure. Needs a build: ZEF_BUILD_DIR.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startEditorHost } from './lib/editor-host.mjs';
import { launchBrowser, openEditorPage } from './lib/editor-page.mjs';

const buildDir = process.env.ZEF_BUILD_DIR;
const skip = buildDir ? false : 'ZEF_BUILD_DIR is not set: the editor end-to-end tests need a build';

let host = null;
let browser = null;

before(async () => {
  if (skip) return;
  host = await startEditorHost(buildDir);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

const WAIT = { timeout: 120000 };
const names = (page) => page.evaluate(() => browserItems.map((x) => String(x.name)));
const row = (name) => `#browser-list .brow-item:has(.bi-name:text-is("${name}"))`;

async function promptAnswer(page, text) {
  await page.waitForSelector('#ui-prompt-ov:not([hidden])');
  await page.fill('#ui-prompt-input', text);
  await page.press('#ui-prompt-input', 'Enter');
}

test('presets are listed, saved, renamed, found, loaded, exported, deleted and imported through the real editor',
  { skip, timeout: 600000 }, async () => {
    const { context, page, errors } = await openEditorPage(browser, host.address);
    await page.waitForFunction(() => document.getElementById('preset-name-display').textContent !== '', null, WAIT);

    // The first-run factory presets.
    await page.evaluate(() => openBrowserTab('presets'));
    await page.waitForFunction(() => lastLibData && lastLibData.tab === 'presets' && browserItems.length > 0, null, WAIT);
    const factory = await page.evaluate(() => browserItems.filter((x) => !isUserPath(x.path)).length);
    assert.ok(factory > 0, 'factory presets are listed');
    assert.match(await page.textContent('#browser-status'), /^Showing \d+ of \d+ presets$/);

    // Save the rig as a preset from the top bar.
    await page.click('#btn-save-preset');
    await promptAnswer(page, 'E2E Tone');
    await page.waitForFunction(() => browserItems.some((x) => x.name === 'E2E Tone'), null, WAIT);
    const presetsDir = path.join(host.home, '.config', 'ZEFPlugin', 'User', 'Presets');
    assert.ok(fs.existsSync(path.join(presetsDir, 'E2E_Tone.preset.json')));

    // Rename it from its menu.
    await page.click(row('E2E Tone'), { button: 'right' });
    await page.click('#ctx-menu .cm-item:text-is("Rename…")');
    await promptAnswer(page, 'E2E Renamed');
    await page.waitForFunction(() => browserItems.some((x) => x.name === 'E2E Renamed'), null, WAIT);
    assert.ok(!(await names(page)).includes('E2E Tone'));

    // Another preset loaded first, so that loading ours shows a change.
    const other = await page.evaluate(() => browserItems.find((x) => !isUserPath(x.path)).name);
    await page.click(row(other));
    await page.waitForFunction((name) => document.getElementById('preset-name-display').textContent === name, other, WAIT);

    // Found by search, and loaded by a click: the editor's push names it.
    await page.fill('#browser-search', 'renamed');
    await page.waitForFunction(() => lastLibData.showing === 1 && browserItems[0].name === 'E2E Renamed', null, WAIT);
    await page.click(row('E2E Renamed'));
    await page.waitForFunction(() => document.getElementById('preset-name-display').textContent === 'E2E Renamed', null, WAIT);
    const state = await host.state();
    assert.match(state, /E2E_Renamed\.preset\.json/);

    // Exported as a bundle through the (answered) save dialog.
    const bundle = path.join(host.home, 'e2e-bundle.zefpreset');
    await page.click(row('E2E Renamed'), { button: 'right' });
    await page.click('#ctx-menu .cm-item:text-is("Export…")');
    assert.equal(await host.nextDialog(), 'Export preset bundle...');
    host.choose(bundle.replace(/\.zefpreset$/, ''));
    for (let i = 0; i < 600 && !fs.existsSync(bundle); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(fs.existsSync(bundle), 'the bundle was written, its extension added');

    // Deleted with its confirmation.
    await page.click(row('E2E Renamed'), { button: 'right' });
    await page.click('#ctx-menu .cm-item:text-is("Delete preset…")');
    await page.click('#ctx-menu .cm-item:text-is("DELETE")');
    await page.waitForFunction(() => lastLibData.showing === 0, null, WAIT);
    assert.ok(!fs.existsSync(path.join(presetsDir, 'E2E_Renamed.preset.json')));

    // Imported again from the bundle: listed and loaded.
    await page.fill('#browser-search', '');
    await page.click('#browser-pills .bpill:text-is("IMPORT")');
    assert.equal(await host.nextDialog(), 'Import preset...');
    host.choose(bundle);
    await page.waitForFunction(() => document.getElementById('preset-name-display').textContent === 'E2E Renamed', null, WAIT);
    await page.evaluate(() => requestLibraryData());
    await page.waitForFunction(() => browserItems.some((x) => x.name === 'E2E Renamed'), null, WAIT);

    assert.deepEqual(errors, [], 'no script errors');
    await context.close();
  });

test('a move or a deletion that the library refused is told as a failure, never as done',
  { skip, timeout: 600000 }, async () => {
    const { context, page, errors } = await openEditorPage(browser, host.address);
    await page.waitForFunction(() => document.getElementById('preset-name-display').textContent !== '', null, WAIT);
    // Every message the page shows, kept, so none is missed however briefly it shows.
    await page.evaluate(() => {
      window.__told = [];
      const flash = flashMsg;
      flashMsg = (text, ...rest) => {
        window.__told.push(String(text));
        return flash(text, ...rest);
      };
    });
    const told = (text) => page.waitForFunction((t) => window.__told.includes(t), text, WAIT);

    await page.evaluate(() => sendEvent('savePreset', { name: 'E2E Stays' }));
    await page.evaluate(() => openBrowserTab('presets'));
    await page.waitForFunction(() => browserItems.some((x) => x.name === 'E2E Stays'), null, WAIT);
    const presetsDir = path.join(host.home, '.config', 'ZEFPlugin', 'User', 'Presets');
    const preset = path.join(presetsDir, 'E2E_Stays.preset.json');
    assert.ok(fs.existsSync(preset));

    // A plain file where the new folder would go.
    fs.writeFileSync(path.join(presetsDir, 'Blocked'), 'in the way');
    await page.click(row('E2E Stays'), { button: 'right' });
    await page.click('#ctx-menu .cm-item:text-is("+ new folder…")');
    await promptAnswer(page, 'Blocked');
    await told('MOVE FAILED — NOTHING COULD BE MOVED TO BLOCKED');
    assert.ok(fs.existsSync(preset), 'the preset stayed where it was');

    // The preset's file turns into a folder that cannot go while the player confirms.
    await page.click(row('E2E Stays'), { button: 'right' });
    await page.click('#ctx-menu .cm-item:text-is("Delete preset…")');
    fs.rmSync(preset);
    fs.mkdirSync(preset);
    fs.writeFileSync(path.join(preset, 'keep.txt'), 'x');
    await page.click('#ctx-menu .cm-item:text-is("DELETE")');
    await told('DELETE FAILED — THE PRESET FILE COULD NOT BE DELETED');
    assert.ok(fs.existsSync(path.join(preset, 'keep.txt')));

    const claims = await page.evaluate(() => window.__told.filter((t) => /^PRESET ".*" DELETED$|^MOVED TO /.test(t)));
    assert.deepEqual(claims, [], 'nothing was told as done');
    fs.rmSync(preset, { recursive: true });
    fs.rmSync(path.join(presetsDir, 'Blocked'));
    assert.deepEqual(errors, [], 'no script errors');
    await context.close();
  });
