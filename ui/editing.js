// The editing modes: the change sheet (TRIM, SPLIT, JOIN), EDIT POINTS, the map strip and the
// graph band.
'use strict';

(() => {
  window.TarnwickParts = window.TarnwickParts ?? {};

  window.TarnwickParts.editing = () => ({
    drawPointsSheet() {},
    drawChangeSheet() {},
    drawGraphAndStrip() {},
    drawPointsControls() {},
    drawChangeControls() {},
  });
})();
