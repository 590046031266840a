// The map view. It takes the scene the main script fetches, frames its lines in the room the
// panel leaves, and sends what the user does on the map back as commands.
'use strict';

(() => {
  const MapView = {
    element: null,
    scene: null,

    mount(element) {
      this.element = element;
    },

    // The scene as the program answered it, passed on unread by the main script.
    setScene(scene) {
      this.scene = scene;
    },

    // The panel's width changed: frame the lines again in the room that is left.
    reframe() {},
  };

  window.MapView = MapView;
})();
