// The page in headless Chromium driving the real editor: the built host program runs the processor
// and its editor and prints the bridge's address; the page opened there sends events and receives
// the editor's state pushes. Needs a build: ZEF_BUILD_DIR names it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { startEditorHost } from './lib/editor-host.mjs';
import { holdPushes, launchBrowser, openEditorPage, releasePushes } from './lib/editor-page.mjs';

const buildDir = process.env.ZEF_BUILD_DIR;
const skip = buildDir ? false : 'ZEF_BUILD_DIR is not set: the editor end-to-end tests need a build';

let host = null;
let address = null;
let browser = null;

before(async () => {
  if (skip) return;
  host = await startEditorHost(buildDir);
  address = host.address;
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

// One plain HTTP request to the bridge's port with the given path and headers.
function request(method, url, headers, body) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const req = http.request({ host: '127.0.0.1', port: target.port, path: target.pathname, method,
      headers, setHost: false }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// The editor's page, recording every push it receives in window.__pushes, once two have arrived.
const openRecordedPage = () => openEditorPage(browser, address, { pushes: 2 });

test('the page sends events to the real editor and sees them in its pushes', { skip, timeout: 120000 }, async () => {
  const { context, page, errors } = await openRecordedPage();
  const first = await page.evaluate(() => window.__pushes.at(-1));
  assert.equal(first.sr, 48000);
  assert.equal(Object.keys(first.params).length, 175);

  // A burst of 300 changes in one go: the last one emitted is the one that stays.
  await page.evaluate(() => {
    for (let i = 0; i < 300; i += 1) {
      window.__JUCE__.backend.emitEvent('setParameter', { id: 'input_gain', value: -15 + i * 0.1 });
      window.__JUCE__.backend.emitEvent('setParameter', { id: 'delay_mode', value: i % 4 });
    }
    window.__JUCE__.backend.emitEvent('setPedalChain', { chain: 'chorus,zef,ts9' });
  });
  await page.waitForFunction(() => {
    const last = window.__pushes.at(-1);
    return Math.abs(last.params.input_gain - 14.9) < 1e-6 && last.params.delay_mode === 3
      && last.pedalChain.startsWith('chorus');
  }, null, { timeout: 30000 });

  // The page's own control path: a value typed through its bridge function.
  await page.evaluate(() => sendEvent('setParameter', { id: 'output_gain', value: -7.5 }));
  await page.waitForFunction(() => window.__pushes.at(-1).params.output_gain === -7.5, null, { timeout: 30000 });

  // A page call the editor answers directly.
  await page.evaluate(() => {
    window.__saved = null;
    const original = typeof onIoSaved === 'function' ? onIoSaved : null;
    onIoSaved = (levels) => { window.__saved = levels; if (original) original(levels); };
    window.__JUCE__.backend.emitEvent('saveIoSettings', {});
  });
  await page.waitForFunction(() => window.__saved !== null, null, { timeout: 30000 });
  const saved = await page.evaluate(() => window.__saved);
  assert.ok(Math.abs(saved.in - 14.9) < 1e-4 && Math.abs(saved.out + 7.5) < 1e-4, JSON.stringify(saved));
  await page.waitForFunction(() => window.__pushes.at(-1).ioSaved.has === true, null, { timeout: 30000 });

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});

// Waits until a push that arrived after the first `since` pushes is the latest one and
// carries `value` for the key path (e.g. ['params', 'input_gain'] or ['abSlot']).
async function waitForPushed(page, since, keyPath, value) {
  await page.waitForFunction(
    ({ since, keyPath, value }) => {
      if (window.__pushes.length <= since) return false;
      const got = keyPath.reduce((o, k) => (o === undefined ? o : o[k]), window.__pushes.at(-1));
      return typeof got === 'number' && Math.abs(got - value) < 1e-6;
    },
    { since, keyPath, value },
    { timeout: 30000 },
  );
}

const pushCount = (page) => page.evaluate(() => window.__pushes.length);
const lastPushed = (page, id) => page.evaluate((id) => window.__pushes.at(-1).params[id], id);

// Input gain text: the value text holds the number with one decimal; the readout adds a
// sign for positive values and " dB".
const oneDecimal = (v) => (Math.abs(v) < 0.05 ? '0.0' : v.toFixed(1));
const signedDb = (v) => (v >= 0.05 ? '+' : '') + oneDecimal(v) + ' dB';

test('a knob drag, Ctrl+Z and the A/B buttons reach the real editor', { skip, timeout: 180000 }, async () => {
  const { context, page, errors } = await openRecordedPage();
  const knob = '.knob-hit[data-param="input_gain"]';
  const box = await page.locator(knob).boundingBox();
  const x = Math.round(box.x + box.width / 2);
  const y = Math.round(box.y + box.height / 2);

  // Whatever earlier tests left, the drag moves 25 px towards the middle of the range:
  // 6 dB at 48 dB per 200 px.
  const start = await lastPushed(page, 'input_gain');
  const dy = start > 0 ? -25 : 25;
  const dragged = Math.round((start + dy * 0.24) * 10) / 10;

  let since = await pushCount(page);
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i += 1) await page.mouse.move(x, y - (dy * i) / 5);
  await page.mouse.up();
  assert.equal(await page.textContent('#drag-readout'), `INPUT   ${signedDb(dragged)}`);
  await waitForPushed(page, since, ['params', 'input_gain'], dragged);
  assert.equal(await page.textContent('#val-input_gain'), oneDecimal(dragged));
  const angle = -135 + ((dragged + 24) / 48) * 270;
  const pointer = await page.getAttribute('.knob-ptr[data-param="input_gain"]', 'transform');
  assert.equal(pointer, `rotate(${angle.toFixed(2)} 50 50)`);

  // Undo from the keyboard sends the value from before the drag; the editor pushes it back.
  since = await pushCount(page);
  await page.keyboard.press('Control+z');
  await waitForPushed(page, since, ['params', 'input_gain'], start);
  assert.equal(await page.textContent('#val-input_gain'), oneDecimal(start));

  // B starts as a copy of A; an edit made in B stays in B, and A comes back unchanged.
  assert.equal(await page.evaluate(() => window.__pushes.at(-1).abSlot), 0);
  since = await pushCount(page);
  await page.click('#ab-btn-b');
  await waitForPushed(page, since, ['abSlot'], 1);
  assert.ok(await page.locator('#ab-btn-b').evaluate((el) => el.classList.contains('active')));
  assert.ok(!(await page.locator('#ab-btn-a').evaluate((el) => el.classList.contains('active'))));
  assert.equal(await lastPushed(page, 'input_gain'), start);

  // One wheel notch: 48 / 40 rounded to the 0.1 step is 1.2 dB.
  const edited = Math.round((start + (start > 0 ? -1.2 : 1.2)) * 10) / 10;
  since = await pushCount(page);
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, start > 0 ? 100 : -100);
  await waitForPushed(page, since, ['params', 'input_gain'], edited);

  since = await pushCount(page);
  await page.click('#ab-btn-a');
  await waitForPushed(page, since, ['abSlot'], 0);
  assert.equal(await lastPushed(page, 'input_gain'), start);
  await page.waitForFunction((text) => document.getElementById('val-input_gain').textContent === text,
    oneDecimal(start), { timeout: 30000 });
  assert.ok(await page.locator('#ab-btn-a').evaluate((el) => el.classList.contains('active')));
  assert.ok(!(await page.locator('#ab-btn-b').evaluate((el) => el.classList.contains('active'))));

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});

// The window position of a point given in an SVG's own coordinates; x and y are
// expressions of the page's axis functions.
function svgPointOnScreen(page, svgId, x, y) {
  return page.evaluate(([id, xs, ys]) => {
    const pt = new DOMPoint(eval(xs), eval(ys)).matrixTransform(document.getElementById(id).getScreenCTM());
    return { x: pt.x, y: pt.y };
  }, [svgId, x, y]);
}

// The centre of an element once the page's layout holds still from one frame to the next and
// nothing outside `target` covers it there, so that a pointer pressed at it lands on the target.
async function reachableCentre(page, selector, target) {
  await page.evaluate(() => { window.__lastCentre = null; });
  const centre = await page.waitForFunction(([selector, target]) => {
    const element = document.querySelector(selector);
    const r = element.getBoundingClientRect();
    const c = { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    const last = window.__lastCentre;
    window.__lastCentre = c;
    const hit = document.elementFromPoint(c.x, c.y);
    return last && last.x === c.x && last.y === c.y && hit && hit.closest(target) ? c : false;
  }, [selector, target], { polling: 'raf', timeout: 30000 });
  return centre.jsonValue();
}

// Waits until the page shows values near the targets and the editor's latest push holds the same
// ones, or gives up after a while and lets the assertions after it report the values. The page's
// own value alone is not enough: pushes the editor made before it took the drag's last events
// still arrive after the release and move the control back for a moment.
async function settles(page, targets) {
  await page.waitForFunction((targets) => {
    const pushed = window.__pushes.at(-1).params;
    return Object.entries(targets).every(([id, [value, within]]) =>
      paramState[id] === pushed[id] && Math.abs(paramState[id] - value) <= within);
  }, targets, { timeout: 30000 }).catch(() => {});
}

async function dragMouse(page, from, to) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 6; i += 1) {
    await page.mouse.move(from.x + ((to.x - from.x) * i) / 6, from.y + ((to.y - from.y) * i) / 6);
  }
  await page.mouse.up();
}

test('a parametric band and a crossover dragged on the page move the editor\'s parameters', { skip, timeout: 180000 }, async () => {
  const { context, page, errors } = await openRecordedPage();
  await page.click('.ptab[data-page="eq"]');
  await page.waitForFunction(() => /translate/.test(document.getElementById('peq-node-1').getAttribute('transform') || ''));

  // Band 2 from where the page draws it to 1.5 kHz and +5 dB.
  const band = await reachableCentre(page, '#peq-node-1 .peq-dot', '#peq-node-1');
  let since = await pushCount(page);
  await dragMouse(page, band, await svgPointOnScreen(page, 'eq-p-svg', 'freqToX(1500)', 'dbToY(5)'));
  await settles(page, { peq_1_freq: [1500, 30], peq_1_gain: [5, 0.3] });
  const moved = await page.evaluate(() => [paramState.peq_1_freq, paramState.peq_1_gain]);
  assert.ok(Math.abs(moved[0] - 1500) <= 30 && Math.abs(moved[1] - 5) <= 0.3, JSON.stringify(moved));
  await waitForPushed(page, since, ['params', 'peq_1_freq'], moved[0]);
  await waitForPushed(page, since, ['params', 'peq_1_gain'], moved[1]);
  const node = await page.evaluate(() => document.getElementById('peq-node-1').getAttribute('transform'));
  const nodeX = 40 + (870 * Math.log(moved[0] / 20)) / Math.log(1000);
  assert.equal(node, `translate(${nodeX.toFixed(1)} ${(170 - moved[1] * 10).toFixed(1)})`);

  // The middle crossover dragged down to 500 Hz.
  await page.click('.ptab[data-page="mbc"]');
  const bar = await reachableCentre(page, '#mb-xbar-1 .mb-xbar-grip', '#mb-xbar-1');
  since = await pushCount(page);
  await dragMouse(page, bar, await svgPointOnScreen(page, 'mbc-plot-svg', 'freqToX(500)', '170'));
  await settles(page, { mb_xover_1: [500, 15] });
  const crossover = await page.evaluate(() => paramState.mb_xover_1);
  assert.ok(Math.abs(crossover - 500) <= 15 && Number.isInteger(crossover), String(crossover));
  await waitForPushed(page, since, ['params', 'mb_xover_1'], crossover);
  await waitForPushed(page, since, ['params', 'mb_xover_0'], 200);
  await waitForPushed(page, since, ['params', 'mb_xover_2'], 5000);
  const drawn = await page.evaluate(() => document.getElementById('mb-xbar-1').getAttribute('transform'));
  assert.equal(drawn, `translate(${(40 + (870 * Math.log(crossover / 20)) / Math.log(1000)).toFixed(1)} 0)`);

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});

test('a wrong token, host or origin is refused', { skip, timeout: 60000 }, async () => {
  const url = new URL(address);
  const port = url.port;
  const token = url.pathname.split('/')[1];
  const otherToken = (token[0] === 'a' ? 'b' : 'a') + token.slice(1);
  const good = { Host: `127.0.0.1:${port}` };
  const events = JSON.stringify({ page: 'probe', seq: 1, events: [['setParameter', { id: 'input_gain', value: 0 }]] });

  assert.equal(await request('GET', address, good), 200);
  assert.equal(await request('GET', `http://127.0.0.1:${port}/${otherToken}/`, good), 403);
  assert.equal(await request('GET', `http://127.0.0.1:${port}/`, good), 403);
  assert.equal(await request('GET', address, { Host: `localhost:${port}` }), 403);
  assert.equal(await request('POST', `${address}events`, { ...good, Origin: 'http://evil.example',
    'Content-Type': 'application/json' }, events), 403);
  assert.equal(await request('POST', `${address}events`, { ...good, 'Content-Type': 'application/json' }, events), 403);
  assert.equal(await request('GET', `${address}stream`, { ...good, Origin: 'null' }), 403);

  // Opened in the browser under another host name (as a rebound name would be), the page is refused.
  const context = await browser.newContext();
  const page = await context.newPage();
  const refused = await page.goto(`http://localhost:${port}/${token}/`);
  assert.equal(refused.status(), 403);
  await context.close();
});

// The processor's own state, as the host prints it: the rig properties and the parameter values.
async function processorState() {
  const xml = await host.state();
  const root = /^<[A-Za-z_]+([^>]*)>/.exec(xml)[1];
  const property = (name) => {
    const found = new RegExp(`\\s${name}="([^"]*)"`).exec(root);
    return found ? found[1].replace(/&amp;/g, '&').replace(/&quot;/g, '"').replace(/&apos;/g, "'") : '';
  };
  const param = (id) => {
    const found = new RegExp(`<PARAM id="${id}" value="([^"]*)"`).exec(xml);
    return found ? Number(found[1]) : NaN;
  };
  return { property, param };
}

// Waits until the latest push satisfies the test (a function of the push, run in the page).
async function waitForPush(page, test, arg) {
  await page.waitForFunction(
    ({ source, arg }) => {
      const last = window.__pushes.at(-1);
      return !!last && new Function('s', 'arg', `return (${source})(s, arg);`)(last, arg);
    },
    { source: test.toString(), arg },
    { timeout: 60000 },
  );
}

// Waits until the processor's state satisfies the test.
async function waitForState(test) {
  for (;;) {
    const state = await processorState();
    if (test(state)) return state;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('the pedalboard, amp and cab pages drive the real processor', { skip, timeout: 300000 }, async () => {
  const { context, page, errors } = await openRecordedPage();
  await page.evaluate(() => window.__JUCE__.backend.emitEvent('setPedalChain', { chain: 'ts9,zef,chorus' }));
  await waitForPush(page, (s) => s.pedalChain === 'ts9,zef,chorus');
  await page.evaluate(() => showPage('stomps'));

  // Add a compressor from the ADD PEDAL menu.
  await page.click('#add-pedal');
  await page.locator('#ctx-menu .cm-item', { hasText: 'COMPRESSOR' }).click();
  await waitForPush(page, (s) => s.pedalChain === 'ts9,zef,chorus,comp');
  await waitForState((st) => st.property('pedal_chain') === 'ts9,zef,chorus,comp');

  // Drag the drive pedal past the capture pedal.
  const box = await page.locator('.pedal-slot[data-pedal="ts9"] .stomp').boundingBox();
  const width = await page.evaluate(() => document.querySelector('.pedal-slot[data-pedal="ts9"]').offsetWidth);
  const x = box.x + box.width / 2;
  const y = box.y + box.height * 0.62;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (const dx of [10, width * 0.7, width * 1.4]) await page.mouse.move(x + dx, y);
  await page.mouse.up();
  await waitForPush(page, (s) => s.pedalChain === 'zef,ts9,chorus,comp');
  await waitForState((st) => st.property('pedal_chain') === 'zef,ts9,chorus,comp');
  const order = await page.evaluate(() => pedalChain.join(','));
  assert.equal(order, 'zef,ts9,chorus,comp');

  // Switch the chorus on with its footswitch.
  const chorusWas = (await page.evaluate(() => window.__pushes.at(-1).params.mod_bypass)) > 0.5;
  await page.locator('.pedal-slot[data-pedal="chorus"] .footswitch').click();
  await waitForPush(page, (s, was) => (s.params.mod_bypass > 0.5) !== was, chorusWas);
  await waitForState((st) => (st.param('mod_bypass') > 0.5) !== chorusWas);
  assert.equal(await page.evaluate(() => document.getElementById('led-mod_bypass').getAttribute('fill')),
    chorusWas ? '#17171a' : '#ffffff');

  // Load an amplifier and a cabinet from the factory library, then empty both slots from the page.
  const factory = path.join(host.home, '.config', 'ZEFPlugin', 'Factory');
  const amp = path.join(factory, 'Amps', fs.readdirSync(path.join(factory, 'Amps')).filter((f) => /^JCM800 .*\.zefx$/.test(f)).sort()[0]);
  const cab = path.join(factory, 'Cabs', fs.readdirSync(path.join(factory, 'Cabs')).filter((f) => /\.wavx?$/.test(f)).sort()[0]);
  await page.evaluate(() => showPage('amp'));
  await page.evaluate((p) => sendEvent('loadAsset', { path: p, type: 'amp' }), amp);
  const ampName = path.basename(amp).replace(/\.[^.]*$/, '');
  await waitForPush(page, (s, name) => s.modelName === name, ampName);
  await waitForState((st) => st.property('model_path') === amp);
  await page.waitForFunction((name) => document.getElementById('svg-model-name').textContent === name, ampName);
  assert.match(await page.textContent('#pp-amp'), new RegExp(ampName.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
  await page.click('#amp-unload');
  await waitForPush(page, (s) => s.modelName === '' && s.ampPath === '');
  await waitForState((st) => st.property('model_path') === '');
  assert.equal(await page.textContent('#svg-model-name'), 'No Profile');

  await page.evaluate(() => showPage('cab'));
  await page.evaluate((p) => sendEvent('loadAsset', { path: p, type: 'cab' }), cab);
  const cabName = path.basename(cab).replace(/\.[^.]*$/, '');
  await waitForPush(page, (s, name) => s.cabName === name, cabName);
  await waitForState((st) => st.property('cab_path') === cab);
  await page.click('#cab-unload');
  await waitForPush(page, (s) => s.cabName === '' && s.cabPath === '');
  await waitForState((st) => st.property('cab_path') === '');
  assert.equal(await page.textContent('#svg-cab-name'), 'No Cab');

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});

test('two undos pressed before an undone preset load arrives leave the processor as it was before the edit', { skip, timeout: 300000 }, async () => {
  const { context, page, errors } = await openRecordedPage();
  const presets = path.join(host.home, '.config', 'ZEFPlugin', 'Factory', 'Presets');
  const clean = path.join(presets, 'Clean ZefRig.presetx');
  const lead = path.join(presets, 'Lead ZefRig.presetx');
  const load = async (file) => {
    await page.evaluate((p) => sendEvent('loadAsset', { path: p, type: 'preset' }), file);
    await page.waitForFunction((p) => presetPath === p, file, { timeout: 60000 });
  };
  const stacks = () => page.evaluate(() => ({ undo: undoStack.length, redo: redoStack.length }));

  await load(clean);
  const start = await page.evaluate(() => paramState.input_gain);
  const knob = await page.locator('.knob-hit[data-param="input_gain"]').boundingBox();
  const x = knob.x + knob.width / 2;
  const y = knob.y + knob.height / 2;
  const dy = start > 0 ? -25 : 25;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; i += 1) await page.mouse.move(x, y - (dy * i) / 5);
  await page.mouse.up();
  const edited = await page.evaluate(() => paramState.input_gain);
  await waitForState((st) => Math.abs(st.param('input_gain') - edited) < 1e-3);
  await load(lead);
  assert.deepEqual(await stacks(), { undo: 2, redo: 0 });

  // Both undos go before the page sees the first preset come back.
  await holdPushes(page);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  assert.deepEqual(await stacks(), { undo: 0, redo: 2 });
  await releasePushes(page);
  await page.waitForFunction((p) => presetPath === p && !undoPendingLoad, clean, { timeout: 60000 });

  // Everything the page sent is done once a change sent after it shows.
  const mark = (await page.evaluate(() => paramState.gate_release)) === 150 ? 151 : 150;
  await page.evaluate((v) => sendEvent('setParameter', { id: 'gate_release', value: v }), mark);
  const state = await waitForState((st) => Math.abs(st.param('gate_release') - mark) < 1e-3);
  assert.ok(Math.abs(state.param('input_gain') - start) < 1e-3, `input ${state.param('input_gain')}, ${start} before the edit`);
  assert.equal(state.property('preset_path'), clean);
  assert.deepEqual(await stacks(), { undo: 0, redo: 2 });

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});
