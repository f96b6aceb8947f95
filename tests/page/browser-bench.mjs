// Page benchmark of the library browser (not a test): drawing a list of 2,000 captures,
// how long it takes, and how many nodes a refresh of the unchanged list touches.
//   node browser-bench.mjs
import { PageHarness } from './lib/harness.mjs';

const entry = (i) => ({ name: `Capture ${i} - Scene ${i % 7}`, path: `/home/p/.config/ZEFPlugin/${i % 4 ? 'User' : 'Factory'}/Amps/Set ${i % 20}/Capture ${i}.zef`,
  type: 'amp', modelType: i % 5 ? 'AmpOnly' : 'FullRange', category: i % 9 ? 'Amp' : 'Pedal', folder: i % 3 ? '' : `Set ${i % 20}`,
  author: 'Bench', used: i % 2 === 0, favorite: i % 13 === 0, review: '', gainGroup: i % 10 ? '' : `Sweep ${i % 40}`,
  gainPct: i % 10 ? -1 : i % 101, dynGain: i % 10 === 0, tags: ['Brit', 'Crunch'] });
const items = Array.from({ length: 2000 }, (_, i) => entry(i));
const reply = { tab: 'amps', total: 2000, showing: 2000, categories: ['Amp', 'Pedal'], items };

const harness = await PageHarness.launch();
try {
  const p = await harness.open({ width: 1600, height: 900 });
  await p.push();
  await p.eval(() => toggleBrowserPanel());
  const times = [];
  // The harness fakes the page's clocks, so the time is taken here, round trip included.
  for (let run = 0; run < 5; run++) {
    await p.eval(() => {
      browserRowCache.clear();
      byId('browser-list').replaceChildren();
    });
    const t0 = process.hrtime.bigint();
    await p.eval((r) => {
      onLibraryData(r);
      document.body.getBoundingClientRect(); // include the layout it causes
    }, reply);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  const touched = await p.eval((r) => {
    const records = [];
    const observer = new MutationObserver((list) => records.push(...list));
    observer.observe(byId('browser-panel'), { subtree: true, childList: true, attributes: true, characterData: true });
    onLibraryData(r);
    records.push(...observer.takeRecords());
    observer.disconnect();
    return records.length;
  }, reply);
  times.sort((a, b) => a - b);
  console.log(`first draw of 2,000 captures: median ${times[2].toFixed(1)} ms (best ${times[0].toFixed(1)} ms; aim: under 100 ms)`);
  console.log(`refresh of the unchanged list: ${touched} DOM mutations`);
  await p.close();
} finally {
  await harness.close();
}
