// TONE3000 end to end: the page in headless Chromium drives the real editor, whose TONE3000
// client talks to a loopback fake of the service started here. The test plays the player's
// browser for the sign-in, then the page searches, downloads a capture into amplifier A and
// sees the processor report it loaded. Needs a build: ZEF_BUILD_DIR names it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { startEditorHost } from './lib/editor-host.mjs';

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
let base = '';
let challenge = '';
const seen = [];

function startService() {
  service = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const url = new URL(req.url, base);
      seen.push({ method: req.method, path: url.pathname, auth: req.headers.authorization || '' });
      const json = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.method === 'POST' && url.pathname === '/api/v1/oauth/token') {
        const form = new URLSearchParams(body);
        const proof = crypto.createHash('sha256').update(form.get('code_verifier') || '').digest('base64url');
        if (form.get('grant_type') !== 'authorization_code' || form.get('code') !== 'e2e-code' || proof !== challenge) {
          json(400, { error: 'invalid_grant' });
          return;
        }
        json(200, { access_token: 'e2e-access', refresh_token: 'e2e-refresh', expires_in: 3600 });
        return;
      }
      if (req.headers.authorization !== 'Bearer e2e-access') {
        json(401, { error: 'unauthorized' });
        return;
      }
      if (url.pathname === '/api/v1/tones/search') {
        json(200, {
          total: 1,
          total_pages: 1,
          page: 1,
          data: [{ id: 42, title: 'E2E Plexi', gear: 'amp', user: { username: 'tester' }, downloads_count: 3, models_count: 1, irs_count: 0 }],
        });
      } else if (url.pathname === '/api/v1/models' && url.searchParams.get('tone_id') === '42') {
        json(200, { data: [{ id: 420, name: 'Crunch', size: 'standard', architecture_version: 1, model_url: base + '/files/crunch.zef' }] });
      } else if (url.pathname === '/files/crunch.zef') {
        res.writeHead(200, { 'content-type': 'application/octet-stream' });
        res.end(MODEL);
      } else {
        json(404, { error: 'not found' });
      }
    });
  });
  return new Promise((resolve) =>
    service.listen(0, '127.0.0.1', () => {
      base = `http://127.0.0.1:${service.address().port}`;
      resolve();
    }),
  );
}

// The browser's side of the sign-in: one GET to the editor's loopback listener.
function browserGet(address) {
  return new Promise((resolve, reject) => {
    http
      .get(address, (res) => {
        let text = '';
        res.on('data', (chunk) => (text += chunk));
        res.on('end', () => resolve({ status: res.statusCode, text }));
      })
      .on('error', reject);
  });
}

let host = null;
let browser = null;

before(async () => {
  if (skip) return;
  await startService();
  host = await startEditorHost(buildDir, {
    files: { '.config/ZEFPlugin/service_config.json': JSON.stringify({ t3kApiUrl: base + '/api/v1' }) },
  });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
  if (service) await new Promise((resolve) => service.close(resolve));
});

test('sign in through the browser, search, download a capture into amplifier A and see it loaded', { skip, timeout: 180000 }, async () => {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(host.address);
  await page.waitForFunction(() => typeof onBackendState === 'function' && window.__JUCE__);
  await page.evaluate(() => {
    const original = onBackendState;
    window.__pushes = [];
    onBackendState = (state) => {
      window.__pushes.push(state);
      return original(state);
    };
  });

  // The TONE3000 tab of the library browser.
  await page.evaluate(() => {
    const panel = byId('browser-panel');
    panel.style.width = '340px';
    for (const [tag, id] of [['input', 'browser-search'], ['div', 'browser-pills'], ['div', 'browser-list'], ['div', 'browser-status']]) {
      if (byId(id)) continue;
      const el = document.createElement(tag);
      el.id = id;
      panel.appendChild(el);
    }
    if (typeof openBrowserTab === 'function') openBrowserTab('t3k');
    else {
      window.currentBrowserTab = 't3k';
      sendEvent('t3kStatus', {});
    }
  });
  await page.waitForSelector('#t3k-connect', { timeout: 30000 });

  // CONNECT opens the authorisation page in the "browser": the host hands us its address.
  const launched = host.nextLaunch();
  await page.click('#t3k-connect');
  const authorise = new URL(await launched);
  assert.equal(authorise.origin + authorise.pathname, base + '/api/v1/oauth/authorize');
  assert.equal(authorise.searchParams.get('code_challenge_method'), 'S256');
  challenge = authorise.searchParams.get('code_challenge');
  const back = new URL(authorise.searchParams.get('redirect_uri'));
  assert.equal(back.hostname, '127.0.0.1');
  back.searchParams.set('state', authorise.searchParams.get('state'));
  back.searchParams.set('code', 'e2e-code');
  const answer = await browserGet(back.toString());
  assert.equal(answer.status, 200);

  // Connected: the tab searches on its own and lists the tone.
  await page.waitForSelector('.t3k-row', { timeout: 30000 });
  assert.equal(await page.textContent('.t3k-row .t3k-row-title'), 'E2E Plexi');
  assert.ok(seen.some((r) => r.path === '/api/v1/tones/search' && r.auth === 'Bearer e2e-access'));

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
  assert.equal(last.modelType === 'AmpOnly' || last.modelType === '', true, last.modelType);
  const download = seen.find((r) => r.path === '/files/crunch.zef');
  assert.equal(download.auth, 'Bearer e2e-access', 'the file lives on the API host, so the token goes with it');

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});
