// The capture page with a fake editor: the I/O row, the interface test, recording with time
// left, the move to training, training with progress and ESR, the result, compare and live
// A/B, the tone mirror, and outside text inserted as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const READY = { installed: true, sr48: true };
const withPage = (fn) =>
  page(
    async (p) => {
      await p.push((s) => Object.assign(s.capture, READY));
      await p.eval(() => showPage('capture'));
      await p.tick(50);
      await fn(p);
    },
    {},
  );
const cap = (p, change) => p.push((s) => Object.assign(s.capture, change));
const payloads = async (p, id) => (await p.events(id)).map((e) => e.payload);
const disabled = (p, id) => p.eval((x) => byId(x).disabled, id);
const shownBox = (p) => p.eval(() => [1, 2, 3].filter((i) => !byId('cap-box-' + i).hidden));
const log = (p) => p.text('#cap-log');

test('the I/O row shows once the standalone answers, lists the channels as text and sends the choice; without the standalone it hides', async () => {
  await withPage(async (p) => {
    assert.equal((await p.events('captureGetIo')).length, 1, 'showing the page asks for the channels');
    assert.equal(await p.eval(() => byId('cap-io-row').hidden), true, 'hidden until the editor answers');
    await p.callPage('onCaptureIo', { standalone: true, ins: ['Guitar', '<img src=x onerror=alert(1)>'],
      outs: ['Main L', 'Main R', 'Send'], mainIn: 0, mainOut: 1, in: 1, out: 2 });
    assert.equal(await p.eval(() => byId('cap-io-row').hidden), false);
    const options = (id) => p.eval((x) => [...byId(x).options].map((o) => [o.value, o.textContent]), id);
    assert.deepEqual(await options('cap-out-sel'),
      [['-1', 'OUT · MAIN (Main R)'], ['0', 'OUT · Main L'], ['1', 'OUT · Main R'], ['2', 'OUT · Send']]);
    assert.deepEqual(await options('cap-in-sel'),
      [['-1', 'IN · MAIN (Guitar)'], ['0', 'IN · Guitar'], ['1', 'IN · <img src=x onerror=alert(1)>']]);
    assert.equal(await p.eval(() => document.querySelectorAll('#cap-in-sel img').length), 0);
    assert.deepEqual(await p.eval(() => [byId('cap-out-sel').value, byId('cap-in-sel').value]), ['2', '1']);
    await p.page.selectOption('#cap-in-sel', '-1');
    assert.deepEqual(await payloads(p, 'captureSetIo'), [{ in: -1, out: 2 }]);

    await p.callPage('onCaptureIo', { standalone: true, ins: [], outs: [], mainIn: -1, mainOut: -1, in: -1, out: -1 });
    assert.deepEqual(await options('cap-out-sel'), [['-1', 'OUT · MAIN']]);
    await p.callPage('onCaptureIo', { standalone: false, in: -1, out: -1 });
    assert.equal(await p.eval(() => byId('cap-io-row').hidden), true);
  });
});

test('the interface test: cleared and sent, "…" while it runs, then its verdict', async () => {
  await withPage(async (p) => {
    await p.callPage('onCaptureIo', { standalone: true, ins: ['In 1'], outs: ['Out 1'], mainIn: 0, mainOut: 0, in: -1, out: -1 });
    await p.eval(() => setText('cap-test-res', 'old result'));
    await p.page.click('#cap-test-btn');
    assert.equal(await p.text('#cap-test-res'), '');
    assert.equal((await p.events('captureTest')).length, 1);
    await cap(p, { testPhase: 1 });
    assert.deepEqual([await p.text('#cap-test-res'), await p.text('#cap-test-btn'), await disabled(p, 'cap-test-btn'),
      await disabled(p, 'cap-rec-btn')], ['…', 'TESTING…', true, true]);
    await cap(p, { testPhase: 2, testLatMs: -1, testPeak: 0.0005 });
    assert.equal(await p.text('#cap-test-res'), '✗ NO SIGNAL');
    assert.equal(await p.eval(() => getComputedStyle(byId('cap-test-res')).color), 'rgb(255, 90, 74)');
    assert.equal(await disabled(p, 'cap-test-btn'), false);
    await p.callPage('onCaptureStatus', { ok: false, error: 'The trainer is not installed.' });
    assert.equal(await log(p), 'ERROR: The trainer is not installed.\n');
    await p.callPage('onCaptureStatus', { ok: true, error: '' });
    assert.equal(await log(p), 'ERROR: The trainer is not installed.\n', 'a good start logs nothing');
  });
});

test('recording: the level is sent, time left counts down from the pushed length, a new recording moves to TRAIN', async () => {
  await withPage(async (p) => {
    assert.equal(await p.text('#cap-status'), 'IDLE');
    await p.page.locator('#cap-level').fill('-6.5');
    assert.equal(await p.text('#cap-level-val'), '-6.5 dB');
    await p.page.click('#cap-rec-btn');
    assert.deepEqual(await payloads(p, 'captureStart'), [{ level: -6.5 }]);
    await cap(p, { recording: true, progress: 0.5, cmpLen: 190, peak: 0.2 });
    assert.deepEqual([await p.text('#cap-rec-time'), await p.text('#cap-rec-btn'), await p.text('#cap-rec-pct'),
      await p.text('#cap-status'), await p.text('#cap-peak-val')], ['1:35 left', '■ STOP', '50%', 'RECORDING', '-14.0']);
    await cap(p, { progress: 0.5, cmpLen: 20 });
    assert.equal(await p.text('#cap-rec-time'), '0:10 left', 'the pushed sweep length, not 190 s');
    await p.page.click('#cap-rec-btn');
    assert.equal((await p.events('captureCancel')).length, 1, 'STOP cancels');
    assert.deepEqual(await shownBox(p), [1]);
    await cap(p, { recording: false, hasRec: true, recPeak: 0.5, progress: 1 });
    assert.deepEqual(await shownBox(p), [2], 'a new recording moves on to training');
    assert.equal(await p.eval(() => byId('cap-step-1').classList.contains('done')), true);
    assert.equal(await p.text('#cap-rec-note'), 'Recorded peak -6.0 dB');
    assert.deepEqual([await disabled(p, 'cap-train-btn'), await disabled(p, 'cap-export-btn')], [false, false]);
    await p.page.click('#cap-step-1');
    await cap(p, {});
    assert.deepEqual(await shownBox(p), [1], 'the same recording does not move the page again');
  });
});

test('training: a name is required; progress, ESR and the result; cancel while it runs', async () => {
  await withPage(async (p) => {
    await cap(p, { hasRec: true });
    await p.page.click('#cap-train-btn');
    assert.deepEqual(await payloads(p, 'captureTrain'), [], 'no name, nothing sent');
    assert.equal(await log(p), 'Give the capture a name first.\n');
    await p.page.fill('#cap-name', '   ');
    await p.page.click('#cap-train-btn');
    assert.deepEqual(await payloads(p, 'captureTrain'), []);

    await p.page.fill('#cap-name', '  Plexi <b>Crunch</b> ');
    await p.page.selectOption('#cap-gear', 'amp_cab');
    await p.page.selectOption('#cap-tone', 'crunch');
    await p.page.selectOption('#cap-epochs', '200');
    await p.page.selectOption('#cap-esr', '0.01');
    await p.page.click('#cap-train-btn');
    assert.deepEqual(await payloads(p, 'captureTrain'),
      [{ name: 'Plexi <b>Crunch</b>', gear: 'amp_cab', tone: 'crunch', epochs: 200, targetEsr: 0.01 }]);
    assert.equal(await log(p), 'Starting training — first run compiles CUDA kernels, give it a minute…\n', 'the log starts afresh');

    await cap(p, { training: true });
    assert.deepEqual([await p.text('#cap-train-btn'), await p.text('#cap-match')], ['■ CANCEL', '…']);
    await p.callPage('onCaptureProgress', { epoch: 3, esr: 0.5 });
    assert.equal(await p.text('#cap-train-epoch'), 'tone match', 'progress without a total is ignored');
    await p.callPage('onCaptureProgress', { epoch: 25, total: 200, esr: -1 });
    assert.deepEqual([await p.text('#cap-train-epoch'), await p.text('#cap-match')], ['epoch 25 / 200 · tone match', '…']);
    assert.equal(await p.eval(() => byId('cap-train-prog').style.width), '12.5%');
    await p.callPage('onCaptureProgress', { epoch: 100, total: 200, esr: 0.0144 });
    assert.equal(await p.text('#cap-match'), '88%');
    assert.equal(await p.eval(() => document.querySelectorAll('#cap-tubes .lit').length), 5);
    await p.callPage('onCaptureProgress', { epoch: 120, total: 200, esr: -1 });
    assert.equal(await p.text('#cap-match'), '88%', 'an unknown ESR keeps the last one');
    await p.page.click('#cap-train-btn');
    assert.equal((await p.events('captureCancel')).length, 1, 'CANCEL while training');

    await p.callPage('onCaptureDone', { ok: false, error: 'Cancelled' });
    assert.match(await log(p), /FAILED: Cancelled\n$/);
    await p.callPage('onCaptureDone', { ok: false });
    assert.match(await log(p), /FAILED: unknown error\n$/);

    await cap(p, { training: false });
    await p.callPage('onCaptureDone', { ok: true, error: '', esr: -1, name: 'Plexi Crunch' });
    assert.match(await log(p), /DONE — "Plexi Crunch" trained \(ESR 0\.0144\), loaded and saved as preset\.\n$/,
      'the last running ESR stands in for an unknown final one');
    assert.equal(await p.toast(), 'CAPTURE TRAINED · Plexi Crunch');
    assert.deepEqual(await shownBox(p), [3]);
    assert.equal(await p.eval(() => byId('cap-step-2').classList.contains('done')), true);
    await p.callPage('onCaptureDone', { ok: true, esr: -1, name: 'Second', presetSaved: false });
    assert.match(await log(p), /DONE — "Second" trained \(ESR 0\.0144\) and loaded, but its preset could not be saved/,
      'a preset that was not written is never reported as saved');
    assert.ok(!/NaN/.test(await p.eval(() => byId('page-capture').textContent)));
    await p.tick(2300);
    assert.equal(await p.toast(), '');
  });
});

test('an unknown ESR is never shown as a number', async () => {
  await withPage(async (p) => {
    await cap(p, { hasRec: true, training: true });
    await p.callPage('onCaptureProgress', { epoch: 10, total: 100, esr: -1 });
    await cap(p, { training: false });
    await p.callPage('onCaptureDone', { ok: true, esr: -1, name: 'Blank' });
    assert.match(await log(p), /DONE — "Blank" trained, loaded and saved as preset\.\n$/);
    await p.eval(() => capGoStep(2));
    assert.equal(await p.text('#cap-match'), '—');
    assert.ok(!/NaN/.test(await p.eval(() => byId('page-capture').textContent)));
  });
});

test('export sends the trimmed name or "capture"; log lines are text and the log keeps its end', async () => {
  await withPage(async (p) => {
    await cap(p, { hasRec: true });
    await p.page.click('#cap-export-btn');
    await p.page.fill('#cap-name', ' Amp ');
    await p.page.click('#cap-export-btn');
    assert.deepEqual(await payloads(p, 'captureExportOnline'), [{ name: 'capture' }, { name: 'Amp' }]);
    await p.callPage('onCaptureLog', { line: '<img src=x onerror="window.__bad=1">' });
    assert.equal(await p.eval(() => document.querySelectorAll('#cap-log img').length), 0);
    assert.match(await log(p), /<img src=x onerror="window.__bad=1">\n$/);
    await p.eval(() => {
      for (let i = 0; i < 300; i++) capLog(String(i).padStart(99, '.'));
    });
    const text = await log(p);
    assert.ok(text.length <= 20000 && text.length >= 15000 - 100, `the log keeps its end (${text.length})`);
    assert.ok(text.endsWith('299\n'));
  });
});

test('a batch of trainer lines lands at once, in order and as text, and the log keeps its end', async () => {
  await withPage(async (p) => {
    await p.callPage('onCaptureLog', { lines: ['first', '<b>bold</b>', 'third'] });
    assert.equal(await log(p), 'first\n<b>bold</b>\nthird\n');
    assert.equal(await p.eval(() => document.querySelectorAll('#cap-log b').length), 0);
    const many = Array.from({ length: 3000 }, (_, i) => 'line ' + String(i).padStart(5, '0'));
    await p.callPage('onCaptureLog', { lines: many });
    const text = await log(p);
    assert.ok(text.length <= 20000 && text.length >= 15000 - 20, `the log keeps its end (${text.length})`);
    assert.ok(text.endsWith('line 02998\nline 02999\n'));
    await p.callPage('onCaptureLog', { line: 'one more' });
    assert.ok((await log(p)).endsWith('line 02999\none more\n'));
  });
});

test('compare: PLAY, LIVE, the rocker and the position; the mirror learns only what plays', async () => {
  await withPage(async (p) => {
    await cap(p, { hasRec: true, cmpLen: 120 });
    await p.page.click('#cap-step-3');
    await p.page.click('#cmp-play-btn');
    await cap(p, { cmpPlaying: true, cmpPos: 61.5 });
    assert.deepEqual([await p.text('#cmp-play-btn'), await p.text('#cmp-time'), await p.text('#cap-status')],
      ['■ STOP', '1:01', 'COMPARE · REAL GEAR']);
    assert.equal(await p.eval(() => byId('cmp-pos').max), '120');
    await p.page.click('#cmp-play-btn');
    await p.page.click('#cmp-src-model');
    assert.equal(await p.eval(() => byId('cmp-src-model').classList.contains('on')), true, 'marked at once');
    await p.page.click('#cmp-live-btn');
    await p.page.locator('#cmp-pos').fill('30');
    assert.deepEqual(await payloads(p, 'captureCompare'),
      [{ action: 'play' }, { action: 'stop' }, { action: 'src', src: 'model' }, { action: 'seek', pos: 30 }]);
    assert.deepEqual(await payloads(p, 'captureLiveAB'), [{ action: 'start' }]);

    // Learning: silent spectra teach nothing; a loud one draws the real curve.
    const spectrum = (db) => p.push((s) => {
      s.spectrum = s.spectrum.map((_, i) => db - i * 0.3);
    });
    await spectrum(-76);
    await p.tick(50);
    assert.equal(await p.eval(() => byId('cmp-curve-real').getAttribute('d')), '', 'silent: nothing learned');
    assert.equal(await p.eval(() => byId('cmp-hint').getAttribute('visibility')), 'visible');
    await spectrum(-30);
    await p.tick(50);
    assert.match(await p.eval(() => byId('cmp-curve-real').getAttribute('d')), /^M4[6-9]\.\d /);
    assert.equal(await p.text('#cmp-gap'), '—');
    await p.push((s) => {
      s.capture.cmpSrc = 'model';
      s.spectrum = s.spectrum.map((_, i) => -33 - i * 0.3);
    });
    await p.tick(50);
    assert.equal(await p.text('#cmp-gap'), '±3.0 dB');
    assert.equal(await p.eval(() => byId('cmp-gap').style.fill), 'rgb(255, 176, 74)');
    assert.notEqual(await p.eval(() => byId('cmp-diff').getAttribute('d')), '');

    // Leaving the page stops playback and live A/B; a stopped player teaches nothing.
    await cap(p, { liveAB: true, cmpPlaying: false });
    assert.equal(await p.text('#cap-status'), 'LIVE · MODEL');
    await p.clearEvents();
    await p.eval(() => showPage('amp'));
    assert.deepEqual(await payloads(p, 'captureLiveAB'), [{ action: 'stop' }]);
    await cap(p, { liveAB: false });
    const before = await p.eval(() => byId('cmp-curve-model').getAttribute('d'));
    await p.eval(() => showPage('capture'));
    await spectrum(-10);
    await p.tick(50);
    assert.equal(await p.eval(() => byId('cmp-curve-model').getAttribute('d')), before);

    // A new recording forgets the curves.
    await cap(p, { hasRec: false });
    await cap(p, { hasRec: true });
    await p.tick(50);
    assert.deepEqual(await p.eval(() => [byId('cmp-curve-real').getAttribute('d'), byId('cmp-gap').textContent]), ['', '—']);
  });
});

test('while the page is hidden the push changes nothing on it; showing it catches up', async () => {
  await withPage(async (p) => {
    await p.eval(() => showPage('amp'));
    await cap(p, { recording: true, progress: 0.25, cmpLen: 100 });
    assert.equal(await p.text('#cap-status'), 'IDLE');
    await p.eval(() => showPage('capture'));
    assert.deepEqual([await p.text('#cap-status'), await p.text('#cap-rec-time')], ['RECORDING', '1:15 left']);
    const mutations = await p.eval(async () => {
      let count = 0;
      const observer = new MutationObserver((list) => {
        count += list.length;
      });
      observer.observe(byId('page-capture'), { subtree: true, childList: true, attributes: true, characterData: true });
      updateCaptureUi(lastCaptureState);
      await Promise.resolve();
      observer.disconnect();
      return count;
    });
    assert.equal(mutations, 0, 'an unchanged push leaves the page alone');
  });
});
