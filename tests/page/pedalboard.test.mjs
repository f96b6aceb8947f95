// The pedalboard page with the fake editor: drawing the chain, adding and removing, the
// ADD PEDAL menu, dragging with real pointer input, drive swaps and the capture pedal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const onBoard = (fn) =>
  page(
    async (p) => {
      await p.eval(() => showPage('stomps'));
      await fn(p);
    },
    { push: true },
  );

const boardOrder = (p) =>
  p.eval(() =>
    [...document.querySelectorAll('#pedalboard .pedal-slot')]
      .filter((s) => s.style.display !== 'none')
      .sort((a, b) => Number(a.style.order) - Number(b.style.order))
      .map((s) => s.getAttribute('data-pedal')),
  );
const addTileShown = (p) => p.eval(() => getComputedStyle(document.getElementById('add-pedal')).display !== 'none');
const chains = async (p) => (await p.events('setPedalChain')).map((e) => e.payload.chain);
const menuText = (p) => p.eval(() => document.getElementById('ctx-menu').innerText);

test('the default chain shows its three pedals in order and the ADD PEDAL tile; a full board hides it', async () => {
  await onBoard(async (p) => {
    assert.deepEqual(await boardOrder(p), ['ts9', 'zef', 'chorus']);
    assert.ok(await addTileShown(p));

    await p.page.click('#add-pedal');
    const text = await menuText(p);
    assert.match(text, /ADD PEDAL/);
    assert.match(text, /COMPRESSOR/);
    assert.doesNotMatch(text, /CHORUS\n/, 'pedals on the board are not offered');
    for (const type of ['MODERN BOOST', 'SCREAMER', 'TRANSPARENT', 'TUBE']) assert.match(text, new RegExp(type));

    for (const id of ['comp', 'pitch', 'phaser', 'flanger', 'trem']) await p.eval((x) => addPedal(x), id);
    assert.equal((await boardOrder(p)).length, 8);
    assert.equal(await addTileShown(p), false);
    assert.equal((await chains(p)).at(-1), 'ts9,zef,chorus,comp,pitch,phaser,flanger,trem');
    await p.eval(() => addPedal('boost'));
    assert.equal(await p.toast(), 'PEDALBOARD FULL — 8 SLOTS MAX');
    await p.eval(() => showAddPedalMenu());
    assert.match(await menuText(p), /Board is full — remove one first \(8 slots\)/);
  });
});

test('move, remove and undo go out as chain changes; a push of the old chain does not undo them', async () => {
  await onBoard(async (p) => {
    await p.touch();
    await p.page.click('.pedal-slot[data-pedal="ts9"] .pc-right');
    assert.deepEqual(await boardOrder(p), ['zef', 'ts9', 'chorus']);
    assert.equal(await p.eval(() => document.querySelector('.pedal-slot[data-pedal="zef"] .pc-left').disabled), true);
    // The editor has not taken the change yet: its push still shows the old order.
    await p.push();
    assert.deepEqual(await boardOrder(p), ['zef', 'ts9', 'chorus']);
    await p.push({ pedalChain: 'zef,ts9,chorus' });

    await p.page.click('.pedal-slot[data-pedal="chorus"] .pc-remove');
    assert.equal(await p.toast(), 'CHORUS REMOVED FROM BOARD');
    assert.deepEqual(await chains(p), ['zef,ts9,chorus', 'zef,ts9']);
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await boardOrder(p), ['zef', 'ts9', 'chorus']);
    assert.equal((await chains(p)).at(-1), 'zef,ts9,chorus');
  });
});

// A press on a pedal's chassis, moves to the given x offsets, release.
async function dragPedal(p, id, offsets) {
  const box = await p.page.locator(`.pedal-slot[data-pedal="${id}"] .stomp`).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height * 0.62;
  await p.page.mouse.move(x, y);
  await p.page.mouse.down();
  for (const dx of offsets) await p.page.mouse.move(x + dx, y);
  return async () => p.page.mouse.up();
}

test('a 5 px drag is a click; a drag back to the start sends nothing; a real drag reorders once', async () => {
  await onBoard(async (p) => {
    await (await dragPedal(p, 'ts9', [2, 5]))();
    await (await dragPedal(p, 'ts9', [30, 120, 40, 0]))();
    assert.deepEqual(await chains(p), []);
    assert.deepEqual(await boardOrder(p), ['ts9', 'zef', 'chorus']);

    const w = await p.eval(() => document.querySelector('.pedal-slot[data-pedal="ts9"]').offsetWidth);
    const release = await dragPedal(p, 'ts9', [10, w * 0.8, w * 1.2, w * 2.4]);
    assert.deepEqual(await boardOrder(p), ['zef', 'chorus', 'ts9'], 'the board follows during the drag');
    // A push during the drag does not snap the pedal back.
    await p.push();
    assert.deepEqual(await boardOrder(p), ['zef', 'chorus', 'ts9']);
    assert.deepEqual(await chains(p), []);
    await release();
    assert.deepEqual(await chains(p), ['zef,chorus,ts9']);
    assert.equal(await p.eval(() => document.querySelector('.pedal-slot[data-pedal="ts9"]').style.transform), '');
  });
});

test('a chain changed elsewhere during a drag (a preset, an undo) wins: the release sends nothing', async () => {
  await onBoard(async (p) => {
    const w = await p.eval(() => document.querySelector('.pedal-slot[data-pedal="ts9"]').offsetWidth);
    let release = await dragPedal(p, 'ts9', [10, w * 1.2]);
    assert.deepEqual(await boardOrder(p), ['zef', 'ts9', 'chorus']);
    await p.push({ pedalChain: 'wah,phaser' });
    assert.deepEqual(await boardOrder(p), ['wah', 'phaser']);
    await p.page.mouse.move(700, 300);
    await release();
    assert.deepEqual(await chains(p), []);
    assert.deepEqual(await boardOrder(p), ['wah', 'phaser']);
    assert.equal(await p.eval(() => document.querySelector('.pedal-slot[data-pedal="ts9"]').style.transform), '');

    await p.eval(() => addPedal('comp'));
    await p.push({ pedalChain: 'wah,phaser,comp' });
    release = await dragPedal(p, 'comp', [-10, -w * 1.2]);
    await p.page.keyboard.press('Control+z');
    assert.deepEqual(await boardOrder(p), ['wah', 'phaser']);
    await p.page.mouse.move(100, 300);
    await release();
    assert.deepEqual(await chains(p), ['wah,phaser,comp', 'wah,phaser'], 'the undo stands');
    assert.deepEqual(await boardOrder(p), ['wah', 'phaser']);
  });
});

test('a pedal flicked and let go before any move was reported lands where it was released', async () => {
  await onBoard(async (p) => {
    const box = await p.page.locator('.pedal-slot[data-pedal="ts9"] .stomp').boundingBox();
    const w = await p.eval(() => document.querySelector('.pedal-slot[data-pedal="ts9"]').offsetWidth);
    const from = { x: box.x + box.width / 2, y: box.y + box.height * 0.62 };
    await p.flick('.pedal-slot[data-pedal="ts9"] .stomp', from, { x: from.x + w * 1.2, y: from.y });
    assert.deepEqual(await chains(p), ['zef,ts9,chorus']);
    assert.deepEqual(await boardOrder(p), ['zef', 'ts9', 'chorus']);
    assert.equal(await p.eval(() => pedalDrag), null);
  });
});

test('footswitches and wah mode send their parameters', async () => {
  await onBoard(async (p) => {
    await p.page.locator('.pedal-slot[data-pedal="chorus"] .footswitch').click();
    await p.eval(() => addPedal('wah'));
    await p.page.click('#wah-mode-1');
    const sent = (await p.events('setParameter')).map((e) => [e.payload.id, e.payload.value]);
    assert.deepEqual(sent, [['mod_bypass', 1], ['wah_mode', 1]]);
    assert.equal(await p.eval(() => document.getElementById('led-mod_bypass').getAttribute('fill')), '#ffffff');
    assert.ok(await p.eval(() => document.getElementById('wah-mode-1').classList.contains('on')));
  });
});

test('drive swaps: a catalogue drive joins the board, its livery shows, a failed swap restores the old one', async () => {
  await onBoard(async (p) => {
    await p.push({ pedalChain: 'zef,chorus' });
    await p.eval(() => swapScreamer('Teal Tube Driver'));
    assert.deepEqual(await chains(p), ['zef,chorus,ts9']);
    assert.deepEqual((await p.events('loadScreamerByGroup')).map((e) => e.payload), [{ group: 'Teal Tube Driver' }]);
    const livery = () =>
      p.eval(() => [document.getElementById('ts9-top').getAttribute('stop-color'), document.getElementById('ts9-name').textContent]);
    assert.deepEqual(await livery(), ['#2f7f86', 'TTD TEAL TUBE DRIVER']);
    assert.equal(await p.toast(), 'TEAL TUBE DRIVER');

    await p.callPage('onScreamerSwapped', { ok: false, group: '', wanted: 'Teal Tube Driver' });
    assert.deepEqual(await livery(), ['#4fb45f', 'GD-808 GREEN DRIVE']);
    assert.equal(await p.toast(), "THAT PEDAL ISN'T INSTALLED");

    await p.callPage('onScreamerSwapped', { ok: false, group: '', wanted: 'Harbor Blues', canDownload: true, downloadMb: '3.5' });
    assert.match(await menuText(p), /Nine captures of this pedal need downloading once \(3\.5 MB\)\. It is then yours offline\./);

    // The push names the drive in the slot.
    await p.push({ ts9Sweep: 'Jade Overdrive' });
    assert.deepEqual(await livery(), ['#2f9e7e', 'JD-2 JADE OVERDRIVE']);
  });
});

test('the capture pedal: outside names stay text, LOAD and unload send their events', async () => {
  await onBoard(async (p) => {
    const hostile = '<img src=x onerror="window.__bad=1">Fuzz';
    await p.push({ pedalModelName: hostile, pedalDynActive: true });
    assert.equal(await p.text('#pedal-zef-name'), hostile);
    assert.equal(await p.eval(() => document.querySelectorAll('#page-stomps img').length), 0);
    assert.equal(await p.eval(() => document.getElementById('pedal-zef-level-knob').getAttribute('transform')), 'translate(156 102)');
    await p.page.click('#pd-load-btn');
    await p.page.click('#pd-clear-btn');
    assert.deepEqual((await p.events()).map((e) => e.id).filter((id) => /PedalModel/.test(id)), ['loadPedalModel', 'clearPedalModel']);
    await p.push({ pedalModelName: '', pedalDynActive: false });
    assert.equal(await p.text('#pedal-zef-name'), 'EMPTY');
    assert.equal(await p.eval(() => document.getElementById('pd-clear-btn').style.display), 'none');
  });
});

test('a long capture-pedal name that arrives while the board is hidden scrolls once the board shows', async () => {
  await page(async (p) => {
    await p.eval(() => showPage('amp'));
    await p.push({ pedalModelName: 'Klon Centaur Silver Limited Edition - Boost 7' });
    assert.equal(await p.eval(() => byId('pedal-zef-name').classList.contains('scrolling')), false);
    await p.eval(() => showPage('stomps'));
    assert.equal(await p.eval(() => byId('pedal-zef-name').classList.contains('scrolling')), true);
  }, { push: true });
});
