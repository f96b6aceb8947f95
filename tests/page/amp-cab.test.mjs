// The amp and cab pages with the fake editor: dual amps and cabinets, MATCH L/R, the rig
// plate's section power, unload buttons, meters with clip, learn replies, and that an
// unchanged push leaves the document alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (fn) => page(fn, { push: true });
const params = async (p) => (await p.events('setParameter')).map((e) => [e.payload.id, e.payload.value]);

test('entering dual pans centred amps apart, leaves panned ones alone, and clones head B', async () => {
  await withPage(async (p) => {
    await p.page.click('#amp-mode-mini .seg[data-v="1"]');
    assert.deepEqual(await params(p), [['amp_mode', 1], ['amp_pan', -100], ['amp2_pan', 100]]);
    assert.equal(await p.toast(), 'DUAL: AMPS PANNED L / R');
    assert.equal(await p.text('#svg-model-name-b'), 'CLICK TO SELECT · PICK A PROFILE');
    // Head B's knobs drive amplifier B's parameters.
    assert.equal(await p.eval(() => document.querySelectorAll('#amp-head-b [data-param="tone2_bass"]').length), 2);
    assert.equal(await p.eval(() => document.querySelectorAll('#amp-head-b [data-param="tone_bass"], #amp-head-b [id="svg-model-name"]').length), 0);
    await p.dragKnob('#amp-head-b .knob-hit[data-param="tone2_bass"]', 50);
    assert.equal((await params(p)).at(-1)[0], 'tone2_bass');

    await p.push((s) => {
      s.params.amp_mode = 0;
      s.params.amp_pan = -30;
      s.params.amp2_pan = 0;
    });
    await p.clearEvents();
    await p.page.click('#amp-mode-mini .seg[data-v="1"]');
    assert.deepEqual(await params(p), [['amp_mode', 1]]);
  });
});

test('in dual mode the centred-pans warning comes and goes without moving the knobs below it', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.params.amp_mode = 1;
      s.params.amp_pan = -100;
      s.params.amp2_pan = 100;
    });
    const pan = '#mix-knobs-a .knob-hit[data-param="amp_pan"]';
    const where = await p.centre(pan);
    const shown = () =>
      p.eval(() => {
        const warn = document.getElementById('dual-warn');
        return !warn.hidden && getComputedStyle(warn).visibility === 'visible';
      });
    assert.equal(await shown(), false);
    for (const [a, b, warned] of [[0, 0, true], [-30, 0, false], [10, -10, true]]) {
      await p.push((s) => {
        s.params.amp_pan = a;
        s.params.amp2_pan = b;
      });
      assert.equal(await shown(), warned, `pans ${a} / ${b}`);
      assert.deepEqual(await p.centre(pan), where, `pans ${a} / ${b}`);
    }
  });
});

test('MATCH L/R evens out the measured sides and says what it changed', async () => {
  await withPage(async (p) => {
    await p.page.click('#amp-match-btn');
    assert.equal(await p.toast(), 'MATCH NEEDS DUAL AMPS');
    await p.push((s) => {
      s.modelName = 'Clean';
      s.params.amp_mode = 1;
      s.params.amp_pan = -100;
      s.params.amp2_pan = 100;
    });
    // Amp B silent: empty, then powered off. Its VOL would change nothing heard, so nothing changes.
    const leftLouder = { meters: { input: 0.1, output: 0.3, outL: 10 ** (-12 / 20), outR: 10 ** (-15 / 20), clip: 0 } };
    await p.push(leftLouder);
    await p.clearEvents();
    for (const [change, flash] of [
      [(s) => {}, 'MATCH NEEDS BOTH AMPS PLAYING — LOAD A PROFILE INTO AMP B'],
      [(s) => { s.model2Name = 'Brit'; s.params.amp2_bypass = 1; }, 'MATCH NEEDS BOTH AMPS PLAYING — SWITCH ON AMP B'],
    ]) {
      await p.push(change);
      await p.page.click('#amp-match-btn');
      assert.equal(await p.toast(), flash);
      assert.deepEqual(await params(p), []);
    }
    assert.equal(await p.eval(() => document.querySelector('#page-amp .bal-txt').textContent), 'L +3.0');

    await p.push((s) => {
      s.model2Name = 'Brit';
      s.params.amp2_bypass = 0;
    });
    await p.page.click('#amp-match-btn');
    assert.deepEqual(await params(p), [['amp_vol', 59.7], ['amp2_vol', 84.4]]);
    assert.equal(await p.toast(), 'MATCHED · L −1.5 dB · R +1.5 dB');
    assert.equal(await p.eval(() => document.querySelector('#page-amp .bal-txt').textContent), 'BAL —');
    await p.page.click('#amp-match-btn');
    assert.equal(await p.toast(), 'PLAY FIRST — NOTHING MEASURED YET');

    // The cab page asks for IR B from its own pushed name.
    await p.eval(() => showPage('cab'));
    await p.push((s) => {
      s.params.amp_mode = 0;
      s.params.cab_mode = 1;
      s.params.cab_pan = -100;
      s.params.cab2_pan = 100;
    });
    await p.clearEvents();
    await p.page.click('#cab-match-btn');
    assert.equal(await p.toast(), 'MATCH NEEDS BOTH IRS PLAYING — LOAD AN IR INTO CAB B');
    assert.deepEqual(await params(p), []);
    // Every push carries the same meter levels, so this one measures the sides again.
    await p.push({ cab2Name: 'V30' });
    await p.page.click('#cab-match-btn');
    assert.equal(await p.toast(), 'MATCHED · L −1.5 dB · R +1.5 dB');
  });
});

test('PEDALS off then on restores exactly the pedals that were on', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.pedalChain = 'ts9,zef,chorus';
      s.params.ts9_bypass = 1;
      s.params.mod_bypass = 1;
    });
    const plate = () => p.eval(() => [...document.querySelectorAll('#pp-pedals span')].map((x) => x.className + ':' + x.textContent).join(' '));
    assert.equal(await plate(), 'pp-on:GD-808 pp-sep: ·  pp-off:ZEF pp-sep: ·  pp-on:CHORUS');
    await p.page.click('#pp-pwr-pedals');
    assert.deepEqual(await params(p), [['ts9_bypass', 0], ['mod_bypass', 0]]);
    assert.equal(await p.eval(() => document.getElementById('pp-pwr-pedals').classList.contains('on')), false);
    await p.push((s) => {
      s.params.ts9_bypass = 0;
      s.params.mod_bypass = 0;
    });
    await p.clearEvents();
    await p.page.click('#pp-pwr-pedals');
    assert.deepEqual(await params(p), [['ts9_bypass', 1], ['mod_bypass', 1]]);
    await p.push((s) => {
      s.params.ts9_bypass = 0;
      s.params.mod_bypass = 0;
    });
    await p.clearEvents();
    await p.page.click('#pp-pwr-rack');
    assert.equal(await p.toast(), 'NOTHING TO SWITCH ON — ENGAGE A RACK UNIT FIRST');
  });
});

test('every slot can be emptied from the page', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.modelName = 'Lead';
      s.cabName = 'Room';
      s.model2Name = 'Clean';
      s.cab2Name = 'Hall';
      s.params.amp_mode = 1;
      s.params.cab_mode = 1;
    });
    await p.page.click('#amp1-clear');
    await p.page.click('#amp2-clear');
    await p.eval(() => showPage('cab'));
    await p.page.click('#cab1-clear');
    await p.page.click('#cab2-clear');
    await p.push((s) => {
      s.params.amp_mode = 0;
      s.params.cab_mode = 0;
    });
    await p.page.click('#cab-unload');
    await p.eval(() => showPage('amp'));
    await p.page.click('#amp-unload');
    const sent = (await p.events()).map((e) => e.id).filter((id) => /^clear/.test(id));
    assert.deepEqual(sent, ['clearModel', 'clearModel2', 'clearCab', 'clearCab2', 'clearCab', 'clearModel']);
    await p.push({ modelName: '', cabName: '' });
    assert.equal(await p.eval(() => document.getElementById('amp-unload').style.display), 'none');
    assert.equal(await p.text('#svg-model-name'), 'No Profile');
  });
});

test('a long amp or cab name is fitted to its plate, clear of the unload button, and keeps its full name as a tip', async () => {
  await page(
    async (p) => {
      // Each name, the plate it sits on, and the unload button beside the plate (B slots have none).
      const slots = {
        ampA: ['#svg-model-name', '#amp-head-a .name-plate rect', '#amp-unload'],
        ampB: ['#svg-model-name-b', '#amp-head-b .name-plate rect', null],
        cabA: ['#svg-cab-name', '#cab-a .cab-name-plate rect', '#cab-unload'],
        cabB: ['#svg-cab-name-b', '#cab-b .cab-name-plate rect', null],
      };
      const look = (slot) =>
        p.eval(([name, plate, unload]) => {
          const el = document.querySelector(name);
          const t = el.getBoundingClientRect();
          const r = document.querySelector(plate).getBoundingClientRect();
          const x = unload && document.querySelector(unload).getBoundingClientRect();
          return {
            text: el.textContent,
            inside: t.width > 0 && t.left >= r.left && t.right <= r.right,
            clear: !x || t.right <= x.left,
            squeezed: el.hasAttribute('textLength'),
            tip: el.getAttribute('data-tip'),
          };
        }, slots[slot]);
      const long = {
        ampA: 'Friedman BE-100 Deluxe BE Channel Gain 7 Bright Boosted',
        ampB: 'Marshall JCM800 2203 Lead Channel Boosted Hot Mod',
        cabA: 'Mesa 4x12 Rectifier V30 SM57 Cap Edge 1in Off Axis',
        cabB: 'Orange PPC412 Greenback Royer 121 Centre Close Mix',
      };
      // The names arrive while the amp page shows: the cabinets are fitted when theirs shows.
      await p.push((s) => {
        s.modelName = long.ampA + ' - G047';
        s.model2Name = long.ampB;
        s.cabName = long.cabA;
        s.cab2Name = long.cabB;
        s.params.amp_mode = 1;
        s.params.cab_mode = 1;
      });
      for (const [slot, pageId] of [['ampA', 'amp'], ['ampB', 'amp'], ['cabA', 'cab'], ['cabB', 'cab']]) {
        await p.eval((id) => showPage(id), pageId);
        assert.deepEqual(await look(slot), { text: long[slot], inside: true, clear: true, squeezed: true, tip: long[slot] }, slot);
      }
      // A short name is drawn at its own width, and an empty slot has no tip.
      await p.push((s) => {
        s.modelName = 'Brit 800 - G047';
        s.model2Name = '';
        s.cabName = 'Room';
      });
      assert.deepEqual(await look('cabA'), { text: 'Room', inside: true, clear: true, squeezed: false, tip: 'Room' });
      await p.eval(() => showPage('amp'));
      assert.deepEqual(await look('ampA'), { text: 'Brit 800', inside: true, clear: true, squeezed: false, tip: 'Brit 800' });
      const emptyB = await look('ampB');
      assert.equal(emptyB.tip, null);
      assert.equal(emptyB.inside, true);
    },
    { options: { width: 1280, height: 800 } },
  );
});

test('with two cabinets the cab page fits between the bars and covers nothing, from the smallest window up', async () => {
  // [width, height, cabinet height]: only a big enough window keeps the height-only size.
  for (const [width, height, cabH] of [[800, 600, null], [950, 650, null], [1240, 600, 380], [1600, 900, 430]]) {
    await page(
      async (p) => {
        await p.push((s) => {
          s.params.cab_mode = 1;
        });
        await p.eval(() => showPage('cab'));
        await p.tick(50);
        const faults = await p.eval(() => {
          const out = [];
          const area = byId('content').getBoundingClientRect();
          const parts = '#page-cab :is(button, .knob-hit, .bal-txt, .bal-rail, .cab-side)';
          for (const el of document.querySelectorAll(parts)) {
            const r = el.getBoundingClientRect();
            if (!r.width) continue;
            const name = el.id || el.dataset.param || el.getAttribute('class');
            if (r.left < area.left || r.top < area.top || r.right > area.right || r.bottom > area.bottom) out.push(name + ' outside');
            else if (!el.matches('.bal-rail, .cab-side')) {
              const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              if (!el.contains(top)) out.push(name + ' covered');
            }
          }
          return out;
        });
        assert.deepEqual(faults, [], `${width}x${height}`);
        if (cabH) assert.equal(await p.eval(() => byId('cab-b').getBoundingClientRect().height), cabH, `${width}x${height}`);
      },
      { options: { width, height } },
    );
  }
});

test('meters move below -46 dBFS; clip turns OUTPUT red until the meter is clicked', async () => {
  await withPage(async (p) => {
    const cover = () => p.eval(() => Number(document.getElementById('meter-out-cover').getAttribute('height')));
    assert.equal(await cover(), 118);
    // -50 dBFS: (1 - 10 / 66) × 118 = 100.1 once the meter has settled.
    await p.push({ meters: { input: 0, output: 10 ** (-50 / 20), outL: 0, outR: 0, clip: 0 } });
    await p.tick(2000);
    assert.ok(Math.abs((await cover()) - 100.1) < 0.11, String(await cover()));
    // The loop stopped once everything settled.
    assert.equal(await p.eval(() => meterLoopId), 0);

    await p.push({ meters: { input: 0, output: 1, outL: 1, outR: 1, clip: 1 } });
    const red = () => p.eval(() => getComputedStyle(document.getElementById('val-output_gain')).color);
    assert.equal(await red(), 'rgb(255, 90, 74)');
    assert.equal(await p.eval(() => document.getElementById('meter-clip-out').style.display), '');
    await p.page.click('#tb-meters');
    assert.equal((await p.events('clearClip')).length, 1);
    assert.equal(await red(), 'rgb(230, 230, 234)');
    await p.push({ meters: { input: 0, output: 0.5, outL: 0.5, outR: 0.5, clip: 0 } });
    assert.equal(await p.eval(() => document.getElementById('meter-clip-out').style.display), 'none');
  });
});

test('gate and output AUTO, the SAVE chips and QUALITY', async () => {
  await withPage(async (p) => {
    await p.page.click('#gate-learn-btn');
    assert.equal(await p.text('#gate-learn-btn'), '…');
    await p.page.click('#gate-learn-btn');
    assert.equal((await p.events('gateLearn')).length, 1, 'ignored while busy');
    await p.callPage('onGateLearn', { floorDb: -71.26, thresholdDb: -65.26, applied: true });
    assert.equal(await p.toast(), 'NOISE FLOOR -71.3 dB  →  GATE -65.3 dB');
    assert.equal(await p.text('#gate-learn-btn'), 'AUTO');
    await p.page.click('#out-learn-btn');
    await p.callPage('onOutputLearn', { peakDb: -9.04, outputDb: 2.5, applied: true, targetDb: -3 });
    assert.equal(await p.toast(), 'OUTPUT +2.5 dB · PEAK WAS -9.0 dBFS');

    const chip = () => p.eval(() => document.getElementById('io-save-in').style.visibility);
    assert.equal(await chip(), 'hidden');
    await p.push((s) => {
      s.params.input_gain = -6;
    });
    assert.equal(await chip(), 'visible');
    // A write that failed keeps nothing: the chip stays and the toast names the file.
    await p.callPage('onIoSaved', { ok: false, file: '/home/x/Zefrig/io_settings.json', in: 0, out: 0 });
    assert.equal(await chip(), 'visible');
    assert.equal(await p.toast(), 'I/O CALIBRATION NOT SAVED — CHECK THAT ITS FOLDER CAN BE WRITTEN\nCOULD NOT WRITE /home/x/Zefrig/io_settings.json');
    await p.callPage('onIoSaved', { ok: true, in: -6, out: -3 });
    assert.equal(await chip(), 'hidden');
    assert.equal(await p.toast(), 'I/O CALIBRATION SAVED  ·  IN -6.0 dB  ·  OUT -3.0 dB');

    // Each segment picks its own value; the lit one clicked again sends nothing; the keyboard flips.
    const quality = async () => (await params(p)).filter(([id]) => id === 'model_quality').map(([, v]) => v);
    await p.page.click('#quality-switch .seg[data-v="1"]');
    assert.deepEqual(await quality(), []);
    await p.page.click('#quality-switch .seg[data-v="0"]');
    await p.page.click('#quality-switch .seg[data-v="0"]');
    assert.deepEqual(await quality(), [0]);
    await p.page.click('#quality-switch .seg[data-v="1"]');
    await p.page.focus('#quality-switch');
    await p.page.keyboard.press('Space');
    assert.deepEqual(await quality(), [0, 1, 0]);
  });
});

test('an unchanged push changes nothing in the document', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.modelName = 'Brit 800 - G047';
      s.cabName = 'Room';
      s.pedalModelName = 'Fuzz';
      s.dynGainActive = true;
      s.params.amp_mode = 1;
      s.params.cab_mode = 1;
      s.meters = { input: 0.2, output: 0.3, outL: 0.3, outR: 0.25, clip: 1 };
      s.spectrum = s.spectrum.map((v, i) => (i < 12 ? -40 : -70));
      s.tuner = { note: 'E2', cents: 3.5 };
    });
    await p.eval(() => toggleTuner());
    for (const id of ['cab', 'stomps', 'amp']) {
      await p.eval((x) => showPage(x), id);
      await p.push();
      await p.tick(3000);
    }
    await p.eval(() => {
      window.__records = [];
      const describe = (r) => `${r.type} ${r.target.id || r.target.nodeName || ''} ${r.attributeName || ''}`;
      window.__describe = describe;
      window.__observer = new MutationObserver((list) => {
        window.__records.push(...list.map(describe));
      });
      window.__observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    for (let i = 0; i < 5; i++) {
      await p.push();
      await p.tick(100);
    }
    const records = await p.eval(() => {
      window.__records.push(...window.__observer.takeRecords().map(window.__describe));
      window.__observer.disconnect();
      return window.__records;
    });
    assert.deepEqual(records, []);
  });
});

test('opening the library refits the dual rig to the narrower page', async () => {
  await page(
    async (p) => {
      await p.push((s) => {
        s.params.amp_mode = 1;
        s.params.amp_pan = -100;
        s.params.amp2_pan = 100;
      });
      await p.eval(() => showPage('amp'));
      const fits = () => {
        const area = byId('content').getBoundingClientRect();
        const a = byId('amp-head-a').getBoundingClientRect();
        const b = byId('amp-head-b').getBoundingClientRect();
        return a.left >= area.left && b.right <= area.right + 0.5;
      };
      assert.equal(await p.eval(fits), true);
      const rigWidth = () => byId('page-amp').style.getPropertyValue('--rig-w');
      const wide = await p.eval(rigWidth);
      await p.eval(() => toggleBrowserPanel());
      // The panel's width animates; the rig must end up inside what is left.
      await p.page.waitForFunction(fits, null, { timeout: 20000 });
      await p.eval(() => toggleBrowserPanel());
      await p.page.waitForFunction((w) => byId('page-amp').style.getPropertyValue('--rig-w') === w, wide, { timeout: 20000 });
    },
    { push: true, options: { width: 1920, height: 1080 } },
  );
});
