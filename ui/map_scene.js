// The scene over the base map (lines, pins, tags and handles, edit points, the day's line to
// drag, saved places), its framing, and every pointer interaction on the map.
'use strict';

(() => {
  const view = window.MapView;
  if (!view) return;

  let scene = null;

  view.scene = {
    // The map exists: wire the pointer.
    start() {},
    // The style has (re)loaded: draw the kept scene again.
    paint() {},
  };

  Object.assign(view, {
    setScene(next) {
      scene = next;
    },
    refit() {},
    setPointer() {},
    focus() {},
  });

  void scene;
})();
