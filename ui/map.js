// The map view: one MapLibre map in the element `map`, its base map and the planner's Garmin map.
// What is drawn over the base (the scene) and the pointer's work are the scene script's, which
// joins this object; the main script uses the object and sets its callbacks.
'use strict';

(() => {
  const COLORS = {
    PAPER: '#f1e7d2',
    INK: '#201d19',
    SIGNAL: '#e8501a',
  };

  const MapView = {
    map: null,
    colors: COLORS,
    // Filled in by the scene script: { start(map), paint() }.
    scene: null,

    init() {
      if (this.map || !window.maplibregl) return;
      const map = new window.maplibregl.Map({
        container: 'map',
        style: {
          version: 8,
          sources: {},
          layers: [{ id: 'ground', type: 'background', paint: { 'background-color': COLORS.INK } }],
        },
        center: [0, 20],
        zoom: 1.5,
        attributionControl: false,
      });
      this.map = map;
      this.scene?.start(map);
      map.on('style.load', () => this.scene?.paint());
    },

    setGarmin() {},
    resize() {
      this.map?.resize();
    },
    project(lon, lat) {
      if (!this.map) return null;
      return this.map.project([lon, lat]);
    },
    setStyle() {},

    // The scene script replaces these.
    setScene() {},
    refit() {},
    setPointer() {},
    focus() {},
    onHover: null,
  };

  window.MapView = MapView;
  const start = () => {
    try {
      MapView.init();
    } catch (error) {
      window.tarnwickLog?.('map: could not start', error);
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
