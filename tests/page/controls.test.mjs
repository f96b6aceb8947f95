// Knobs and footswitches driven by real pointer input: drag, Shift drag, double-click,
// wheel, stored values outside the drawn range, ticks, LEDs and the reverb TONE macro.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (fn) => page(fn, { push: true });

const sent = async (p, id) =>
  (await p.events('setParameter')).filter((e) => e.payload.id === id).map((e) => e.payload.value);

test('dragging INPUT up 100 px sets +24 dB, with Shift +3.0 dB', async () => {
  await withPage(async (p) => {
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 100);
    const values = await sent(p, 'input_gain');
    assert.equal(values.at(-1), 24);
    assert.ok(values.every((v, i) => i === 0 || v >= values[i - 1]), 'rises steadily');
    assert.equal(await p.text('#val-input_gain'), '24.0');
    assert.equal(await p.toast(), 'INPUT   +24.0 dB');
    const ptr = await p.eval(() => document.querySelector('.knob-ptr[data-param="input_gain"]').getAttribute('transform'));
    assert.equal(ptr, 'rotate(135.00 50 50)');

    await p.push();
    await p.clearEvents();
    await p.dragKnob('.knob-hit[data-param="input_gain"]', 100, { shift: true });
    assert.equal((await sent(p, 'input_gain')).at(-1), 3);
  });
});

test('a knob flicked and let go before any move was reported ends where it was released', async () => {
  await withPage(async (p) => {
    const c = await p.centre('.knob-hit[data-param="input_gain"]');
    await p.flick('.knob-hit[data-param="input_gain"]', c, { x: c.x, y: c.y - 50 });
    assert.deepEqual(await sent(p, 'input_gain'), [12]);
    assert.equal(await p.eval(() => knobDrag), null);
  });
});

test('a knob drag reaches the editor between one drag start and one drag end; a wheel notch is no drag', async () => {
  await withPage(async (p) => {
    const knob = '.knob-hit[data-param="input_gain"]';
    const kinds = async () => (await p.events()).map((e) => (e.id === 'setParameter' ? 'set' : e.id));
    await p.clearEvents();
    await p.dragKnob(knob, 40, { steps: 3 });
    assert.deepEqual(await kinds(), ['paramDragStart', 'set', 'set', 'set', 'paramDragEnd']);

    await p.clearEvents();
    const c = await p.centre(knob);
    await p.page.mouse.move(c.x, c.y);
    await p.page.mouse.wheel(0, -100);
    assert.deepEqual(await kinds(), ['set']);

    // A drag whose release never came ends before the next press starts another, and a
    // cancelled pointer ends its drag.
    await p.clearEvents();
    await p.eval((sel) => {
      const hit = document.querySelector(sel);
      const send = (type, pointerId, y) =>
        hit.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerId, pointerType: 'mouse',
          isPrimary: true, button: 0, buttons: 1, clientX: 0, clientY: y }));
      send('pointerdown', 7, 300);
      send('pointerdown', 8, 300);
      send('pointermove', 8, 290);
      send('pointercancel', 8, 290);
    }, knob);
    assert.deepEqual(await kinds(), ['paramDragStart', 'paramDragEnd', 'paramDragStart', 'set', 'paramDragEnd']);
  });
});

test('double-clicking OUTPUT sets 0 dB, not the parameter default', async () => {
  await withPage(async (p) => {
    assert.equal(await p.text('#val-output_gain'), '-3.0');
    await p.page.dblclick('.knob-hit[data-param="output_gain"]');
    assert.deepEqual(await sent(p, 'output_gain'), [0]);
    assert.equal(await p.text('#val-output_gain'), '0.0');
  });
});

test('wheel notches on knobs built later', async () => {
  await withPage(async (p) => {
    const time = await p.addKnob({ id: 'delay_time', min: 20, max: 2000, def: 400, step: 1, skew: 0.4, x: 100, y: 100 });
    const decay = await p.addKnob({ id: 'reverb_size', min: 0, max: 1, def: 0.5, step: 0.01, x: 250, y: 100 });
    for (const sel of [time, decay]) {
      const c = await p.centre(sel);
      await p.page.mouse.move(c.x, c.y);
      await p.page.mouse.wheel(0, -100);
    }
    await p.page.mouse.wheel(0, 100);
    await p.page.keyboard.down('Shift');
    await p.page.mouse.wheel(0, 100);
    await p.page.keyboard.up('Shift');
    assert.deepEqual(await sent(p, 'delay_time'), [450]);
    assert.deepEqual(await sent(p, 'reverb_size'), [0.53, 0.5, 0.49]);
  });
});

test('a knob whose stored value lies outside its drawn range does not jump when touched', async () => {
  await withPage(async (p) => {
    await p.push((s) => {
      s.params.mod_rate = 8;
    });
    const rate = await p.addKnob({ id: 'mod_rate', min: 0.1, max: 6, def: 1.5, step: 0.01, skew: 0.5, x: 100, y: 100 });
    const ptr = await p.eval(() => document.querySelector('.test-knob .knob-ptr').getAttribute('transform'));
    assert.equal(ptr, 'rotate(135.00 50 50)', 'drawn at its end stop');

    const c = await p.centre(rate);
    await p.page.mouse.move(c.x, c.y);
    await p.page.mouse.down();
    await p.page.mouse.move(c.x + 5, c.y);
    await p.page.mouse.move(c.x, c.y - 10);
    assert.deepEqual(await sent(p, 'mod_rate'), [], 'touching and pushing further out changes nothing');
    await p.page.mouse.move(c.x, c.y + 2);
    await p.page.mouse.up();
    assert.deepEqual(await sent(p, 'mod_rate'), [7.94]);
    await p.page.mouse.move(c.x, c.y);
    await p.page.mouse.wheel(0, -100);
    assert.deepEqual(await sent(p, 'mod_rate'), [7.94], 'a notch outwards stays put');
  });
});

test('every pointer of a parameter follows its value', async () => {
  await withPage(async (p) => {
    await p.addKnob({ id: 'tone_bass', min: -12, max: 12, def: 0, step: 0.1, x: 100, y: 100 });
    const second = await p.addKnob({ id: 'tone_bass', min: -12, max: 12, def: 0, step: 0.1, x: 250, y: 100 });
    await p.dragKnob(second, 50);
    const ptrs = await p.eval(() => [...document.querySelectorAll('.test-knob .knob-ptr')].map((e) => e.getAttribute('transform')));
    assert.deepEqual(ptrs, ['rotate(67.50 50 50)', 'rotate(67.50 50 50)']);
  });
});

test('tick marks: eleven dots at 1.3 times the hit radius, three of them major', async () => {
  await withPage(async (p) => {
    const ticks = await p.eval(() =>
      [...document.querySelector('.knob-hit[data-param="input_gain"]').parentNode.querySelectorAll('.knob-tick')].map((t) => [
        Number(t.getAttribute('cx')), Number(t.getAttribute('cy')), t.getAttribute('r'), t.getAttribute('fill'),
      ]),
    );
    assert.equal(ticks.length, 11);
    assert.deepEqual(ticks.filter((t) => t[2] === '1.5').map((t) => t[3]), ['#c6c6cc', '#c6c6cc', '#c6c6cc']);
    const radius = 1.3 * 34;
    const first = [50 + radius * Math.sin((-135 * Math.PI) / 180), 50 - radius * Math.cos((-135 * Math.PI) / 180)];
    assert.ok(Math.abs(ticks[0][0] - first[0]) < 0.01 && Math.abs(ticks[0][1] - first[1]) < 0.01);
    assert.ok(Math.abs(ticks[5][0] - 50) < 0.01 && Math.abs(ticks[5][1] - (50 - radius)) < 0.01, 'middle dot at the top');
  });
});

test('a footswitch flips its engage switch and lights its LED; pushes light it too', async () => {
  await withPage(async (p) => {
    await p.eval(() => {
      const ns = 'http://www.w3.org/2000/svg';
      const svg = document.createElementNS(ns, 'svg');
      svg.setAttribute('viewBox', '0 0 200 100');
      svg.style.cssText = 'position:absolute;left:100px;top:100px;width:200px;height:100px';
      svg.innerHTML =
        '<g class="footswitch test-fs" data-param="delay_bypass"><use href="#fsBase" width="100" height="100"/>' +
        '<use class="fs-cap" href="#fsCap" width="100" height="100"/></g>' +
        '<circle id="star-delay_bypass" cx="150" cy="50" r="14" fill="#fff" opacity="0.3"/>' +
        '<circle id="led-delay_bypass" cx="150" cy="50" r="6"/>';
      byId('page-amp').appendChild(svg);
      bindFootswitch(svg.querySelector('.footswitch'));
    });
    const led = () => p.eval(() => [byId('led-delay_bypass').getAttribute('fill'), byId('star-delay_bypass').style.display]);
    const c = await p.centre('.test-fs');
    await p.page.mouse.move(c.x, c.y);
    await p.page.mouse.down();
    assert.equal(await p.eval(() => document.querySelector('.test-fs').classList.contains('pressed')), true);
    await p.page.mouse.up();
    assert.equal(await p.eval(() => document.querySelector('.test-fs').classList.contains('pressed')), false);
    assert.deepEqual(await led(), ['#ffffff', '']);
    await p.page.mouse.click(c.x, c.y);
    assert.deepEqual(await sent(p, 'delay_bypass'), [1, 0]);
    assert.deepEqual(await led(), ['#17171a', 'none']);
    await p.push((s) => {
      s.params.delay_bypass = 1;
    });
    assert.deepEqual(await led(), ['#ffffff', '']);
  });
});

test('the reverb TONE knob sets high cut and damping, never sends itself, and follows the pushed high cut', async () => {
  await withPage(async (p) => {
    const tone = await p.addKnob({ id: 'reverb_tone', min: 0, max: 1, def: 1, step: 0.01, x: 100, y: 100 });
    await p.push((s) => {
      s.params.reverb_hicut = 5477.23;
    });
    assert.ok(Math.abs((await p.eval(() => paramState.reverb_tone)) - 0.5) < 0.001);
    await p.dragKnob(tone, 50);
    assert.deepEqual(await sent(p, 'reverb_tone'), []);
    const hicut = (await sent(p, 'reverb_hicut')).at(-1);
    const damping = (await sent(p, 'reverb_damping')).at(-1);
    assert.ok(Math.abs(hicut - 1500 * Math.pow(20000 / 1500, 0.75)) < 0.01, String(hicut));
    assert.ok(Math.abs(damping - (0.92 - 0.82 * 0.75)) < 1e-9, String(damping));
    assert.equal(await p.eval(() => undoStack.filter((e) => e.p === 'reverb_tone').length), 1);
    assert.equal(await p.eval(() => undoStack.filter((e) => e.p !== 'reverb_tone').length), 0);
  });
});
