// Opening the real editor's page in headless Chromium, shared by the end-to-end tests: the
// browser, and a page in a fresh context that records every state push it receives in
// window.__pushes. Waits have generous limits, since a busy machine can take long to load the
// page; none of them stands in for a check.
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--disable-background-networking'];
const LOAD = { timeout: 120000 };

// Launching can take minutes on a starved machine; a launch that fails still fails at once.
export function launchBrowser(args = CHROMIUM_ARGS) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args, timeout: 600000 });
}

// Opens the editor's page at address in a fresh context and wraps onBackendState so every push
// lands in window.__pushes; with pushes > 0 it returns once that many have arrived.
// Returns {context, page, errors} (errors: the page's script errors). holdPushes and
// releasePushes let a test decide when the page sees the pushes.
export async function openEditorPage(browser, address, { pushes = 0 } = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(address, LOAD);
  await page.waitForFunction(() => typeof onBackendState === 'function' && window.__JUCE__, null, LOAD);
  await page.evaluate(() => {
    const original = onBackendState;
    window.__pushes = [];
    window.__held = null;
    window.__deliverPush = original;
    onBackendState = (state) => {
      window.__pushes.push(state);
      if (!window.__held) return original(state);
      window.__held.push(state);
      return undefined;
    };
  });
  if (pushes > 0) await page.waitForFunction((n) => window.__pushes.length >= n, pushes, LOAD);
  return { context, page, errors };
}

// From now on the pushes still land in window.__pushes, but the page gets none of them, as if
// the editor were slow to send them.
export async function holdPushes(page) {
  await page.evaluate(() => {
    window.__held = [];
  });
}

// Hands the held pushes to the page in order, and every later one as it comes.
export async function releasePushes(page) {
  await page.evaluate(() => {
    const held = window.__held || [];
    window.__held = null;
    for (const state of held) window.__deliverPush(state);
  });
}
