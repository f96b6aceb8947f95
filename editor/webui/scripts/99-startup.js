// Start-up, in script order at the end of the document. This file sorts last; page
// areas take part through the "startup" and "startupFrame" hooks.

(function startPage() {
  // 1. Stored interface scale, lite graphics and knob explainers.
  loadStoredUiScale();
  setPerfMode(storeGet('zefPerfMode', '0') === '1', false);
  setHelpTips(storeGet('zefHelpTips', '1') !== '0', false);
  bindShell();
  bindTips();
  document.addEventListener('keydown', onUndoKey);

  // 2. The editor pushes by calling onBackendState; the event subscription is made
  // once, as soon as the bridge object exists.
  subscribeBackendState();
  setTimeout(subscribeBackendState, 200);
  setTimeout(subscribeBackendState, 1000);

  // 3. First requests. A drag the previous page left running (reloaded mid-drag) ends.
  sendEvent('paramDragEnd', {});
  setTimeout(() => sendEvent('getLibrary', { tab: 'amps' }), 500);
  setTimeout(() => sendEvent('updateCheck', {}), 1500);

  // 4. Knobs, footswitches and the first drawing.
  for (const hit of document.querySelectorAll('.knob-hit')) {
    addKnobTicks(hit);
    bindKnob(hit);
  }
  for (const fs of document.querySelectorAll('.footswitch[data-param]')) bindFootswitch(fs);
  runPageHook('startup');
  paramState.model_quality = 1;
  updateQualitySwitch(1);
  updateTuner(null);
  updatePresetDirtyView();
  requestAnimationFrame(() => runPageHook('startupFrame'));
})();
