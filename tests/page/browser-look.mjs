// Screenshots of the library browser with the fake editor and a made-up library, for
// looking at it:  node browser-look.mjs <out-folder>
import { PageHarness } from './lib/harness.mjs';

const [out = '.'] = process.argv.slice(2);
const user = '/home/player/.config/ZEFPlugin/User/Amps/';
const factory = '/home/player/.config/ZEFPlugin/Factory/Amps/';
const entry = (name, extra = {}) => ({ name, path: user + name + '.zef', type: 'amp', modelType: 'AmpOnly', category: 'Amp',
  folder: '', author: '', used: false, favorite: false, review: '', gainGroup: '', gainPct: -1, dynGain: false, tags: [], ...extra });
const items = [
  entry('Brit 800 - Edge', { favorite: true, tags: ['Brit', 'Crunch'] }),
  ...[0, 25, 50, 75, 100].map((g) => entry('Jade Drive - G' + String(g).padStart(3, '0'), { gainGroup: 'Jade Drive', gainPct: g, dynGain: true, path: factory + 'Jade - ' + g + '.zefx', category: 'Pedal' })),
  entry('Plexi Stack - Clean', { folder: 'Live', modelType: 'FullRange', category: 'Amp+Cab' }),
  entry('Plexi Stack - Lead', { folder: 'Live/Old' }),
  entry('Review Take 3', { folder: 'Review', review: 'keep' }),
  entry('<b>Hostile</b> "name"', { author: '<img src=x onerror=alert(1)>' }),
  entry('Fend Twin - Clean', { path: factory + 'Fend Twin - Clean.zefx', used: true, tags: ['Fend', 'Clean'] }),
];
const harness = await PageHarness.launch();
try {
  for (const [w, h] of [[1600, 900], [1100, 760]]) {
    const p = await harness.open({ width: w, height: h });
    await p.push();
    await p.eval(() => toggleBrowserPanel());
    await p.callPage('onLibraryData', { tab: 'amps', total: 40, showing: items.length, categories: ['Amp', 'Amp+Cab', 'Pedal'], items });
    await p.tick(400);
    await p.page.screenshot({ path: `${out}/browser-${w}.png` });
    if (p.errors().length) console.error(p.errors().join('\n'));
    await p.close();
  }
} finally {
  await harness.close();
}
