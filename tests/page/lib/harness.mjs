// Opens the page document in Debian's headless Chromium with a fake editor: the bridge
// object records every emitted event, pushes are evaluated as the editor's script text,
// and Playwright's clock drives all timers. The page is served from 127.0.0.1.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { before, after } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './editor-page.mjs';
import { defaultState, pushScript } from './push.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..', '..');

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The joined page: the build's output when ZEF_BUILD_DIR names a build, otherwise
// joined here from the sources.
let cachedHtml = null;
export async function pageHtml() {
  if (cachedHtml) return cachedHtml;
  const buildDir = process.env.ZEF_BUILD_DIR;
  if (buildDir) {
    const file = path.join(buildDir, 'webui', 'webui.html');
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: the build did not join the page`);
    cachedHtml = fs.readFileSync(file, 'utf8');
  } else {
    const { joinPage } = await import(path.join(root, 'tools', 'build_webui.mjs'));
    cachedHtml = joinPage(path.join(root, 'editor', 'webui')).html;
  }
  return cachedHtml;
}

// The fake bridge, installed before the page's own scripts like the editor's bridge
// script. bridge: 'present' (default), 'absent', or a delay in ms before it appears.
function bridgeScript(bridge) {
  return `(() => {
    window.__events = [];
    window.__subs = [];
    const backend = {
      emitEvent(id, payload) { window.__events.push({ id, payload: JSON.parse(JSON.stringify(payload)) }); },
      addEventListener(id, fn) { window.__subs.push({ id, fn }); return [id, window.__subs.length]; },
    };
    const mode = ${JSON.stringify(bridge)};
    if (mode === 'present') window.__JUCE__ = { backend };
    else if (typeof mode === 'number') setTimeout(() => { window.__JUCE__ = { backend }; }, mode);
  })();`;
}

export class PageHarness {
  static async launch() {
    const h = new PageHarness();
    h.html = await pageHtml();
    h.server = http.createServer((req, res) => {
      if (req.url === '/page/') {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(h.html);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    await new Promise((resolve) => h.server.listen(0, '127.0.0.1', resolve));
    h.url = `http://127.0.0.1:${h.server.address().port}/page/`;
    h.browser = await launchBrowser(CHROMIUM_ARGS);
    return h;
  }

  // A fresh context (own local storage) with the page loaded at the fake clock's 0.
  // options: {bridge, width, height, storage: {key: value}, brokenStorage: bool}
  async open(options = {}) {
    const context = await this.browser.newContext({
      viewport: { width: options.width || 1600, height: options.height || 900 },
    });
    const page = await context.newPage();
    page.on('pageerror', (e) => {
      page.__errors = (page.__errors || []).concat(String(e));
    });
    // The clock stands still from before the page loads; tests move it with tick().
    // Installed a minute early so the pause always lies ahead of the clock.
    await page.clock.install({ time: 1_700_000_000_000 - 60_000 });
    await page.clock.pauseAt(1_700_000_000_000);
    const storage = options.storage || {};
    await page.addInitScript(
      ({ entries, broken }) => {
        if (broken) {
          const fail = () => {
            throw new Error('storage unavailable');
          };
          Object.defineProperty(window, 'localStorage', { get: fail, configurable: true });
          return;
        }
        if (!sessionStorage.getItem('__seeded')) {
          for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
          sessionStorage.setItem('__seeded', '1');
        }
      },
      { entries: storage, broken: !!options.brokenStorage },
    );
    await page.addInitScript(bridgeScript(options.bridge === undefined ? 'present' : options.bridge));
    await page.goto(this.url);
    return new PageDriver(page, context);
  }

  async close() {
    await this.browser.close();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

export class PageDriver {
  constructor(page, context) {
    this.page = page;
    this.context = context;
    this.state = defaultState();
  }

  // Evaluates the editor's push for the current state after applying changes
  // (a function that edits the state, or an object merged over it).
  async push(change, style) {
    if (typeof change === 'function') change(this.state);
    else if (change) Object.assign(this.state, change);
    await this.evalScript(pushScript(this.state, style));
  }

  // Evaluates script text in the page's global scope, as the editor does.
  async evalScript(text) {
    await this.page.evaluate((code) => {
      (0, eval)(code);
    }, text);
  }

  // Calls a page callback the way the editor's callPageFunction does.
  async callPage(name, payload) {
    await this.evalScript(`if (typeof ${name} === 'function') { ${name}(${JSON.stringify(payload)}); }`);
  }

  async events(id) {
    const all = await this.page.evaluate(() => window.__events);
    return id ? all.filter((e) => e.id === id) : all;
  }

  async clearEvents() {
    await this.page.evaluate(() => {
      window.__events.length = 0;
    });
  }

  async tick(ms) {
    await this.page.clock.runFor(ms);
  }

  async eval(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  async text(selector) {
    return this.page.textContent(selector);
  }

  async toast() {
    return this.page.evaluate(() => {
      const el = document.getElementById('drag-readout');
      return el.classList.contains('show') ? el.textContent : '';
    });
  }

  // Centre of an element in window pixels.
  async centre(selector) {
    const box = await this.page.locator(selector).first().boundingBox();
    if (!box) throw new Error(`${selector} is not visible`);
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  }

  // A press at one window point and a release at another with no move reported between
  // them, as a quick flick can arrive; both go to the element the selector names.
  async flick(selector, from, to) {
    await this.page.evaluate(
      ([sel, a, b]) => {
        const hit = document.querySelector(sel);
        const event = (type, pt) =>
          new PointerEvent(type, { bubbles: true, cancelable: true, pointerId: 7, pointerType: 'mouse', isPrimary: true,
            button: 0, buttons: type === 'pointerdown' ? 1 : 0, clientX: pt.x, clientY: pt.y });
        hit.dispatchEvent(event('pointerdown', a));
        hit.dispatchEvent(event('pointerup', b));
      },
      [selector, from, to],
    );
  }

  // A vertical drag on a knob: press at its centre, move up by dy in steps, release.
  async dragKnob(selector, dy, { shift = false, steps = 5, stepMs = 0 } = {}) {
    const c = await this.centre(selector);
    const mouse = this.page.mouse;
    if (shift) await this.page.keyboard.down('Shift');
    await mouse.move(c.x, c.y);
    await mouse.down();
    for (let i = 1; i <= steps; i++) {
      await mouse.move(c.x, c.y - (dy * i) / steps);
      if (stepMs) await this.tick(stepMs);
    }
    await mouse.up();
    if (shift) await this.page.keyboard.up('Shift');
  }

  // Adds a knob to the amp page the way page areas build one after start-up, and binds
  // it. paramDef: {id, min, max, def, step, skew, x, y}. Returns the hit area's selector.
  async addKnob(paramDef) {
    return this.page.evaluate((k) => {
      const ns = 'http://www.w3.org/2000/svg';
      const svg = document.createElementNS(ns, 'svg');
      svg.setAttribute('viewBox', '0 0 100 100');
      svg.setAttribute('class', 'knob test-knob');
      svg.style.cssText = `position:absolute;left:${k.x}px;top:${k.y}px;width:100px;height:100px`;
      const n = document.querySelectorAll('.test-knob').length;
      svg.innerHTML =
        `<g><use href="#knobDark" x="10" y="10" width="80" height="80"/>` +
        `<g class="knob-ptr" data-param="${k.id}"><line x1="50" y1="37" x2="50" y2="19" stroke="#fff"/></g>` +
        `<circle class="knob-hit" id="test-knob-${n}" data-param="${k.id}" data-min="${k.min}" data-max="${k.max}"` +
        ` data-default="${k.def}" data-step="${k.step}"${k.skew ? ` data-skew="${k.skew}"` : ''}` +
        ` data-cx="50" data-cy="50" cx="50" cy="50" r="34" fill="transparent"/></g>`;
      document.getElementById('page-amp').appendChild(svg);
      bindKnob(svg.querySelector('.knob-hit'));
      return `#test-knob-${n}`;
    }, paramDef);
  }

  // A click somewhere neutral, which counts as the player's first touch.
  async touch() {
    await this.page.mouse.click(5, 600);
  }

  errors() {
    return this.page.__errors || [];
  }

  async close() {
    await this.context.close();
  }
}

// One browser for a test file. The function returned opens a fresh page, pushes a first
// state when asked, runs the set-up in the page, runs the test and checks that no script
// error happened. setup: a function evaluated in the page.
export function pageSuite() {
  let harness;
  before(async () => {
    harness = await PageHarness.launch();
  });
  after(async () => {
    await harness.close();
  });
  return async function withPage(fn, { options = {}, push = false, setup } = {}) {
    const p = await harness.open(options);
    try {
      if (push) await p.push();
      if (setup) await p.eval(setup);
      await fn(p);
      assert.deepEqual(p.errors(), [], 'no script errors');
    } finally {
      await p.close();
    }
  };
}
