// The render prompt and progress card, the file results and the update notice with a fake
// editor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (fn) => page(fn, { push: true });
const payloads = async (p, id) => (await p.events(id)).map((e) => e.payload);
const card = (p) => p.eval(() => {
  const el = byId('render-overlay');
  return { hidden: el.hidden, status: byId('ro-status').textContent, esr: byId('ro-esr').textContent,
    fill: byId('ro-fill').style.width, indet: byId('ro-bar').classList.contains('indet'),
    state: el.classList.contains('done') ? 'done' : el.classList.contains('failed') ? 'failed' : '' };
});

async function answerPrompt(p, text) {
  await p.page.click('#btn-render-rig');
  await p.page.waitForSelector('#ui-prompt-ov:not([hidden])');
  if (text === null) {
    await p.page.click('#ui-prompt-cancel');
    return;
  }
  await p.page.fill('#ui-prompt-input', text);
  await p.page.press('#ui-prompt-input', 'Enter');
}

test('the render prompt names the engaged effects; cancel or spaces send nothing; a name renders', async () => {
  await withPage(async (p) => {
    await p.push((s) => Object.assign(s.params, { delay_bypass: 1, reverb_bypass: 1, mod_bypass: 1 }));
    await p.page.click('#btn-render-rig');
    assert.match(await p.text('#ui-prompt-msg'), /switched off for this render:\n {3}DELAY · REVERB · CHORUS\n/);
    assert.equal(await p.eval(() => byId('ui-prompt-input').value), 'My Rig');
    await p.page.click('#ui-prompt-cancel');
    await answerPrompt(p, '    ');
    assert.deepEqual(await payloads(p, 'renderRig'), []);
    assert.equal((await card(p)).hidden, true, 'no card');

    await answerPrompt(p, '  Stage Rig ');
    assert.deepEqual(await payloads(p, 'renderRig'), [{ name: 'Stage Rig' }]);
    assert.deepEqual(await card(p), { hidden: false, status: 'RENDERING SWEEP THROUGH THE RIG…', esr: '', fill: '',
      indet: true, state: '' });
  });
});

test('the gain sweep note follows the shown GAIN knob', async () => {
  await withPage(async (p) => {
    await p.page.click('#btn-render-rig');
    assert.doesNotMatch(await p.text('#ui-prompt-msg'), /GAIN sweep/);
    await p.page.click('#ui-prompt-cancel');
    await p.push((s) => {
      s.dynGainActive = true;
      s.params.dyn_gain = 71.6;
    });
    await p.page.click('#btn-render-rig');
    assert.match(await p.text('#ui-prompt-msg'), /GAIN sweep: baked at the current knob position \(72%\)/);
  });
});

test('render progress and result on the card, then it hides', async () => {
  await withPage(async (p) => {
    await p.callPage('onRenderProgress', { epoch: 3, esr: 0.2 });
    assert.equal((await card(p)).hidden, true, 'progress without a total is ignored');
    await p.callPage('onRenderProgress', { epoch: 40, total: 100, esr: 0.01234 });
    assert.deepEqual(await card(p), { hidden: false, status: 'TRAINING · EPOCH 40 / 100', esr: 'ESR 0.0123  (lower is better)',
      fill: '40%', indet: false, state: '' });
    await p.callPage('onRenderProgress', { epoch: 41, total: 100, esr: 0 });
    assert.equal((await card(p)).esr, '');

    await p.clearEvents();
    await p.callPage('onRenderDone', { ok: true, message: 'Stage Rig' });
    assert.equal(await p.toast(), 'RIG PROFILE "STAGE RIG" ADDED TO LIBRARY');
    assert.deepEqual(await card(p), { hidden: false, status: 'DONE — "Stage Rig" added to the library', esr: '',
      fill: '100%', indet: false, state: 'done' });
    await p.tick(300);
    assert.equal((await p.events('searchLibrary')).length, 1, 'the list is asked for again');
    await p.tick(3800);
    assert.equal((await card(p)).hidden, true);

    await p.callPage('onRenderDone', { ok: false, message: 'No amplifier is loaded.' });
    assert.equal(await p.toast(), 'RENDER FAILED — NO AMPLIFIER IS LOADED.');
    assert.deepEqual(await card(p), { hidden: false, status: 'FAILED — No amplifier is loaded.', esr: '', fill: '100%',
      indet: false, state: 'failed' });
  });
});

test('file results and pack installation read as their toasts', async () => {
  await withPage(async (p) => {
    const cases = [
      ['onPresetIO', { ok: true, mode: 'hwexport', message: '/home/me/Desktop/Amp.zef' }, 'HARDWARE .ZEF SAVED → /home/me/Desktop/Amp.zef', false],
      ['onPresetIO', { ok: false, mode: 'hwexport', message: 'disk full' }, 'EXPORT FAILED — DISK FULL', false],
      ['onPresetIO', { ok: false, mode: 'hwexport', message: '' }, 'EXPORT FAILED', false],
      ['onPresetIO', { ok: true, mode: 'export', message: 'Tone.zefpreset' }, 'PRESET EXPORTED → Tone.zefpreset', false],
      ['onPresetIO', { ok: false, mode: 'export', message: 'disk full' }, 'EXPORT FAILED', false],
      ['onPresetIO', { ok: true, mode: 'import', message: '' }, 'PRESET IMPORTED & LOADED', true],
      ['onPresetIO', { ok: true, mode: 'import', message: '2 of its files could not be used' },
        'PRESET IMPORTED & LOADED — 2 OF ITS FILES COULD NOT BE USED', true],
      ['onPresetIO', { ok: false, mode: 'import', message: 'not a preset' }, 'IMPORT FAILED — NOT A PRESET', false],
      ['onPresetIO', { ok: true, mode: 'delete', message: 'Gig Tone' }, 'PRESET "GIG TONE" DELETED', false],
      ['onPresetIO', { ok: false, mode: 'delete', message: 'factory and pack presets are read-only' },
        'DELETE FAILED — FACTORY AND PACK PRESETS ARE READ-ONLY', false],
      ['onPresetIO', { ok: false, mode: 'rename', message: 'the preset file could not be rewritten' },
        'PRESET NOT CHANGED — THE PRESET FILE COULD NOT BE REWRITTEN', false],
      ['onPresetIO', { ok: true, mode: 'move', message: '' }, 'MOVED TO THE LIBRARY ROOT', false],
      ['onPresetIO', { ok: true, mode: 'load', message: 'amp "Plexi.zef", cab "Room.wav" not found' },
        'AMP "PLEXI.ZEF", CAB "ROOM.WAV" NOT FOUND', false],
      ['onPresetIO', { ok: false, mode: 'move', message: 'only 1 of 2 items could be moved to Stage' },
        'MOVE FAILED — ONLY 1 OF 2 ITEMS COULD BE MOVED TO STAGE', false],
      ['onPackInstalled', { ok: true, message: '', packId: 'metal-pack' }, 'PACK INSTALLED · METAL-PACK', true],
      ['onPackInstalled', { ok: false, message: 'bad signature', packId: '' }, 'PACK INSTALL FAILED — BAD SIGNATURE', false],
    ];
    for (const [fn, reply, toast, refresh] of cases) {
      await p.clearEvents();
      await p.callPage(fn, reply);
      assert.equal(await p.toast(), toast);
      await p.tick(300);
      assert.equal((await p.events('searchLibrary')).length, refresh ? 1 : 0, `${toast}: list request`);
    }
  });
});

test('a preset write that failed reads as a failure and leaves the edits marked unsaved', async () => {
  await withPage(async (p) => {
    await p.eval(() => {
      presetNameCur = 'Gig Tone';
      presetDirty = false;
      updatePresetDirtyView();
    });
    await p.callPage('onPresetIO', { ok: false, mode: 'save', message: 'the preset file could not be written' });
    assert.equal(await p.toast(), 'SAVE FAILED — THE PRESET FILE COULD NOT BE WRITTEN');
    assert.deepEqual(await p.eval(() => [presetDirty, byId('pt-dirty').classList.contains('on')]), [true, true]);
  });
});

test('the update notice: badge, version, notes as text, download and close', async () => {
  await withPage(async (p) => {
    assert.equal(await p.eval(() => byId('upd-badge').hidden), true, 'hidden at load');
    await p.callPage('onUpdateInfo', { available: true, version: '1.9.0', notes: ' Faster <b>loads</b>\n\n  Tuner fix  \n',
      url: 'https://zefrig.example/download', current: '1.8.0', enabled: true });
    assert.deepEqual(await p.eval(() => {
      const b = byId('upd-badge');
      return [b.hidden, b.textContent, b.title, byId('upd-toggle').checked, byId('upd-cur').textContent];
    }), [false, 'UPDATE 1.9.0', 'Zefrig 1.9.0 is available — click to see what\'s new', true, 'v1.8.0']);

    await p.page.click('#upd-badge');
    const panel = () => p.eval(() => {
      const w = byId('whatsnew');
      return { hidden: w.hidden, title: w.querySelector('.wn-title').textContent, sub: w.querySelector('.wn-sub').textContent,
        items: [...w.querySelectorAll('.wn-list li')].map((li) => li.textContent), bold: w.querySelectorAll('b').length };
    });
    assert.deepEqual(await panel(), { hidden: false, title: 'Zefrig 1.9.0', sub: 'What\'s new · you have v1.8.0',
      items: ['Faster <b>loads</b>', 'Tuner fix'], bold: 0 });
    await p.page.click('.wn-download');
    assert.deepEqual(await payloads(p, 'openUrl'), [{ url: 'https://zefrig.example/download' }]);
    assert.equal((await panel()).hidden, true);

    await p.callPage('onUpdateInfo', { available: true, version: '<i>2.0</i>', notes: '', url: '', current: '1.8.0', enabled: false });
    await p.page.click('#upd-badge');
    assert.deepEqual((await panel()).items, ['Improvements and fixes.']);
    assert.equal((await panel()).title, 'Zefrig <i>2.0</i>');
    await p.page.click('.wn-later');
    assert.equal((await panel()).hidden, true);
    await p.page.click('#upd-badge');
    await p.page.mouse.click(5, 5);
    assert.equal((await panel()).hidden, true, 'a click outside closes it');
    assert.equal(await p.eval(() => byId('upd-toggle').checked), false);

    await p.callPage('onUpdateInfo', { available: false, version: '', notes: '', url: '', current: '1.8.0', enabled: true });
    assert.equal(await p.eval(() => byId('upd-badge').hidden), true);
  });
});

test('the daily check switch sends its state, and a check when switched on', async () => {
  await withPage(async (p) => {
    await p.tick(1500);
    assert.equal((await p.events('updateCheck')).length, 1, 'the start-up check');
    await p.clearEvents();
    await p.page.click('#settings-icon');
    await p.page.click('#upd-toggle');
    await p.page.click('#upd-toggle');
    assert.deepEqual((await p.events()).filter((e) => e.id.startsWith('update')).map((e) => [e.id, e.payload]),
      [['updateSetEnabled', { enabled: false }], ['updateSetEnabled', { enabled: true }], ['updateCheck', {}]]);
  });
});
