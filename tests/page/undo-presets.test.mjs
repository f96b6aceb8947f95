// Undo around presets: a reloaded preset gets back the cabinets and the pedal capture
// the player loaded on top of it; steps taken before a reloaded preset arrives wait for it; saving, renaming and
// the A/B swap give the rig another preset file without being taken for loads, and each A/B slot keeps its own
// history; recent-preset menu items keep the preset they showed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (fn) =>
  page(fn, {
    push: true,
    setup: () => {
      window.requestLibraryData = () => {};
    },
  });

const P1 = '/home/player/Zefrig/User/Presets/First.preset.json';
const P2 = '/home/player/Zefrig/User/Presets/Second.preset.json';
const P3 = '/home/player/Zefrig/User/Presets/Third.preset.json';
const FACTORY = 'C:\\Zefrig\\Factory\\Presets\\Lead.preset.json';
const first = { presetName: 'First', presetPath: P1, ampPath: '/amps/Plexi.zef', cabPath: '/cabs/Harbor.wav' };
const second = { presetName: 'Second', presetPath: P2, ampPath: '/amps/Orchard.zef', cabPath: '/cabs/Ridge.wav' };

const stacks = (p) => p.eval(() => ({ undo: undoStack.length, redo: redoStack.length }));
const entries = (p) => p.eval(() => undoStack.map((e) => (e.t === 'load' ? [e.slot, e.old, e.new] : [e.t, e.p])));
const sent = async (p, id) => (await p.events(id)).map((e) => e.payload);

// Preset files the editor's part below loads: the rig each names and the values it holds. The
// third uses the first one's cabinet.
const FILES = {
  [P1]: { rig: Object.assign({ pedalChain: 'ts9,zef,chorus' }, first), params: { input_gain: 0 } },
  [P3]: {
    rig: { presetName: 'Third', presetPath: P3, ampPath: '/amps/Orchard.zef', cabPath: '/cabs/Harbor.wav', pedalChain: 'ts9,zef,chorus' },
    params: { input_gain: -2 },
  },
};

// Plays the editor's part: the loads and changes the page sent since the last call land in the
// state, which is pushed, until the page sends nothing more.
async function follow(p) {
  for (let round = 0; round < 10; round++) {
    const events = await p.events();
    if (!events.length) return;
    await p.clearEvents();
    await p.push((s) => {
      for (const { id, payload: d } of events) {
        if (id === 'setParameter') s.params[d.id] = d.value;
        else if (id === 'setPedalChain') s.pedalChain = d.chain;
        else if (id === 'clearCab') s.cabPath = '';
        else if (id === 'loadAsset' && d.type === 'cab' && !d.slot) s.cabPath = d.path;
        else if (id === 'loadAsset' && d.type === 'preset') {
          Object.assign(s, FILES[d.path].rig);
          Object.assign(s.params, FILES[d.path].params);
        }
      }
    });
  }
  assert.fail('the page keeps sending');
}

// What the editor's rig holds.
const rig = (p) => ({ preset: p.state.presetPath, cab: p.state.cabPath, chain: p.state.pedalChain, input: p.state.params.input_gain });

test('undoing a preset load puts back the cabinet loaded or cleared on top of the earlier preset', async () => {
  const cases = [
    { name: 'a cabinet load', cab: '/cabs/Moss.wav', event: 'loadAsset', payload: { path: '/cabs/Moss.wav', type: 'cab' } },
    { name: 'a cabinet clear', cab: '', event: 'clearCab', payload: {} },
  ];
  for (const c of cases) {
    await withPage(async (p) => {
      await p.push(first);
      await p.touch();
      await p.push({ cabPath: c.cab });
      await p.push(second);
      assert.deepEqual(await entries(p), [
        ['cab', '/cabs/Harbor.wav', c.cab],
        ['preset', P1, P2],
      ], c.name);

      await p.clearEvents();
      await p.page.keyboard.press('Control+z');
      assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P1, type: 'preset' }], c.name);
      await p.clearEvents();
      // The first preset arrives with its own cabinet; the player's comes back.
      await p.push(first);
      assert.deepEqual(await sent(p, c.event), [c.payload], c.name);
      // Pushes that still show the file's cabinet record nothing.
      await p.push();
      await p.push({ cabPath: c.cab });
      await p.push();
      assert.deepEqual(await stacks(p), { undo: 1, redo: 1 }, c.name);
      assert.equal(await p.eval(() => shadowCab), c.cab, c.name);

      // Undoing on returns to the preset's own cabinet; redo reloads the second preset.
      await p.clearEvents();
      await p.page.keyboard.press('Control+z');
      assert.deepEqual(await sent(p, 'loadAsset'), [{ path: '/cabs/Harbor.wav', type: 'cab' }], c.name);
      await p.push({ cabPath: '/cabs/Harbor.wav' });
      await p.page.keyboard.press('Control+y');
      await p.push({ cabPath: c.cab });
      await p.clearEvents();
      await p.page.keyboard.press('Control+y');
      assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P2, type: 'preset' }], c.name);
      await p.push(second);
      assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P2, type: 'preset' }], 'redo restores nothing on top');
      assert.deepEqual(await stacks(p), { undo: 2, redo: 0 }, c.name);
    });
  }
});

test('undoing a preset load puts back cabinet B and the pedal capture loaded or cleared on top of the earlier preset', async () => {
  // The first preset's own cabinet B and capture; the second names no cabinet B.
  const firstOwn = Object.assign({ cab2Path: '/cabs/Fir.wav', pedalModelPath: '/amps/Drive.zef' }, first);
  const secondOwn = Object.assign({ cab2Path: '', pedalModelPath: '/amps/Fuzz.zef' }, second);
  const cases = [
    {
      name: 'loads',
      top: { cab2Path: '/cabs/Moss.wav', pedalModelPath: '/amps/Fuzz.zef' },
      // The capture load engages the pedal and may set its drive: the player's values follow it.
      sent: [
        ['loadAsset', { path: '/cabs/Moss.wav', type: 'cab', slot: 'b' }],
        ['loadAsset', { path: '/amps/Fuzz.zef', type: 'amp', slot: 'pedal' }],
        ['setParameter', { id: 'pedal_zef_drive', value: 50 }],
        ['setParameter', { id: 'pedal_zef_bypass', value: 0 }],
      ],
    },
    {
      name: 'clears',
      top: { cab2Path: '', pedalModelPath: '' },
      sent: [['clearCab2', {}], ['clearPedalModel', {}]],
    },
  ];
  for (const c of cases) {
    await withPage(async (p) => {
      await p.push(firstOwn);
      await p.touch();
      // Loads into these slots keep the preset attached and are no undo steps themselves.
      await p.push(c.top);
      await p.push(secondOwn);
      assert.deepEqual(await entries(p), [['preset', P1, P2]], c.name);

      await p.page.keyboard.press('Control+z');
      await p.clearEvents();
      await p.push(firstOwn);
      assert.deepEqual((await p.events()).map((e) => [e.id, e.payload]), c.sent, c.name);
      await p.push(c.top);
      assert.deepEqual(await stacks(p), { undo: 0, redo: 1 }, c.name);

      // Redo loads the second preset and puts nothing on top of it.
      await p.clearEvents();
      await p.page.keyboard.press('Control+y');
      await p.push(secondOwn);
      assert.deepEqual((await p.events()).map((e) => [e.id, e.payload]), [['loadAsset', { path: P2, type: 'preset' }]], c.name);
    });
  }
});

test('undos and redos pressed before a reloaded preset arrives wait for it, so the rig and the history stay right', async () => {
  const cases = [
    { name: 'a parameter', edit: (p) => p.dragKnob('.knob-hit[data-param="input_gain"]', 40) },
    { name: 'a cabinet load', edit: (p) => p.eval(() => sendEvent('loadAsset', { path: '/cabs/Moss.wav', type: 'cab' })) },
    { name: 'a pedal move', edit: (p) => p.eval(() => movePedal('zef', -1)) },
  ];
  for (const c of cases) {
    await withPage(async (p) => {
      await p.push(FILES[P1].rig);
      await p.touch();
      await c.edit(p);
      await follow(p);
      await p.eval((path) => sendEvent('loadAsset', { path, type: 'preset' }), P3);
      await follow(p);
      const loaded = rig(p);
      assert.deepEqual(await stacks(p), { undo: 2, redo: 0 }, c.name);

      // Both undos go before the first preset is back: pushes still show the third.
      await p.page.keyboard.press('Control+z');
      await p.page.keyboard.press('Control+z');
      await p.push();
      assert.deepEqual(await stacks(p), { undo: 0, redo: 2 }, c.name);
      await follow(p);
      assert.deepEqual(rig(p), { preset: P1, cab: '/cabs/Harbor.wav', chain: 'ts9,zef,chorus', input: 0 }, c.name);
      assert.deepEqual(await stacks(p), { undo: 0, redo: 2 }, c.name);

      // Both redos at once: the edit, then the third preset.
      await p.page.keyboard.press('Control+y');
      await p.page.keyboard.press('Control+y');
      await p.push();
      await follow(p);
      assert.deepEqual(rig(p), loaded, c.name);
      assert.deepEqual(await stacks(p), { undo: 2, redo: 0 }, c.name);
    });
  }
});

test('redoing a preset load puts back the rig it arrived with, as a project restore brought it', async () => {
  await withPage(async (p) => {
    await p.push(FILES[P1].rig);
    await p.touch();
    // The host restores a project that uses the third preset with settings of its own.
    await p.push((s) => {
      Object.assign(s, FILES[P3].rig, { cabPath: '/cabs/Moss.wav', pedalChain: 'zef,ts9' });
      s.params.input_gain = 7;
    });
    const restored = rig(p);
    assert.deepEqual(await entries(p), [['preset', P1, P3]]);

    await p.page.keyboard.press('Control+z');
    await follow(p);
    assert.deepEqual(rig(p), { preset: P1, cab: '/cabs/Harbor.wav', chain: 'ts9,zef,chorus', input: 0 });
    await p.page.keyboard.press('Control+y');
    await follow(p);
    assert.deepEqual(rig(p), restored);
    assert.deepEqual(await stacks(p), { undo: 1, redo: 0 });
    assert.equal(await p.eval(() => presetDirty), false);
  });
});

test('an undone preset load that kept the cabinets and the capture sends no loads for them', async () => {
  await withPage(async (p) => {
    await p.push(Object.assign({ cab2Path: '/cabs/Fir.wav', pedalModelPath: '/amps/Drive.zef' }, first));
    await p.touch();
    await p.push(Object.assign({ cab2Path: '', pedalModelPath: '' }, second));
    await p.clearEvents();
    await p.page.keyboard.press('Control+z');
    await p.push(Object.assign({ cab2Path: '/cabs/Fir.wav', pedalModelPath: '/amps/Drive.zef' }, first));
    assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P1, type: 'preset' }]);
    assert.deepEqual(await sent(p, 'clearCab'), []);
    assert.deepEqual(await sent(p, 'setParameter'), []);
  });
});

test('saving as new, updating a factory preset and renaming record nothing and keep both stacks', async () => {
  await withPage(async (p) => {
    await p.push(first);
    await p.touch();
    await p.push(second);
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 25);
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await stacks(p), { undo: 1, redo: 1 });

    // Save as new.
    await p.page.click('#btn-save-preset', { button: 'right' });
    await p.tick(30);
    await p.page.keyboard.press('Control+a');
    await p.page.keyboard.type('Mine');
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await sent(p, 'savePreset'), [{ name: 'Mine' }]);
    await p.push();
    await p.push({ presetName: 'Mine', presetPath: P3 });
    assert.deepEqual(await stacks(p), { undo: 1, redo: 1 }, 'save as');
    assert.equal(await p.eval(() => shadowPreset), P3);

    // Rename of the current preset, sent by the browser's preset menu.
    const renamed = '/home/player/Zefrig/User/Presets/Mine_Two.preset.json';
    await p.eval(() => sendEvent('renamePreset', { path: '/home/player/Zefrig/User/Presets/Third.preset.json', name: 'Mine Two', category: '' }));
    await p.push({ presetName: 'Mine Two', presetPath: renamed });
    assert.deepEqual(await stacks(p), { undo: 1, redo: 1 }, 'rename');

    // An updated factory preset is saved as a copy.
    await p.push({ presetName: 'Lead', presetPath: FACTORY });
    assert.deepEqual(await entries(p), [['preset', P1, P2], ['preset', renamed, FACTORY]]);
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 25);
    await p.eval(() => sendEvent('updatePreset', {}));
    await p.push({ presetName: 'Lead Copy', presetPath: '/home/player/Zefrig/User/Presets/Lead_Copy.preset.json' });
    assert.deepEqual(await entries(p), [['preset', P1, P2], ['preset', renamed, FACTORY], ['p', 'input_gain']], 'update of a factory preset');
  });
});

test('a rename carries undo entries and the recent list over to the new file', async () => {
  await withPage(async (p) => {
    await p.push(first);
    await p.touch();
    await p.push(second);
    const renamed = '/home/player/Zefrig/User/Presets/Old_First.preset.json';
    await p.eval(() => sendEvent('renamePreset', { path: '/home/player/Zefrig/User/Presets/Second.preset.json', name: 'Other', category: '' }));
    await p.push({ presetName: 'Other', presetPath: P3 });
    await p.page.keyboard.press('Control+z');
    await p.push(first);
    assert.equal(await p.eval(() => shadowPreset), P1);

    // Renaming the preset that undo returned to: redo now asks for the new file.
    await p.eval(() => sendEvent('renamePreset', { path: '/home/player/Zefrig/User/Presets/First.preset.json', name: 'Old First', category: '' }));
    await p.push({ presetName: 'Old First', presetPath: renamed });
    assert.deepEqual(await p.eval(() => redoStack.map((e) => [e.old, e.new])), [[renamed, P3]]);
    assert.deepEqual(await p.eval(() => recentPresets.map((r) => [r.n, r.p])), [['Old First', renamed], ['Other', P3]]);
    await p.clearEvents();
    await p.page.keyboard.press('Control+y');
    assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P3, type: 'preset' }]);
  });
});

test('each A/B slot keeps its own edited mark, whatever preset names the slots carry', async () => {
  await withPage(async (p) => {
    const mark = () => p.eval(() => [presetDirty, byId('pt-dirty').classList.contains('on')]);
    await p.push(first);
    await p.touch();
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 25);
    // The first swap makes B a copy of the edited A.
    await p.push({ abSlot: 1 });
    assert.deepEqual(await mark(), [true, true]);
    await p.page.click('#btn-save-preset');
    assert.deepEqual(await sent(p, 'updatePreset'), [{}]);
    assert.deepEqual(await mark(), [false, false]);
    await p.push({ abSlot: 0 });
    assert.deepEqual(await mark(), [true, true], 'A was edited and never saved');
    await p.push({ abSlot: 1 });
    assert.deepEqual(await mark(), [false, false], 'B was saved');

    // B loads another preset and is edited there: the names a swap brings are no loads.
    await p.push(second);
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 25);
    await p.push(Object.assign({ abSlot: 0 }, first));
    assert.deepEqual(await mark(), [true, true]);
    await p.push(Object.assign({ abSlot: 1 }, second));
    assert.deepEqual(await mark(), [true, true]);
  });
});

test('a load after an expected save that never changed the path is still recorded', async () => {
  await withPage(async (p) => {
    await p.push(first);
    await p.touch();
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 25);
    await p.page.click('#btn-save-preset');
    assert.deepEqual(await sent(p, 'updatePreset'), [{}]);
    // Updated in place: nothing changes; then the player loads another preset at once.
    await p.push();
    await p.push(second);
    assert.deepEqual(await entries(p), [['p', 'input_gain'], ['preset', P1, P2]]);
  });
});

test('each A/B slot keeps its own history: a swap records nothing and loses nothing; later loads are recorded again', async () => {
  await withPage(async (p) => {
    await p.push(first);
    await p.touch();
    await p.push({ cabPath: '/cabs/Moss.wav' });
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 25);
    await p.push((s) => {
      s.params.input_gain = 6;
    });
    await p.page.keyboard.press('Control+z');
    await p.push((s) => {
      s.params.input_gain = 0;
    });
    await p.page.click('#ab-btn-b');
    assert.deepEqual(await sent(p, 'swapAB'), [{}]);
    // The other slot's rig properties arrive without anything being loaded.
    await p.push(Object.assign({ abSlot: 1 }, second));
    assert.deepEqual(await stacks(p), { undo: 0, redo: 0 });

    // On B, undo and redo leave A's edits alone.
    await p.clearEvents();
    await p.page.keyboard.press('Control+z');
    assert.equal(await p.toast(), 'NOTHING TO UNDO');
    await p.page.keyboard.press('Control+y');
    assert.equal(await p.toast(), 'NOTHING TO REDO');
    assert.deepEqual(await p.events(), []);
    await p.push({ cabPath: '/cabs/Fir.wav' });
    assert.deepEqual(await entries(p), [['cab', '/cabs/Ridge.wav', '/cabs/Fir.wav']]);

    // Back on A, A's history is back.
    await p.push(Object.assign({ abSlot: 0 }, first, { cabPath: '/cabs/Moss.wav' }));
    assert.deepEqual(await entries(p), [['cab', '/cabs/Harbor.wav', '/cabs/Moss.wav']]);
    assert.deepEqual(await stacks(p), { undo: 1, redo: 1 });
    await p.page.keyboard.press('Control+y');
    assert.deepEqual(await sent(p, 'setParameter'), [{ id: 'input_gain', value: 6 }]);
    await p.push({ cabPath: '/cabs/Harbor.wav' });
    assert.deepEqual((await entries(p)).at(-1), ['cab', '/cabs/Moss.wav', '/cabs/Harbor.wav']);

    await p.push(Object.assign({ abSlot: 1 }, second, { cabPath: '/cabs/Fir.wav' }));
    assert.deepEqual(await entries(p), [['cab', '/cabs/Ridge.wav', '/cabs/Fir.wav']]);
  });
});

test('a recent-preset item loads the preset it showed even after a push reorders the list', async () => {
  await withPage(async (p) => {
    await p.touch();
    await p.push(first);
    await p.push(second);
    await p.push({ presetName: 'Third', presetPath: P3 });
    await p.page.click('#preset-toggle');
    // Another source loads the first preset while the menu is open.
    await p.push(first);
    assert.deepEqual(await p.eval(() => recentPresets.map((r) => r.n)), ['First', 'Third', 'Second']);
    await p.clearEvents();
    await p.page.getByText('Second', { exact: true }).click();
    assert.deepEqual(await sent(p, 'loadAsset'), [{ path: P2, type: 'preset' }]);
  });
});
