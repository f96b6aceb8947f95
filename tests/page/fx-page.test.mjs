// The time effects page with a fake editor: delay modes, sync, tap tempo, the reverb spaces
// with their flyout, the lit space, the TONE knob with its undo, and the reverb ring.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (fn) =>
  page(
    async (p) => {
      await p.tick(50);
      await fn(p);
    },
    { push: true, setup: () => showPage('fx') },
  );

const sent = async (p, id) =>
  (await p.events('setParameter')).filter((e) => e.payload.id === id).map((e) => e.payload.value);
const allSent = async (p) => (await p.events('setParameter')).map((e) => [e.payload.id, e.payload.value]);
const lit = (p, prefix, n) => p.eval(([pre, n]) => [...Array(n).keys()].filter((i) => byId(pre + i).classList.contains('on')), [prefix, n]);

async function tap(p) {
  const c = await p.centre('#tap-fs');
  await p.page.mouse.move(c.x, c.y);
  await p.page.mouse.down();
  const pressed = await p.eval(() => byId('tap-fs').classList.contains('pressed'));
  await p.page.mouse.up();
  return pressed;
}

test('tap tempo: taps 500 ms apart set 500 ms; sync goes off first; a tap 2.5 s later starts again', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.params.delay_sync = 1;
    });
    assert.equal(await tap(p), true, 'pressed while held');
    assert.deepEqual(await allSent(p), [], 'one tap sets nothing');
    await p.tick(500);
    await tap(p);
    assert.deepEqual(await allSent(p), [['delay_sync', 0], ['delay_time', 500]]);
    assert.equal(await p.text('#val-delay_time'), '500 ms');
    await p.tick(2500);
    await tap(p);
    assert.equal((await allSent(p)).length, 2, 'a new series changes nothing yet');
    await p.tick(600);
    await tap(p);
    assert.deepEqual((await allSent(p)).slice(2), [['delay_time', 600]]);
    assert.equal(await p.eval(() => byId('dly-sync-led').getAttribute('fill')), '#17171a');
  });
});

test('mode chicklets and SYNC send their switch and light from the push', async () => {
  await withPage(async (p) => {
    assert.deepEqual(await lit(p, 'dly-mode-', 4), [2], 'TAPE before any change');
    await p.page.click('#dly-mode-3');
    await p.page.click('#dly-sync');
    assert.deepEqual(await allSent(p), [['delay_mode', 3], ['delay_sync', 1]]);
    assert.deepEqual(await lit(p, 'dly-mode-', 4), [3]);
    assert.equal(await p.eval(() => byId('dly-sync-led').getAttribute('fill')), '#2ee6a8');
    await p.push((s) => {
      s.params.delay_mode = 0.6;
      s.params.delay_sync = 0;
    });
    assert.deepEqual(await lit(p, 'dly-mode-', 4), [1]);
    assert.equal(await p.eval(() => byId('dly-sync-led').getAttribute('fill')), '#17171a');
  });
});

test('the lit space has the preset size nearest the decay and follows a pushed decay; a knob turn does not move it', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.params.reverb_algo = 2;
    });
    assert.deepEqual(await lit(p, 'rev-algo-', 4), [3]);
    await p.push((s) => {
      s.params.reverb_algo = 0;
      s.params.reverb_size = 0.7;
    });
    assert.deepEqual(await lit(p, 'rev-algo-', 4), [1], 'decay 0.7 is a hall');
    // ROOM and HALL share the engine: the host moving only DECAY moves the light.
    await p.push((s) => {
      s.params.reverb_size = 0.4;
    });
    assert.deepEqual(await lit(p, 'rev-algo-', 4), [0], 'decay 0.4 is a room (0.30 and 0.55 are nearer than 0.70)');
    await p.dragKnob('.knob-hit[data-param="reverb_size"]', 60);
    assert.equal(await p.eval(() => paramState.reverb_size), 0.7);
    assert.deepEqual(await lit(p, 'rev-algo-', 4), [0], 'the knob leaves it');
  });
});

test('a space button applies its first preset; the flyout offers both and closes 200 ms after leaving', async () => {
  await withPage(async (p) => {
    await p.page.click('#rev-algo-0');
    assert.deepEqual(await allSent(p), [
      ['reverb_algo', 0], ['reverb_size', 0.3], ['reverb_damping', 0.6], ['reverb_predelay', 10],
      ['reverb_locut', 100], ['reverb_hicut', 7500],
    ]);
    assert.equal(await p.toast(), 'REVERB · ROOM · SM ROOM');
    const tone = await p.eval(() => paramState.reverb_tone);
    assert.ok(Math.abs(tone - Math.log(7500 / 1500) / Math.log(20000 / 1500)) < 1e-9, 'the TONE knob follows');
    assert.equal(await p.text('#val-reverb_size'), '30 %');

    await p.clearEvents();
    await p.page.hover('#rev-algo-3');
    assert.equal(await p.eval(() => byId('rev-fly').style.display), '');
    assert.deepEqual(await p.eval(() => [0, 1].map((i) => byId('rev-fly-t' + i).textContent)), ['SHORT', 'LONG']);
    await p.page.hover('#rev-fly-t1');
    await p.tick(400);
    assert.equal(await p.eval(() => byId('rev-fly').style.display), '', 'kept open on the flyout');
    await p.page.click('#rev-fly-t1');
    assert.deepEqual((await allSent(p)).map(([, v]) => v), [2, 0.85, 0.22, 20, 95, 11000]);
    assert.deepEqual(await lit(p, 'rev-algo-', 4), [3]);
    assert.equal(await p.toast(), 'REVERB · PLATE · LONG');

    await p.page.hover('#rev-algo-1');
    await p.page.mouse.move(5, 600);
    await p.tick(150);
    assert.equal(await p.eval(() => byId('rev-fly').style.display), '');
    await p.tick(100);
    assert.equal(await p.eval(() => byId('rev-fly').style.display), 'none');
  });
});

test('the TONE knob: 0.5 gives 5477 Hz and damping 0.51; undo restores exactly the previous high cut and damping', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.params.reverb_hicut = 12000;
      s.params.reverb_damping = 0.33;
    });
    await p.eval(() => applyParam('reverb_tone', 0.5));
    const values = await allSent(p);
    assert.deepEqual(values.map(([id]) => id), ['reverb_hicut', 'reverb_damping']);
    assert.ok(Math.abs(values[0][1] - 5477.2) < 0.05);
    assert.ok(Math.abs(values[1][1] - 0.51) < 1e-12);
    assert.equal(await p.text('#val-reverb_tone'), '50 %');

    await p.tick(1000);
    await p.dragKnob('.knob-hit[data-param="reverb_tone"]', 30, { steps: 6 });
    assert.equal(await p.eval(() => undoStack.filter((e) => e.p === 'reverb_tone').length), 2);
    assert.equal(await p.eval(() => undoStack.length), 2, 'one compound entry per turn, none for high cut or damping');

    await p.clearEvents();
    await p.page.keyboard.press('Control+z');
    await p.page.keyboard.press('Control+z');
    assert.deepEqual((await allSent(p)).slice(2), [['reverb_hicut', 12000], ['reverb_damping', 0.33]]);
    assert.ok(Math.abs((await p.eval(() => paramState.reverb_tone)) - Math.log(8) / Math.log(20000 / 1500)) < 1e-9);
    assert.equal(await p.eval(() => redoStack.length), 2);
  });
});

test('the reverb ring lights with the reverb and its reactive layer follows the output meter', async () => {
  await withPage(async (p) => {
    assert.equal(await p.eval(() => byId('rev-ring').classList.contains('lit')), false);
    await p.push((s) => {
      s.params.reverb_bypass = 1;
      s.meters.output = 1;
    });
    assert.equal(await p.eval(() => byId('rev-ring').classList.contains('lit')), true);
    for (let i = 0; i < 4; i++) await p.push();
    await p.tick(1000);
    const loud = await p.eval(() => [0, 1].map((i) => Number(byId('rev-ring-react').getAttribute(i ? 'stroke-width' : 'opacity'))));
    assert.ok(loud[0] > 0.7 && Math.abs(loud[1] - (1.5 + 3 * (60 / 66))) < 0.01, String(loud));
    await p.push((s) => {
      s.meters.output = 0;
    });
    await p.tick(3000);
    const quiet = await p.eval(() => Number(byId('rev-ring-react').getAttribute('stroke-width')));
    assert.equal(quiet, 1.5);
  });
});

test('the ring and the balance rails run on the page\'s one meter loop, which stops when the page is hidden', async () => {
  await withPage(async (p) => {
    const rails = () => p.eval(() => ['l', 'r'].map((s) => Number(document.querySelector('#page-fx .bal-cover-' + s).getAttribute('height'))));
    assert.deepEqual(await rails(), [118, 118]);
    // Left at -6 dBFS, right at -12: (1 - 54 / 66) × 118 = 21.5 and (1 - 48 / 66) × 118 = 32.2.
    await p.push((s) => {
      s.params.reverb_bypass = 1;
      s.meters = { input: 0, output: 0.5, outL: 10 ** (-6 / 20), outR: 10 ** (-12 / 20), clip: 0 };
    });
    await p.tick(2000);
    const [l, r] = await rails();
    assert.ok(Math.abs(l - 21.5) < 0.2 && Math.abs(r - 32.2) < 0.2, `${l} ${r}`);
    // The ring's idle glow keeps the one loop running; no other loop exists.
    assert.notEqual(await p.eval(() => meterLoopId), 0);
    const phase = await p.eval(() => revRingPhase);
    await p.tick(500);
    assert.notEqual(await p.eval(() => revRingPhase), phase);

    await p.eval(() => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    assert.equal(await p.eval(() => meterLoopId), 0);
    const still = await p.eval(() => revRingPhase);
    await p.tick(500);
    assert.equal(await p.eval(() => revRingPhase), still);
  });
});
