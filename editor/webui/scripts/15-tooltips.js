// ---------------------------------------------------------------- tooltips
// The page draws its own tooltips in `ui-tip`. The browser's own are native windows that the
// page cannot close: they stayed drawn over the menu or the prompt that a click opened under
// them. Every title (markup attribute, property or SVG <title>) becomes the element's data-tip.
// A tip shows once the pointer has rested on its element, only when no menu or dialog is open
// or the element lies inside the open one, and never over the open menu. A press, a key or the
// wheel closes it until the pointer enters another element.

const TIP_DELAY_MS = 600;
const TIP_SVG_NS = 'http://www.w3.org/2000/svg';
let tipTarget = null;
let tipPressed = false;
let tipTimer = 0;
let tipPointerX = 0;

Object.defineProperty(HTMLElement.prototype, 'title', {
  configurable: true,
  get() {
    return this.getAttribute('data-tip') || '';
  },
  set(text) {
    this.setAttribute('data-tip', String(text));
  },
});

// Moves the titles at and below node into data-tip.
function adoptTitles(node) {
  if (!(node instanceof Element)) return;
  const titled = node.hasAttribute('title') ? [node] : [];
  titled.push(...node.querySelectorAll('[title]'));
  for (const el of titled) {
    el.setAttribute('data-tip', el.getAttribute('title'));
    el.removeAttribute('title');
  }
  const svgTitles = node.localName === 'title' ? [node] : [...node.querySelectorAll('title')];
  for (const t of svgTitles) {
    if (t.namespaceURI !== TIP_SVG_NS) continue;
    const owner = t.parentElement;
    if (owner && !owner.hasAttribute('data-tip')) owner.setAttribute('data-tip', t.textContent.trim());
    t.remove();
  }
}

// The open layers that take the pointer: the context menu and the overlays (prompt, tuner...).
function openTipLayers() {
  const layers = [];
  const menu = byId('ctx-menu');
  if (menu && !menu.hidden) layers.push(menu);
  for (const overlay of document.querySelectorAll('.overlay')) if (!overlay.hidden) layers.push(overlay);
  return layers;
}

function hideTip() {
  clearTimeout(tipTimer);
  const tip = byId('ui-tip');
  if (tip) tip.hidden = true;
}

function showTip(target) {
  const tip = byId('ui-tip');
  const text = target.getAttribute('data-tip') || '';
  if (!tip || !text || tipPressed || !target.isConnected || knobDrag) return;
  // A knob's explainer, when it is open, is the one explanation shown.
  const help = byId('help-tip');
  if (help && !help.hidden) return;
  const layers = openTipLayers();
  if (layers.length && !layers.some((layer) => layer.contains(target))) return;
  tip.textContent = text;
  tip.hidden = false;
  const box = target.getBoundingClientRect();
  const size = tip.getBoundingClientRect();
  const menu = byId('ctx-menu');
  let left;
  let top;
  if (menu && !menu.hidden && menu.contains(target)) {
    // Beside the menu, never over its items.
    const m = menu.getBoundingClientRect();
    left = m.right + 6 + size.width <= window.innerWidth - 6 ? m.right + 6 : m.left - 6 - size.width;
    top = box.top;
  } else {
    left = tipPointerX - 12;
    top = box.bottom + 6 + size.height <= window.innerHeight - 6 ? box.bottom + 6 : box.top - 6 - size.height;
  }
  left = clamp(left, 6, Math.max(6, window.innerWidth - size.width - 6));
  top = clamp(top, 6, Math.max(6, window.innerHeight - size.height - 6));
  tip.style.left = left / uiScaleFactor + 'px';
  tip.style.top = top / uiScaleFactor + 'px';
}

function bindTips() {
  adoptTitles(document.body);
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === 'attributes') adoptTitles(record.target);
      else for (const node of record.addedNodes) adoptTitles(node);
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });

  document.addEventListener('pointerover', (e) => {
    const target = e.target instanceof Element ? e.target.closest('[data-tip]') : null;
    tipPointerX = e.clientX;
    if (target === tipTarget) return;
    hideTip();
    tipTarget = target;
    tipPressed = false;
    if (target) tipTimer = setTimeout(() => showTip(target), TIP_DELAY_MS);
  });
  document.addEventListener('pointermove', (e) => (tipPointerX = e.clientX), { passive: true });
  document.addEventListener('pointerout', (e) => {
    if (e.relatedTarget) return;
    hideTip(); // the pointer left the page
    tipTarget = null;
  });
  const close = () => {
    tipPressed = true;
    hideTip();
  };
  document.addEventListener('pointerdown', close, true);
  document.addEventListener('keydown', close, true);
  document.addEventListener('wheel', close, { capture: true, passive: true });
  window.addEventListener('blur', close);
}
