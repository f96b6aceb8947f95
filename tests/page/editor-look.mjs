// Screenshots of the pages against the real editor with a factory preset loaded, for looking
// at them. Needs a build with zef_page_host:
//   ZEF_BUILD_DIR=<build> node editor-look.mjs <out-folder> [preset file name] [pages]
// pages: a comma-separated list (default stomps,amp,cab,eq,mbc,fx); the EQ page is shot in
// both views, the analyzer with a parametric band selected.
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startEditorHost } from './lib/editor-host.mjs';

const [out = '.', presetName = 'Brit 800 Gainstaged Breakup.presetx', pages = 'stomps,amp,cab,eq,mbc,fx'] =
  process.argv.slice(2);
if (!process.env.ZEF_BUILD_DIR) throw new Error('ZEF_BUILD_DIR must name a build');
const host = await startEditorHost(process.env.ZEF_BUILD_DIR);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  const page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
  page.on('pageerror', (e) => console.error(String(e)));
  await page.goto(host.address);
  await page.waitForFunction(() => typeof onBackendState === 'function' && lastModelName !== null, null, { timeout: 120000 });
  const preset = path.join(host.home, '.config', 'ZEFPlugin', 'Factory', 'Presets', presetName);
  await page.evaluate((p) => sendEvent('loadAsset', { path: p, type: 'preset' }), preset);
  await page.waitForFunction(() => presetNameCur !== '' && lastModelName, null, { timeout: 120000 });
  await page.waitForTimeout(1500);
  for (const id of pages.split(',')) {
    await page.evaluate((x) => showPage(x), id);
    await page.waitForTimeout(1200);
    await page.screenshot({ path: path.join(out, `editor-${id}.png`) });
    if (id === 'eq') {
      await page.evaluate(() => {
        setEqView('analyzer');
        peqSelect(1);
      });
      await page.waitForTimeout(600);
      await page.screenshot({ path: path.join(out, 'editor-eq-analyzer.png') });
      await page.evaluate(() => {
        peqSelect(null);
        setEqView('pedal');
      });
    }
  }
} finally {
  await browser.close();
  await host.stop();
}
