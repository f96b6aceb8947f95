// The bridge to the editor. Page to editor: sendEvent. Editor to page: the editor
// evaluates script text that calls global functions by name (onBackendState and the
// other callbacks), guarded so an undefined function is harmless.

// Sends one page event. Without a bridge object (a page opened outside the editor)
// the event is dropped.
function sendEvent(id, data) {
  const payload = data || {};
  // Undo must know which preset path changes the page caused itself.
  callPage('undoNoteEvent', id, payload);
  const juce = window.__JUCE__;
  if (juce && juce.backend && typeof juce.backend.emitEvent === 'function') {
    juce.backend.emitEvent(id, payload);
    return;
  }
  const webview = window.chrome && window.chrome.webview;
  if (webview && typeof webview.postMessage === 'function') {
    webview.postMessage(JSON.stringify({ event: id, data: payload }));
  }
}

// The editor pushes state by calling onBackendState; the subscription serves an editor
// that emits "stateUpdate" instead. It is made once: a second subscription would run
// every push twice.
let stateSubscribed = false;

function subscribeBackendState() {
  if (stateSubscribed) return;
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend || typeof backend.addEventListener !== 'function') return;
  backend.addEventListener('stateUpdate', (s) => onBackendState(s));
  stateSubscribed = true;
}
