// The page shell: bridge, start-up, state push dispatch, overlays, interface scale,
// lite graphics, local storage and page switching.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from './lib/harness.mjs';

const page = pageSuite();
const withPage = (options, fn) => page(fn, { options });

test('start-up ends a drag the page before it left open, requests the library and the update check, and subscribes to the state event once', async () => {
  await withPage({}, async (p) => {
    assert.deepEqual(await p.events(), [{ id: 'paramDragEnd', payload: {} }]);
    await p.tick(499);
    assert.deepEqual(await p.events('getLibrary'), []);
    await p.tick(1);
    assert.deepEqual(await p.events('getLibrary'), [{ id: 'getLibrary', payload: { tab: 'amps' } }]);
    await p.tick(1000);
    assert.deepEqual(await p.events('updateCheck'), [{ id: 'updateCheck', payload: {} }]);
    const subs = await p.eval(() => window.__subs.map((s) => s.id));
    assert.deepEqual(subs, ['stateUpdate']);
    const calls = await p.eval(() => {
      let n = 0;
      const real = onBackendState;
      onBackendState = (s) => {
        n++;
        real(s);
      };
      window.__subs[0].fn({ presetName: 'From Event' });
      onBackendState = real;
      return n;
    });
    assert.equal(calls, 1);
    assert.equal(await p.text('#preset-name-display'), 'From Event');
  });
});

test('a bridge that appears late is subscribed once; without a bridge events are dropped', async () => {
  await withPage({ bridge: 600 }, async (p) => {
    await p.tick(1600);
    assert.deepEqual(await p.eval(() => window.__subs.length), 1);
    assert.deepEqual(await p.events('getLibrary'), [], 'sent before the bridge existed');
    assert.deepEqual(await p.events('updateCheck'), [{ id: 'updateCheck', payload: {} }]);
  });
  await withPage({ bridge: 'absent' }, async (p) => {
    await p.tick(2000);
    await p.push();
    assert.equal(await p.text('#val-output_gain'), '-3.0');
    const posted = await p.eval(() => {
      window.chrome = { webview: { postMessage: (m) => (window.__posted = m) } };
      sendEvent('swapAB');
      return window.__posted;
    });
    assert.deepEqual(JSON.parse(posted), { event: 'swapAB', data: {} });
  });
});

test('a push draws parameters, switches, the preset chip, A/B and the maximise button', async () => {
  for (const style of ['json', 'quoted']) {
    await withPage({}, async (p) => {
      await p.push((s) => {
        s.params.output_gain = -3;
        s.params.model_quality = 0;
        s.params.gate_post = 1;
        s.presetName = "Rock'n'Roll";
        s.presetPath = "C:\\Users\\x\\A'B.preset.json";
        s.abSlot = 1;
        s.standalone = true;
      }, style);
      const view = await p.eval(() => ({
        outText: byId('val-output_gain').textContent,
        outPtr: document.querySelector('.knob-ptr[data-param="output_gain"]').getAttribute('transform'),
        quality: [...document.querySelectorAll('#quality-switch .seg.on')].map((e) => e.textContent),
        fourCm: byId('gate-4cm-btn').classList.contains('on'),
        name: byId('preset-name-display').textContent,
        path: presetPath,
        ab: [byId('ab-btn-a').classList.contains('active'), byId('ab-btn-b').classList.contains('active')],
        maximise: !byId('btn-maximize').hidden,
      }));
      assert.deepEqual(view, {
        outText: '-3.0',
        outPtr: 'rotate(-16.88 50 50)',
        quality: ['LITE'],
        fourCm: true,
        name: "Rock'n'Roll",
        path: "C:\\Users\\x\\A'B.preset.json",
        ab: [false, true],
        maximise: true,
      }, style);
      await p.page.click('#btn-maximize');
      assert.deepEqual(await p.events('toggleMaximize'), [{ id: 'toggleMaximize', payload: {} }]);
      await p.push({ presetName: '', standalone: false, abSlot: 0 });
      assert.equal(await p.text('#preset-name-display'), 'No Preset');
      assert.equal(await p.eval(() => byId('btn-maximize').hidden), true);
    });
  }
});

test('outside text is inserted as text, never as markup', async () => {
  await withPage({}, async (p) => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    await p.push({ presetName: evil });
    await p.eval((t) => {
      ctxMenuOpen(null);
      ctxMenuAddTitle(t);
      ctxMenuAddItem(t, null);
      positionCtxMenu(100, 100);
      flashMsg(t);
      uiPrompt(t, t, () => {});
    }, evil);
    await p.tick(100);
    const found = await p.eval(() => ({
      images: document.querySelectorAll('img').length,
      pwned: window.__pwned === 1,
      chip: byId('preset-name-display').textContent,
      menu: byId('ctx-menu').textContent,
      prompt: byId('ui-prompt-msg').textContent,
    }));
    assert.deepEqual(found, { images: 0, pwned: false, chip: evil, menu: evil + evil, prompt: evil });
    assert.equal(await p.eval((t) => escHtml(t), `<a href='x'>&"`), '&lt;a href=&#39;x&#39;&gt;&amp;&quot;');
  });
});

test('tuner overlay shows the pushed note while it is on', async () => {
  await withPage({}, async (p) => {
    const view = () =>
      p.eval(() => ({
        note: byId('tuner-note').textContent,
        cents: byId('tuner-cents').textContent,
        left: byId('tuner-marker').style.left,
        inTune: byId('tuner-note').classList.contains('in-tune'),
      }));
    await p.push({ tuner: { note: 'A', cents: 3.2 } });
    assert.deepEqual(await view(), { note: '--', cents: '—', left: '50%', inTune: false }, 'tuner off');

    await p.page.click('#tuner-icon');
    assert.deepEqual(await p.events('setTunerEnabled'), [{ id: 'setTunerEnabled', payload: { enabled: true } }]);
    assert.equal(await p.eval(() => byId('tuner-overlay').hidden), false);
    await p.push({ tuner: { note: 'A', cents: 3.2 } });
    assert.deepEqual(await view(), { note: 'A', cents: '+3.2 cents', left: '53.2%', inTune: true });
    await p.push({ tuner: { note: 'E', cents: -62 } });
    assert.deepEqual(await view(), { note: 'E', cents: '-62.0 cents', left: '0%', inTune: false });
    await p.evalScript("onBackendState({abSlot:0})");
    assert.deepEqual(await view(), { note: 'E', cents: '-62.0 cents', left: '0%', inTune: false }, 'no tuner key');
    await p.push({ tuner: { note: '---', cents: 0 } });
    assert.deepEqual(await view(), { note: '--', cents: '—', left: '50%', inTune: false });

    await p.page.mouse.click(10, 10);
    assert.equal(await p.eval(() => byId('tuner-overlay').hidden), true, 'a click outside the card closes it');
    assert.deepEqual((await p.events('setTunerEnabled')).map((e) => e.payload.enabled), [true, false]);
  });
});

test('pushes do not move the knob being dragged; other parameters keep updating', async () => {
  await withPage({}, async (p) => {
    await p.push();
    const c = await p.centre('.knob-hit[data-param="input_gain"]');
    await p.page.mouse.move(c.x, c.y);
    await p.page.mouse.down();
    await p.page.mouse.move(c.x, c.y - 50);
    await p.push((s) => {
      s.params.input_gain = 0;
      s.params.gate_threshold = -50;
    });
    assert.deepEqual(await p.eval(() => [paramState.input_gain, paramState.gate_threshold]), [12, -50]);
    assert.equal(await p.text('#val-input_gain'), '12.0');
    await p.page.mouse.up();
    await p.push();
    assert.equal(await p.text('#val-input_gain'), '0.0');
  });
});

test('a learn started elsewhere shows busy until the push ends it', async () => {
  await withPage({}, async (p) => {
    await p.push({ outputLearning: true, gateLearning: true });
    assert.deepEqual(await p.eval(() => [byId('out-learn-btn').textContent, byId('gate-learn-btn').textContent]), ['…', '…']);
    await p.push({ outputLearning: false, gateLearning: false });
    assert.deepEqual(await p.eval(() => [byId('out-learn-btn').textContent, byId('gate-learn-btn').textContent]), ['AUTO', 'AUTO']);
  });
});

test('interface scale: auto from the window height, the size button cycle, the slider and the stored mode', async () => {
  await withPage({ height: 900 }, async (p) => {
    const state = () =>
      p.eval(() => [byId('ui-scale-label').textContent, getComputedStyle(document.documentElement).getPropertyValue('--ui-zoom').trim()]);
    assert.deepEqual(await state(), ['UI AUTO · 105%', '1.05']);
    const labels = [];
    for (let i = 0; i < 7; i++) {
      await p.page.click('#ui-scale-btn');
      labels.push((await state())[0]);
    }
    assert.deepEqual(labels, ['UI 75%', 'UI 85%', 'UI 100%', 'UI 115%', 'UI 130%', 'UI 150%', 'UI AUTO · 105%']);
    await p.page.setViewportSize({ width: 2000, height: 1700 });
    // The browser delivers the resize event on its next frame.
    await p.page.waitForFunction(() => byId('ui-scale-label').textContent !== 'UI AUTO · 105%', null, { polling: 20, timeout: 5000 });
    assert.deepEqual(await state(), ['UI AUTO · 200%', '2']);

    await p.page.click('#settings-icon');
    assert.equal(await p.eval(() => byId('ui-scale-pop').hidden), false);
    await p.page.locator('#ui-scale-slider').fill('130');
    assert.equal((await state())[0], 'UI 130%');
    assert.equal(await p.eval(() => localStorage.getItem('zefUiScale')), '1.3');
    await p.page.mouse.click(800, 800);
    assert.equal(await p.eval(() => byId('ui-scale-pop').hidden), true, 'a mouse-down outside closes it');
  });
  await withPage({ storage: { zefUiScale: '0.85' } }, async (p) => {
    assert.equal(await p.text('#ui-scale-label'), 'UI 85%');
  });
  await withPage({ storage: { zefUiScale: 'nonsense' } }, async (p) => {
    assert.equal(await p.text('#ui-scale-label'), 'UI AUTO · 105%');
  });
});

test('no interface size puts a top-bar control or the settings outside the window; a wide window keeps the height-based size', async () => {
  // [width, height, stored size]: tall narrow windows at AUTO, and fixed sizes too big for the width.
  for (const [width, height, size] of [[960, 1040, 'auto'], [800, 1200, 'auto'], [800, 600, '1'], [1024, 768, '1.5'], [800, 600, '2']]) {
    await withPage({ width, height, storage: { zefUiScale: size } }, async (p) => {
      await p.push({ meters: { input: 0.2, output: 1.2, outL: 0.3, outR: 0.3, clip: 1 } });
      await p.page.click('#settings-icon');
      const { seen, outside } = await p.eval(() => {
        const seen = [];
        const outside = [];
        const parts = '#topbar :is(button, .knob, .tb-val, .tb-meters), #meter-clip-out, #ui-scale-pop';
        for (const el of document.querySelectorAll(parts)) {
          const r = el.getBoundingClientRect();
          if (!r.width) continue;
          const name = el.id || el.getAttribute('class');
          seen.push(name);
          if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) outside.push(name);
        }
        return { seen, outside };
      });
      for (const id of ['out-learn-btn', 'io-save-out', 'tb-meters', 'meter-clip-out', 'ui-scale-pop']) assert.ok(seen.includes(id), id);
      assert.deepEqual(outside, [], `${width}x${height} at ${size}`);
    });
  }
  for (const [size, label, zoom] of [['auto', 'UI AUTO · 125%', '1.25'], ['1.5', 'UI 150%', '1.5']]) {
    await withPage({ width: 1920, height: 1080, storage: { zefUiScale: size } }, async (p) => {
      assert.deepEqual(await p.eval(() => [byId('ui-scale-label').textContent, getComputedStyle(document.documentElement).getPropertyValue('--ui-zoom').trim()]), [label, zoom]);
    });
  }
});

test('every drop-down takes the dark scheme, so its list is dark under the page\'s light text', async () => {
  await withPage({}, async (p) => {
    const schemes = await p.eval(() => {
      document.body.appendChild(document.createElement('select')).id = 'late-select';
      return [...document.querySelectorAll('select')].map((el) => [el.id, getComputedStyle(el).colorScheme]);
    });
    assert.ok(schemes.length >= 8);
    assert.deepEqual(schemes.filter(([, scheme]) => scheme !== 'dark'), []);
  });
});

test('lite graphics: toggled, stored and restored; it stops transitions', async () => {
  await withPage({}, async (p) => {
    await p.page.click('#settings-icon');
    await p.page.click('#perf-toggle');
    assert.equal(await p.toast(), 'LITE GRAPHICS — STATIC');
    const lite = await p.eval(() => ({
      body: document.body.classList.contains('perf'),
      stored: localStorage.getItem('zefPerfMode'),
      transition: getComputedStyle(byId('drag-readout')).transitionDuration,
    }));
    assert.deepEqual(lite, { body: true, stored: '1', transition: '0s' });
    await p.page.click('#perf-toggle');
    assert.equal(await p.toast(), 'FULL GRAPHICS');
    assert.equal(await p.eval(() => localStorage.getItem('zefPerfMode')), '0');
  });
  await withPage({ storage: { zefPerfMode: '1' } }, async (p) => {
    assert.equal(await p.eval(() => document.body.classList.contains('perf') && byId('perf-toggle').checked), true);
  });
});

test('a local store that throws changes nothing', async () => {
  await withPage({ brokenStorage: true }, async (p) => {
    await p.push({ presetName: 'A', presetPath: '/u/User/A.preset.json' });
    await p.page.click('#ui-scale-btn');
    await p.page.click('#help-toggle');
    await p.eval(() => setPerfMode(true, true));
    assert.equal(await p.text('#ui-scale-label'), 'UI 75%');
  });
});

test('page switching marks one page, and leaving the capture page stops what runs once', async () => {
  await withPage({}, async (p) => {
    await p.page.click('.ptab[data-page="eq"]');
    const active = await p.eval(() => ({
      pages: [...document.querySelectorAll('.page.active')].map((e) => e.id),
      tabs: [...document.querySelectorAll('.ptab.active')].map((e) => e.dataset.page),
    }));
    assert.deepEqual(active, { pages: ['page-eq'], tabs: ['eq'] });

    await p.page.click('.ptab[data-page="capture"]');
    assert.deepEqual(await p.events('captureGetIo'), [{ id: 'captureGetIo', payload: {} }]);
    await p.push((s) => {
      s.capture.cmpPlaying = true;
      s.capture.liveAB = true;
    });
    await p.page.click('.ptab[data-page="amp"]');
    await p.page.click('.ptab[data-page="eq"]');
    assert.deepEqual(await p.events('captureCompare'), [{ id: 'captureCompare', payload: { action: 'stop' } }]);
    assert.deepEqual(await p.events('captureLiveAB'), [{ id: 'captureLiveAB', payload: { action: 'stop' } }]);
  });
});

test('the in-page prompt: Enter accepts, Escape and a click outside cancel, keys stay in the field', async () => {
  await withPage({}, async (p) => {
    const open = (def) =>
      p.eval((d) => {
        window.__answers = window.__answers || [];
        uiPrompt('Preset Name:', d, (t) => window.__answers.push(t));
      }, def);
    await open('abc');
    await p.tick(30);
    const focus = await p.eval(() => {
      const i = byId('ui-prompt-input');
      return [document.activeElement === i, i.selectionStart, i.selectionEnd];
    });
    assert.deepEqual(focus, [true, 0, 3]);
    await p.page.keyboard.press('Control+z');
    await p.page.keyboard.type('My Tone');
    await p.page.keyboard.press('Enter');
    assert.deepEqual(await p.eval(() => window.__answers), ['My Tone']);
    assert.notEqual(await p.toast(), 'NOTHING TO UNDO');

    await open('x');
    await p.tick(30);
    await p.page.keyboard.press('Escape');
    await open('y');
    await p.tick(30);
    await p.page.mouse.click(5, 5);
    assert.deepEqual(await p.eval(() => [window.__answers, byId('ui-prompt-ov').hidden]), [['My Tone'], true]);
  });
});

test('the open prompt keeps every key, wherever its focus is: Escape on a button cancels, Tab stays inside', async () => {
  await withPage({}, async (p) => {
    await p.push();
    await p.eval(() => {
      sendParamChange('input_gain', 3);
      window.__answers = [];
      uiPrompt('Preset Name:', 'abc', (t) => window.__answers.push(t));
    });
    await p.tick(30);
    const focused = () => p.eval(() => document.activeElement.id);
    await p.page.keyboard.press('Tab');
    assert.equal(await focused(), 'ui-prompt-cancel');
    await p.page.keyboard.press('Control+z');
    assert.equal(await p.eval(() => undoStack.length), 1, 'no undo behind the prompt');
    await p.page.keyboard.press('Tab');
    await p.page.keyboard.press('Tab');
    assert.equal(await focused(), 'ui-prompt-input');
    await p.page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'ui-prompt-ok');
    await p.page.keyboard.press('Shift+Tab');
    await p.page.keyboard.press('Escape');
    assert.deepEqual(await p.eval(() => [byId('ui-prompt-ov').hidden, window.__answers]), [true, []]);
  });
});

test('the context menu stays inside the window and closes on a mouse-down outside or Escape', async () => {
  await withPage({ width: 1200, height: 800 }, async (p) => {
    const box = await p.eval(() => {
      ctxMenuOpen({ path: 'x' });
      ctxMenuAddTitle('TITLE');
      for (let i = 0; i < 4; i++) ctxMenuAddItem('Item ' + i, () => (window.__picked = i));
      positionCtxMenu(1195, 795);
      const r = byId('ctx-menu').getBoundingClientRect();
      return { right: r.right, bottom: r.bottom, left: r.left };
    });
    assert.ok(box.right <= 1200 - 8 + 0.5 && box.bottom <= 800 - 8 + 0.5, JSON.stringify(box));
    await p.tick(200);
    await p.page.getByText('Item 2').click();
    assert.deepEqual(await p.eval(() => [window.__picked, byId('ctx-menu').hidden, ctxItem]), [2, true, null]);

    await p.eval(() => {
      ctxMenuOpen(null);
      ctxMenuAddItem('Only', null);
      positionCtxMenu(300, 300);
    });
    await p.page.mouse.click(900, 600);
    assert.equal(await p.eval(() => byId('ctx-menu').hidden), true);
    await p.eval(() => {
      ctxMenuOpen(null);
      ctxMenuAddItem('Only', null);
      positionCtxMenu(300, 300);
    });
    await p.page.keyboard.press('Escape');
    assert.equal(await p.eval(() => byId('ctx-menu').hidden), true);
  });
});

test('the click that opens a menu never closes it, however long filling the menu took', async () => {
  await withPage({ width: 1200, height: 800 }, async (p) => {
    await p.eval(() => {
      const opener = document.body.appendChild(makeEl('button', '', 'OPEN'));
      opener.id = 'slow-opener';
      opener.style.cssText = 'position: fixed; left: 20px; top: 300px; z-index: 9999';
      opener.addEventListener('click', (e) => {
        ctxMenuOpen(null);
        ctxMenuAddItem('Only', null);
        positionCtxMenu(e.clientX, e.clientY);
        // A busy machine: filling the menu took 400 ms.
        const late = Date.now() + 400;
        window.__now = Date.now;
        Date.now = () => late;
      });
    });
    await p.page.click('#slow-opener');
    const open = await p.eval(() => {
      Date.now = window.__now;
      return !byId('ctx-menu').hidden;
    });
    assert.equal(open, true);
    await p.tick(200);
    await p.page.getByText('Only').click();
    assert.equal(await p.eval(() => byId('ctx-menu').hidden), true, 'its item still picks and closes it');
  });
});

test('toasts: flash for 1500 ms, readouts for 900 ms, the later call wins', async () => {
  await withPage({}, async (p) => {
    await p.eval(() => flashMsg('HELLO'));
    await p.tick(1400);
    assert.equal(await p.toast(), 'HELLO');
    await p.tick(200);
    assert.equal(await p.toast(), '');
    await p.eval(() => {
      flashMsg('FIRST');
      showReadout('delay_time', 400);
    });
    assert.equal(await p.toast(), 'TIME   400 ms');
    await p.tick(950);
    assert.equal(await p.toast(), '');
  });
});

test('knob explainers open after 420 ms of hovering and can be switched off', async () => {
  await withPage({}, async (p) => {
    const c = await p.centre('.knob-hit[data-param="input_gain"]');
    await p.page.mouse.move(c.x, c.y);
    await p.tick(400);
    assert.equal(await p.eval(() => byId('help-tip').hidden), true);
    await p.tick(30);
    const tip = await p.eval(() => {
      const t = byId('help-tip');
      return { hidden: t.hidden, title: t.querySelector('.ht-title').textContent, text: t.querySelector('.ht-text').textContent, left: t.getBoundingClientRect().left };
    });
    assert.equal(tip.hidden, false);
    assert.equal(tip.title, 'INPUT');
    assert.match(tip.text, /^How hard your guitar hits the amp/);
    assert.ok(tip.left > c.x, 'right of the knob');
    await p.page.mouse.move(c.x + 200, c.y + 300);
    assert.equal(await p.eval(() => byId('help-tip').hidden), true);

    await p.page.click('#help-toggle');
    assert.equal(await p.toast(), 'KNOB EXPLAINERS OFF');
    assert.equal(await p.eval(() => localStorage.getItem('zefHelpTips')), '0');
    await p.page.mouse.move(c.x, c.y);
    await p.tick(500);
    assert.equal(await p.eval(() => byId('help-tip').hidden), true);
    const titles = await p.eval(() => [knobHelpTitle('mb2_knee'), knobHelpKey('mb2_knee'), knobHelpKey('tone2_bass'), knobHelpKey('cab2_pan'), knobHelpKey('amp2_master')]);
    assert.deepEqual(titles, ['BAND 3 KNEE', 'mb_knee', 'tone_bass', 'cab_pan', 'amp_master']);
  });
});
