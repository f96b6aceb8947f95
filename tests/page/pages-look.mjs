// Screenshots of the pedalboard, amp and cab pages with the fake editor and a full rig,
// for looking at them:  node pages-look.mjs <out-folder> [width] [height]
import { PageHarness } from './lib/harness.mjs';

const [out = '.', width = '1600', height = '900'] = process.argv.slice(2);
const harness = await PageHarness.launch();
try {
  const p = await harness.open({ width: Number(width), height: Number(height) });
  await p.push((s) => {
    s.presetName = 'Brit 800 Gainstaged Breakup';
    s.presetPath = '/home/player/ZEFPlugin/Factory/Presets/Brit 800 Gainstaged Breakup.presetx';
    s.modelName = 'Brit 800 - G047';
    s.ampPath = '/home/player/ZEFPlugin/Factory/Amps/Brit 800 - G047.zefx';
    s.cabName = 'ZefRig_48000';
    s.pedalChain = 'comp,ts9,zef,chorus,boost';
    s.pedalModelName = 'Harbor Blues - G050';
    s.dynGainActive = true;
    s.ts9DynActive = true;
    s.params.ts9_bypass = 1;
    s.params.mod_bypass = 1;
    s.params.eq_bypass = 1;
    s.params.delay_bypass = 1;
    s.meters = { input: 0.2, output: 0.35, outL: 0.35, outR: 0.3, clip: 0 };
    s.spectrum = s.spectrum.map((v, i) => (i < 12 ? -40 : -70));
  });
  for (const id of ['stomps', 'amp', 'cab']) {
    await p.eval((page) => showPage(page), id);
    await p.push();
    await p.tick(600);
    await p.page.screenshot({ path: `${out}/${id}.png` });
  }
  await p.push((s) => {
    s.params.amp_mode = 1;
    s.params.cab_mode = 1;
    s.model2Name = 'JCM800 British - Crunch';
    s.cab2Name = 'ZefRig_96000';
    s.ts9Sweep = 'Teal Tube Driver';
  });
  for (const id of ['amp', 'cab', 'stomps']) {
    await p.eval((page) => showPage(page), id);
    await p.push();
    await p.tick(600);
    await p.page.screenshot({ path: `${out}/${id}-dual.png` });
  }
  if (p.errors().length) console.error(p.errors().join('\n'));
  await p.close();
} finally {
  await harness.close();
}
