// Screenshots of the pedalboard, amp and cab pages against the real editor with a factory
// preset loaded, for looking at them. Needs a build with zef_page_host:
//   ZEF_BUILD_DIR=<build> node editor-look.mjs <out-folder> [preset file name]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const [out = '.', presetName = 'Brit 800 Gainstaged Breakup.presetx'] = process.argv.slice(2);
const program = path.join(process.env.ZEF_BUILD_DIR || '', 'editor', 'zef_page_host');
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zef-look-'));
const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local', 'share') };
const host = spawn(program, ['--seconds', '600'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
const address = await new Promise((resolve, reject) => {
  host.on('exit', (code) => reject(new Error(`the host ended early (${code})`)));
  readline.createInterface({ input: host.stdout }).on('line', (line) => {
    if (line.startsWith('PAGE ')) resolve(line.slice(5).trim());
  });
});
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'] });
try {
  const page = await (await browser.newContext({ viewport: { width: 1600, height: 900 } })).newPage();
  page.on('pageerror', (e) => console.error(String(e)));
  await page.goto(address);
  await page.waitForFunction(() => typeof onBackendState === 'function' && lastModelName !== null, null, { timeout: 120000 });
  const preset = path.join(home, '.config', 'ZEFPlugin', 'Factory', 'Presets', presetName);
  await page.evaluate((p) => sendEvent('loadAsset', { path: p, type: 'preset' }), preset);
  await page.waitForFunction(() => presetNameCur !== '' && lastModelName, null, { timeout: 120000 });
  await page.waitForTimeout(1500);
  for (const id of ['stomps', 'amp', 'cab']) {
    await page.evaluate((x) => showPage(x), id);
    await page.waitForTimeout(1200);
    await page.screenshot({ path: path.join(out, `editor-${id}.png`) });
  }
} finally {
  await browser.close();
  host.stdin.end();
  await new Promise((resolve) => host.once('exit', resolve));
  fs.rmSync(home, { recursive: true, force: true });
}
