// Small helpers shared by every page area. Everything in the page is global: each
// area lives in its own file and the build joins them into one script.

function byId(id) {
  return document.getElementById(id);
}

function clamp(v, lo, hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

function decimalsOf(step) {
  const s = String(step);
  const dot = s.indexOf('.');
  return dot < 0 ? 0 : s.length - dot - 1;
}

// Rounds to a multiple of step (a missing or zero step counts as 0.01), without the
// binary fractions that plain multiplication leaves behind.
function roundToStep(v, step) {
  const s = step > 0 ? step : 0.01;
  const r = Math.round(v / s) * s;
  return Number(r.toFixed(decimalsOf(s)));
}

// Rounds half upwards; a tiny tolerance keeps 2.4999999999999996 (0.025 / 0.01) at 3.
function roundHalfUp(x) {
  return Math.floor(x + 0.5 + 1e-9);
}

// Fixed decimals without a negative zero ("-0.0" becomes "0.0").
function fixed(v, decimals) {
  const s = Number(v).toFixed(decimals);
  return /^-0(\.0*)?$/.test(s) ? s.slice(1) : s;
}

function signedFixed(v, decimals) {
  const s = fixed(v, decimals);
  return Number(s) > 0 ? '+' + s : s;
}

function escHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// Sets an element's text; outside text is always inserted this way, never as markup.
// An unchanged text leaves the element alone, so repeated pushes change nothing.
function setText(idOrEl, text) {
  const el = typeof idOrEl === 'string' ? byId(idOrEl) : idOrEl;
  const t = text === undefined || text === null ? '' : String(text);
  if (el && el.textContent !== t) el.textContent = t;
  return el;
}

// Attribute and style writes that leave an unchanged value alone, for code run on every push.
function setAttrIfChanged(el, name, value) {
  if (el && el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function setStyleIfChanged(el, prop, value) {
  if (el && el.style[prop] !== value) el.style[prop] = value;
}

// Creates an element with a class and text content.
function makeEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined && text !== null) el.textContent = String(text);
  return el;
}

// The last path component (either separator) without its extension.
function pathDisplayName(path) {
  const base = String(path || '').split(/[\\/]/).pop();
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(0, dot) : base;
}

// Removes the trailing " - G" and three digits that name a gain-sweep member.
function stripGainSuffix(name) {
  return String(name || '').replace(/ - G\d{3}$/, '');
}

// Local storage: every access is guarded, so a store that throws changes nothing.
function storeGet(key, fallback) {
  try {
    const v = window.localStorage.getItem(key);
    return v === null ? fallback : v;
  } catch (e) {
    return fallback;
  }
}

function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, String(value));
  } catch (e) {
    // A failing store leaves the defaults in place.
  }
}

function storeGetJson(key, fallback) {
  const text = storeGet(key, null);
  if (text === null) return fallback;
  try {
    return JSON.parse(text);
  } catch (e) {
    return fallback;
  }
}

// Calls a global page function when some page area defines it; pages built later
// provide these by name.
function callPage(name, ...args) {
  const fn = window[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.error(name, e);
    return undefined;
  }
}

// Named hook points that several page areas may listen to (see README.md).
// A hook's listeners run in registration order; one failing listener does not stop
// the others. runPageHook returns true when any listener returned true.
const PAGE_HOOKS = {};

function onPageHook(name, fn) {
  if (!PAGE_HOOKS[name]) PAGE_HOOKS[name] = [];
  PAGE_HOOKS[name].push(fn);
}

function runPageHook(name, ...args) {
  const list = PAGE_HOOKS[name];
  if (!list) return false;
  let any = false;
  for (const fn of list) {
    try {
      if (fn(...args) === true) any = true;
    } catch (e) {
      console.error('hook ' + name, e);
    }
  }
  return any;
}

// True while the user types into a text field or editable element. A drop-down is no typing
// field: the page's shortcuts still work while one has the focus.
function isTypingTarget(el) {
  if (!el || !el.tagName) return false;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea') return true;
  if (tag === 'input') {
    const type = (el.type || 'text').toLowerCase();
    return !['checkbox', 'radio', 'range', 'button', 'submit'].includes(type);
  }
  return !!el.isContentEditable;
}

// A press on a knob or footswitch prevents the default, which keeps the focus where it was:
// take it from a form control, or arrow keys would still turn the drop-down the player left.
function releaseFormFocus() {
  const el = document.activeElement;
  if (!el || typeof el.blur !== 'function') return;
  if (el.matches('input, select, textarea, button') || el.isContentEditable) el.blur();
}

// The number of the pointer drag whose start or move runs now, 0 outside them: every
// parameter one drag changes joins one undo step.
let dragGesture = 0;
let dragGestures = 0;

// A pointer drag on a hit area: a left-button press captures the pointer and calls
// start(e) (returning false declines the drag); every move of that pointer calls move(e),
// and so does its release, so a drag let go before its last move was reported still ends
// where the pointer was released. end(e) runs once when the drag is over, released,
// cancelled or its capture lost. The editor hears of the drag's start and end
// (paramDragStart, paramDragEnd), so the host gets the drag's changes as one touch of
// each parameter.
function bindPointerDrag(hit, { start, move, end }) {
  let pointerId = null;
  let gesture = 0;
  const inGesture = (fn, e) => {
    const outer = dragGesture;
    dragGesture = gesture;
    try {
      return fn(e);
    } finally {
      dragGesture = outer;
    }
  };
  const ended = (e) => {
    try {
      if (end) end(e);
    } finally {
      sendEvent('paramDragEnd', {});
    }
  };
  hit.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    releaseFormFocus();
    // A press while a drag seems to run (its release never came) ends that one first.
    if (pointerId !== null) {
      pointerId = null;
      ended(e);
    }
    dragGestures += 1;
    gesture = dragGestures;
    // Sent before start, which may already change the value (an EQ fader jumps to the press).
    sendEvent('paramDragStart', {});
    if (start && inGesture(start, e) === false) {
      sendEvent('paramDragEnd', {});
      return;
    }
    try {
      hit.setPointerCapture(e.pointerId);
    } catch (err) {
      // The drag works without capture while the pointer stays on the hit area.
    }
    pointerId = e.pointerId;
  });
  hit.addEventListener('pointermove', (e) => {
    if (e.pointerId === pointerId) inGesture(move, e);
  });
  const finish = (e, released) => {
    if (e.pointerId !== pointerId) return;
    try {
      if (released) inGesture(move, e);
    } finally {
      pointerId = null;
      ended(e);
    }
  };
  hit.addEventListener('pointerup', (e) => finish(e, true));
  hit.addEventListener('pointercancel', (e) => finish(e, false));
  hit.addEventListener('lostpointercapture', (e) => finish(e, false));
}
