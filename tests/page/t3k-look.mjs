// A screenshot of the library browser's TONE3000 tab against the real editor, signed in to a
// loopback fake of the service, for looking at it: the connect panel (<out>-connect.png) and
// the search results (<out>.png).
//   ZEF_BUILD_DIR=<build> node t3k-look.mjs <out.png> [width] [height]
import { chromium } from 'playwright-core';
import { startEditorHost } from './lib/editor-host.mjs';
import { startT3KService } from './lib/t3k-service.mjs';

const [out = 't3k.png', width = '1600', height = '900'] = process.argv.slice(2);
if (!process.env.ZEF_BUILD_DIR) throw new Error('ZEF_BUILD_DIR must name a build with the host program');
const tone = (id, title, gear, user, downloads, count, a2 = false) => ({
  id, title, gear, user, downloads,
  models: Array.from({ length: count }, (_, i) => ({ id: id * 10 + i, name: 'Take ' + (i + 1), a2, body: '' })),
});
const service = await startT3KService([
  tone(1, 'Plexi 1968 Super Lead — Jumped', 'amp', 'vintage_rigs', 48210, 6, true),
  tone(2, 'Dumble-style ODS Clean', 'amp-cab', 'tonehunter', 12007, 3),
  tone(3, 'Klon Centaur (silver)', 'pedal', 'pedalnerd', 30911, 9),
  tone(4, '5150 III Blue Channel', 'amp', 'metalhead', 7702, 1, true),
  tone(5, 'Neve 1073 preamp', 'outboard', 'studio_b', 2150, 2),
  tone(6, '<b>Fuzz Face</b> "germanium"', 'pedal', 'ana<i>', 512, 1),
]);
const host = await startEditorHost(process.env.ZEF_BUILD_DIR, { files: service.files });
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
try {
  const page = await browser.newPage({ viewport: { width: Number(width), height: Number(height) } });
  page.on('pageerror', (e) => console.error(String(e)));
  await page.goto(host.address);
  await page.waitForFunction(() => typeof showPage === 'function' && window.__JUCE__);
  await page.evaluate(() => toggleBrowserPanel());
  await page.click('.browser-tab[data-tab="t3k"]');
  await page.waitForSelector('#t3k-connect');
  await page.mouse.move(900, 850);
  await page.screenshot({ path: out.replace(/\.png$/, '') + '-connect.png' });
  await service.signIn(host, page);
  await page.waitForSelector('.t3k-row');
  await page.mouse.move(900, 850);
  await page.waitForTimeout(600);
  await page.screenshot({ path: out });
} finally {
  await browser.close();
  await host.stop();
  await service.stop();
}
