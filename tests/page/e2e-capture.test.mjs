// A whole capture in headless Chromium through the real editor: the host plays the processor's
// audio with a simulated interface whose output is wired back to its input, and the stand-in
// trainer stands for the local one. The page runs the interface test, records the sweep, trains,
// and the trained model is loaded; compare playback runs against it. Needs a build:
// ZEF_BUILD_DIR. With ZEF_PAGE_SHOTS naming a folder, the page is photographed in each phase.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startEditorHost } from './lib/editor-host.mjs';
import { launchBrowser, openEditorPage } from './lib/editor-page.mjs';

const buildDir = process.env.ZEF_BUILD_DIR;
const skip = buildDir ? false : 'ZEF_BUILD_DIR is not set: the editor end-to-end tests need a build';
const shots = process.env.ZEF_PAGE_SHOTS || '';

// A mono 16-bit WAV file of samples at 48 kHz.
function wavFile(samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(48000, 24);
  head.writeUInt32LE(96000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// A three-second exponential sweep from 20 Hz to 20 kHz at half scale: our stand-in for the
// trainer's capture sweep.
function sweep(seconds) {
  const n = seconds * 48000;
  const octaves = Math.log(1000);
  return Array.from({ length: n }, (_, i) => {
    const t = i / 48000;
    return 0.5 * Math.sin(((2 * Math.PI * 20 * seconds) / octaves) * (Math.exp((t * octaves) / seconds) - 1));
  });
}

function prepareTrainer(home) {
  const trainer = path.join(home, '.local', 'share', 'ZEFPlugin', 'Trainer');
  const python = path.join(trainer, 'venv', 'bin', 'python');
  fs.mkdirSync(path.dirname(python), { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'tests', 'zef_trainer_standin'), python);
  fs.chmodSync(python, 0o755);
  fs.writeFileSync(path.join(trainer, 'train_zef.py'), '# the trainer\n');
  fs.writeFileSync(path.join(trainer, 'input_v3_0_0.wav'), wavFile(sweep(3)));
  const amps = path.join(home, '.config', 'ZEFPlugin', 'User', 'Amps');
  fs.writeFileSync(path.join(trainer, 'standin_mode.txt'), `mode=\nexport=${amps}\n`);
}

let host = null;
let browser = null;

before(async () => {
  if (skip) return;
  host = await startEditorHost(buildDir, { loopback: true, prepare: prepareTrainer });
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (host) await host.stop();
});

const WAIT = { timeout: 120000 };

test('a capture runs from the interface test to the trained model loaded, then compares', { skip, timeout: 400000 }, async () => {
  const { context, page, errors } = await openEditorPage(browser, host.address);
  const shot = async (name) => {
    if (shots) await page.screenshot({ path: path.join(shots, `capture-${name}.png`) });
  };
  await page.click('.ptab[data-page="capture"]');
  await page.waitForFunction(() => document.getElementById('cap-status').textContent === 'IDLE', null, WAIT);
  // The plug-in has no channels to choose: the row stays hidden.
  await page.waitForFunction(() => document.getElementById('cap-io-row').hidden, null, WAIT);

  // The interface test: the wire brings the chirp back one block (512 samples) later.
  await page.evaluate(() => capTestClick());
  await page.waitForFunction(() => /^[✓⚠✗]/.test(document.getElementById('cap-test-res').textContent), null, WAIT);
  const verdict = await page.textContent('#cap-test-res');
  const parts = /^✓ -6\.0 dB · (\d+\.\d) ms · floor -?\d+ dB · rpt 0\.\d{4}$/.exec(verdict);
  assert.ok(parts, verdict);
  assert.ok(Number(parts[1]) >= 10.6, 'at least the block the wire holds the signal back');
  await shot('1-tested');

  // Recording the sweep, with time left from its real length (3 s).
  await page.click('#cap-rec-btn');
  // Read in the same look as the status: on a busy machine the three seconds may be over by a later one.
  const recording = await page.waitForFunction(() => document.getElementById('cap-status').textContent === 'RECORDING'
    && document.getElementById('cap-rec-time').textContent, null, WAIT);
  assert.match(await recording.jsonValue(), /^0:0[0-3] left$/);
  await shot('2-recording');
  await page.waitForFunction(() => !document.getElementById('cap-box-2').hidden, null, WAIT);
  assert.equal(await page.textContent('#cap-rec-time'), 'capture complete');
  assert.match(await page.textContent('#cap-rec-note'), /^Recorded peak -\d+\.\d dB$/);

  // Training with the stand-in: progress, the result, the model loaded as amplifier A.
  await page.fill('#cap-name', 'E2E Clone');
  await page.selectOption('#cap-epochs', '50');
  await page.click('#cap-train-btn');
  await page.waitForFunction(() => !document.getElementById('cap-box-3').hidden, null, WAIT);
  const log = await page.textContent('#cap-log');
  assert.match(log, /^Starting training — .*\nZEF stand-in trainer\n/);
  assert.equal(await page.evaluate(() => document.getElementById('cap-train-prog').style.width), '100%');
  assert.match(log, /DONE — "E2E Clone" trained \(ESR 0\.0123\), loaded and saved as preset\.\n$/);
  await page.waitForFunction(() => lastModelName === 'E2E Clone', null, WAIT);
  assert.ok(fs.existsSync(path.join(host.home, '.config', 'ZEFPlugin', 'User', 'Amps', 'E2E Clone.zef')));
  assert.match(await host.state(), /E2E Clone/);
  await page.click('#cap-step-2');
  assert.equal(await page.textContent('#cap-match'), '89%');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#cap-tubes .lit').length), 10);
  await shot('3-trained');

  // Compare: the recording plays, then the model.
  await page.click('#cap-step-3');
  await page.click('#cmp-play-btn');
  await page.waitForFunction(() => document.getElementById('cap-status').textContent === 'COMPARE · REAL GEAR', null, WAIT);
  await page.click('#cmp-src-model');
  await page.waitForFunction(() => document.getElementById('cap-status').textContent === 'COMPARE · MODEL', null, WAIT);
  await page.waitForFunction(() => Number(document.getElementById('cmp-pos').value) > 0, null, WAIT);
  await shot('4-compare');
  await page.click('#cmp-play-btn');
  await page.waitForFunction(() => document.getElementById('cap-status').textContent === 'READY', null, WAIT);

  assert.deepEqual(errors, [], 'no script errors');
  await context.close();
});
