// Time effects maths without the page: the reverb spaces and their presets, tap tempo and
// the lit space. Only pure functions and tables here.

// Each space: its engine algorithm (reverb_algo) and two presets
// {name, size, damping, predelay ms, locut Hz, hicut Hz}.
const REV_ALGOS = [
  {
    name: 'ROOM', algo: 0, presets: [
      { name: 'SM ROOM', size: 0.3, damping: 0.6, predelay: 10, locut: 100, hicut: 7500 },
      { name: 'LG ROOM', size: 0.55, damping: 0.45, predelay: 25, locut: 90, hicut: 8500 },
    ],
  },
  {
    name: 'HALL', algo: 0, presets: [
      { name: 'SM HALL', size: 0.7, damping: 0.3, predelay: 35, locut: 80, hicut: 10000 },
      { name: 'LG HALL', size: 0.92, damping: 0.2, predelay: 60, locut: 70, hicut: 12000 },
    ],
  },
  {
    name: 'SPRING', algo: 1, presets: [
      { name: 'SHORT', size: 0.28, damping: 0.45, predelay: 0, locut: 150, hicut: 6000 },
      { name: 'LONG', size: 0.72, damping: 0.3, predelay: 12, locut: 130, hicut: 7000 },
    ],
  },
  {
    name: 'PLATE', algo: 2, presets: [
      { name: 'SHORT', size: 0.4, damping: 0.4, predelay: 8, locut: 110, hicut: 9000 },
      { name: 'LONG', size: 0.85, damping: 0.22, predelay: 20, locut: 95, hicut: 11000 },
    ],
  },
];

const DELAY_CHICKLETS = ['DIG', 'ANA', 'TAPE', 'PONG'];
const TAP_RESET_MS = 2200;
const TAP_KEEP = 5;

// One tap at time now (ms) after the earlier taps (their times, oldest first). Returns the
// taps to keep and the delay time in whole ms, or null while a series has only one tap.
// A tap more than 2200 ms after the previous one starts a new series; the time is the
// mean of the last up to four intervals, within 20..2000 ms.
function tapTempoStep(taps, now) {
  const last = taps.length ? taps[taps.length - 1] : null;
  const kept = last !== null && now - last <= TAP_RESET_MS ? taps.concat([now]).slice(-TAP_KEEP) : [now];
  if (kept.length < 2) return { taps: kept, time: null };
  let sum = 0;
  for (let i = 1; i < kept.length; i++) sum += kept[i] - kept[i - 1];
  return { taps: kept, time: clamp(Math.round(sum / (kept.length - 1)), 20, 2000) };
}

// The space to light for a pushed engine algorithm: among the spaces playing it, the one
// with a preset whose size is nearest to the current size (ties and a missing size pick
// the first). -1 when no space plays it.
function litSpace(algo, size) {
  const a = Math.round(Number(algo));
  let best = -1;
  let bestDist = Infinity;
  const s = Number(size);
  for (let i = 0; i < REV_ALGOS.length; i++) {
    if (REV_ALGOS[i].algo !== a) continue;
    if (best < 0) best = i;
    if (!Number.isFinite(s)) continue;
    for (const preset of REV_ALGOS[i].presets) {
      const dist = Math.abs(preset.size - s);
      if (dist < bestDist - 1e-12) {
        bestDist = dist;
        best = i;
      }
    }
  }
  return best;
}

// The reverb ring's reactive layer for an output level in dB and the idle phase.
function revRingLook(outputDb, phase) {
  const p = clamp((Number(outputDb) + 60) / 66, 0, 1);
  const idle = 0.5 + 0.5 * Math.sin(phase);
  return { opacity: 0.16 + 0.12 * idle + 0.72 * p, width: 1.5 + 3.0 * p };
}
