// Undo and redo, loads seen in the state push, the edited mark, saving, the preset chip
// menu, recent presets, the preset hover card and the A/B buttons.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (fn, options) =>
  page(fn, {
    options,
    push: true,
    setup: () => {
      window.__libraryRequests = 0;
      window.requestLibraryData = () => window.__libraryRequests++;
    },
  });

const P1 = '/home/player/Zefrig/User/Presets/First.preset.json';
const P2 = '/home/player/Zefrig/User/Presets/Second.preset.json';
const FACTORY = 'C:\\Zefrig\\Factory\\Presets\\Lead.preset.json';

const stacks = (p) => p.eval(() => ({ undo: undoStack.length, redo: redoStack.length }));
const sent = async (p, id) => (await p.events(id)).map((e) => e.payload);
const knob = (id) => `.knob-hit[data-param="${id}"]`;

test('one drag is one entry; the same knob again within 900 ms merges, another knob or a pause does not', async () => {
  await withPage(async (p) => {
    await p.dragKnob(knob('input_gain'), 40, { steps: 20, stepMs: 100 });
    await p.tick(500);
    await p.dragKnob(knob('input_gain'), 20, { steps: 2 });
    assert.deepEqual(await p.eval(() => undoStack.map((e) => [e.p, e.old, e.new])), [['input_gain', 0, 14.4]]);

    await p.tick(300);
    await p.dragKnob(knob('gate_threshold'), 10, { steps: 2 });
    await p.tick(300);
    await p.dragKnob(knob('input_gain'), 10, { steps: 2 });
    assert.deepEqual(await p.eval(() => undoStack.map((e) => e.p)), ['input_gain', 'gate_threshold', 'input_gain']);

    await p.tick(1000);
    await p.dragKnob(knob('input_gain'), 10, { steps: 2 });
    assert.equal((await stacks(p)).undo, 4, 'a pause of 1 s starts a new entry');

    // A drag held still for longer than that between its steps stays one entry.
    await p.tick(1000);
    await p.dragKnob(knob('gate_threshold'), 30, { steps: 3, stepMs: 1500 });
    assert.equal((await stacks(p)).undo, 5);
  });
});

// A point given in an SVG's own coordinates, in window pixels; x and y are expressions of the
// page's axis functions.
async function svgPoint(p, svgId, x, y) {
  return p.eval(
    ([id, xs, ys]) => {
      const pt = new DOMPoint(eval(xs), eval(ys)).matrixTransform(document.getElementById(id).getScreenCTM());
      return { x: pt.x, y: pt.y };
    },
    [svgId, x, y],
  );
}

test('one pointer drag is one undo step, whatever parameters it moves and however long it rests', async () => {
  const faderY = (v) => `${478 + 13 + 184 * (1 - (v + 12) / 24)}`;
  const cases = [
    // A parametric node sends its gain and its frequency on every move.
    { name: 'a parametric node', svg: 'eq-p-svg', from: ['freqToX(800)', 'dbToY(0)'], to: ['freqToX(2000)', 'dbToY(-4)'],
      steps: 70, stepMs: 0, before: [['peq_2_gain', 0], ['peq_2_freq', 800]] },
    { name: 'a fader held still between moves', svg: 'eq-g-svg', from: ['freqToX(250)', faderY(0)], to: ['freqToX(250)', faderY(-6)],
      steps: 3, stepMs: 1000, before: [['eq_band_3', 0]] },
  ];
  for (const c of cases) {
    await withPage(async (p) => {
      await p.dragKnob(knob('input_gain'), 25);
      await p.eval(() => showPage('eq'));
      await p.tick(50);
      const from = await svgPoint(p, c.svg, ...c.from);
      const to = await svgPoint(p, c.svg, ...c.to);
      await p.clearEvents();
      await p.page.mouse.move(from.x, from.y);
      await p.page.mouse.down();
      for (let i = 1; i <= c.steps; i++) {
        await p.page.mouse.move(from.x + ((to.x - from.x) * i) / c.steps, from.y + ((to.y - from.y) * i) / c.steps);
        await p.tick(c.stepMs);
      }
      await p.page.mouse.up();
      const last = Object.fromEntries((await sent(p, 'setParameter')).map((e) => [e.id, e.value]));
      assert.deepEqual(await p.eval(() => undoStack.map((e) => e.p)), ['input_gain', c.before[0][0]], c.name);

      await p.clearEvents();
      await p.page.keyboard.press('Control+z');
      assert.deepEqual((await sent(p, 'setParameter')).map((e) => [e.id, e.value]), c.before, c.name);
      await p.clearEvents();
      await p.page.keyboard.press('Control+y');
      assert.deepEqual((await sent(p, 'setParameter')).map((e) => [e.id, e.value]), c.before.map(([id]) => [id, last[id]]), c.name);
      assert.deepEqual(await stacks(p), { undo: 2, redo: 0 }, c.name);
    });
  }
});

test('the 61st entry drops the oldest', async () => {
  await withPage(async (p) => {
    const first = await p.eval(() => {
      for (let i = 1; i <= 61; i++) sendParamChange(i % 2 ? 'input_gain' : 'gate_threshold', i % 2 ? i / 10 : -i);
      return undoStack[0];
    });
    assert.equal((await stacks(p)).undo, 60);
    assert.equal(first.p, 'gate_threshold');
    assert.equal(first.new, -2);
  });
});

test('undo and redo by keys restore values, redraw the knob and keep the other stack', async () => {
  await withPage(async (p) => {
    await p.page.keyboard.press('Control+z');
    assert.equal(await p.toast(), 'NOTHING TO UNDO');
    await p.page.keyboard.press('Control+y');
    assert.equal(await p.toast(), 'NOTHING TO REDO');

    await p.dragKnob(knob('input_gain'), 50);
    await p.clearEvents();
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await sent(p, 'setParameter'), [{ id: 'input_gain', value: 0 }]);
    assert.equal(await p.toast(), 'UNDO — INPUT  0.0 dB');
    assert.equal(await p.text('#val-input_gain'), '0.0');
    assert.deepEqual(await stacks(p), { undo: 0, redo: 1 });

    await p.page.keyboard.press('Control+Shift+Z');
    assert.equal(await p.toast(), 'REDO — INPUT  +12.0 dB');
    await p.page.keyboard.press('Control+z');
    await p.page.keyboard.press('Control+y');
    assert.deepEqual((await sent(p, 'setParameter')).map((e) => e.value), [0, 12, 0, 12]);
    assert.equal(await p.eval(() => presetDirty), true, 'undo steps mark the preset edited');

    await p.eval(() => {
      const field = document.createElement('input');
      field.id = 'test-field';
      document.body.appendChild(field);
      field.focus();
    });
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await stacks(p), { undo: 1, redo: 0 }, 'keys in a text field are left alone');
  });
});

test('a drop-down keeps no hold on the undo keys, and pressing a knob or footswitch takes the focus from it', async () => {
  await withPage(async (p) => {
    await p.eval(() => toggleBrowserPanel());
    const sort = () => p.eval(() => [byId('browser-sort').value, document.activeElement === byId('browser-sort')]);
    await p.dragKnob(knob('input_gain'), 50);
    await p.page.focus('#browser-sort');
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await stacks(p), { undo: 0, redo: 1 });
    await p.page.keyboard.press('Control+y');
    assert.deepEqual(await stacks(p), { undo: 1, redo: 0 });

    // The knob's press leaves the drop-down: arrow keys no longer change the sort.
    await p.dragKnob(knob('gate_threshold'), 10);
    await p.page.keyboard.press('ArrowDown');
    assert.deepEqual(await sort(), ['az', false]);

    await p.page.click('.ptab[data-page="stomps"]');
    await p.page.focus('#browser-sort');
    await p.page.locator('.pedal-slot[data-pedal="chorus"] .footswitch').click();
    await p.page.keyboard.press('ArrowDown');
    assert.deepEqual(await sort(), ['az', false]);
  });
});

test('chain entries set the board order through the chain hook', async () => {
  await withPage(async (p) => {
    await p.eval(() => {
      window.__boards = [];
      onPageHook('chain', (ids) => window.__boards.push(ids.join(',')));
      undoRecord({ t: 'chain', old: ['ts9', 'zef', 'chorus'], new: ['zef', 'ts9', 'chorus'] });
      doUndo();
      doRedo();
    });
    assert.deepEqual(await sent(p, 'setPedalChain'), [{ chain: 'ts9,zef,chorus' }, { chain: 'zef,ts9,chorus' }]);
    assert.deepEqual(await p.eval(() => window.__boards), ['ts9,zef,chorus', 'zef,ts9,chorus']);
    assert.equal(await p.toast(), 'REDO — PEDALBOARD');
  });
});

test('preset loads: the start-up restore records nothing; a later load is one entry that undo reverses exactly', async () => {
  await withPage(async (p) => {
    // Start-up restore, before any click.
    await p.push({ presetName: 'First', presetPath: P1, ampPath: '/amps/Plexi.zef', cabPath: '/cabs/Harbor.wav' });
    await p.touch();
    await p.push();
    assert.deepEqual(await stacks(p), { undo: 0, redo: 0 });

    // The player edits, then loads a second preset.
    await p.dragKnob(knob('input_gain'), 25);
    await p.push((s) => {
      s.params.input_gain = 6;
    });
    assert.equal(await p.eval(() => presetDirty), true);
    await p.push((s) => {
      Object.assign(s, { presetName: 'Second', presetPath: P2, ampPath: '/amps/Orchard.zef', cabPath: '/cabs/Ridge.wav' });
      s.params.input_gain = -2;
      s.pedalChain = 'comp,ts9';
    });
    assert.deepEqual(await p.eval(() => undoStack.map((e) => [e.t, e.slot || e.p])), [['p', 'input_gain'], ['load', 'preset']]);
    assert.equal(await p.eval(() => presetDirty), false);

    // Undo reloads the first preset; pushes that still show the second record nothing.
    await p.clearEvents();
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P1, type: 'preset' }]);
    assert.equal(await p.toast(), 'UNDO — PRESET: FIRST.PRESET');
    await p.push();
    await p.push();
    assert.deepEqual(await stacks(p), { undo: 1, redo: 1 });

    // The reload arrives with the file's values; the player's edits on top come back.
    await p.push((s) => {
      Object.assign(s, { presetName: 'First', presetPath: P1, ampPath: '/amps/Plexi.zef', cabPath: '/cabs/Harbor.wav' });
      s.params.input_gain = 0;
      s.pedalChain = 'ts9,zef,chorus';
    });
    assert.deepEqual(await stacks(p), { undo: 1, redo: 1 }, 'the redo history is kept');
    assert.deepEqual(await sent(p, 'setParameter'), [{ id: 'input_gain', value: 6 }]);
    assert.deepEqual(await p.eval(() => [presetDirty, byId('pt-dirty').classList.contains('on')]), [true, true]);

    await p.push((s) => {
      s.params.input_gain = 6;
    });
    await p.clearEvents();
    await p.page.keyboard.press('Control+y');
    assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P2, type: 'preset' }]);
    await p.push((s) => {
      Object.assign(s, { presetName: 'Second', presetPath: P2, ampPath: '/amps/Orchard.zef', cabPath: '/cabs/Ridge.wav' });
      s.params.input_gain = -2;
    });
    assert.deepEqual(await stacks(p), { undo: 2, redo: 0 });
    assert.deepEqual(await sent(p, 'setParameter'), []);
    assert.equal(await p.eval(() => presetDirty), false);
  });
});

test('a preset arriving in the middle of a knob drag: the rest of the drag undoes to the value the preset brought', async () => {
  await withPage(async (p) => {
    await p.push({ presetName: 'First', presetPath: P1 });
    await p.touch();
    await p.push();
    const c = await p.centre(knob('input_gain'));
    const mouse = p.page.mouse;
    await mouse.move(c.x, c.y);
    await mouse.down();
    await mouse.move(c.x, c.y - 20);
    // The host restores another project state while the knob is held.
    await p.push((s) => {
      Object.assign(s, { presetName: 'Second', presetPath: P2 });
      s.params.input_gain = -3;
    });
    await mouse.move(c.x, c.y - 30);
    await mouse.move(c.x, c.y - 40);
    await mouse.up();
    const entries = await p.eval(() => undoStack.map((e) => [e.t, e.slot || e.p, e.old]));
    assert.deepEqual(entries, [['p', 'input_gain', 0], ['load', 'preset', P1], ['p', 'input_gain', -3]]);
  });
});

test('loading a preset over a rig that came from no preset clears both stacks', async () => {
  await withPage(async (p) => {
    await p.touch();
    await p.dragKnob(knob('input_gain'), 25);
    assert.equal((await stacks(p)).undo, 1);
    await p.push({ presetName: 'First', presetPath: P1 });
    assert.deepEqual(await stacks(p), { undo: 0, redo: 0 });
  });
});

test('amplifier and cabinet loads are entries; undoing a load that replaced nothing clears the slot', async () => {
  await withPage(async (p) => {
    await p.touch();
    await p.push({ ampPath: '/amps/Plexi.zef' });
    await p.push({ cabPath: '/cabs/Harbor.wav' });
    assert.deepEqual(await p.eval(() => undoStack.map((e) => [e.slot, e.old, e.new])), [
      ['amp', '', '/amps/Plexi.zef'],
      ['cab', '', '/cabs/Harbor.wav'],
    ]);
    const clears = async () => (await p.events()).filter((e) => e.id === 'clearCab' || e.id === 'clearModel').map((e) => e.id);
    await p.page.keyboard.press('Control+z');
    await p.page.keyboard.press('Control+z');
    // The second undo waits until the pushes show the first one's load.
    assert.deepEqual(await clears(), ['clearCab']);
    await p.push({ cabPath: '' });
    assert.deepEqual(await clears(), ['clearCab', 'clearModel']);
    assert.equal(await p.toast(), 'UNDO — AMP: EMPTY');
    await p.push({ ampPath: '' });
    await p.page.keyboard.press('Control+y');
    assert.deepEqual(await sent(p, 'loadAsset'), [{ path: '/amps/Plexi.zef', type: 'amp' }]);
    assert.equal(await p.toast(), 'REDO — AMP: PLEXI');
    assert.deepEqual(await stacks(p), { undo: 1, redo: 1 });
  });
});

test('a bare load detaches the preset without recording a preset entry', async () => {
  await withPage(async (p) => {
    await p.push({ presetName: 'First', presetPath: P1 });
    await p.touch();
    await p.push({ presetPath: '', ampPath: '/amps/Orchard.zef' });
    assert.deepEqual(await p.eval(() => [undoStack.map((e) => e.slot), shadowPreset]), [['amp'], '']);
  });
});

test('saving: update a named edited preset, prompt otherwise, factory presets save a copy', async () => {
  await withPage(async (p) => {
    const promptText = () => p.eval(() => [byId('ui-prompt-ov').hidden, byId('ui-prompt-msg').textContent, byId('ui-prompt-input').value]);
    await p.push({ presetName: 'First', presetPath: P1 });
    await p.page.click('#btn-save-preset');
    assert.deepEqual(await promptText(), [false, 'Preset Name:', 'First']);
    await p.tick(30);
    await p.page.keyboard.press('Escape');

    await p.page.click('#btn-save-preset', { button: 'right' });
    await p.tick(30);
    await p.page.keyboard.type('  ');
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await sent(p, 'savePreset'), [], 'a name of spaces does nothing');

    await p.dragKnob(knob('input_gain'), 25);
    assert.equal(await p.eval(() => byId('btn-save-preset').title), 'Update preset "First" (right-click: save as new)');
    await p.page.click('#btn-save-preset');
    assert.deepEqual(await sent(p, 'updatePreset'), [{}]);
    assert.equal(await p.toast(), 'PRESET "FIRST" UPDATED');
    assert.equal(await p.eval(() => [presetDirty, byId('btn-save-preset').title].join('|')), 'false|Save preset (right-click: save as new)');
    await p.tick(250);
    assert.equal(await p.eval(() => window.__libraryRequests), 1);

    await p.push({ presetName: 'Lead', presetPath: FACTORY });
    await p.dragKnob(knob('input_gain'), 10);
    await p.page.click('#btn-save-preset');
    assert.equal(await p.toast(), 'FACTORY PRESETS ARE READ-ONLY — SAVING A COPY');
    assert.deepEqual(await promptText(), [false, 'Preset Name:', 'Lead Copy']);
    await p.tick(30);
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await sent(p, 'savePreset'), [{ name: 'Lead Copy' }]);
    assert.deepEqual(await sent(p, 'updatePreset'), [{}]);

    // A pack preset, flagged by the editor, is read-only too.
    await p.push({ presetName: 'Pack Crunch', presetPath: '/home/player/Zefrig/Packs/p/Presets/Pack_Crunch.preset.json', presetReadOnly: true });
    await p.dragKnob(knob('input_gain'), 10);
    await p.page.click('#btn-save-preset');
    assert.equal(await p.toast(), 'PACK PRESETS ARE READ-ONLY — SAVING A COPY');
    assert.deepEqual(await promptText(), [false, 'Preset Name:', 'Pack Crunch Copy']);
    await p.tick(30);
    await p.page.keyboard.press('Escape');
    await p.page.click('#preset-toggle');
    const items = await p.eval(() => [...byId('ctx-menu').children].map((e) => e.textContent));
    assert.ok(!items.some((t) => t.startsWith('UPDATE')), items.join('|'));
    assert.deepEqual(await sent(p, 'updatePreset'), [{}]);
  });
});

test('the preset chip menu offers update, revert, save as new, recent presets, browse and pack install', async () => {
  await withPage(async (p) => {
    await p.touch();
    await p.push({ presetName: 'First', presetPath: P1 });
    await p.push({ presetName: 'Second', presetPath: P2 });
    await p.dragKnob(knob('input_gain'), 25);
    await p.page.click('#preset-toggle');
    const rows = await p.eval(() => [...byId('ctx-menu').children].map((e) => e.className + ':' + e.textContent));
    assert.deepEqual(rows, [
      'cm-title:SECOND ● EDITED',
      'cm-item gold:UPDATE "SECOND"',
      'cm-item:REVERT TO SAVED',
      'cm-item:SAVE AS NEW…',
      'cm-sep:',
      'cm-title:RECENT',
      'cm-item:First',
      'cm-sep:',
      'cm-item:BROWSE ALL PRESETS…',
      'cm-item:INSTALL PRESET PACK…',
    ]);
    const chip = await p.page.locator('#preset-toggle').boundingBox();
    const menu = await p.page.locator('#ctx-menu').boundingBox();
    assert.ok(menu.y >= chip.y + chip.height, 'below the chip');

    await p.page.getByText('REVERT TO SAVED').click();
    assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P2, type: 'preset' }]);
    assert.equal(await p.eval(() => presetDirty), true, 'until the push shows the reload');
    await p.push({ presetLoads: 1 });
    assert.equal(await p.toast(), 'REVERTED TO SAVED "SECOND"');
    assert.equal(await p.eval(() => presetDirty), false);

    await p.page.click('#preset-toggle');
    await p.page.getByText('First', { exact: true }).click();
    assert.deepEqual((await sent(p, 'loadAsset')).at(-1), { path: P1, type: 'preset' });
    await p.page.click('#preset-toggle');
    await p.page.getByText('INSTALL PRESET PACK…').click();
    assert.deepEqual(await sent(p, 'importPack'), [{}]);

    await p.callPage('onPackInstalled', { ok: true, message: '', packId: 'metal-pack' });
    assert.equal(await p.toast(), 'PACK INSTALLED · METAL-PACK');
    await p.tick(300);
    assert.equal(await p.eval(() => window.__libraryRequests), 1);
    await p.callPage('onPackInstalled', { ok: false, message: 'not a pack', packId: '' });
    assert.equal(await p.toast(), 'PACK INSTALL FAILED — NOT A PACK');
  });
});

test('a preset load clears the edited mark once the push shows it, also a reload of the same name; a failed load keeps it and leaves the recent list', async () => {
  const P2B = P2.replace('Second', 'Second(2)');
  await withPage(async (p) => {
    await p.touch();
    await p.push({ presetName: 'First', presetPath: P1, presetLoads: 1 });
    await p.push({ presetName: 'Second', presetPath: P2, presetLoads: 2 });
    const dirty = () => p.eval(() => [presetDirty, byId('pt-dirty').classList.contains('on')]);
    const recent = () => p.eval(() => recentPresets.map((r) => r.p));
    // The same preset again (browser or recent list), then another file of the same name.
    for (const change of [{ presetLoads: 3 }, { presetPath: P2B, presetLoads: 4 }]) {
      await p.dragKnob(knob('input_gain'), 25);
      await p.push({});
      assert.deepEqual(await dirty(), [true, true], 'a push without a load keeps the mark');
      await p.push(change);
      assert.deepEqual(await dirty(), [false, false], JSON.stringify(change));
    }
    assert.deepEqual(await recent(), [P2B, P2, P1]);

    // A revert whose files were not all found says so with the revert.
    await p.dragKnob(knob('input_gain'), 10);
    await p.page.click('#preset-toggle');
    await p.page.getByText('REVERT TO SAVED').click();
    await p.callPage('onPresetIO', { ok: true, mode: 'load', path: P2B, message: 'amp "Plexi.zef" not found' });
    await p.push({ presetLoads: 5 });
    assert.equal(await p.toast(), 'REVERTED TO SAVED "SECOND" — AMP "PLEXI.ZEF" NOT FOUND');

    // A revert of a file that has gone reverts nothing: told, still edited, out of the recent list.
    await p.dragKnob(knob('input_gain'), 10);
    await p.page.click('#preset-toggle');
    await p.page.getByText('REVERT TO SAVED').click();
    await p.callPage('onPresetIO', { ok: false, mode: 'load', path: P2B, message: 'preset file not found' });
    assert.equal(await p.toast(), 'PRESET FILE NOT FOUND');
    assert.deepEqual(await dirty(), [true, true]);
    assert.deepEqual(await recent(), [P2, P1]);

    // A deleted preset leaves the recent list too.
    await p.callPage('onPresetIO', { ok: true, mode: 'delete', message: 'First', path: P1 });
    assert.deepEqual(await recent(), [P2]);
    assert.deepEqual(await p.eval(() => JSON.parse(localStorage.getItem('zef-recent-presets')).map((r) => r.p)), [P2]);
  });
});

test('recent presets: newest first, no duplicates, at most 8, stored', async () => {
  await withPage(async (p) => {
    await p.touch();
    for (const n of [1, 2, 3, 4, 5, 6, 7, 8, 9, 3]) {
      await p.push({ presetName: n === 9 ? '' : `Preset ${n}`, presetPath: `/u/User/Presets/P${n}.preset.json` });
    }
    const stored = await p.eval(() => JSON.parse(localStorage.getItem('zef-recent-presets')));
    assert.deepEqual(stored.map((r) => r.n), ['Preset 3', 'P9.preset', 'Preset 8', 'Preset 7', 'Preset 6', 'Preset 5', 'Preset 4', 'Preset 2']);
  });
  const seeded = JSON.stringify([{ n: 'Old', p: '/u/User/Presets/Old.preset.json' }, { bad: 1 }]);
  await withPage(async (p) => {
    assert.deepEqual(await p.eval(() => recentPresets), [{ n: 'Old', p: '/u/User/Presets/Old.preset.json' }]);
  }, { storage: { 'zef-recent-presets': seeded } });
});

test('the delete icon asks before deleting the current preset and tells only what the editor answers', async () => {
  await withPage(async (p) => {
    await p.page.click('#btn-delete-preset');
    assert.equal(await p.toast(), 'NO PRESET LOADED');
    await p.tick(1600); // that toast has gone
    await p.push({ presetName: 'First', presetPath: P1 });
    await p.page.click('#btn-delete-preset');
    assert.deepEqual(await p.eval(() => [...byId('ctx-menu').children].map((e) => e.textContent)), ['First', 'Are you sure?', 'DELETE', 'CANCEL']);
    await p.tick(200);
    await p.page.getByText('DELETE', { exact: true }).click();
    assert.deepEqual(await sent(p, 'deletePreset'), [{ path: P1 }]);
    assert.equal(await p.toast(), '', 'nothing is told before the editor answers');
    await p.callPage('onPresetIO', { ok: false, mode: 'delete', message: 'the preset file could not be deleted' });
    assert.equal(await p.toast(), 'DELETE FAILED — THE PRESET FILE COULD NOT BE DELETED');
    await p.callPage('onPresetIO', { ok: true, mode: 'delete', message: 'First' });
    assert.equal(await p.toast(), 'PRESET "FIRST" DELETED');
  });
});

test('the preset hover card asks once, renders only for the row under the pointer, and asks again after a refresh', async () => {
  await withPage(async (p) => {
    await p.eval(() => {
      const row = document.createElement('div');
      row.id = 'test-row';
      row.textContent = 'row';
      row.style.cssText = 'position:absolute;left:0;top:300px;width:200px;height:24px';
      byId('page-amp').appendChild(row);
      row.addEventListener('mouseenter', (e) => presetTipEnter(e, { path: '/u/User/Presets/My_Tone.preset.json' }));
      row.addEventListener('mouseleave', () => presetTipLeave());
    });
    const row = await p.centre('#test-row');
    await p.page.mouse.move(row.x, row.y);
    await p.tick(270);
    assert.deepEqual(await sent(p, 'presetInfo'), []);
    await p.tick(10);
    const asked = await sent(p, 'presetInfo');
    assert.equal(asked.length, 1);
    assert.equal(asked[0].path, '/u/User/Presets/My_Tone.preset.json');
    assert.deepEqual(asked[0].params, [
      'comp_bypass', 'ts9_bypass', 'pedal_zef_bypass', 'pitch_bypass', 'phaser_bypass', 'flanger_bypass', 'trem_bypass',
      'mod_bypass', 'boost_bypass', 'wah_bypass', 'eq_bypass', 'peq_bypass', 'mb_bypass', 'delay_bypass',
      'reverb_bypass', 'cab_bypass',
    ]);

    await p.callPage('onPresetInfo', { path: '/u/User/Presets/Other.preset.json', category: 'X', values: {} });
    assert.equal(await p.eval(() => byId('preset-tip').hidden), true, 'a reply for another row is not shown');
    const reply = {
      path: '/u/User/Presets/My_Tone.preset.json', category: 'Full Rig', amp: 'Plexi', amp2: 'Orchard', cab: '', cab2: '',
      pedalCapture: '<b>Lantern</b>', pedalChain: 'comp,zef,ts9,chorus',
      values: { comp_bypass: 1, ts9_bypass: 1, pedal_zef_bypass: 0, mod_bypass: 0, reverb_bypass: 1, eq_bypass: 1, cab_bypass: 1 },
    };
    await p.callPage('onPresetInfo', reply);
    const card = await p.eval(() => ({
      hidden: byId('preset-tip').hidden,
      rows: [...byId('preset-tip').children].map((e) => e.textContent),
      dim: [...byId('preset-tip').querySelectorAll('.pt-val.dim')].map((e) => e.textContent),
      bold: byId('preset-tip').querySelectorAll('b').length,
    }));
    assert.deepEqual(card, {
      hidden: false,
      rows: [
        'My ToneFull Rig', 'AMPPlexi  +  Orchard', 'CABIN PROFILE', 'PEDALSCOMP · GD-808', 'CAPTURE<b>Lantern</b>',
        'RACKEQ · REVERB', 'CLICK TO LOAD · RIGHT-CLICK TO MANAGE',
      ],
      dim: ['IN PROFILE', '<b>Lantern</b>'],
      bold: 0,
    });

    await p.page.mouse.move(row.x + 400, row.y + 200);
    assert.equal(await p.eval(() => byId('preset-tip').hidden), true);
    await p.page.mouse.move(row.x, row.y);
    await p.tick(300);
    assert.equal((await sent(p, 'presetInfo')).length, 1, 'the cached reply serves the second hover');
    assert.equal(await p.eval(() => byId('preset-tip').hidden), false);

    // A factory preset's title drops its extension too.
    await p.eval(() => renderPresetTip({ path: 'C:\\Zefrig\\Factory\\Presets\\Brit 800 Cranked.presetx', category: 'Amp+Cab', values: {} }));
    assert.equal(await p.eval(() => byId('preset-tip').firstChild.textContent), 'Brit 800 CrankedAmp+Cab');

    await p.page.mouse.move(row.x + 400, row.y + 200);
    await p.eval(() => presetInfoCache.clear());
    await p.page.mouse.move(row.x, row.y);
    await p.tick(300);
    assert.equal((await sent(p, 'presetInfo')).length, 2, 'after a library refresh it asks again');
  });
});

test('undoing the reverb TONE knob restores the exact previous high cut and damping and keeps redo', async () => {
  await withPage(async (p) => {
    const tone = await p.addKnob({ id: 'reverb_tone', min: 0, max: 1, def: 1, step: 0.01, x: 100, y: 100 });
    await p.push((s) => {
      s.params.reverb_hicut = 12000;
      s.params.reverb_damping = 0.3;
    });
    await p.dragKnob(tone, -40);
    await p.clearEvents();
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await sent(p, 'setParameter'), [
      { id: 'reverb_hicut', value: 12000 },
      { id: 'reverb_damping', value: 0.3 },
    ]);
    assert.deepEqual(await stacks(p), { undo: 0, redo: 1 });
    assert.match(await p.toast(), /^UNDO — REV TONE  \d+ %$/);
    await p.page.keyboard.press('Control+y');
    const redo = (await sent(p, 'setParameter')).slice(2);
    const t = await p.eval(() => undoStack[0].new);
    assert.equal(t, 0.6, 'turned down from 0.80 by 40 px');
    assert.equal(redo[0].id, 'reverb_hicut');
    assert.ok(Math.abs(redo[0].value - 1500 * Math.pow(20000 / 1500, t)) < 0.01);
    assert.deepEqual(redo[1], { id: 'reverb_damping', value: 0.92 - 0.82 * t });
    assert.deepEqual(await stacks(p), { undo: 1, redo: 0 });
  });
});

test('an A/B button swaps only to the slot not playing; the push marks the active slot', async () => {
  await withPage(async (p) => {
    await p.page.click('#ab-btn-a');
    assert.deepEqual(await sent(p, 'swapAB'), [], 'A already plays');
    await p.page.click('#ab-btn-b');
    assert.deepEqual(await sent(p, 'swapAB'), [{}]);
    await p.push({ abSlot: 1 });
    assert.deepEqual(await p.eval(() => [byId('ab-btn-a').className, byId('ab-btn-b').className]), ['ab-btn', 'ab-btn active']);
    await p.page.click('#ab-btn-b');
    assert.deepEqual(await sent(p, 'swapAB'), [{}], 'B already plays');
    await p.page.click('#ab-btn-a');
    assert.deepEqual(await sent(p, 'swapAB'), [{}, {}]);
  });
});
