// The multiband compressor page with a fake editor: crossover bars, gain-reduction meters,
// the band switches, solo, power and the starters.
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
    { push: true, setup: () => showPage('mbc') },
  );

const sent = async (p, id) =>
  (await p.events('setParameter')).filter((e) => e.payload.id === id).map((e) => e.payload.value);
const allSent = async (p) => (await p.events('setParameter')).map((e) => [e.payload.id, e.payload.value]);
const x = (f) => 40 + (870 * Math.log(f / 20)) / Math.log(1000);

async function at(p, f, y) {
  return p.eval(
    ([xx, yy]) => {
      const pt = new DOMPoint(xx, yy).matrixTransform(byId('mbc-plot-svg').getScreenCTM());
      return { x: pt.x, y: pt.y };
    },
    [x(f), y],
  );
}

const barX = (p, i) =>
  p.eval((i) => Number(/translate\(([\d.]+)/.exec(byId('mb-xbar-' + i).getAttribute('transform'))[1]), i);

test('a crossover drag stops 1.26 x from its neighbour, ignores pushes meanwhile and moves the bands', async () => {
  await withPage(async (p) => {
    const m = p.page.mouse;
    const from = await at(p, 1000, 200);
    await m.move(from.x, from.y);
    await m.down();
    for (const f of [700, 400, 150, 60]) {
      const to = await at(p, f, 200);
      await m.move(to.x, to.y);
    }
    await p.push((s) => {
      s.params.mb_xover_1 = 3000;
    });
    await m.up();
    assert.equal((await sent(p, 'mb_xover_1')).at(-1), 252, 'the first crossover x 1.26');
    assert.equal(await p.eval(() => paramState.mb_xover_1), 252, 'the push during the drag was ignored');
    assert.equal(await p.toast(), 'CROSSOVER 2   252 Hz');
    await p.tick(50);
    assert.ok(Math.abs((await barX(p, 1)) - x(252)) < 0.1);
    const tint = await p.eval(() => Number(byId('mb-tint-1').getAttribute('width')));
    assert.ok(Math.abs(tint - (x(252) - x(200))) < 0.2, 'band 2 lies between the first two bars');
  });
});

test('a crossover released where no move was reported ends at the release', async () => {
  await withPage(async (p) => {
    await p.flick('#mb-xbar-1 .mb-xbar-hit', await at(p, 1000, 200), await at(p, 500, 200));
    const values = await sent(p, 'mb_xover_1');
    assert.equal(values.length, 1);
    assert.ok(Math.abs(values[0] - 500) <= 1, String(values));
    assert.equal(await p.toast(), `CROSSOVER 2   ${values[0]} Hz`);
    assert.equal(await p.eval(() => activeMbXbar), null);
    assert.equal(await p.eval(() => byId('mb-xbar-1').classList.contains('dragged')), false);
  });
});

test('bars and bands are drawn where the engine splits the signal', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.params.mb_xover_0 = 100;
      s.params.mb_xover_1 = 110;
      s.params.mb_xover_2 = 120;
    });
    await p.tick(50);
    for (const [i, f] of [[0, 100], [1, 126], [2, 158.76]]) assert.ok(Math.abs((await barX(p, i)) - x(f)) < 0.1, `bar ${i}`);
    assert.equal(await p.eval(() => byId('mb-xbar-2').querySelector('.mb-xbar-label').textContent), '159 Hz');
    await p.push((s) => {
      s.params.mb_xover_0 = 200;
      s.params.mb_xover_1 = 1000;
      s.params.mb_xover_2 = 16000;
      s.sr = 32000;
    });
    await p.tick(50);
    assert.ok(Math.abs((await barX(p, 2)) - x(14400)) < 0.1, 'held below 0.45 x fs');
  });
});

test('the hint reads in full inside its header, on one line in a big window', async () => {
  for (const [width, height] of [[800, 600], [1240, 600], [1600, 900]]) {
    await page(
      async (p) => {
        await p.tick(50);
        const hint = await p.eval(() => {
          const el = byId('mbc-hint');
          const range = document.createRange();
          range.selectNodeContents(el);
          const text = range.getBoundingClientRect();
          const head = el.parentElement;
          const box = head.getBoundingClientRect();
          const pad = parseFloat(getComputedStyle(head).paddingRight);
          return {
            words: el.textContent,
            inside: text.left >= box.left && text.right <= box.right - pad && text.top >= box.top && text.bottom <= box.bottom,
            lines: Math.round(text.height / parseFloat(getComputedStyle(el).lineHeight)),
          };
        });
        assert.equal(hint.words, '4 BANDS · DRAG THE BARS TO MOVE CROSSOVERS · S SOLOS A BAND');
        assert.ok(hint.inside, `${width}x${height}`);
        if (width >= 1600) assert.equal(hint.lines, 1);
      },
      { push: true, options: { width, height }, setup: () => showPage('mbc') },
    );
  }
});

test('gain-reduction meters grow from the top with their value under them', async () => {
  await withPage(async (p) => {
    await p.push({ mbGr: [3, 0.04, 30, 0.1] });
    const meters = await p.eval(() =>
      [0, 1, 2, 3].map((b) => [byId('mb-meter-' + b).getAttribute('height'), byId('mb-gr-' + b).textContent]));
    assert.deepEqual(meters, [['37.5', '−3.0'], ['0.0', ''], ['300.0', '−30.0'], ['1.3', '−0.1']]);
  });
});

test('COMP, S and the power switch; a missing band switch counts as on', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      delete s.params.mb1_on;
    });
    await p.eval(() => {
      delete paramState.mb1_on;
    });
    await p.page.click('#mb-comp-1');
    await p.page.click('#mb-solo-2');
    await p.push((s) => {
      s.params.mb_solo = 2;
    });
    await p.page.click('#mb-solo-2');
    await p.page.click('#mbc-on');
    assert.deepEqual(await allSent(p), [['mb1_on', 0], ['mb_solo', 2], ['mb_solo', -1], ['mb_bypass', 1]]);
    const look = () =>
      p.eval(() => [
        byId('label-mbc').textContent,
        byId('mbc-plot-svg').style.opacity,
        byId('mb-comp-1').classList.contains('on'),
        byId('mb-solo-2').classList.contains('on'),
      ]);
    assert.deepEqual(await look(), ['MB COMP ON', '', false, false]);
    await p.push((s) => {
      s.params.mb_bypass = 0;
      s.params.mb_solo = 2;
    });
    assert.deepEqual(await look(), ['MB COMP OFF', '0.4', false, true]);
  });
});

test('a starter sets its crossovers and every band value, un-solos, engages and marks its button', async () => {
  await withPage(async (p) => {
    await p.page.click('#mbc-preset-0');
    const values = await allSent(p);
    assert.deepEqual(values.slice(0, 3), [['mb_xover_0', 160], ['mb_xover_1', 900], ['mb_xover_2', 4500]]);
    assert.deepEqual(values.slice(3, 10), [
      ['mb0_on', 1], ['mb0_thresh', -26], ['mb0_ratio', 4], ['mb0_attack', 12], ['mb0_release', 90], ['mb0_knee', 3],
      ['mb0_gain', 1],
    ]);
    assert.deepEqual(values.slice(24, 31).map(([, v]) => v), [1, -28, 3, 3, 60, 3, -1]);
    assert.deepEqual(values.slice(-2), [['mb_solo', -1], ['mb_bypass', 1]]);
    assert.equal(values.length, 33);
    assert.equal(await p.toast(), 'MB COMP · TIGHT METAL');
    const marks = () => p.eval(() => [0, 1].map((i) => byId('mbc-preset-' + i).classList.contains('on')));
    assert.deepEqual(await marks(), [true, false]);
    assert.equal(await p.text('#val-mb3_release'), '60.0 ms');
    await p.dragKnob('.knob-hit[data-param="mb2_ratio"]', 10);
    assert.deepEqual(await marks(), [false, false], 'an edit takes the mark away');
    await p.page.click('#mbc-preset-1');
    assert.deepEqual(await marks(), [false, true]);
  });
});
