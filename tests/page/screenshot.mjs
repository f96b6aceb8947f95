// Takes a screenshot of the page with the default state pushed, for looking at it:
//   node screenshot.mjs <out.png> [page] [width] [height]
import { PageHarness } from './lib/harness.mjs';

const [out = 'page.png', pageId = 'amp', width = '1600', height = '900'] = process.argv.slice(2);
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
