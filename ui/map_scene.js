// The scene over the base map (lines, pins, tags and handles, edit points, the day's line to
// drag, saved places), its framing, and every pointer interaction on the map. The map view
// decides nothing: it calls the main script's callbacks, and the next scene redraws the map.
'use strict';

(() => {
  const view = window.MapView;
  if (!view) return;
  const color = (name) => view.colors[name];
  const { isolatedName, mapLabel } = window.tarnwickNames;
  // A map label longer than this is cut: the label engine fails on very long texts.
  const MOST_LABEL_GRAPHEMES = 40;

  // The symbols of saved places, drawn on a 24-unit square: "f" parts are filled, "s" parts
  // stroked. Drawn rather than typed, so that no desktop lacks one: four of the characters the
  // kinds stand for exist only in colour emoji faces.
  const SYMBOLS = {
    camp: [['f', 'M12 3 22 20H2ZM12 11 8.5 20h7Z']],
    fuel: [
      ['f', 'M4 4h10v17H4ZM6 6v4h6V6Z'],
      ['s', 'M14 9h2a2 2 0 0 1 2 2v6a1.5 1.5 0 0 0 3 0V8l-3-3'],
    ],
    water: [['f', 'M12 2C12 2 5 10.5 5 15a7 7 0 0 0 14 0C19 10.5 12 2 12 2Z']],
    lodging: [
      ['s', 'M3 5v15M3 16h18v4M11 16v-6h7a3 3 0 0 1 3 3v3'],
      ['f', 'M4.5 12a2.5 2.5 0 1 0 5 0 2.5 2.5 0 1 0-5 0Z'],
    ],
    viewpoint: [
      ['s', 'M2 12c4-7 16-7 20 0-4 7-16 7-20 0Z'],
      ['f', 'M8.5 12a3.5 3.5 0 1 0 7 0 3.5 3.5 0 1 0-7 0Z'],
    ],
    danger: [['f', 'M12 2 23 21H1ZM11 9v6h2V9ZM11 17v2h2v-2Z']],
    flag: [
      ['s', 'M5 2v20'],
      ['f', 'M5 3h14l-3.5 4.5L19 12H5Z'],
    ],
    food: [
      ['s', 'M6 2v6a2.5 2.5 0 0 0 5 0V2M8.5 2v20'],
      ['f', 'M19 2c-3 2-4 7-3 11h1.5v9h1.5Z'],
    ],
    parking: [['s', 'M8 21V3h5a5 5 0 0 1 0 10H8']],
    border: [['s', 'M5 2v20M5 3h14l-3.5 4.5L19 12H5']],
    shop: [
      ['s', 'M2 3h3l2.5 12h11L21 7H6'],
      [
        'f',
        'M7.5 19.5a1.8 1.8 0 1 0 3.6 0 1.8 1.8 0 1 0-3.6 0ZM15 19.5a1.8 1.8 0 1 0 3.6 0 1.8 1.8 0 1 0-3.6 0Z',
      ],
    ],
    workshop: [
      ['s', 'M4 20l9-9'],
      ['f', 'M20.8 7.2a6 6 0 0 1-8.6 5.3L10.3 10.6A6 6 0 0 1 16.8 3.2L13.5 6.5l4 4Z'],
    ],
    firstaid: [['f', 'M9 3h6v6h6v6h-6v6H9v-6H3V9h6Z']],
    gate: [['s', 'M2.5 5Q12 7.5 21.5 5M4.5 9.5h15M7 6v15M17 6v15']],
    river: [['s', 'M3 9c3-3 6-3 9 0s6 3 9 0M3 16c3-3 6-3 9 0s6 3 9 0']],
    summit: [['f', 'M12 4 21.5 20h-19Z']],
  };
  const SVG = 'http://www.w3.org/2000/svg';
  // The symbol of a kind of place as a drawing in the text's colour; any other kind shows the
  // flag. The places list and the symbol picker show the same drawings.
  const symbolOf = (kind) => {
    const key = Object.hasOwn(SYMBOLS, kind) ? kind : 'flag';
    const drawing = document.createElementNS(SVG, 'svg');
    drawing.setAttribute('viewBox', '0 0 24 24');
    drawing.setAttribute('class', 'symbol-icon');
    drawing.setAttribute('aria-hidden', 'true');
    drawing.dataset.symbol = key;
    for (const [how, d] of SYMBOLS[key]) {
      const part = document.createElementNS(SVG, 'path');
      part.setAttribute('d', d);
      part.setAttribute('class', how === 'f' ? 'symbol-fill' : 'symbol-stroke');
      drawing.append(part);
    }
    return drawing;
  };
  view.placeSymbol = symbolOf;
  // A whole number as the program writes every count and length it shows: a blank between groups
  // of three digits (2 100 000). The page's own numbers go through it too.
  const groupedInteger = (number) =>
    String(Math.round(Number(number)) || 0).replace(/\B(?=(\d{3})+(?!\d))/g, ' ');
  view.groupedInteger = groupedInteger;

  // Pixel distances on the screen.
  const NEAR = 8;
  const THIN = 12;
  const STOP_ROOM = 14;
  const CHOOSE_ROOM = 3;

  let map = null;
  let ready = false;
  let scene = null;
  let framePending = false;
  const NOTHING_SEEN = Symbol('no fit seen');
  let lastFit = NOTHING_SEEN;

  const tagMarkers = new Map();
  let handleDragged = null;
  const placeMarkers = new Map();
  let pointerMarker = null;
  let focused = null;

  // EDIT POINTS
  let shownPoints = [];
  let screenPoints = null;
  let editHover = null;
  let editDrag = null;
  let editTag = null;
  // The pointer's last point over the map, so that the hover is worked out afresh when a new
  // scene comes or the map has moved under a pointer that stood still.
  let lastPointer = null;
  // Whether the last press was taken from the map by a point.
  let pressTaken = false;

  // The day line's handle.
  const line = { marker: null, piece: null, pressed: false, dragging: false, cancelled: false };

  const call = (fn, ...args) => {
    if (typeof fn === 'function') fn(...args);
  };
  const list = (value) => (Array.isArray(value) ? value : []);
  const styleReady = () => ready && map && map.style?._loaded !== false;

  // ---- markers ----

  function markerElement(className, help) {
    const element = document.createElement('div');
    element.className = className;
    if (help) element.title = help;
    const ring = document.createElement('div');
    ring.className = 'marker-ring';
    const tag = document.createElement('div');
    tag.className = 'marker-tag';
    tag.append(document.createElement('b'), document.createElement('span'));
    element.append(ring, tag);
    return element;
  }

  function setTagText(element, title, text) {
    const tag = element.querySelector('.marker-tag');
    tag.firstChild.textContent = title ?? '';
    tag.lastChild.textContent = text ?? '';
    tag.lastChild.classList.toggle('hidden', !text);
  }

  function addMarker(element, coord, options = {}) {
    return new window.maplibregl.Marker({ element, ...options }).setLngLat(coord).addTo(map);
  }

  const wrapped = (lngLat) => {
    const position = lngLat.wrap();
    return { lat: position.lat, lon: position.lng };
  };

  // ---- painting ----

  function validCoord(coord) {
    return Array.isArray(coord) && Number.isFinite(coord[0]) && Number.isFinite(coord[1]);
  }

  // Past this many lines, the lines of one look go to the map as one feature: the map's worker
  // spends by the feature, and thousands of chosen tracks in five colours look the same drawn so.
  const LINES_AS_FEATURES = 200;

  function lineFeatures() {
    const features = eachLineFeatures();
    if (features.length <= LINES_AS_FEATURES) return features;
    const alike = new Map();
    for (const feature of features) {
      const { color, kind, width } = feature.properties;
      const key = `${color} ${kind} ${width}`;
      if (!alike.has(key)) {
        alike.set(key, {
          type: 'Feature',
          properties: feature.properties,
          geometry: { type: 'MultiLineString', coordinates: [] },
        });
      }
      alike.get(key).geometry.coordinates.push(feature.geometry.coordinates);
    }
    return [...alike.values()];
  }

  // The scene's own coordinate lists go to the map as they are (copied only to drop what is not
  // a position): a scene of many long lines is otherwise copied once more before the worker's.
  function eachLineFeatures() {
    return list(scene.lines).map((one) => {
      const coords = list(one.coords);
      return {
        type: 'Feature',
        properties: {
          color: one.color ?? color('SIGNAL'),
          kind: one.kind ?? 'planned',
          width: Number.isFinite(one.width) ? one.width : 3,
        },
        geometry: {
          type: 'LineString',
          coordinates: coords.every(validCoord) ? coords : coords.filter(validCoord),
        },
      };
    });
  }

  function pinFeatures() {
    return list(scene.pins)
      .filter((pin) => validCoord(pin.coord))
      .map((pin) => ({
        type: 'Feature',
        properties: {
          color: pin.color ?? color('SIGNAL'),
          label: mapLabel(pin.label, MOST_LABEL_GRAPHEMES),
          kind: pin.kind ?? 'shaping',
        },
        geometry: { type: 'Point', coordinates: pin.coord },
      }));
  }

  const collection = (features) => ({ type: 'FeatureCollection', features });
  const ROUND = { 'line-cap': 'round', 'line-join': 'round' };

  function removeOwn(prefix) {
    for (const layer of map.getStyle().layers ?? []) {
      if (layer.id.startsWith(prefix)) map.removeLayer(layer.id);
    }
    for (const id of Object.keys(map.getStyle().sources ?? {})) {
      if (id.startsWith(prefix)) map.removeSource(id);
    }
  }

  function removeLayerAndSource(id, layer = id) {
    if (map.getLayer(layer)) map.removeLayer(layer);
    if (map.getSource(id)) map.removeSource(id);
  }

  // A source given new data keeps drawing its old tiles until the new ones are ready; one made
  // again draws nothing meanwhile, and the lines would blink at every scene of a handle's drag.
  function refill(id, data) {
    const source = map.getSource(id);
    if (!source || !map.getLayer(id)) return false;
    source.setData(data);
    return true;
  }

  // Each tile of the lines carries what lies this many pixels beyond its edges. More than half
  // the widest line with its casing is all a line needs; the default (room for labels) copies
  // every line near an edge into the tiles around it, to be cut and drawn again in each.
  const LINE_BUFFER = 8;
  // The map simplifies the lines of each tile it cuts, dropping what lies within this many pixels
  // of what it keeps. Its own 0.375 keeps three times the points a pixel keeps, for lines at least
  // 2.5 pixels wide that a pixel's turn never moves off their own stroke, and thousands of chosen
  // tracks were drawn in twice the time.
  const LINE_TOLERANCE = 1;

  const OWN_LAYERS = [
    'gpx-lines-dashed-casing',
    'gpx-lines-casing',
    'gpx-lines-dashed',
    'gpx-lines',
    'gpx-pins',
  ];

  // Past this many lines the casings are left out: thousands of chosen tracks framed together
  // cover each other's casings, which cost as much again to cut and draw as the lines. A casing
  // shown has no visibility of its own, so that it shares its line's shapes (below).
  const CASED_LINES = LINES_AS_FEATURES;
  const CASINGS = ['gpx-lines-dashed-casing', 'gpx-lines-casing'];
  const casingVisibility = () => (list(scene.lines).length > CASED_LINES ? 'none' : undefined);

  // The lines last given to the map, so that a scene with the same lines (another place, a
  // handle's tag) does not have thousands of tracks cut into tiles again.
  let sentLines = null;

  function sameCoords(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i += 1) {
      if (!Array.isArray(a[i]) || !Array.isArray(b[i])) return false;
      if (a[i][0] !== b[i][0] || a[i][1] !== b[i][1]) return false;
    }
    return true;
  }

  function sameLines(a, b) {
    if (!a || a.length !== b.length) return false;
    return a.every((one, i) => {
      const other = b[i];
      return (
        one.color === other.color &&
        one.kind === other.kind &&
        one.width === other.width &&
        sameCoords(list(one.coords), list(other.coords))
      );
    });
  }

  function paintLines() {
    const labelled = Boolean(map.getGlyphs());
    const whole =
      OWN_LAYERS.every((id) => map.getLayer(id)) &&
      Boolean(map.getLayer('gpx-pin-labels')) === labelled &&
      map.getSource('gpx-pins');
    const lines = list(scene.lines);
    if (whole) {
      for (const id of CASINGS) {
        if (map.getLayoutProperty(id, 'visibility') !== casingVisibility()) {
          map.setLayoutProperty(id, 'visibility', casingVisibility());
        }
      }
    }
    if (whole && sameLines(sentLines, lines)) {
      map.getSource('gpx-pins').setData(collection(pinFeatures()));
      return;
    }
    if (whole && refill('gpx-lines', collection(lineFeatures()))) {
      sentLines = lines;
      map.getSource('gpx-pins').setData(collection(pinFeatures()));
      return;
    }
    sentLines = lines;
    removeOwn('gpx-');
    map.addSource('gpx-lines', {
      type: 'geojson',
      data: collection(lineFeatures()),
      buffer: LINE_BUFFER,
      tolerance: LINE_TOLERANCE,
    });
    map.addSource('gpx-pins', { type: 'geojson', data: collection(pinFeatures()) });
    // Dashes that vary by feature stop the whole map drawing under WebKitGTK's WebGL, so the
    // dashed kinds have a layer of their own, under the planned lines as the scene orders them.
    // The casing is split the same way: a casing and a line of one filter share the shapes the
    // map's worker builds for a tile, where a casing of its own would have them built twice.
    // Every casing is of one colour and opacity, so the two draw as one would.
    const planned = ['==', ['get', 'kind'], 'planned'];
    const casing = (id, filter) =>
      map.addLayer({
        id,
        type: 'line',
        source: 'gpx-lines',
        filter,
        layout: casingVisibility() ? { ...ROUND, visibility: casingVisibility() } : ROUND,
        paint: {
          'line-color': color('PAPER'),
          'line-width': ['+', ['get', 'width'], 3],
          'line-opacity': 0.9,
        },
      });
    casing('gpx-lines-dashed-casing', ['!', planned]);
    casing('gpx-lines-casing', planned);
    map.addLayer({
      id: 'gpx-lines-dashed',
      type: 'line',
      source: 'gpx-lines',
      filter: ['!', planned],
      layout: ROUND,
      paint: {
        'line-color': ['get', 'color'],
        'line-width': ['get', 'width'],
        'line-dasharray': [2, 1.5],
      },
    });
    map.addLayer({
      id: 'gpx-lines',
      type: 'line',
      source: 'gpx-lines',
      filter: planned,
      layout: ROUND,
      paint: { 'line-color': ['get', 'color'], 'line-width': ['get', 'width'] },
    });
    // No label covers a pin's dot, its own or another's: the dots are drawn over the labels. The
    // offset clears a dot for the map's own letters, but a sign drawn from the system's faces (a
    // script it has no letters for) may stand taller than its line, and crowded pins lay one
    // pin's label across the next one's dot.
    // Labels need the style's glyphs; a base without them draws the pins unlabelled.
    if (labelled) {
      map.addLayer({
        id: 'gpx-pin-labels',
        type: 'symbol',
        source: 'gpx-pins',
        filter: ['==', ['get', 'kind'], 'via'],
        layout: {
          'text-field': ['get', 'label'],
          'text-font': ['Noto Sans Medium'],
          'text-size': 11,
          'text-anchor': 'top',
          'text-offset': [0, 1.1],
        },
        paint: {
          'text-color': color('INK'),
          'text-halo-color': color('PAPER'),
          'text-halo-width': 1.2,
        },
      });
    }
    map.addLayer({
      id: 'gpx-pins',
      type: 'circle',
      source: 'gpx-pins',
      paint: {
        'circle-radius': ['case', ['==', ['get', 'kind'], 'via'], 6, 3.5],
        'circle-color': ['get', 'color'],
        'circle-stroke-width': 1.5,
        'circle-stroke-color': color('PAPER'),
      },
    });
  }

  function draw() {
    if (!styleReady() || !scene) return;
    paintPlaces();
    paintTags();
    paintLines();
    paintPlaceNames();
    paintEditPoints();
    if (!hasDragPieces()) dropLineHandle();
    paintFocus();
    if (framePending) {
      framePending = false;
      frameIfDue();
    }
  }

  // ---- framing ----

  function panelWidth() {
    const value = getComputedStyle(document.documentElement).getPropertyValue('--panel-width');
    const width = parseFloat(value);
    return Number.isFinite(width) ? width : 404;
  }

  // The room kept between the scene and a card over the map.
  const CARD_ROOM = 24;

  const overlaps = (a, b) =>
    a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

  // The cards standing at the top right (the new version and the caption) as one rectangle in
  // the window, or null when none shows.
  function cardRect() {
    let box = null;
    for (const id of ['update', 'caption']) {
      const card = document.getElementById(id)?.getBoundingClientRect();
      if (!card || card.width === 0 || card.height === 0) continue;
      box = box
        ? {
            left: Math.min(box.left, card.left),
            top: Math.min(box.top, card.top),
            right: Math.max(box.right, card.right),
            bottom: Math.max(box.bottom, card.bottom),
          }
        : { left: card.left, top: card.top, right: card.right, bottom: card.bottom };
    }
    return box;
  }

  // The lowest edge of the notes over the map (the map note and the editing strip), 0 when none
  // shows.
  function notesBottom() {
    let bottom = 0;
    for (const id of ['map-note', 'change-strip']) {
      const note = document.getElementById(id)?.getBoundingClientRect();
      if (note && note.height > 0) bottom = Math.max(bottom, note.bottom);
    }
    return bottom;
  }

  // The paddings the scene may be framed with: clear of the panel and, with a card at the top
  // right, either under the card or beside it.
  function paddings() {
    const left = Math.min(panelWidth() + 60, Math.max(60, window.innerWidth - 180));
    const plain = { top: 60, right: 60, bottom: 60, left };
    const card = cardRect();
    if (!card) return [plain];
    const room = map.getContainer().getBoundingClientRect();
    return [
      { ...plain, top: Math.max(60, card.bottom - room.top + CARD_ROOM) },
      {
        ...plain,
        top: Math.max(60, notesBottom() - room.top + CARD_ROOM),
        right: Math.max(60, room.right - card.left + CARD_ROOM),
      },
    ];
  }

  // The map note and the editing strip stand beside the panel at the top; where the cards at
  // the top right leave them too little room there, they stand under the cards.
  function placeNotes() {
    const notes = ['map-note', 'change-strip'].map((id) => document.getElementById(id));
    for (const note of notes) if (note) note.style.top = '';
    const card = cardRect();
    if (!card) return;
    for (const note of notes) {
      const box = note?.getBoundingClientRect();
      if (box && box.height > 0 && overlaps(box, card)) note.style.top = `${card.bottom + 10}px`;
    }
  }

  function frame(duration) {
    const bounds = scene?.bounds;
    if (!Array.isArray(bounds) || bounds.length !== 4 || !bounds.every(Number.isFinite)) return;
    const [west, south, east, north] = bounds;
    const box = [
      [west, south],
      [east, north],
    ];
    // Whichever of the paddings shows the scene larger; one that leaves no room is passed over.
    const choices = paddings();
    let best = null;
    for (const padding of choices) {
      const camera = map.cameraForBounds(box, { padding, maxZoom: 13 });
      if (camera && (!best || camera.zoom > best.zoom)) best = { zoom: camera.zoom, padding };
    }
    map.fitBounds(box, { padding: best?.padding ?? choices[0], duration, maxZoom: 13 });
  }

  // Past this many points the map goes to a new frame at once: while it flies there, the map's
  // worker cuts every line into the tiles of each zoom it passes, seconds a zoom for thousands of
  // chosen tracks, before it starts on the tiles of the frame itself.
  const FLOWN_POINTS = 100000;

  function linePoints() {
    return list(scene.lines).reduce((sum, one) => sum + list(one.coords).length, 0);
  }

  function frameIfDue() {
    const fit = scene.fit ?? null;
    const due = fit === null || fit !== lastFit;
    lastFit = fit;
    if (due) frame(linePoints() > FLOWN_POINTS ? 0 : 600);
  }

  // ---- tags and handles ----

  function paintTags() {
    const tags = list(scene.tags).filter((tag) => validCoord(tag.coord));
    const keys = new Set();
    tags.forEach((tag, place) => {
      const handle = typeof tag.handle === 'string' ? tag.handle : null;
      const key = handle ?? `${tag.title}#${place}`;
      keys.add(key);
      let marker = tagMarkers.get(key);
      if (!marker) {
        marker = handle ? makeHandle(handle, tag.coord) : makeFixedTag(tag.coord);
        tagMarkers.set(key, marker);
      }
      const element = marker.getElement();
      if (handle) {
        setTagText(element, tag.title, tag.text);
        if (handleDragged !== handle) marker.setLngLat(tag.coord);
      } else {
        element.firstChild.textContent = tag.title ?? '';
        marker.setLngLat(tag.coord);
      }
    });
    for (const [key, marker] of tagMarkers) {
      if (keys.has(key)) continue;
      marker.remove();
      tagMarkers.delete(key);
    }
    keepTagsApart();
  }

  // A handle's tag stands right of its ring, or else left of it, under the right or under the
  // left: the first place where it covers no other handle's tag (START and END of a loop stand
  // on one spot), no card over the map and not the panel, and stays in the window.
  const TAG_PLACES = [[], ['left'], ['below'], ['left', 'below']];

  function keepTagsApart() {
    if (!map) return;
    const card = cardRect();
    const panel = document.getElementById('panel')?.getBoundingClientRect();
    const room = map.getContainer().getBoundingClientRect();
    const blocked = (box, placed) =>
      (card && overlaps(box, card)) ||
      (panel?.width > 0 && overlaps(box, panel)) ||
      box.left < room.left ||
      box.right > room.right ||
      placed.some((other) => overlaps(box, other));
    const placed = [];
    for (const marker of tagMarkers.values()) {
      const tag = marker.getElement().querySelector('.marker-tag');
      if (!tag) continue;
      const put = (classes) => {
        tag.classList.toggle('left', classes.includes('left'));
        tag.classList.toggle('below', classes.includes('below'));
      };
      const free = TAG_PLACES.find((classes) => {
        put(classes);
        return !blocked(tag.getBoundingClientRect(), placed);
      });
      put(free ?? TAG_PLACES[0]);
      placed.push(tag.getBoundingClientRect());
    }
  }

  function makeHandle(which, coord) {
    const marker = addMarker(markerElement('edit-handle', 'Drag along the track'), coord, {
      draggable: true,
    });
    const report = () => {
      const { lat, lon } = wrapped(marker.getLngLat());
      call(view.onHandle, which, lat, lon);
    };
    marker.on('dragstart', () => {
      handleDragged = which;
    });
    marker.on('drag', () => {
      report();
      keepTagsApart();
    });
    marker.on('dragend', () => {
      report();
      handleDragged = null;
    });
    return marker;
  }

  function makeFixedTag(coord) {
    const element = document.createElement('div');
    element.className = 'edit-tag';
    element.append(document.createElement('span'));
    return addMarker(element, coord);
  }

  // ---- EDIT POINTS ----

  const editPoints = () => list(scene?.edit?.points);

  function chosenEnds() {
    const chosen = scene?.edit?.chosen;
    if (!Array.isArray(chosen) || chosen.length < 2) return null;
    return [chosen[0], chosen[1]];
  }

  function projectAll() {
    if (!screenPoints) screenPoints = editPoints().map((point) => map.project(point));
    return screenPoints;
  }

  function thin() {
    const points = editPoints();
    const always = new Set([0, points.length - 1, ...list(scene.edit.changed)]);
    const ends = chosenEnds();
    if (ends) ends.forEach((index) => always.add(index));
    const screen = projectAll();
    shownPoints = [];
    let last = null;
    screen.forEach((point, index) => {
      if (!always.has(index) && last && point.dist(last) < THIN) return;
      shownPoints.push(index);
      last = point;
    });
    const every = Math.max(1, Math.round(points.length / Math.max(1, shownPoints.length)));
    call(view.onPoints?.every, every);
  }

  function pointKind(index) {
    const ends = chosenEnds();
    if (ends && index >= ends[0] && index <= ends[1]) return 'chosen';
    return list(scene.edit.changed).includes(index) ? 'changed' : 'plain';
  }

  function drawEditLayer() {
    if (!scene?.edit) {
      removeLayerAndSource('edit-points');
      return;
    }
    const points = editPoints();
    const features = shownPoints.map((index) => ({
      type: 'Feature',
      properties: { index, kind: pointKind(index) },
      geometry: {
        type: 'Point',
        coordinates:
          editDrag?.index === index
            ? [editDrag.position.lng, editDrag.position.lat]
            : points[index],
      },
    }));
    if (refill('edit-points', collection(features))) return;
    removeLayerAndSource('edit-points');
    map.addSource('edit-points', { type: 'geojson', data: collection(features) });
    map.addLayer({
      id: 'edit-points',
      type: 'circle',
      source: 'edit-points',
      paint: {
        'circle-radius': ['case', ['==', ['get', 'kind'], 'chosen'], 5, 3.5],
        'circle-color': ['case', ['==', ['get', 'kind'], 'plain'], color('PAPER'), color('SIGNAL')],
        'circle-stroke-color': color('INK'),
        'circle-stroke-width': 1.4,
      },
    });
  }

  function paintEditPoints() {
    screenPoints = null;
    if (!scene.edit) {
      shownPoints = [];
      editHover = null;
      drawEditTag();
      removeLayerAndSource('edit-points');
      return;
    }
    thin();
    if (editDrag) editHover = null;
    else hoverAt(lastPointer);
    drawEditLayer();
    drawEditTag();
  }

  // Metres between two positions on the sphere.
  function metres(a, b) {
    const rad = Math.PI / 180;
    const dLat = (b.lat - a.lat) * rad;
    const dLon = (b.lng - a.lng) * rad;
    const h =
      Math.sin(dLat / 2) ** 2 +
      Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLon / 2) ** 2;
    return 2 * 6371008.8 * Math.asin(Math.min(1, Math.sqrt(h)));
  }

  function editTagWanted() {
    const edit = scene?.edit;
    if (!edit) return null;
    const points = editPoints();
    if (editDrag) {
      const [lon, lat] = points[editDrag.index];
      const moved = Math.round(metres({ lat, lng: lon }, editDrag.position));
      return {
        coord: [editDrag.position.lng, editDrag.position.lat],
        title: `MOVED ${groupedInteger(moved)} M`,
        text: 'let go to leave it here',
      };
    }
    if (editHover && 'index' in editHover) {
      const words = list(list(edit.words)[editHover.index]);
      return { coord: points[editHover.index], title: words[0], text: words[1] };
    }
    if (editHover) {
      return {
        coord: [editHover.lon, editHover.lat],
        title: 'CLICK TO ADD A POINT HERE',
        text: '',
      };
    }
    const ends = chosenEnds();
    if (ends && ends[1] > ends[0]) {
      const middle = points[Math.floor((ends[0] + ends[1]) / 2)];
      if (middle) return { coord: middle, title: edit.chosenTitle, text: '' };
    }
    return null;
  }

  function drawEditTag() {
    const wanted = editTagWanted();
    if (!wanted || !validCoord(wanted.coord)) {
      editTag?.remove();
      editTag = null;
      return;
    }
    if (!editTag) {
      editTag = addMarker(markerElement('graph-pointer edit-point-tag'), wanted.coord);
    }
    editTag.setLngLat(wanted.coord);
    setTagText(editTag.getElement(), wanted.title, wanted.text);
  }

  // The foot of the perpendicular from p on the segment a-b, held within the segment.
  function footOn(p, a, b) {
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const length = dx * dx + dy * dy;
    if (length === 0) return null;
    const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / length));
    const x = a.x + t * dx;
    const y = a.y + t * dy;
    return { t, distance: Math.hypot(p.x - x, p.y - y) };
  }

  // The nearest spot within NEAR px on a line of [lon, lat] pairs.
  function nearestOnLine(point, coords, screen) {
    let best = null;
    for (let i = 0; i + 1 < coords.length; i += 1) {
      const foot = footOn(point, screen[i], screen[i + 1]);
      if (!foot || foot.distance > NEAR || (best && foot.distance >= best.distance)) continue;
      const [lonA, latA] = coords[i];
      const [lonB, latB] = coords[i + 1];
      best = {
        after: i,
        distance: foot.distance,
        lat: latA + foot.t * (latB - latA),
        lon: lonA + foot.t * (lonB - lonA),
      };
    }
    return best;
  }

  function editHoverAt(point) {
    const screen = projectAll();
    let best = null;
    for (const index of shownPoints) {
      const distance = point.dist(screen[index]);
      if (distance <= NEAR && (!best || distance < best.distance)) best = { index, distance };
    }
    if (best) return { index: best.index };
    const spot = nearestOnLine(point, editPoints(), screen);
    return spot ? { after: spot.after, lat: spot.lat, lon: spot.lon } : null;
  }

  const sameHover = (a, b) =>
    a === b ||
    (a && b && a.index === b.index && a.after === b.after && a.lat === b.lat && a.lon === b.lon);

  // The hover at a screen point (none without one) and its cursor; whether the hover changed.
  function hoverAt(point) {
    const hover = point ? editHoverAt(point) : null;
    let cursor = '';
    if (hover) cursor = 'index' in hover ? 'grab' : 'copy';
    map.getCanvas().style.cursor = cursor;
    if (sameHover(hover, editHover)) return false;
    editHover = hover;
    return true;
  }

  function editMove(event) {
    if (editDrag) {
      editDrag.position = event.lngLat;
      drawEditLayer();
      drawEditTag();
      return;
    }
    if (hoverAt(event.point)) drawEditTag();
  }

  function editPress(event) {
    if (event.originalEvent.button !== 0) return;
    const hover = editHoverAt(event.point);
    if (!hover || !('index' in hover)) return;
    event.preventDefault();
    pressTaken = true;
    map.dragPan.disable();
    editDrag = { index: hover.index, position: event.lngLat, start: event.point };
    window.addEventListener('mouseup', editRelease, { once: true });
  }

  function editRelease(event) {
    map.dragPan.enable();
    const drag = editDrag;
    editDrag = null;
    if (!drag) return;
    const box = map.getCanvasContainer().getBoundingClientRect();
    const point = new window.maplibregl.Point(event.clientX - box.left, event.clientY - box.top);
    if (point.dist(drag.start) > CHOOSE_ROOM) {
      const { lat, lon } = wrapped(map.unproject(point));
      call(view.onPoints?.move, drag.index, lat, lon);
    } else {
      call(view.onPoints?.choose, drag.index, event.shiftKey);
    }
    if (scene?.edit) {
      drawEditLayer();
      drawEditTag();
    }
  }

  // ---- the day's line ----

  const hasDragPieces = () => list(scene?.drag).length > 0 && !scene?.edit;

  function dropLineHandle() {
    line.marker?.remove();
    line.marker = null;
    line.piece = null;
    line.pressed = false;
    line.dragging = false;
  }

  function lineSpotAt(point) {
    let best = null;
    for (const piece of list(scene.drag)) {
      const coords = list(piece.line).filter(validCoord);
      const spot = nearestOnLine(
        point,
        coords,
        coords.map((coord) => map.project(coord)),
      );
      if (!spot || (best && spot.distance >= best.spot.distance)) continue;
      best = { piece, spot };
    }
    if (!best) return null;
    const atStop = [best.piece.from, best.piece.to].some(
      (stop) => validCoord(stop) && map.project(stop).dist(point) <= STOP_ROOM,
    );
    return atStop ? null : best;
  }

  function lineMove(event) {
    if (line.dragging || line.pressed) return;
    const found = lineSpotAt(event.point);
    if (!found) {
      dropLineHandle();
      return;
    }
    if (!line.marker) line.marker = makeLineHandle();
    line.piece = found.piece;
    line.marker.setLngLat([found.spot.lon, found.spot.lat]);
    setTagText(line.marker.getElement(), 'DRAG THE LINE', 'to send it along another road');
  }

  function makeLineHandle() {
    const element = markerElement('edit-handle line-handle');
    element.addEventListener('mousedown', () => {
      line.pressed = true;
      window.addEventListener(
        'mouseup',
        () => {
          line.pressed = false;
        },
        { once: true },
      );
    });
    const marker = addMarker(element, [0, 0], { draggable: true });
    marker.on('dragstart', () => {
      line.dragging = true;
      line.cancelled = false;
      setTagText(element, 'LET GO ON A ROAD', 'the day will go through here');
      call(view.onLine, 'moving');
    });
    marker.on('drag', () => drawGhost(marker.getLngLat()));
    marker.on('dragend', () => {
      const piece = line.piece;
      const cancelled = line.cancelled;
      const { lat, lon } = wrapped(marker.getLngLat());
      removeGhost();
      dropLineHandle();
      if (cancelled || !piece) call(view.onLine, 'none');
      else call(view.onLine, 'drop', piece.after, lat, lon);
    });
    return marker;
  }

  function removeGhost() {
    removeLayerAndSource('line-ghost');
    removeLayerAndSource('line-straight');
  }

  function drawGhost(pointer) {
    const piece = line.piece;
    if (!piece || !styleReady()) return;
    const straight = [piece.from, [pointer.lng, pointer.lat], piece.to].filter(validCoord);
    const ghost = (id, coords, paint) => {
      const data = {
        type: 'Feature',
        properties: {},
        geometry: { type: 'LineString', coordinates: coords },
      };
      if (refill(id, data)) return;
      removeLayerAndSource(id);
      map.addSource(id, { type: 'geojson', data });
      map.addLayer({ id, type: 'line', source: id, layout: ROUND, paint });
    };
    ghost('line-ghost', list(piece.line).filter(validCoord), {
      'line-color': color('INK'),
      'line-opacity': 0.6,
      'line-width': 2.5,
      'line-dasharray': [2, 2.5],
    });
    ghost('line-straight', straight, {
      'line-color': color('SIGNAL'),
      'line-width': 2.5,
      'line-dasharray': [3, 2.5],
    });
  }

  // ---- places ----

  // A place is its symbol, a marker of the page's that can be dragged, and its name, which the
  // map draws beside it: the map's placement sets it on the first side of the symbol where it
  // covers no other label, no symbol and nothing standing over the map, and leaves it out where
  // there is none, as it does for every label it draws. The name is map text, drawn from the map's
  // own letters: shaped by its right-to-left plugin, not isolated as a page element is.
  const PLACE_NAMES = 'gpx-place-names';
  // The symbol box is 23 px square (20 px and its border), its left edge on the place; the name's
  // box keeps 6 px from it, more than the room every label keeps from a marker with its own
  // padding, and holds the name 5 px in from each side, 1 px from top and bottom.
  const NAME_SIZE = 11;
  const em = (px) => px / NAME_SIZE;
  const SYMBOL_BOX = 23;
  const NAME_GAP = 6;
  const NAME_PADDING = [1, 5, 1, 5];
  const BESIDE = em(NAME_GAP + NAME_PADDING[1]);
  const UPRIGHT = em(SYMBOL_BOX / 2 + NAME_GAP + NAME_PADDING[0]);
  const MIDDLE = em(SYMBOL_BOX / 2);
  // The sides tried in turn: right of the symbol, where the name stands first, then left of it,
  // under it, over it, and under or over it running right or left from its edges.
  const NAME_SIDES = [
    'left',
    [em(SYMBOL_BOX) + BESIDE, 0],
    'right',
    [-BESIDE, 0],
    'top',
    [MIDDLE, UPRIGHT],
    'bottom',
    [MIDDLE, -UPRIGHT],
    'top-left',
    [0, UPRIGHT],
    'bottom-left',
    [0, -UPRIGHT],
    'top-right',
    [em(SYMBOL_BOX), UPRIGHT],
    'bottom-right',
    [em(SYMBOL_BOX), -UPRIGHT],
  ];
  // The names' boxes: paper, or for the open place paper ringed in the signal colour. Drawn at
  // twice the size, stretched only between their rounded corners.
  const NAME_BOXES = {
    'place-name': { fill: 'rgb(241 231 210 / 88%)', ring: null },
    'place-name-open': { fill: null, ring: 3 },
  };

  function nameBox({ fill, ring }) {
    const size = 32;
    const canvas = document.createElement('canvas');
    canvas.width = size;
    canvas.height = size;
    const context = canvas.getContext('2d');
    const rounded = (inset, radius) => {
      context.beginPath();
      context.roundRect(inset, inset, size - 2 * inset, size - 2 * inset, radius);
    };
    rounded(0, 4);
    context.fillStyle = fill ?? color('PAPER');
    context.fill();
    if (ring) {
      rounded(ring / 2, 4 - ring / 2);
      context.lineWidth = ring;
      context.strokeStyle = color('SIGNAL');
      context.stroke();
    }
    const stretch = [[ring ? ring + 3 : 5, size - (ring ? ring + 3 : 5)]];
    return [
      context.getImageData(0, 0, size, size),
      { pixelRatio: 2, stretchX: stretch, stretchY: stretch },
    ];
  }

  // Where each place's name stands: the scene's position, or where its symbol is being dragged.
  const dragged = new Map();

  function nameFeatures() {
    return list(scene?.places)
      .filter((place) => validCoord(place.coord))
      .map((place) => ({
        type: 'Feature',
        properties: {
          name: mapLabel(place.name, MOST_LABEL_GRAPHEMES),
          open: scene.placesOpen === place.id,
          id: String(place.id),
        },
        geometry: { type: 'Point', coordinates: dragged.get(place.id) ?? place.coord },
      }));
  }

  // The layer under the pins' labels and dots: a stop's label is placed before a place's name,
  // and no name covers a pin's dot.
  const firstPinLayer = () => ['gpx-pin-labels', 'gpx-pins'].find((id) => map.getLayer(id));

  function paintPlaceNames() {
    if (!map.getGlyphs()) return;
    if (refill(PLACE_NAMES, collection(nameFeatures()))) return;
    for (const [id, look] of Object.entries(NAME_BOXES)) {
      if (!map.hasImage(id)) map.addImage(id, ...nameBox(look));
    }
    removeLayerAndSource(PLACE_NAMES);
    map.addSource(PLACE_NAMES, { type: 'geojson', data: collection(nameFeatures()) });
    map.addLayer(
      {
        id: PLACE_NAMES,
        type: 'symbol',
        source: PLACE_NAMES,
        layout: {
          'text-field': ['get', 'name'],
          'text-font': ['Noto Sans Medium'],
          'text-size': NAME_SIZE,
          'text-max-width': 14,
          'text-justify': 'auto',
          'text-variable-anchor-offset': NAME_SIDES,
          'icon-image': ['case', ['get', 'open'], 'place-name-open', 'place-name'],
          'icon-text-fit': 'both',
          'icon-text-fit-padding': NAME_PADDING,
          // The open place's name is placed first.
          'symbol-sort-key': ['case', ['get', 'open'], 0, 1],
        },
        paint: { 'text-color': color('INK') },
      },
      firstPinLayer(),
    );
  }

  function paintPlaces() {
    const places = list(scene.places).filter((place) => validCoord(place.coord));
    const ids = new Set();
    for (const place of places) {
      ids.add(place.id);
      let marker = placeMarkers.get(place.id);
      if (!marker) {
        marker = makePlace(place.id, place.coord);
        placeMarkers.set(place.id, marker);
      }
      const element = marker.getElement();
      marker.setDraggable(Boolean(scene.placesEditable));
      marker.setLngLat(place.coord);
      dragged.delete(place.id);
      element.classList.toggle('open', scene.placesOpen === place.id);
      element.firstChild.replaceChildren(symbolOf(place.symbol));
      // Whole in its tooltip, also where the map leaves its name out.
      element.title = isolatedName(place.name);
    }
    for (const [id, marker] of placeMarkers) {
      if (ids.has(id)) continue;
      marker.remove();
      placeMarkers.delete(id);
    }
  }

  function makePlace(id, coord) {
    const element = document.createElement('div');
    element.className = 'place-mark';
    const symbol = document.createElement('span');
    symbol.className = 'place-symbol';
    element.append(symbol);
    element.addEventListener('click', (event) => {
      event.stopPropagation();
      if (scene?.placesEditable) call(view.onPlace, 'open', id);
    });
    const marker = addMarker(element, coord, { anchor: 'left' });
    // The name follows the symbol while it is dragged.
    marker.on('drag', () => {
      dragged.set(id, marker.getLngLat().toArray());
      if (styleReady()) paintPlaceNames();
    });
    marker.on('dragend', () => {
      const { lat, lon } = wrapped(marker.getLngLat());
      call(view.onPlace, 'move', id, lat, lon);
    });
    return marker;
  }

  // A click on a place's name is the place's, as one on its symbol.
  function placeNameAt(point) {
    if (!map.getLayer(PLACE_NAMES)) return null;
    const [found] = map.queryRenderedFeatures(point, { layers: [PLACE_NAMES] });
    return found?.properties?.id ?? null;
  }

  // ---- labels clear of what stands over the map ----

  // What stands over the map, which no label the map draws may lie under: the panel, the cards,
  // notes and buttons over the map, the map's credits, and the page's markers on it (a place's
  // symbol, a handle, a tag). The map has no room for these in its placement of labels, so its
  // test of a label's box is widened to count them as taken; each placement reads where they
  // stand when it starts.
  const OVER_MAP = [
    '#panel',
    '#furniture-top > *',
    '#notice',
    '#map-buttons > *',
    '#places-popover',
    '.map-note',
    '#map .maplibregl-ctrl',
    '#map .place-symbol',
    '#map .marker-ring',
    '#map .marker-tag',
    '#map .edit-tag',
  ].join(', ');
  // The room kept between a label's box (its own padding of 2 px around it) and what stands over
  // the map.
  const CLEAR_ROOM = 2;
  const CLEARED = Symbol('labels kept clear');
  const TAKEN = Symbol('taken boxes');

  // The boxes taken, in the placement's own measure: pixels of the map's canvas moved by the
  // margin its placement keeps around the canvas. Only those within that margin can meet a label.
  function takenBoxes(index) {
    const margin = index.screenRightBoundary - index.transform.width;
    const canvas = map.getCanvas().getBoundingClientRect();
    const boxes = [];
    for (const element of document.querySelectorAll(OVER_MAP)) {
      const box = element.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const left = box.left - canvas.left + margin - CLEAR_ROOM;
      const top = box.top - canvas.top + margin - CLEAR_ROOM;
      const right = box.right - canvas.left + margin + CLEAR_ROOM;
      const bottom = box.bottom - canvas.top + margin + CLEAR_ROOM;
      if (right < 0 || bottom < 0 || left > canvas.width + 2 * margin) continue;
      if (top > canvas.height + 2 * margin) continue;
      boxes.push([left, top, right, bottom]);
    }
    return boxes;
  }

  function taken(index, [x1, y1, x2, y2]) {
    index[TAKEN] ??= takenBoxes(index);
    return index[TAKEN].some(
      ([left, top, right, bottom]) => x1 < right && left < x2 && y1 < bottom && top < y2,
    );
  }

  // Widens the map's placement of labels once it has made its first: the kind of its collision
  // index is only reached through one. A label that may overlap anything keeps doing so.
  function keepLabelsClear() {
    const index = map.style?.placement?.collisionIndex;
    const kind = index && Object.getPrototypeOf(index);
    if (!kind || typeof kind.placeCollisionBox !== 'function') return false;
    if (kind[CLEARED]) return true;
    kind[CLEARED] = true;
    const placeBox = kind.placeCollisionBox;
    kind.placeCollisionBox = function placeClearBox(box, overlapMode, ...rest) {
      const placed = placeBox.call(this, box, overlapMode, ...rest);
      if (!placed.placeable || overlapMode === 'always' || !taken(this, placed.box)) return placed;
      return { ...placed, placeable: false, offscreen: false };
    };
    const placeCircles = kind.placeCollisionCircles;
    if (typeof placeCircles === 'function') {
      kind.placeCollisionCircles = function placeClearCircles(overlapMode, ...rest) {
        const placed = placeCircles.call(this, overlapMode, ...rest);
        if (placed.collisionDetected || overlapMode === 'always') return placed;
        const { circles } = placed;
        for (let at = 0; at + 2 < circles.length; at += 4) {
          const [x, y, r] = [circles[at], circles[at + 1], circles[at + 2]];
          if (taken(this, [x - r, y - r, x + r, y + r]))
            return { ...placed, collisionDetected: true, circles: [] };
        }
        return placed;
      };
    }
    map.triggerRepaint();
    return true;
  }

  // ---- the focus ring ----

  function paintFocus() {
    removeLayerAndSource('focus', 'focus-ring');
    if (!focused) return;
    map.addSource('focus', {
      type: 'geojson',
      data: {
        type: 'Feature',
        properties: {},
        geometry: { type: 'Point', coordinates: [focused.lon, focused.lat] },
      },
    });
    map.addLayer({
      id: 'focus-ring',
      type: 'circle',
      source: 'focus',
      paint: {
        'circle-radius': 13,
        'circle-color': 'rgba(0, 0, 0, 0)',
        'circle-stroke-width': 3,
        'circle-stroke-color': color('SIGNAL'),
      },
    });
  }

  // ---- the pointer on the map ----

  function mapClick(event) {
    const place = placeNameAt(event.point);
    if (place !== null) {
      if (scene?.placesEditable) call(view.onPlace, 'open', place);
      return;
    }
    // Worked out where the click is: the map may have moved since the pointer last did.
    const hover = scene?.edit ? editHoverAt(event.point) : null;
    if (hover && !('index' in hover)) call(view.onPoints?.add, hover.after, hover.lat, hover.lon);
    let position = event.lngLat;
    let name = null;
    const layers = ['garmin-towns', 'garmin-pois'].filter((id) => map.getLayer(id));
    if (layers.length) {
      const { x, y } = event.point;
      const found = map
        .queryRenderedFeatures(
          [
            [x - NEAR, y - NEAR],
            [x + NEAR, y + NEAR],
          ],
          { layers },
        )
        .find((feature) => feature.geometry.type === 'Point');
      if (found) {
        const [lon, lat] = found.geometry.coordinates;
        position = new window.maplibregl.LngLat(lon, lat);
        name = found.properties?.name ?? null;
      }
    }
    const { lat, lon } = wrapped(position);
    call(view.onClick, lat, lon, name);
  }

  function pointerMove(event) {
    lastPointer = event.point;
    call(view.onHover, { x: event.point.x, y: event.point.y });
    if (!scene) return;
    if (scene.edit) editMove(event);
    else if (hasDragPieces()) lineMove(event);
  }

  function wire() {
    const watched = [
      'panel',
      'update',
      'caption',
      'map-note',
      'change-strip',
      'notice',
      'map-buttons',
      'places-popover',
    ];
    const watcher = new ResizeObserver(() => {
      placeNotes();
      keepTagsApart();
      // The labels are placed again, clear of what now stands over the map.
      map.triggerRepaint();
    });
    for (const id of watched) {
      const element = document.getElementById(id);
      if (element) watcher.observe(element);
    }
    window.addEventListener('resize', placeNotes);
    const clearing = () => {
      if (keepLabelsClear()) map.off('render', clearing);
    };
    map.on('render', clearing);
    map.on('mousemove', pointerMove);
    map.getCanvas().addEventListener('mouseleave', () => {
      lastPointer = null;
      call(view.onHover, null);
    });
    map.on('mousedown', (event) => {
      pressTaken = false;
      if (scene?.edit) editPress(event);
    });
    // The presses of a double click on a point were the point's: the map does not zoom under
    // them, which would move the points away from the pointer while they are being chosen.
    map.on('dblclick', (event) => {
      if (pressTaken) event.preventDefault();
    });
    map.on('click', mapClick);
    map.on('move', () => {
      screenPoints = null;
    });
    map.on('moveend', () => {
      keepTagsApart();
      if (!styleReady() || !scene?.edit || editDrag) return;
      paintEditPoints();
    });
    window.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && line.dragging) line.cancelled = true;
    });
  }

  view.scene = {
    start(made) {
      map = made;
      wire();
    },
    paint() {
      ready = true;
      draw();
    },
  };

  Object.assign(view, {
    setScene(next) {
      scene = next && typeof next === 'object' ? next : null;
      framePending = true;
      if (!scene) return;
      draw();
    },

    refit() {
      if (styleReady() && scene) frame(600);
    },

    setPointer(pointer) {
      if (!map) return;
      if (!pointer || !Number.isFinite(pointer.lon) || !Number.isFinite(pointer.lat)) {
        pointerMarker?.remove();
        pointerMarker = null;
        return;
      }
      if (!pointerMarker) pointerMarker = addMarker(markerElement('graph-pointer'), [0, 0]);
      pointerMarker.setLngLat([pointer.lon, pointer.lat]);
      setTagText(pointerMarker.getElement(), pointer.km, pointer.text);
    },

    focus(place) {
      focused =
        place && Number.isFinite(place.lat) && Number.isFinite(place.lon)
          ? { lat: place.lat, lon: place.lon }
          : null;
      if (!styleReady()) return;
      paintFocus();
      if (focused) {
        map.flyTo({
          center: [focused.lon, focused.lat],
          zoom: Math.max(map.getZoom(), 14),
          duration: 600,
        });
      }
    },
  });
})();
