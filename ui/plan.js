// The PLAN tab, the saved places and the place search.
'use strict';

(() => {
  window.TarnwickParts = window.TarnwickParts ?? {};

  window.TarnwickParts.plan = () => ({
    // The list's place on the PLAN tab.
    drawPlanTab() {},
    // The controls of the planner's Garmin map over the map.
    drawGarminControls() {},
    // The footer while the places card shows.
    drawPlacesControls() {},
  });
})();
