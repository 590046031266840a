// Loaded right after the logger, before the style sheets and the larger scripts: takes the first
// state (the window's bridge asked for it as the document started) as soon as it is there, while
// the page still reads the rest. app.js draws it.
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
