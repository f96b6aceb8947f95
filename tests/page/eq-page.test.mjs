// The EQ page with a fake editor: faders, analyzer dots, the view toggle, the parametric
// nodes, filters and selection strip, the power buttons, the curves and the analyzer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
// The first frame draws the page (its dots and nodes) before each test starts.
const withPage = (fn, options) =>
  page(
    async (p) => {
      await p.tick(50);
      await fn(p);
    },
    { options, push: true, setup: () => showPage('eq') },
  );

const sent = async (p, id) =>
  (await p.events('setParameter')).filter((e) => e.payload.id === id).map((e) => e.payload.value);
const allSent = async (p) => (await p.events('setParameter')).map((e) => [e.payload.id, e.payload.value]);

// A point given in an SVG's own coordinates, in window pixels. x and y may be expressions
// of the page's axis functions (freqToX, dbToY).
async function at(p, svgId, x, y) {
  return p.eval(
    ([id, xs, ys]) => {
      const svg = document.getElementById(id);
      const pt = new DOMPoint(eval(xs), eval(ys)).matrixTransform(svg.getScreenCTM());
      return { x: pt.x, y: pt.y };
    },
    [svgId, String(x), String(y)],
  );
}

async function drag(p, from, to, { steps = 4, during } = {}) {
  const m = p.page.mouse;
  await m.move(from.x, from.y);
  await m.down();
  for (let i = 1; i <= steps; i++) {
    await m.move(from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
    if (i === steps - 1 && during) await during();
  }
  await m.up();
}

// The y of each point of a path written as M/L/C commands, paired with its x.
const pathPoints = (d) => [...d.matchAll(/([\d.]+),([\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);

test('faders: press, drag, double-click and wheel set the band; a held fader ignores pushes', async () => {
  await withPage(async (p) => {
    const faderY = (v) => `${478 + 13 + 184 * (1 - (v + 12) / 24)}`; // the centre of the cap at v
    const x = 'freqToX(250)';
    await drag(p, await at(p, 'eq-g-svg', x, faderY(6)), await at(p, 'eq-g-svg', x, faderY(-3)), {
      during: () =>
        p.push((s) => {
          s.params.eq_band_3 = 9;
        }),
    });
    const values = await sent(p, 'eq_band_3');
    assert.equal(values[0], 6, 'the press sets the value at once');
    assert.equal(values.at(-1), -3);
    assert.equal(await p.eval(() => paramState.eq_band_3), -3, 'the push during the drag was ignored');
    assert.equal(await p.toast(), 'EQ 250Hz   -3.0 dB');
    assert.equal(await p.text('#val-eq_band_3'), '-3.0 dB');
    await p.tick(50);
    const capY = await p.eval(() =>
      document.querySelector('.eq-fader[data-band="3"] .fader-cap').getAttribute('transform'));
    assert.equal(capY, `translate(0 ${(478 + (1 - 9 / 24) * 184).toFixed(1)})`);

    await p.clearEvents();
    const c = await at(p, 'eq-g-svg', x, faderY(0));
    await p.page.mouse.dblclick(c.x, c.y);
    assert.equal((await sent(p, 'eq_band_3')).at(-1), 0, 'double-click sets 0');
    await p.page.mouse.wheel(0, -100);
    await p.page.mouse.wheel(0, 100);
    await p.page.mouse.wheel(0, 100);
    assert.deepEqual((await sent(p, 'eq_band_3')).slice(-3), [0.5, 0, -0.5]);
  });
});

test('the view toggle swaps analyzer and rack in one window, is stored and comes back on reload', async () => {
  await withPage(async (p) => {
    const view = () =>
      p.eval(() => [
        byId('eq-g-svg').getAttribute('viewBox'),
        byId('eq-analyzer-group').style.display,
        byId('eq-pedal-group').style.display,
      ]);
    assert.deepEqual(await view(), ['0 392 1040 384', 'none', ''], 'the rack by default');
    await p.page.click('#eq-view-toggle-el .seg[data-view="analyzer"]');
    assert.deepEqual(await view(), ['0 0 1040 384', '', 'none']);
    assert.equal(await p.eval(() => localStorage.getItem('zefEqView')), 'analyzer');
    await p.page.reload();
    assert.deepEqual(await view(), ['0 0 1040 384', '', 'none'], 'the stored view after a reload');
    assert.ok(await p.eval(() => byId('eq-view-toggle-el').querySelector('[data-view="analyzer"]').classList.contains('on')));
  });
  await withPage(
    async (p) => {
      assert.equal(await p.eval(() => byId('eq-g-svg').getAttribute('viewBox')), '0 392 1040 384', "'both' shows the rack");
    },
    { storage: { zefEqView: 'both' } },
  );
});

test('analyzer dots: a drag sets the gain; at 32 kHz the 16 kHz band is dimmed and left out of the curve', async () => {
  await withPage(async (p) => {
    await p.eval(() => setEqView('analyzer'));
    await drag(p, await at(p, 'eq-g-svg', 'freqToX(31)', 'dbToY(0)'), await at(p, 'eq-g-svg', 'freqToX(31)', 'dbToY(6)'));
    assert.equal((await sent(p, 'eq_band_0')).at(-1), 6);
    await p.tick(50);
    const dot = await p.eval(() => byId('eq-dots').children[0].getAttribute('transform'));
    assert.equal(dot, `translate(${(40 + (870 * Math.log(31 / 20)) / Math.log(1000)).toFixed(1)} 110.0)`, 'at 31 Hz, where the engine puts it');
    const c = await at(p, 'eq-g-svg', 'freqToX(31)', 'dbToY(6)');
    await p.page.mouse.dblclick(c.x, c.y);
    assert.equal((await sent(p, 'eq_band_0')).at(-1), 0);

    await p.push((s) => {
      s.params.eq_band_0 = 0;
      s.params.eq_band_9 = 12;
      s.sr = 32000;
    });
    await p.tick(50);
    const at32 = await p.eval(() => [byId('eq-dots').children[9].style.opacity, byId('eq-curve').getAttribute('d')]);
    assert.equal(at32[0], '0.3');
    assert.ok(pathPoints(at32[1]).every(([, y]) => y === 170), 'a flat curve');
    await p.push({ sr: 44100 });
    await p.tick(50);
    const at44 = await p.eval(() => [byId('eq-dots').children[9].style.opacity, byId('eq-curve').getAttribute('d')]);
    assert.equal(at44[0], '');
    assert.ok(Math.min(...pathPoints(at44[1]).map(([, y]) => y)) < 60, 'the 16 kHz peak is drawn');
  });
});

test('the curves redraw only when what they show changes', async () => {
  await withPage(async (p) => {
    await p.tick(50);
    await p.eval(() => {
      window.__draws = { 'eq-curve': 0, 'peq-curve': 0 };
      for (const id of Object.keys(window.__draws)) {
        new MutationObserver((list) => {
          window.__draws[id] += list.length;
        }).observe(byId(id), { attributes: true, attributeFilter: ['d'] });
      }
    });
    const draws = async () => {
      await p.tick(50);
      return p.eval(() => ({ ...window.__draws }));
    };
    for (let i = 0; i < 5; i++) await p.push();
    assert.deepEqual(await draws(), { 'eq-curve': 0, 'peq-curve': 0 }, 'unchanged pushes draw nothing');
    await p.push((s) => {
      s.params.eq_band_2 = 4;
      s.spectrum = new Array(64).fill(-30);
    });
    await p.push();
    assert.deepEqual(await draws(), { 'eq-curve': 1, 'peq-curve': 0 });
    await p.push((s) => {
      s.params.peq_1_gain = 3;
      s.params.peq_1_q = 2;
    });
    assert.deepEqual(await draws(), { 'eq-curve': 1, 'peq-curve': 1 }, 'two changes in one push draw once');
  });
});

test('the analyzer follows the pushed spectrum in both panels, rising fast and falling slowly', async () => {
  await withPage(async (p) => {
    const ys = () => p.eval(() => [byId('eq-spectrum').getAttribute('d'), byId('peq-spectrum').getAttribute('d')]);
    await p.push({ spectrum: new Array(64).fill(-24) });
    await p.tick(1000);
    const [g, pq] = await ys();
    assert.equal(g, pq, 'the same path in both panels');
    const inner = pathPoints(g).slice(2, -2).map(([, y]) => y);
    assert.ok(inner.every((y) => Math.abs(y - 100) < 0.2), `at -24 dB: ${inner.slice(0, 5)}`);

    await p.push({ spectrum: new Array(64).fill(-90) });
    await p.tick(200);
    const falling = pathPoints((await ys())[0]).slice(2, -2).map(([, y]) => y);
    assert.ok(falling.every((y) => y > 100 && y < 300), 'still falling after 200 ms');
    await p.tick(5000);
    assert.ok(pathPoints((await ys())[0]).every(([, y]) => Math.abs(y - 320) < 0.2), 'at the floor');

    await p.eval(() => setPerfMode(true, false));
    assert.equal(await p.eval(() => byId('eq-spectrum').style.display), 'none', 'no analyzer in lite graphics');
  });
});

test('double-click adds a band in the first free slot; with all eight in use it flashes and changes nothing', async () => {
  await withPage(async (p) => {
    const c = await at(p, 'eq-p-svg', 'freqToX(2000)', 'dbToY(6)');
    await p.page.mouse.dblclick(c.x, c.y);
    const added = await allSent(p);
    assert.deepEqual(added.map(([id]) => id), ['peq_5_gain', 'peq_5_freq', 'peq_5_on']);
    assert.ok(Math.abs(added[1][1] - 2000) <= 30, `at the pointer's frequency: ${added[1][1]}`);
    assert.deepEqual([added[0][1], added[2][1]], [6, 1]);
    assert.match(await p.toast(), /^PEQ BAND 6 {3}(1\.9\d|2\.0\d) kHz$/, 'the readout shows where the band went');
    await p.tick(50);
    assert.match(await p.text('#peq-sel-info'), /^BAND 6 · (1\.9\d|2\.0\d) kHz · \+6\.0 dB$/);
    assert.equal(await p.eval(() => byId('peq-q-wrap').hidden), false);
    assert.equal(await p.eval(() => byId('peq-node-5').style.display), '');

    await p.push((s) => {
      for (let n = 0; n < 8; n++) s.params[`peq_${n}_on`] = 1;
    });
    await p.clearEvents();
    const empty = await at(p, 'eq-p-svg', 'freqToX(60)', 'dbToY(-9)');
    await p.page.mouse.dblclick(empty.x, empty.y);
    assert.equal(await p.toast(), 'ALL 8 BANDS IN USE');
    assert.deepEqual(await allSent(p), []);
  });
});

test('nodes: a drag moves frequency and gain, the wheel sets Q within 0.3..10, double-click and right-click', async () => {
  await withPage(async (p) => {
    await p.tick(50);
    await drag(p, await at(p, 'eq-p-svg', 'freqToX(800)', 'dbToY(0)'), await at(p, 'eq-p-svg', 'freqToX(2000)', 'dbToY(-4)'), {
      during: () =>
        p.push((s) => {
          s.params.peq_2_gain = 9;
        }),
    });
    const freq = (await sent(p, 'peq_2_freq')).at(-1);
    assert.ok(Math.abs(freq - 2000) <= 30 && Number.isInteger(freq), String(freq));
    assert.equal((await sent(p, 'peq_2_gain')).at(-1), -4);
    assert.equal(await p.eval(() => paramState.peq_2_gain), -4, 'pushes of the dragged band were ignored');
    assert.match(await p.toast(), /^PEQ BAND 3 {3}\d\.\d\d kHz$/, 'the readout names the band and shows its frequency');

    await p.push((s) => {
      s.params.peq_2_freq = 2000;
      s.params.peq_2_gain = -4;
      s.params.peq_2_q = 9.5;
    });
    await p.tick(50);
    const node = await at(p, 'eq-p-svg', 'freqToX(2000)', 'dbToY(-4)');
    await p.page.mouse.move(node.x, node.y);
    await p.page.mouse.wheel(0, -100);
    assert.equal((await sent(p, 'peq_2_q')).at(-1), 10);
    await p.push((s) => {
      s.params.peq_2_q = 0.32;
    });
    await p.page.mouse.wheel(0, 100);
    assert.equal((await sent(p, 'peq_2_q')).at(-1), 0.3);

    await p.page.mouse.dblclick(node.x, node.y);
    assert.equal((await sent(p, 'peq_2_gain')).at(-1), 0);
    await p.push((s) => {
      s.params.peq_2_gain = 0;
    });
    await p.tick(50);
    const zero = await at(p, 'eq-p-svg', 'freqToX(2000)', 'dbToY(0)');
    await p.page.mouse.click(zero.x, zero.y, { button: 'right' });
    assert.deepEqual(await sent(p, 'peq_2_on'), [0], 'right-click switches the band off');
    await p.tick(50);
    assert.equal(await p.eval(() => byId('peq-node-2').style.display), 'none');
  });
});

test('the selection strip: Q slider and REMOVE; the HPF and LPF filters', async () => {
  await withPage(async (p) => {
    await p.tick(50);
    const node = await at(p, 'eq-p-svg', 'freqToX(80)', 'dbToY(0)');
    await p.page.mouse.click(node.x, node.y);
    await p.tick(50);
    assert.equal(await p.text('#peq-sel-info'), 'BAND 1 · 80 Hz · 0.0 dB');
    assert.equal(await p.eval(() => byId('peq-q-slider').value), '34');
    await p.eval(() => {
      const s = byId('peq-q-slider');
      s.value = '50';
      s.dispatchEvent(new Event('input'));
    });
    assert.deepEqual(await sent(p, 'peq_0_q'), [1.73]);
    await p.tick(50);
    assert.equal(await p.text('#peq-q-val'), 'Q 1.73');
    await p.page.click('#peq-remove-btn');
    assert.deepEqual(await sent(p, 'peq_0_on'), [0]);
    await p.tick(50);
    assert.equal(await p.text('#peq-sel-info'), 'click a band to edit · dbl-click graph to add');
    assert.equal(await p.eval(() => byId('peq-remove-btn').hidden), true);

    await p.page.click('#peq-hp-btn');
    assert.deepEqual(await sent(p, 'peq_hp_on'), [1]);
    await p.tick(50);
    assert.equal(await p.text('#peq-sel-info'), 'HPF · 80 Hz · 12 dB/oct');
    assert.equal(await p.eval(() => byId('peq-q-wrap').hidden), true, 'no Q for a filter');
    await drag(p, await at(p, 'eq-p-svg', 'freqToX(80)', '250'), await at(p, 'eq-p-svg', 'freqToX(9000)', '250'));
    assert.equal((await sent(p, 'peq_hp_freq')).at(-1), 2000, 'the high-pass stops at 2 kHz');
    assert.equal(await p.toast(), 'HPF   2.00 kHz');
    await p.tick(50);
    const bar = await at(p, 'eq-p-svg', 'freqToX(2000)', '250');
    await p.page.mouse.click(bar.x, bar.y, { button: 'right' });
    assert.deepEqual(await sent(p, 'peq_hp_on'), [1, 0]);

    await p.page.click('#peq-lp-btn');
    await p.tick(50);
    assert.equal(await p.text('#peq-sel-info'), 'LPF · 12.00 kHz · 12 dB/oct');
    await p.page.click('#peq-remove-btn');
    assert.deepEqual(await sent(p, 'peq_lp_on'), [1, 0]);
  });
});

test('nodes and filter bars are drawn where the engine puts them', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.params.peq_0_freq = 25000;
      s.params.peq_0_q = 0.1;
      s.params.peq_lp_on = 1;
      s.params.peq_lp_freq = 30000;
      s.params.peq_hp_on = 1;
      s.params.peq_hp_freq = 5;
    });
    await p.tick(50);
    const drawn = await p.eval(() => [
      byId('peq-node-0').getAttribute('transform'),
      byId('peq-node-0').querySelector('.peq-ring').getAttribute('r'),
      byId('peq-bar-lp').getAttribute('transform'),
      byId('peq-bar-hp').getAttribute('transform'),
    ]);
    const x = (f) => (40 + (870 * Math.log(f / 20)) / Math.log(1000)).toFixed(1);
    assert.deepEqual(drawn, [`translate(${x(21600)} 170.0)`, '30.0', `translate(${x(21600)} 0)`, `translate(${x(20)} 0)`]);
    // The strip and the readout name the frequency the engine plays too.
    const strip = async (sel) => {
      await p.eval((s) => peqSelect(s), sel);
      await p.tick(50);
      return p.text('#peq-sel-info');
    };
    assert.equal(await strip(0), 'BAND 1 · 21.60 kHz · 0.0 dB');
    assert.equal(await strip('lp'), 'LPF · 21.60 kHz · 12 dB/oct');
    assert.equal(await strip('hp'), 'HPF · 20 Hz · 12 dB/oct');
    await p.push({ sr: 44100 });
    assert.equal(await p.eval(() => formatParamValue('peq_0_freq', 20000)), '19.84 kHz');
  });
});

test('GRAPHIC and PARAMETRIC flip their switches, light the EQ lights and dim the curves when off', async () => {
  await withPage(async (p) => {
    await p.tick(50);
    const look = () =>
      p.eval(() => [
        byId('label-eq-g').textContent,
        byId('led-eq_bypass').getAttribute('fill'),
        document.querySelector('#eq-faders .fader-led').getAttribute('fill'),
        byId('eq-curve').style.opacity,
        byId('label-eq-p').textContent,
        byId('peq-curve').style.opacity,
      ]);
    assert.deepEqual(await look(), ['GRAPHIC OFF', '#3a2408', '#141a20', '0.25', 'PARAMETRIC OFF', '0.3']);
    await p.page.click('#eq-g-on');
    await p.page.click('#eq-p-on');
    assert.deepEqual(await allSent(p), [['eq_bypass', 1], ['peq_bypass', 1]]);
    assert.equal(await p.toast(), '', 'the switches show their state themselves, with no readout');
    await p.tick(50);
    assert.deepEqual(await look(), ['GRAPHIC ON', '#ffb648', '#cfeaff', '1', 'PARAMETRIC ON', '1']);
    assert.equal(await p.eval(() => presetDirty), true);
    await p.push((s) => {
      s.params.eq_bypass = 0;
    });
    await p.tick(50);
    assert.deepEqual((await look()).slice(0, 4), ['GRAPHIC OFF', '#3a2408', '#141a20', '0.25']);
  });
});

test('a drag released where no move was reported ends at the release: fader, dot, node and filter bar', async () => {
  await withPage(async (p) => {
    const faderY = (v) => `${478 + 13 + 184 * (1 - (v + 12) / 24)}`; // the centre of the cap at v
    await p.clearEvents();
    await p.flick('.eq-fader[data-band="3"] .fader-hit', await at(p, 'eq-g-svg', 'freqToX(250)', faderY(6)),
      await at(p, 'eq-g-svg', 'freqToX(250)', faderY(-3)));
    assert.deepEqual(await sent(p, 'eq_band_3'), [6, -3], 'the press sets 6, the release -3');
    assert.deepEqual((await p.events()).map((e) => e.id), ['paramDragStart', 'setParameter', 'setParameter', 'paramDragEnd'],
      'the editor hears of the drag before the press sets its value');

    await p.eval(() => setEqView('analyzer'));
    await p.flick('.eq-dot[data-band="0"] .eq-dot-hit', await at(p, 'eq-g-svg', 'freqToX(31)', 'dbToY(0)'),
      await at(p, 'eq-g-svg', 'freqToX(31)', 'dbToY(6)'));
    assert.deepEqual(await sent(p, 'eq_band_0'), [6]);

    await p.flick('#peq-node-2 .peq-hit', await at(p, 'eq-p-svg', 'freqToX(800)', 'dbToY(0)'),
      await at(p, 'eq-p-svg', 'freqToX(2000)', 'dbToY(-4)'));
    const freq = await sent(p, 'peq_2_freq');
    assert.equal(freq.length, 1);
    assert.ok(Math.abs(freq[0] - 2000) <= 3, String(freq));
    assert.deepEqual(await sent(p, 'peq_2_gain'), [-4]);
    assert.match(await p.toast(), /^PEQ BAND 3 {3}\d\.\d\d kHz$/);

    await p.push((s) => {
      s.params.peq_hp_on = 1;
      s.params.peq_hp_freq = 80;
    });
    await p.tick(50);
    await p.flick('#peq-bar-hp .peq-pass-hit', await at(p, 'eq-p-svg', 'freqToX(80)', '250'),
      await at(p, 'eq-p-svg', 'freqToX(300)', '250'));
    const hp = await sent(p, 'peq_hp_freq');
    assert.equal(hp.length, 1);
    assert.ok(Math.abs(hp[0] - 300) <= 1, String(hp));
    assert.deepEqual(await p.eval(() => [activeFader, activeEqDot, activePeqBand]), [null, null, null], 'every drag ended');
  });
});
