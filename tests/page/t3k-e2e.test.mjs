// TONE3000 end to end: the page in headless Chromium drives the real editor, whose TONE3000
// client talks to a loopback fake of the service. The test plays the player's browser for
// the sign-in, then the page's TONE3000 tab searches, downloads a capture into amplifier A
// and sees the processor report it loaded. Needs a build: ZEF_BUILD_DIR names it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startEditorHost } from './lib/editor-host.mjs';
import { launchBrowser, openEditorPage } from './lib/editor-page.mjs';
import { startT3KService } from './lib/t3k-service.mjs';

const buildDir = process.env.ZEF_BUILD_DIR;
const skip = buildDir ? false : 'ZEF_BUILD_DIR is not set: the editor end-to-end tests need a build';

// A capture our own model code loads: a one-tap linear model at half gain.
const MODEL = JSON.stringify({
  version: '0.7.0',
  architecture: 'Linear',
  config: { receptive_field: 1, bias: false },
  weights: [0.5],
  sample_rate: 48000,
});

let service = null;
let host = null;
let browser = null;

before(async () => {
  if (skip) return;
  service = await startT3KService([
    { id: 42, title: 'E2E Plexi', gear: 'amp', user: 'tester', downloads: 3, models: [{ id: 420, name: 'Crunch', body: MODEL }] },
  ]);
  host = await startEditorHost(buildDir, { files: service.files });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (service) await service.stop();
});

test('sign in through the browser, search, download a capture into amplifier A and see it loaded', { skip, timeout: 180000 }, async () => {
  const { context, page, errors } = await openEditorPage(browser, host.address);

  // The TONE3000 tab of the library browser asks for the status: not connected yet.
  await page.evaluate(() => toggleBrowserPanel());
  await page.click('.browser-tab[data-tab="t3k"]');
  await page.waitForSelector('#t3k-connect', { timeout: 30000 });
  await service.signIn(host, page);

  // Connected: the tab searches on its own and lists the tone.
  await page.waitForSelector('.t3k-row', { timeout: 30000 });
  assert.equal(await page.textContent('.t3k-row .t3k-row-title'), 'E2E Plexi');
  assert.ok(service.seen.some((r) => r.path === '/api/v1/tones/search' && r.auth === 'Bearer fake-access'));

  const since = await page.evaluate(() => window.__pushes.length);
  await page.click('.t3k-row');
  await page.waitForFunction(() => /^Loaded to amp: /.test(document.getElementById('browser-status').textContent), null, { timeout: 60000 });
  assert.equal(await page.textContent('#browser-status'), 'Loaded to amp: E2E Plexi - Crunch [420]');
  await page.waitForFunction(
    (since) => window.__pushes.length > since && window.__pushes.at(-1).modelName === 'E2E Plexi - Crunch [420]',
    since,
    { timeout: 30000 },
  );
  const last = await page.evaluate(() => window.__pushes.at(-1));
  assert.match(last.ampPath, /ZEFPlugin\/User\/Amps\/E2E Plexi - Crunch \[420\]\.zef$/);
  // The processor itself holds the file as amplifier A.
  const xml = await host.state();
  assert.match(/^<[A-Za-z_]+[^>]*>/.exec(xml)[0], /\smodel_path="[^"]*\/User\/Amps\/E2E Plexi - Crunch \[420\]\.zef"/);
  const download = service.seen.find((r) => r.path === '/files/420.zef');
  assert.equal(download.auth, 'Bearer fake-access', 'the file lives on the API host, so the token goes with it');

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});
