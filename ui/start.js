// Loaded right after the logger, before the larger scripts: asks the program for its first state
// at once, so that the program builds it while the page reads the rest. app.js draws it.
'use strict';

(() => {
  const first = window.__TARNWICK__ ? window.tarnwickInvoke('state') : null;
  if (!first) return;
  // A refusal is logged by the invoker and reaches app.js, which handles it.
  first.then(
    () => performance.mark('first state'),
    () => {},
  );
  window.tarnwickFirstState = first;
})();
