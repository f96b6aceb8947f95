// The render prompt's text and the update notes' lines, without the page (run in Node by
// tests/page/capture-rules.test.mjs).

// Engaged switches a static capture cannot hold, in the order the prompt lists them.
const RENDER_SKIPPED = [
  ['delay_bypass', 'DELAY'], ['reverb_bypass', 'REVERB'], ['mod_bypass', 'CHORUS'], ['phaser_bypass', 'PHASER'],
  ['flanger_bypass', 'FLANGER'], ['trem_bypass', 'TREMOLO'], ['pitch_bypass', 'PITCH'],
  ['comp_bypass', 'COMPRESSOR'], ['wah_bypass', 'WAH'],
];
const RENDER_DEFAULT_NAME = 'My Rig';
const UPDATE_NO_NOTES = 'Improvements and fixes.';

// The confirmation text for rendering the rig with parameter values params (plain values) and
// gainShown true while the GAIN knob of a gain sweep is shown.
function renderPromptText(params, gainShown) {
  const p = params || {};
  const on = (id) => Number(p[id]) > 0.5;
  const parts = [
    'Render the CURRENT rig as a new ZEF profile.\n\n' +
      'Baked in: amp + engaged drive pedals (GD-808/ZEF/BOOST) + tone stack + EQ + cab (unless cab is off).',
  ];
  if (gainShown) {
    const gain = Number(p.dyn_gain);
    parts.push('GAIN sweep: baked at the current knob position (' + (Number.isFinite(gain) ? Math.round(gain) : 50) +
      '%). The exported profile is that setting only — its gain no longer moves.');
  }
  if (on('mb_bypass')) {
    parts.push('MB COMP is on: its tonal balance is printed into the profile, but the compression movement itself ' +
      'cannot live in a static capture.');
  }
  if (on('amp_mode')) {
    parts.push('DUAL AMPS → TWO PROFILES: a .zef file is mono, so this bakes a separate profile per amp — "…L" and ' +
      '"…R". Load them into a dual rig (or two hardware slots) to keep the full stereo width. One mono file would ' +
      'sum the two amps and thin the low end, so we split instead.');
  } else if (on('cab_mode')) {
    parts.push('DUAL CAB: the two mics blend into ONE mono profile (a cab blend sums cleanly, unlike two amps). Set ' +
      'the phase button per mic first if the blend sounds thin.');
  }
  const skipped = RENDER_SKIPPED.filter(([id]) => on(id)).map(([, label]) => label);
  if (skipped.length) {
    parts.push('⚠ ON right now but IMPOSSIBLE in a static capture — switched off for this render:\n   ' +
      skipped.join(' · ') + '\nRe-add them on top of the rendered profile afterwards.');
  }
  // The closing lines follow on the next line; only the optional paragraphs stand apart.
  return parts.join('\n\n') + '\n(The noise gate is also disabled during the render.)\n\nTraining runs locally ' +
    'and takes a few minutes.\n\nProfile name:';
}

// The items of the what's-new panel: each non-empty trimmed line of the notes, or the one
// general line when there are none.
function updateNoteLines(notes) {
  const lines = String(notes === undefined || notes === null ? '' : notes)
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
  return lines.length ? lines : [UPDATE_NO_NOTES];
}
