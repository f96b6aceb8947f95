// The pedalboard page: the chain as a row of stompboxes in playing order. Pedals are
// added from the ADD PEDAL menu, removed, moved with the buttons or by dragging, and
// switched with their footswitches; the drive slot takes the factory drive or one of
// the catalogue drives. Every change goes out as setPedalChain and the board redraws
// from the push.

const MAX_PEDAL_SLOTS = 8;
const PEDAL_DEFS = {
  comp: 'COMPRESSOR', ts9: 'GD-808 GREEN DRIVE', zef: 'ZEF CAPTURE', pitch: 'PITCH SHIFT', phaser: 'PHASER',
  flanger: 'FLANGER', trem: 'TREMOLO', chorus: 'CHORUS', boost: 'BOOST', wah: 'WAH',
};
// Order of the slots in the markup.
const PEDAL_SLOT_ORDER = ['comp', 'ts9', 'zef', 'chorus', 'pitch', 'phaser', 'flanger', 'trem', 'boost', 'wah'];

// The pedal chain in playing order, null until the first push.
let pedalChain = null;
let pedalDragActive = false;
// A chain this page sent that the pushes have not shown yet: {text, until}. Until they
// do, a push with the older chain does not move the board back.
let pedalChainSent = null;
let currentScreamer = '';
let pedalDrag = null;

// Drive liveries. The factory drive, then one row per catalogue drive, keyed by the
// drive's gain group.
const GD808_SKIN = { top: '#4fb45f', bot: '#2c7c3d', ink: '#0d260f', code: 'GD-808', l1: 'GREEN', l2: 'DRIVE', band: 0 };
const PEDAL_SKINS = {
  'Verdant Nine': { top: '#5fc46c', bot: '#25703a', ink: '#0b2412', code: 'VN-9', l1: 'VERDANT', l2: 'NINE', band: 0 },
  'Jade Overdrive': { top: '#2f9e7e', bot: '#125443', ink: '#e9fff6', code: 'JD-2', l1: 'JADE', l2: 'OVERDRIVE', band: 26 },
  'Olive Mini': { top: '#8da35a', bot: '#4e5e26', ink: '#161c08', code: 'OM-1', l1: 'OLIVE', l2: 'MINI', band: 0 },
  'Steel Boost': { top: '#8b939e', bot: '#3f454e', ink: '#f3f6fa', code: 'SB-1', l1: 'STEEL', l2: 'BOOST', band: 18 },
  'Clear Lift': { top: '#d5dbe2', bot: '#9aa3ad', ink: '#1a1e24', code: 'CL-3', l1: 'CLEAR', l2: 'LIFT', band: 0 },
  'Iron Push': { top: '#5a4d45', bot: '#2a221e', ink: '#f1e4d6', code: 'IP-5', l1: 'IRON', l2: 'PUSH', band: 22 },
  'Glass Drive': { top: '#9ec7d6', bot: '#4f7f91', ink: '#0d2029', code: 'GL-7', l1: 'GLASS', l2: 'DRIVE', band: 0 },
  'Silver Horse': { top: '#c9ccd1', bot: '#7b8088', ink: '#2a1c0c', code: 'SH-1', l1: 'SILVER', l2: 'HORSE', band: 30 },
  'Crystal Edge': { top: '#b7a6e0', bot: '#6a58a1', ink: '#f7f3ff', code: 'CE-4', l1: 'CRYSTAL', l2: 'EDGE', band: 0 },
  'Teal Tube Driver': { top: '#2f7f86', bot: '#143c40', ink: '#eaf6f7', code: 'TTD', l1: 'TEAL TUBE', l2: 'DRIVER', band: 20 },
  'Valve Glow': { top: '#d0743a', bot: '#7b3514', ink: '#fff1e4', code: 'VG-2', l1: 'VALVE', l2: 'GLOW', band: 0 },
  'Harbor Blues': { top: '#2c4f8c', bot: '#142848', ink: '#eef3ff', code: 'HB-6', l1: 'HARBOR', l2: 'BLUES', band: 24 },
};
// Stroke-only emblems in a 40-unit box.
const PEDAL_ICONS = {
  'GD-808': 'M6 28C12 12 18 12 20 20S28 28 34 12M6 34H34',
  'Verdant Nine': 'M20 4C8 12 8 28 20 36C32 28 32 12 20 4ZM20 8V34M20 16L12 12M20 22L28 18M20 28L13 25',
  'Jade Overdrive': 'M20 4L34 16L20 36L6 16ZM6 16H34M14 16L20 36L26 16M14 16L20 4L26 16',
  'Olive Mini': 'M20 10A10 13 0 1 0 20.1 10ZM20 10C22 6 26 4 30 4M17 18A3 3 0 1 0 17.1 18',
  'Steel Boost': 'M8 30L20 8L32 30M14 22H26M20 8V36',
  'Clear Lift': 'M20 34V8M10 18L20 8L30 18M10 28L20 18L30 28',
  'Iron Push': 'M6 14H30L34 18H10ZM14 18V28H24V18M10 32H28',
  'Glass Drive': 'M12 4H28L32 16L20 36L8 16ZM8 16H32M16 4L14 16L20 36M24 4L26 16',
  'Silver Horse': 'M10 34V18A10 10 0 0 1 30 18V34M10 24H14M26 24H30M16 10L20 4L24 10',
  'Crystal Edge': 'M20 4L32 11V29L20 36L8 29V11ZM8 11L20 18L32 11M20 18V36',
  'Teal Tube Driver': 'M13 34V14A7 9 0 0 1 27 14V34ZM11 34H29M17 28V18M23 28V18M17 18H23',
  'Valve Glow': 'M14 34V16A6 8 0 0 1 26 16V34ZM12 34H28M20 4V8M8 10L11 13M32 10L29 13M5 20H9M31 20H35',
  'Harbor Blues': 'M20 6V30M14 12H26M8 24C10 32 30 32 32 24M8 24L5 27M32 24L35 27M20 6A3 3 0 1 0 20.1 6',
};
const PEDAL_TYPE_OF = {
  'Verdant Nine': 'Screamer', 'Jade Overdrive': 'Screamer', 'Olive Mini': 'Screamer',
  'Steel Boost': 'Modern boost', 'Clear Lift': 'Modern boost', 'Iron Push': 'Modern boost',
  'Glass Drive': 'Transparent', 'Silver Horse': 'Transparent', 'Crystal Edge': 'Transparent',
  'Teal Tube Driver': 'Tube', 'Valve Glow': 'Tube', 'Harbor Blues': 'Tube',
};
const PEDAL_TYPE_SKINS = {
  Screamer: { top: '#4fb45f', bot: '#2c7c3d', ink: '#0f2a16', code: 'DRIVE' },
  'Modern boost': { top: '#4a4f57', bot: '#23262b', ink: '#e8ecf2', code: 'BOOST' },
  Transparent: { top: '#c3c8cf', bot: '#8d949d', ink: '#1c1f24', code: 'DRIVE' },
  Tube: { top: '#2f6f74', bot: '#17383c', ink: '#eaf3f4', code: 'TUBE' },
};
const PEDAL_SKIN_DEFAULT = { top: '#3e4653', bot: '#252b35', ink: '#f2f2f4', code: 'ZEF' };

// Faces of the ten pedals: chassis gradient, ink, knobs [label, id, min, max, default,
// step, skew], engage switch, face name and emblem.
const PEDAL_FACES = {
  comp: { top: '#c8452e', bot: '#7e2416', ink: '#fff3ee', engage: 'comp_bypass', face: 'COMP',
    knobs: [['SUSTAIN', 'comp_sustain', 0, 100, 50, 0.5], ['ATTACK', 'comp_attack', 0.5, 100, 20, 0.5, 0.5], ['LEVEL', 'comp_level', -12, 12, 0, 0.1]],
    icon: 'M4 20H10L13 9L16 31L19 13L22 27L25 16L28 24L31 20H36' },
  ts9: { top: '#4fb45f', bot: '#2c7c3d', ink: '#0d260f', engage: 'ts9_bypass', face: '',
    knobs: [['DRIVE', 'ts9_drive', 0, 100, 50, 0.5, 1, 'gd9-drive-knob'], ['TONE', 'ts9_tone', 0, 10, 5, 0.1, 1, 'gd9-tone-knob'], ['LEVEL', 'ts9_level', -12, 12, 0, 0.1]] },
  zef: { top: '#3e4653', bot: '#252b35', ink: '#f2f2f4', engage: 'pedal_zef_bypass', face: 'ZEF',
    knobs: [['DRIVE', 'pedal_zef_drive', 0, 100, 50, 0.5, 1, 'pedal-zef-drive-knob'], ['LEVEL', 'pedal_zef_level', -12, 12, 0, 0.1, 1, 'pedal-zef-level-knob']] },
  chorus: { top: '#a8a8a6', bot: '#777672', ink: '#17181a', engage: 'mod_bypass', face: 'CHR',
    knobs: [['RATE', 'mod_rate', 0.1, 6, 1.5, 0.01, 0.5], ['DEPTH', 'mod_depth', 0, 100, 50, 0.5], ['MIX', 'mod_mix', 0, 100, 20, 0.5]],
    icon: 'M2 20C7 8 11 8 16 20S25 32 30 20S36 12 38 14M2 24C7 12 11 12 16 24S25 36 30 24' },
  pitch: { top: '#6b3f9e', bot: '#3a1f60', ink: '#f4ecff', engage: 'pitch_bypass', face: 'PITCH',
    knobs: [['SHIFT', 'pitch_semitones', -12, 12, 0, 1], ['MIX', 'pitch_mix', 0, 100, 100, 0.5]],
    icon: 'M12 34V6M5 13L12 6L19 13M28 6V34M21 27L28 34L35 27' },
  phaser: { top: '#e08a2c', bot: '#9c5410', ink: '#1e1004', engage: 'phaser_bypass', face: 'PHASE',
    knobs: [['RATE', 'phaser_rate', 0.05, 5, 0.5, 0.01, 0.5], ['DEPTH', 'phaser_depth', 0, 100, 70, 0.5], ['FDBK', 'phaser_feedback', 0, 90, 30, 0.5]],
    icon: 'M20 20m-15 0a15 15 0 1 0 30 0a15 15 0 1 0 -30 0M20 20m-9 0a9 9 0 1 1 18 0M20 20m-3 0a3 3 0 1 0 6 0' },
  flanger: { top: '#5a6fb4', bot: '#303f75', ink: '#eef1ff', engage: 'flanger_bypass', face: 'FLNG',
    knobs: [['RATE', 'flanger_rate', 0.05, 5, 0.25, 0.01, 0.5], ['DEPTH', 'flanger_depth', 0, 100, 70, 0.5], ['FDBK', 'flanger_feedback', 0, 90, 50, 0.5]],
    icon: 'M4 30C14 30 18 10 36 8M4 24C14 24 20 8 36 4M4 36C16 36 22 16 36 14' },
  trem: { top: '#e4d8bc', bot: '#b0a074', ink: '#2b2212', engage: 'trem_bypass', face: 'TREM',
    knobs: [['RATE', 'trem_rate', 0.1, 15, 5, 0.01, 0.5], ['DEPTH', 'trem_depth', 0, 100, 60, 0.5]],
    icon: 'M2 20H6V8H12V32H18V12H24V28H30V16H34V20H38' },
  boost: { top: '#d9b45b', bot: '#8f6f22', ink: '#241a04', engage: 'boost_bypass', face: 'BOOST',
    knobs: [['BOOST', 'boost_amount', 0, 20, 6, 0.1], ['RANGE', 'boost_range', 100, 4000, 1200, 1]],
    icon: 'M20 36V6M8 18L20 6L32 18M12 36H28' },
  wah: { top: '#33333c', bot: '#12121a', ink: '#e8e8ee', engage: 'wah_bypass', face: 'WAH',
    knobs: [['SENS', 'wah_sens', 0, 100, 50, 0.5], ['Q', 'wah_q', 0, 100, 60, 0.5], ['PEDAL', 'wah_pedal', 0, 100, 0, 0.5]],
    icon: 'M4 26C10 26 12 8 18 8S24 30 30 30S34 22 36 20' },
};
const ZEF_BOLT = 'M23 3L9 22H19L16 37L31 17H21Z';
const SVG_NS = 'http://www.w3.org/2000/svg';

// ---------------------------------------------------------------- building the board

function knobXs(count) {
  if (count === 2) return [66, 154];
  return [44, 110, 176];
}

function pedalKnobSvg(k, x, y, ink) {
  const [label, id, min, max, def, step, skew, groupId] = k;
  const gid = groupId ? ` id="${groupId}"` : '';
  let caption = `<text class="pk-label" x="0" y="41" fill="${ink}">${label}</text>`;
  if (id === 'boost_range') {
    caption = `<text class="pk-label pk-legend" x="0" y="41" fill="${ink}">FULL ‹ RANGE › TREBLE</text>`;
  }
  return (
    `<g class="pknob"${gid} transform="translate(${x} ${y})">` +
    knobCoreMarkup({ id, min, max, def, step, skew }, 0, 0, 58, 24, [9, 21, 3.2, '#f2f2f4']) +
    caption +
    `</g>`
  );
}

function pedalSlotMarkup(id) {
  const f = PEDAL_FACES[id];
  const gid = id === 'ts9' ? 'ts9' : 'pg-' + id;
  const topId = id === 'ts9' ? ' id="ts9-top"' : '';
  const botId = id === 'ts9' ? ' id="ts9-bot"' : '';
  const xs = knobXs(f.knobs.length);
  const ink = f.ink;
  let knobs = '';
  f.knobs.forEach((k, i) => {
    // The capture pedal's LEVEL sits in the middle until the DRIVE knob shows.
    const x = id === 'zef' ? (i === 0 ? 64 : 110) : xs[i];
    knobs += pedalKnobSvg(k, x, 102, ink);
  });
  let middle = '';
  if (id === 'ts9') {
    middle =
      `<text id="ts9-caption" class="pk-caption ts9-ink" x="110" y="190" fill="${ink}">9-POINT CAPTURE SWEEP</text>` +
      `<g id="ts9-emblem" transform="translate(58 212) scale(2.6)" fill="none" stroke="#ffffff" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" opacity="0.9"></g>` +
      `<rect id="ts9-band" x="6" y="326" width="208" height="0" fill="#000" opacity="0.22"/>`;
  } else if (id === 'zef') {
    middle =
      `<rect class="zef-glass" x="30" y="168" width="160" height="40" rx="6"/>` +
      `<svg x="34" y="168" width="152" height="40" viewBox="34 168 152 40" overflow="hidden">` +
      `<text id="pedal-zef-name" class="zef-name" x="110" y="194" text-anchor="middle">EMPTY</text></svg>` +
      `<rect x="30" y="168" width="160" height="40" rx="6" fill="url(#glassG)" opacity="0.35" pointer-events="none"/>` +
      `<g id="pedal-pack-nav" class="pack-nav" style="display:none">` +
      `<text class="pack-arrow pack-prev" data-dir="-1" x="62" y="232">‹</text>` +
      `<text id="pedal-pack-label" class="pack-label" x="110" y="231">1/1</text>` +
      `<text class="pack-arrow pack-next" data-dir="1" x="158" y="232">›</text></g>` +
      `<g id="pd-load-btn" class="svg-btn" transform="translate(75 244)"><title>Load a capture of your own pedal</title>` +
      `<rect width="70" height="26" rx="5"/><text x="35" y="17.5">LOAD</text></g>` +
      `<g id="pd-clear-btn" class="svg-btn svg-btn-x" transform="translate(151 244)" style="display:none"><title>Unload the captured pedal</title>` +
      `<rect width="26" height="26" rx="5"/><text x="13" y="18">✕</text></g>` +
      `<g transform="translate(90 282) scale(1)" fill="none" stroke="#d4af37" stroke-width="2" stroke-linejoin="round" opacity="0.9"><path d="${ZEF_BOLT}"/></g>`;
  } else {
    middle = `<g class="pedal-emblem" transform="translate(58 196) scale(2.6)" fill="none" stroke="${ink}" stroke-width="1.9" stroke-linecap="round" stroke-linejoin="round" opacity="0.55"><path d="${f.icon}"/></g>`;
    if (id === 'pitch') middle += `<text id="val-pitch_semitones" class="pk-value" x="110" y="176" fill="${ink}">0 st</text>`;
    if (id === 'wah') {
      middle =
        `<g id="wah-mode-0" class="wah-chick" data-mode="0"><rect x="40" y="176" width="64" height="26" rx="4"/><text x="72" y="194">AUTO</text></g>` +
        `<g id="wah-mode-1" class="wah-chick" data-mode="1"><rect x="116" y="176" width="64" height="26" rx="4"/><text x="148" y="194">PEDAL</text></g>` +
        `<g class="pedal-emblem" transform="translate(76 218) scale(1.7)" fill="none" stroke="${ink}" stroke-width="1.9" stroke-linecap="round" opacity="0.5"><path d="${f.icon}"/></g>` +
        `<text class="pk-note" x="110" y="300" fill="${ink}">PEDAL MODE: HOST AUTOMATION</text>` +
        `<text class="pk-note" x="110" y="314" fill="${ink}">OR MIDI-LEARN "WAH PEDAL"</text>`;
    }
  }
  const faceText = id === 'ts9'
    ? `<text id="ts9-name" class="pedal-face ts9-ink" x="110" y="456" fill="${ink}">GD-808 GREEN DRIVE</text>`
    : `<text class="pedal-face" x="110" y="458" fill="${ink}">${f.face}</text>`;
  const engage = f.engage;
  return (
    `<div class="pedal-ctrl">` +
    `<button class="pc-btn pc-grip" title="Drag to reorder">⠿</button>` +
    `<button class="pc-btn pc-left" title="Move left">‹</button>` +
    `<button class="pc-btn pc-remove" title="Remove from pedalboard">✕</button>` +
    `<button class="pc-btn pc-right" title="Move right">›</button>` +
    `</div>` +
    `<svg class="stomp" viewBox="0 0 220 480">` +
    `<defs><linearGradient id="${gid}-grad" x1="0" y1="0" x2="0" y2="1">` +
    `<stop${topId} offset="0" stop-color="${f.top}"/><stop${botId} offset="1" stop-color="${f.bot}"/></linearGradient></defs>` +
    `<rect x="10" y="12" width="200" height="464" rx="18" fill="#000" opacity="0.55" filter="url(#blur2)"/>` +
    `<rect class="chassis" x="6" y="6" width="208" height="466" rx="16" fill="url(#${gid}-grad)" stroke="#07070a" stroke-width="2"/>` +
    `<rect x="9" y="9" width="202" height="460" rx="14" fill="none" stroke="#ffffff" stroke-opacity="0.16" stroke-width="1.5"/>` +
    `<rect x="6" y="6" width="208" height="466" rx="16" fill="#000" opacity="0.14" filter="url(#worn)" pointer-events="none"/>` +
    `<rect x="96" y="0" width="28" height="11" rx="2" fill="#151518" stroke="#3a3a40"/>` +
    `<text class="pk-jack" x="110" y="30" fill="${ink}">9V DC</text>` +
    `<text class="pk-jack" x="24" y="30" fill="${ink}" text-anchor="start">OUT</text>` +
    `<text class="pk-jack" x="196" y="30" fill="${ink}" text-anchor="end">IN</text>` +
    knobs +
    middle +
    `<line x1="22" y1="336" x2="198" y2="336" stroke="${ink}" stroke-opacity="0.18"/>` +
    `<g class="footswitch" data-param="${engage}"><use href="#fsBase" x="70" y="342" width="80" height="80"/>` +
    `<g class="fs-cap"><use href="#fsCap" x="70" y="342" width="80" height="80"/></g></g>` +
    `<circle id="star-${engage}" class="led-star" cx="168" cy="382" r="15" fill="#ffffff" opacity="0.35" filter="url(#blur2)" style="display:none"/>` +
    `<circle id="led-${engage}" class="led" cx="168" cy="382" r="6" fill="#17171a" stroke="#060607" stroke-width="1.5"/>` +
    faceText +
    `</svg>`
  );
}

function buildPedalboard() {
  const board = byId('pedalboard');
  const add = byId('add-pedal');
  if (!board || !add) return;
  for (const id of PEDAL_SLOT_ORDER) {
    const slot = document.createElement('div');
    slot.className = 'pedal-slot';
    slot.setAttribute('data-pedal', id);
    slot.style.display = 'none';
    slot.innerHTML = pedalSlotMarkup(id);
    board.insertBefore(slot, add);
  }
}

function pedalSlotEl(id) {
  return document.querySelector('#pedalboard .pedal-slot[data-pedal="' + id + '"]');
}

// Sets a style property only when it changes, so unchanged pushes leave the document alone.
// ---------------------------------------------------------------- drawing and committing

function renderPedalboard() {
  if (!pedalChain) return;
  const last = pedalChain.length - 1;
  for (const id of PEDAL_SLOT_ORDER) {
    const slot = pedalSlotEl(id);
    if (!slot) continue;
    const i = pedalChain.indexOf(id);
    setStyleIfChanged(slot, 'display', i < 0 ? 'none' : '');
    setStyleIfChanged(slot, 'order', i < 0 ? '' : String(i));
    const left = slot.querySelector('.pc-left');
    const right = slot.querySelector('.pc-right');
    if (left.disabled !== (i <= 0)) left.disabled = i <= 0;
    if (right.disabled !== (i < 0 || i >= last)) right.disabled = i < 0 || i >= last;
  }
  const full = pedalChain.length >= MAX_PEDAL_SLOTS || PEDAL_SLOT_ORDER.every((id) => pedalChain.includes(id));
  setStyleIfChanged(byId('add-pedal'), 'display', full ? 'none' : '');
}

function sendPedalChain() {
  if (!pedalChain) return;
  const next = pedalChain.slice();
  const old = shadowChain ? shadowChain.slice() : [];
  if (old.join(',') !== next.join(',')) undoRecord({ t: 'chain', old, new: next });
  shadowChain = next.slice();
  const text = next.join(',');
  pedalChainSent = { text, until: Date.now() + 1500 };
  sendEvent('setPedalChain', { chain: text });
  markPresetDirty();
  renderPedalboard();
  callPage('updatePresetPlate');
  refreshTabStates();
}

function movePedal(id, dir) {
  if (!pedalChain) return;
  const next = chainWithSwap(pedalChain, id, dir);
  if (next.join(',') === pedalChain.join(',')) return;
  pedalChain = next;
  sendPedalChain();
}

function removePedal(id) {
  if (!pedalChain || !pedalChain.includes(id)) return;
  pedalChain = pedalChain.filter((x) => x !== id);
  sendPedalChain();
  flashMsg(PEDAL_DEFS[id] + ' REMOVED FROM BOARD');
}

function addPedal(id) {
  if (!PEDAL_DEFS[id]) return;
  if (!pedalChain) pedalChain = [];
  if (pedalChain.includes(id)) return;
  if (pedalChain.length >= MAX_PEDAL_SLOTS) {
    flashMsg('PEDALBOARD FULL — 8 SLOTS MAX');
    return;
  }
  pedalChain = pedalChain.concat([id]);
  sendPedalChain();
  rememberRecentPedal('fx', id);
}

// A pushed chain; the board follows unless the push still shows the chain from before this
// page's last change. While a pedal is dragged the board shows the drag, until something else
// changes the chain (a preset, the host): then the drag is dropped for the new chain.
function onPushedChain(text) {
  if (pedalChainSent) {
    if (text === pedalChainSent.text || Date.now() >= pedalChainSent.until) pedalChainSent = null;
    else return;
  }
  const next = parseChain(text).filter((id) => PEDAL_DEFS[id]);
  if (pedalDrag) {
    if (next.join(',') === pedalDrag.startChain) return;
    cancelPedalDrag();
  }
  if (pedalChain && next.join(',') === pedalChain.join(',')) return;
  pedalChain = next;
  renderPedalboard();
}

// ---------------------------------------------------------------- recent picks

function loadRecentPedals() {
  const list = storeGetJson('zef-recent-pedals', []);
  if (!Array.isArray(list)) return [];
  return list
    .filter((x) => x && (x.k === 'fx' || x.k === 'drive') && typeof x.i === 'string' && x.i !== '')
    .slice(0, 5);
}

function rememberRecentPedal(kind, id) {
  const list = loadRecentPedals().filter((x) => !(x.k === kind && x.i === id));
  list.unshift({ k: kind, i: String(id) });
  storeSet('zef-recent-pedals', JSON.stringify(list.slice(0, 5)));
}

// ---------------------------------------------------------------- ADD PEDAL menu

let pedalMenuAt = null;

function pedalGroupOpen(key, fallback) {
  const groups = storeGetJson('zef-pedal-groups', {});
  if (groups && typeof groups === 'object' && typeof groups[key] === 'boolean') return groups[key];
  return fallback;
}

function togglePedalGroup(key) {
  const groups = storeGetJson('zef-pedal-groups', {});
  const map = groups && typeof groups === 'object' && !Array.isArray(groups) ? groups : {};
  map[key] = !pedalGroupOpen(key, key === 'recent' || key === 'effects');
  storeSet('zef-pedal-groups', JSON.stringify(map));
  fillAddPedalMenu();
  clampCtxMenu();
}

// One collapsible group: a caret row with the label and the count; rows when open.
function addPedalGroup(key, label, rows) {
  const open = pedalGroupOpen(key, key === 'recent' || key === 'effects');
  const head = ctxMenuAddItem((open ? '▾ ' : '▸ ') + label.toUpperCase() + '  ' + rows.length, () => togglePedalGroup(key), { keepOpen: true });
  head.classList.add('cm-group');
  if (!open) return;
  for (const r of rows) {
    if (r.note) {
      ctxMenuAddNote(r.note);
      continue;
    }
    const row = ctxMenuAddItem(r.text, r.pick, { gold: !!r.gold, title: r.title });
    row.classList.add('cm-indent');
  }
}

function fillAddPedalMenu() {
  ctxMenuOpen({ type: 'add-pedal' });
  ctxMenuAddTitle('ADD PEDAL');
  const chain = pedalChain || [];
  const full = chain.length >= MAX_PEDAL_SLOTS;
  const recent = [];
  for (const r of loadRecentPedals()) {
    if (r.k === 'fx' && PEDAL_DEFS[r.i] && !chain.includes(r.i) && !full) {
      recent.push({ text: PEDAL_DEFS[r.i], pick: () => addPedal(r.i) });
    } else if (r.k === 'drive' && PEDAL_SKINS[r.i]) {
      recent.push({ text: r.i, gold: r.i === currentScreamer, pick: () => swapScreamer(r.i) });
    }
  }
  if (recent.length) addPedalGroup('recent', 'Recent', recent);
  const left = PEDAL_SLOT_ORDER.slice().sort((a, b) => Object.keys(PEDAL_DEFS).indexOf(a) - Object.keys(PEDAL_DEFS).indexOf(b))
    .filter((id) => !chain.includes(id));
  let effects;
  if (full) effects = [{ note: 'Board is full — remove one first (8 slots)' }];
  else if (!left.length) effects = [{ note: 'All pedals are on the board' }];
  else effects = left.map((id) => ({ text: PEDAL_DEFS[id], pick: () => addPedal(id) }));
  addPedalGroup('effects', 'Effects', effects);
  const types = {};
  for (const name of Object.keys(PEDAL_SKINS)) {
    const type = PEDAL_TYPE_OF[name] || 'Drive';
    (types[type] = types[type] || []).push(name);
  }
  for (const type of Object.keys(types).sort((a, b) => a.localeCompare(b))) {
    addPedalGroup('type:' + type, type, types[type].map((name) => ({
      text: name, gold: name === currentScreamer, pick: () => swapScreamer(name),
    })));
  }
  if (currentScreamer !== '') {
    ctxMenuAddSep();
    ctxMenuAddItem('GD-808 GREEN DRIVE', () => swapScreamer(''), { title: 'Put the factory screamer back in this slot' });
  }
}

function showAddPedalMenu(event) {
  fillAddPedalMenu();
  pedalMenuAt = { x: event ? event.clientX : window.innerWidth / 2, y: event ? event.clientY : window.innerHeight / 2 };
  positionCtxMenu(pedalMenuAt.x, pedalMenuAt.y);
}

// ---------------------------------------------------------------- the drive slot

function skinOf(name) {
  if (name && PEDAL_SKINS[name]) return PEDAL_SKINS[name];
  if (name && PEDAL_TYPE_OF[name] && PEDAL_TYPE_SKINS[PEDAL_TYPE_OF[name]]) {
    return Object.assign({ l1: name.toUpperCase(), l2: '', band: 0 }, PEDAL_TYPE_SKINS[PEDAL_TYPE_OF[name]]);
  }
  return null;
}

function applyScreamerSkin(name) {
  const skin = skinOf(name) || GD808_SKIN;
  currentScreamer = skinOf(name) ? String(name) : '';
  setAttrIfChanged(byId('ts9-top'), 'stop-color', skin.top);
  setAttrIfChanged(byId('ts9-bot'), 'stop-color', skin.bot);
  const nameEl = byId('ts9-name');
  setText(nameEl, [skin.code, skin.l1, skin.l2].filter((x) => x).join(' '));
  const slot = pedalSlotEl('ts9');
  if (slot) {
    for (const el of slot.querySelectorAll('.pk-label, .pk-caption, .pedal-face, .pk-jack')) setAttrIfChanged(el, 'fill', skin.ink);
  }
  const band = byId('ts9-band');
  setAttrIfChanged(band, 'height', String(skin.band || 0));
  setAttrIfChanged(band, 'y', String(326 - (skin.band || 0)));
  const emblem = byId('ts9-emblem');
  if (emblem) {
    const d = PEDAL_ICONS[currentScreamer || 'GD-808'] || '';
    const path = emblem.firstChild;
    if (!d) {
      if (path) emblem.replaceChildren();
    } else if (!path || path.getAttribute('d') !== d) {
      const p = document.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', d);
      emblem.replaceChildren(p);
    }
  }
  fitDriveName();
}

// The drive's name at the bottom of its face fits the chassis.
function fitDriveName() {
  const el = byId('ts9-name');
  if (!el || !el.isConnected) return;
  const want = el.textContent.length > 16 ? '196' : '';
  if (want) {
    setAttrIfChanged(el, 'textLength', want);
    setAttrIfChanged(el, 'lengthAdjust', 'spacingAndGlyphs');
  } else if (el.hasAttribute('textLength')) {
    el.removeAttribute('textLength');
    el.removeAttribute('lengthAdjust');
  }
}

function swapScreamer(name) {
  hideCtxMenu();
  const group = String(name || '');
  if (!pedalChain || !pedalChain.includes('ts9')) {
    if ((pedalChain || []).length >= MAX_PEDAL_SLOTS) {
      flashMsg('BOARD IS FULL');
      return;
    }
    pedalChain = (pedalChain || []).concat(['ts9']);
    sendPedalChain();
  }
  sendEvent('loadScreamerByGroup', { group });
  if (group) rememberRecentPedal('drive', group);
  applyScreamerSkin(group);
  flashMsg(group ? group.toUpperCase() : 'GD-808 GREEN DRIVE');
}

function onScreamerSwapped(reply) {
  const r = reply || {};
  if (r.ok) {
    applyScreamerSkin(String(r.group || ''));
    return;
  }
  applyScreamerSkin(String(r.group || ''));
  if (r.canDownload) showPedalDownload(String(r.wanted || ''), r.downloadMb);
  else flashMsg("THAT PEDAL ISN'T INSTALLED");
}

function showPedalDownload(pedal, megabytes) {
  ctxMenuOpen({ type: 'pedal-download', pedal });
  ctxMenuAddTitle(pedal || 'This pedal');
  const size = megabytes !== undefined && megabytes !== null && String(megabytes) !== '' ? ' (' + String(megabytes) + ' MB)' : '';
  ctxMenuAddNote('Nine captures of this pedal need downloading once' + size + '. It is then yours offline.');
  ctxMenuAddItem('DOWNLOAD', () => startPedalDownload(pedal), { gold: true });
  ctxMenuAddItem('NOT NOW', null);
  const menu = byId('ctx-menu');
  const r = menu.getBoundingClientRect();
  positionCtxMenu((window.innerWidth - r.width) / 2, (window.innerHeight - r.height) / 2);
}

function startPedalDownload(pedal) {
  flashMsg('DOWNLOADING ' + String(pedal).toUpperCase() + '…');
  sendEvent('fetchPedalContent', { pedal });
}

function onPedalFetch(reply) {
  const r = reply || {};
  const name = String(r.pedal || '');
  if (!r.finished) {
    flashMsg('DOWNLOADING ' + name.toUpperCase() + ' · ' + (Number(r.done) || 0) + '/' + (Number(r.total) || 0));
    return;
  }
  if (r.error) {
    flashMsg(String(r.error).toUpperCase());
    return;
  }
  sendEvent('loadScreamerByGroup', { group: name });
}

// ---------------------------------------------------------------- the capture pedal

let pedalNameShown = null;

// A name wider than the glass scrolls back and forth inside it; a shorter one is centred.
function fitPedalName(el) {
  if (!el || !el.isConnected) return;
  const text = el.textContent;
  if (text === pedalNameShown) return;
  pedalNameShown = text;
  let width = 0;
  try {
    width = el.getComputedTextLength();
  } catch (e) {
    width = 0;
  }
  // A hidden board measures nothing: fit again when it shows.
  if (!(width > 0)) pedalNameShown = null;
  const plan = pedalNameScroll(width);
  if (!plan) {
    el.setAttribute('x', '110');
    el.setAttribute('text-anchor', 'middle');
    el.classList.remove('scrolling');
    el.style.removeProperty('--scroll-d');
    el.style.removeProperty('--scroll-t');
    return;
  }
  el.setAttribute('x', '40');
  el.setAttribute('text-anchor', 'start');
  el.style.setProperty('--scroll-d', -plan.distance + 'px');
  el.style.setProperty('--scroll-t', plan.period + 's');
  el.classList.add('scrolling');
}

function layoutCapturePedal(dynActive) {
  const level = byId('pedal-zef-level-knob');
  setAttrIfChanged(level, 'transform', dynActive ? 'translate(156 102)' : 'translate(110 102)');
}

// ---------------------------------------------------------------- wah mode

function setWahMode(mode) {
  const v = Number(mode) > 0.5 ? 1 : 0;
  paramState.wah_mode = v;
  showReadout('wah_mode', v);
  sendParamChange('wah_mode', v);
  showWahMode(v);
}

function showWahMode(v) {
  const pedal = Number(v) > 0.5;
  const a = byId('wah-mode-0');
  const b = byId('wah-mode-1');
  if (a) a.classList.toggle('on', !pedal);
  if (b) b.classList.toggle('on', pedal);
}

// ---------------------------------------------------------------- dragging

function pedalDragAllowed(target) {
  if (!target || !target.closest) return false;
  if (target.closest('.pc-grip')) return true;
  if (target.closest('.knob-hit, .footswitch, .wah-chick, button, .pedal-ctrl, .svg-btn, .pack-nav')) return false;
  return !!target.closest('.stomp');
}

function onPedalPointerDown(e) {
  if (e.button !== 0 || !pedalChain || pedalChain.length < 2) return;
  const slot = e.target.closest ? e.target.closest('.pedal-slot') : null;
  if (!slot || !pedalDragAllowed(e.target)) return;
  const id = slot.getAttribute('data-pedal');
  if (!pedalChain.includes(id)) return;
  const rect = slot.getBoundingClientRect();
  pedalDrag = {
    id,
    slot,
    startX: e.clientX,
    grab: e.clientX - rect.left,
    startChain: pedalChain.join(','),
    started: false,
    pointerId: e.pointerId,
  };
  if (e.target.closest('.pc-grip')) e.preventDefault();
}

function onPedalPointerMove(e) {
  const d = pedalDrag;
  if (!d || e.pointerId !== d.pointerId) return;
  if (!d.started) {
    if (Math.abs(e.clientX - d.startX) < 6) return;
    d.started = true;
    pedalDragActive = true;
    d.slot.classList.add('dragging');
    byId('pedalboard').classList.add('drag-on');
  }
  const board = byId('pedalboard');
  const page = byId('page-stomps');
  const boardRect = board.getBoundingClientRect();
  const x = e.clientX - boardRect.left;
  const centres = [];
  for (const id of pedalChain) {
    if (id === d.id) continue;
    const s = pedalSlotEl(id);
    if (s) centres.push(s.offsetLeft + s.offsetWidth / 2);
  }
  const to = dragTargetIndex(centres, x);
  if (to !== pedalChain.indexOf(d.id)) {
    pedalChain = chainWithMove(pedalChain, d.id, to);
    renderPedalboard();
  }
  d.slot.style.transform = 'translateX(' + (x - d.grab - d.slot.offsetLeft).toFixed(1) + 'px)';
  const pageRect = page.getBoundingClientRect();
  if (e.clientX < pageRect.left + 70) page.scrollLeft -= 14;
  else if (e.clientX > pageRect.right - 70) page.scrollLeft += 14;
}

function endPedalDragLook(d) {
  d.slot.classList.remove('dragging');
  d.slot.style.transform = '';
  byId('pedalboard').classList.remove('drag-on');
}

function cancelPedalDrag() {
  const d = pedalDrag;
  pedalDrag = null;
  pedalDragActive = false;
  if (d && d.started) endPedalDragLook(d);
}

function onPedalPointerUp(e) {
  const d = pedalDrag;
  if (!d || (e.pointerId !== undefined && e.pointerId !== d.pointerId)) return;
  // The release position counts too: a quick drag let go before its last move was reported
  // still lands where it was let go.
  if (e.type === 'pointerup') onPedalPointerMove(e);
  pedalDrag = null;
  if (!d.started) return;
  endPedalDragLook(d);
  pedalDragActive = false;
  if (pedalChain.join(',') !== d.startChain) sendPedalChain();
}

// ---------------------------------------------------------------- binding

function bindPedalboard() {
  const board = byId('pedalboard');
  if (!board) return;
  board.addEventListener('pointerdown', onPedalPointerDown);
  window.addEventListener('pointermove', onPedalPointerMove);
  window.addEventListener('pointerup', onPedalPointerUp);
  window.addEventListener('pointercancel', onPedalPointerUp);
  board.addEventListener('click', (e) => {
    const btn = e.target.closest ? e.target.closest('.pc-btn') : null;
    if (!btn) return;
    const id = btn.closest('.pedal-slot').getAttribute('data-pedal');
    if (btn.classList.contains('pc-left')) movePedal(id, -1);
    else if (btn.classList.contains('pc-right')) movePedal(id, 1);
    else if (btn.classList.contains('pc-remove')) removePedal(id);
  });
  byId('add-pedal').addEventListener('click', (e) => showAddPedalMenu(e));
  for (const chick of document.querySelectorAll('.wah-chick')) {
    chick.addEventListener('click', () => setWahMode(Number(chick.getAttribute('data-mode'))));
  }
  const load = byId('pd-load-btn');
  if (load) load.addEventListener('click', () => sendEvent('loadPedalModel', {}));
  const clear = byId('pd-clear-btn');
  if (clear) {
    clear.addEventListener('click', () => {
      sendEvent('clearPedalModel', {});
      flashMsg('CAPTURE PEDAL UNLOADED');
    });
  }
}

buildPedalboard();
bindPedalboard();
applyScreamerSkin('');

onPageHook('state:pedalChain', (text) => onPushedChain(text));
onPageHook('chain', (ids) => {
  cancelPedalDrag();
  pedalChain = ids.filter((id) => PEDAL_DEFS[id]);
  pedalChainSent = { text: pedalChain.join(','), until: Date.now() + 1500 };
  renderPedalboard();
});
onPageHook('state:ts9Sweep', (group) => {
  if (group !== currentScreamer) applyScreamerSkin(group);
});
onPageHook('state:pedalDynActive', (on) => layoutCapturePedal(on));
onPageHook('state:pedalModelName', (name) => setStyleIfChanged(byId('pd-clear-btn'), 'display', name ? '' : 'none'));
onPageHook('param', (id, v) => {
  if (id === 'wah_mode') showWahMode(v);
});
onPageHook('startupFrame', () => showWahMode(paramState.wah_mode || 0));

onPageHook('pageShown', (id) => {
  if (id === 'stomps') fitPedalName(byId('pedal-zef-name'));
});
