// Takes a screenshot of the page, for looking at it:
//   node screenshot.mjs <out.png> [page] [width] [height]            the default state pushed
//   node screenshot.mjs --editor <out.png> [page] [width] [height]   the real editor's page
// (--editor needs ZEF_BUILD_DIR naming a build with the host program).
import { chromium } from 'playwright-core';
import { PageHarness } from './lib/harness.mjs';
import { startEditorHost } from './lib/editor-host.mjs';

const args = process.argv.slice(2);
const editor = args[0] === '--editor';
if (editor) args.shift();
const [out = 'page.png', pageId = 'amp', width = '1600', height = '900'] = args;

async function fromFakeEditor() {
  const harness = await PageHarness.launch();
  try {
    const p = await harness.open({ width: Number(width), height: Number(height) });
    await p.push((s) => {
      s.presetName = 'Plexi Crunch';
      s.presetPath = '/home/player/Zefrig/User/Presets/Plexi Crunch.preset.json';
    });
    await p.eval((id) => showPage(id), pageId);
    await p.tick(200);
    await p.page.screenshot({ path: out });
    if (p.errors().length) console.error(p.errors().join('\n'));
    await p.close();
  } finally {
    await harness.close();
  }
}

async function fromRealEditor() {
  if (!process.env.ZEF_BUILD_DIR) throw new Error('--editor needs ZEF_BUILD_DIR');
  const host = await startEditorHost(process.env.ZEF_BUILD_DIR);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
    page.on('pageerror', (e) => console.error(String(e)));
    await page.goto(host.address);
    await page.waitForFunction(() => typeof showPage === 'function' && window.__JUCE__);
    await page.evaluate((id) => showPage(id), pageId);
    await page.waitForTimeout(1500);
    await page.screenshot({ path: out });
  } finally {
    await browser.close();
    await host.stop();
  }
}

await (editor ? fromRealEditor() : fromFakeEditor());
