// The page's own tooltips, and what stays clear of menus, dialogs and the knob being turned.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();

const tip = (p) =>
  p.eval(() => {
    const t = byId('ui-tip');
    const r = t.getBoundingClientRect();
    return { hidden: t.hidden, text: t.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  });
const rectOf = (p, selector) =>
  p.eval((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }, selector);
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test('titles become page tips that show after a rest and close on a press', async () => {
  await page(async (p) => {
    const titles = await p.eval(() => ({
      markup: document.querySelectorAll('body [title]').length,
      svg: [...document.querySelectorAll('title')].filter((t) => t.namespaceURI === 'http://www.w3.org/2000/svg').length,
      chip: byId('preset-toggle').title,
      clip: byId('meter-clip-out').getAttribute('data-tip'),
      align: document.querySelector('[data-knob="cab2_align"]').getAttribute('data-tip'),
    }));
    assert.deepEqual(titles, {
      markup: 0,
      svg: 0,
      chip: 'Preset menu — update, revert, save as new, recent presets',
      clip: 'Output clipped — turn OUTPUT down. Click to reset.',
      align: 'Micro-delay one mic against the other (± 2 ms) — tune out comb filtering by ear. IR onsets are auto-aligned at load; this is the fine trim.',
    });
    // Titles set later, as a property or in markup, go the same way.
    const later = await p.eval(async () => {
      const a = makeEl('button', 'chip', 'A');
      a.title = 'By property';
      const b = makeEl('div', '', '');
      b.innerHTML = '<span title="In markup">x</span>';
      document.body.append(a, b);
      await Promise.resolve();
      return [a.getAttribute('title'), a.title, b.firstChild.getAttribute('title'), b.firstChild.getAttribute('data-tip')];
    });
    assert.deepEqual(later, [null, 'By property', null, 'In markup']);

    const c = await p.centre('#tuner-icon');
    await p.page.mouse.move(c.x, c.y);
    await p.tick(550);
    assert.equal((await tip(p)).hidden, true);
    await p.tick(100);
    const shown = await tip(p);
    assert.equal(shown.hidden, false);
    assert.equal(shown.text, 'Tuner');
    assert.ok(shown.right <= 1600 - 6 && shown.bottom <= 900 - 6 && shown.left >= 6 && shown.top >= 6, 'inside the window');

    await p.page.mouse.move(c.x + 300, c.y - 300);
    assert.equal((await tip(p)).hidden, true);
  });
});

test('a knob shows its explainer or its tip, never both', async () => {
  await page(async (p) => {
    await p.eval(() => showPage('cab'));
    await p.push((s) => {
      s.params.cab_mode = 1;
    });
    const seen = async (explainers) => {
      await p.eval((on) => setHelpTips(on, false), explainers);
      const c = await p.centre('.knob-hit[data-param="cab2_align"]');
      await p.page.mouse.move(c.x, c.y);
      await p.tick(700);
      const shown = await p.eval(() => ({
        explainer: !byId('help-tip').hidden,
        tip: byId('ui-tip').hidden ? null : byId('ui-tip').textContent.slice(0, 12),
      }));
      await p.page.mouse.move(2, 2);
      await p.tick(50);
      return shown;
    };
    assert.deepEqual(await seen(true), { explainer: true, tip: null });
    assert.deepEqual(await seen(false), { explainer: false, tip: 'Micro-delay ' });
  });
});

test('the preset menu opens with no tip over it, and a tip inside the menu sits beside it', async () => {
  await page(async (p) => {
    await p.push({ presetName: 'First', presetPath: '/u/User/Presets/First.preset.json' });
    await p.eval(() => {
      recentPresets = [
        { n: 'First', p: '/u/User/Presets/First.preset.json' },
        { n: 'Second', p: '/u/User/Presets/Second.preset.json' },
      ];
    });
    const c = await p.centre('#preset-toggle');
    await p.page.mouse.move(c.x, c.y);
    await p.tick(700);
    assert.equal((await tip(p)).text, 'Preset menu — update, revert, save as new, recent presets');
    await p.page.mouse.down();
    await p.page.mouse.up();
    assert.equal(await p.eval(() => byId('ctx-menu').hidden), false);
    await p.tick(3000);
    assert.equal((await tip(p)).hidden, true, 'no tip while the pointer rests on the chip under the open menu');

    const row = await p.eval(() => {
      const r = [...byId('ctx-menu').querySelectorAll('.cm-item')].find((x) => x.textContent === 'Second').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await p.page.mouse.move(row.x, row.y);
    await p.tick(700);
    const shown = await tip(p);
    assert.equal(shown.text, '/u/User/Presets/Second.preset.json');
    assert.equal(overlaps(shown, await rectOf(p, '#ctx-menu')), false);
  });
});

test('no tip, explainer or preset card stays over the save prompt', async () => {
  await page(async (p) => {
    const c = await p.centre('#btn-save-preset');
    await p.page.mouse.move(c.x, c.y);
    await p.tick(700);
    assert.equal((await tip(p)).hidden, false);
    await p.eval(() => {
      presetTipPath = '/u/User/Presets/Card.preset.json';
      renderPresetTip({ path: presetTipPath, values: {} });
    });
    await p.page.mouse.click(c.x, c.y, { button: 'right' });
    assert.equal(await p.eval(() => byId('ui-prompt-ov').hidden), false);
    await p.tick(3000);
    assert.deepEqual(await p.eval(() => [byId('ui-tip').hidden, byId('preset-tip').hidden]), [true, true]);
    await p.eval(() => onPresetInfo({ path: '/u/User/Presets/Card.preset.json', values: {} }));
    assert.equal(await p.eval(() => byId('preset-tip').hidden), true, 'a late reply opens no card');
  });
});

test('the readout of a top-bar knob shows below the top bar, clear of its neighbours', async () => {
  await page(async (p) => {
    const topbar = await rectOf(p, '#topbar');
    await p.dragKnob('.knob-hit[data-param="output_gain"]', 20);
    const onTopbar = await rectOf(p, '#drag-readout');
    assert.ok(onTopbar.top >= topbar.bottom, 'below the top bar');
    for (const s of ['#out-learn-btn', '#quality-switch', '.knob-hit[data-param="output_gain"]']) {
      assert.equal(overlaps(onTopbar, await rectOf(p, s)), false, s);
    }
    await p.tick(1000);
    // A page control keeps the readout at its usual place.
    await p.eval(() => showPage('eq'));
    await p.eval(() => document.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true })));
    await p.eval(() => showReadout('delay_time', 400));
    assert.equal(Math.round((await rectOf(p, '#drag-readout')).top), Math.round(74 * (await p.eval(() => uiScaleFactor))));
  });
});

test('the idle tuner shows a dim note', async () => {
  await page(async (p) => {
    await p.eval(() => toggleTuner());
    const idle = await p.eval(() => [byId('tuner-note').textContent, getComputedStyle(byId('tuner-note')).color]);
    assert.equal(idle[0], '--');
    assert.notEqual(idle[1], 'rgb(230, 230, 234)');
    await p.push({ tuner: { note: 'A', cents: 1 } });
    const playing = await p.eval(() => [byId('tuner-note').textContent, byId('tuner-note').classList.contains('no-note')]);
    assert.deepEqual(playing, ['A', false]);
  });
});
