// The map view: one MapLibre map in the element `map`, its base map and the planner's Garmin map.
// What is drawn over the base (the scene) and the pointer's work are the scene script's, which
// joins this object; the main script uses the object and sets its callbacks.
'use strict';

(() => {
  const COLORS = {
    PAPER: '#f1e7d2',
    INK: '#201d19',
    SIGNAL: '#e8501a',
    SEA: '#333d40',
    LAND: '#73614a',
    GROUND: '#6f5d45',
    G: { land: '#efe8d8', water: '#9fc3da' },
  };
  // The outline is right to a few kilometres: drawn from a continent down to a region, gone at
  // the scale of a town.
  const FADE = ['interpolate', ['linear'], ['zoom'], 7.5, 1, 11, 0];
  const OUTLINE_URL = 'vendor/world-outline.json';
  const RTL_TEXT_PLUGIN = 'lib/mapbox-gl-rtl-text.js';
  const ASSETS = new URL('vendor/basemaps-assets/', window.location.href).href;
  const GLYPHS = `${ASSETS}fonts/{fontstack}/{range}.pbf`;
  // A raster tile template of a satellite provider with its key; the program sets none.
  const SATELLITE_TILES = null;

  const log = (where, error) => window.tarnwickLog?.(where, error);
  const bridge = () => window.__TARNWICK__;
  const offline = () => navigator.onLine === false;

  // The roadbook's flavour of the basemap library's "light" one: sandy land, warmer desert, soft
  // greens, muted water, and pale yellow main roads that stay clear of the orange route line.
  function flavour() {
    const light = window.basemaps.namedFlavor('light');
    const same = (keys, value) => Object.fromEntries(keys.map((key) => [key, value]));
    return {
      ...light,
      background: '#e6dcc3',
      earth: '#ebe2cb',
      water: '#9fc6d3',
      ocean_label: '#5f7f93',
      park_a: '#d6dfbf',
      park_b: '#b3cf9c',
      wood_a: '#cfdab4',
      wood_b: '#a8c592',
      scrub_a: '#dcdcbc',
      scrub_b: '#c4cf9e',
      sand: '#eedfba',
      beach: '#f1e2bd',
      glacier: '#f4f4f0',
      military: '#ded6c4',
      industrial: '#ddd6c6',
      ...same(['hospital', 'school'], '#e7dccf'),
      aerodrome: '#ddd8cb',
      buildings: '#d6ccb6',
      pedestrian: '#eee6d2',
      ...same(['other', 'minor_service', 'minor_a'], '#f3eee2'),
      ...same(['minor_b', 'link', 'major'], '#fbf8f0'),
      ...same(['highway', 'bridges_highway'], '#f6dc94'),
      ...same(['minor_casing', 'minor_service_casing', 'link_casing'], '#d8cdb6'),
      ...same(['major_casing_early', 'major_casing_late'], '#d2c5aa'),
      ...same(['highway_casing_early', 'highway_casing_late'], '#d4b469'),
      railway: '#a89b86',
      boundaries: '#a08a70',
      city_label: '#3a332b',
      subplace_label: '#7a6f60',
      state_label: '#a2937d',
      country_label: '#8c7b64',
      ...same(['city_label_halo', 'subplace_label_halo', 'state_label_halo'], '#f1e7d2'),
      ...same(
        ['roads_label_minor_halo', 'roads_label_major_halo', 'address_label_halo'],
        '#fbf8f0',
      ),
      landcover: {
        ...light.landcover,
        grassland: 'rgba(214, 222, 182, 1)',
        barren: 'rgba(240, 224, 186, 1)',
        urban_area: 'rgba(226, 218, 200, 1)',
        farmland: 'rgba(222, 226, 190, 1)',
        scrub: 'rgba(226, 222, 186, 1)',
        forest: 'rgba(186, 208, 168, 1)',
        glacier: 'rgba(246, 246, 242, 1)',
      },
    };
  }

  // ---- Tiles and boxes ----

  const column = (lon, z) => Math.floor(((lon + 180) / 360) * 2 ** z);
  function row(lat, z) {
    const phi = (Math.max(-85.05, Math.min(85.05, lat)) * Math.PI) / 180;
    return Math.floor(((1 - Math.log(Math.tan(phi) + 1 / Math.cos(phi)) / Math.PI) / 2) * 2 ** z);
  }
  const columnLon = (x, z) => (x / 2 ** z) * 360 - 180;
  const rowLat = (y, z) => (Math.atan(Math.sinh(Math.PI * (1 - (2 * y) / 2 ** z))) * 180) / Math.PI;

  // The archive's bounds widened to whole tiles of zoom z (or of its last zoom when smaller).
  function tileBox(bounds, maxZoom, z) {
    const zoom = Math.min(z, maxZoom);
    const [minLon, minLat, maxLon, maxLat] = bounds;
    const west = columnLon(column(minLon, zoom), zoom);
    const east = columnLon(column(maxLon, zoom) + 1, zoom);
    const north = rowLat(row(maxLat, zoom), zoom);
    const south = rowLat(row(minLat, zoom) + 1, zoom);
    return [west, south, east, north];
  }

  function boxPolygon([west, south, east, north]) {
    return {
      type: 'Polygon',
      coordinates: [
        [
          [west, south],
          [east, south],
          [east, north],
          [west, north],
          [west, south],
        ],
      ],
    };
  }

  // ---- The outline's sources and layers ----

  function outlineSources(world) {
    return {
      'world-land': { type: 'geojson', data: world.land, attribution: 'Outline: Natural Earth' },
      'world-labels': { type: 'geojson', data: world.labels, attribution: 'Towns: GeoNames' },
    };
  }

  const isCountry = ['==', ['get', 'kind'], 0];
  const isTown = ['!=', ['get', 'kind'], 0];
  const byKind = (larger, other) => ['case', ['==', ['get', 'kind'], 2], larger, other];
  const townLayout = (font) => ({
    'text-field': ['get', 'name'],
    'text-font': [font],
    'text-size': byKind(11.5, 10.5),
    'text-anchor': 'left',
    'text-offset': [0.7, 0],
  });
  const countryLayout = (size, spacing) => ({
    'text-field': ['get', 'name'],
    'text-font': ['Noto Sans Medium'],
    'text-size': size,
    'text-letter-spacing': spacing,
    'text-transform': 'uppercase',
    'text-max-width': 8,
  });

  function outlineStyleLayers(world) {
    const layers = [
      {
        id: 'paper',
        type: 'background',
        paint: {
          'background-color': world
            ? ['interpolate', ['linear'], ['zoom'], 7.5, COLORS.SEA, 11, COLORS.GROUND]
            : '#3a352f',
        },
      },
    ];
    if (!world) return layers;
    layers.push(
      {
        id: 'world-land',
        type: 'fill',
        source: 'world-land',
        maxzoom: 12,
        paint: { 'fill-color': COLORS.LAND, 'fill-opacity': FADE },
      },
      {
        id: 'world-borders',
        type: 'line',
        source: 'world-land',
        maxzoom: 12,
        paint: {
          'line-color': COLORS.PAPER,
          'line-width': 0.8,
          'line-opacity': ['interpolate', ['linear'], ['zoom'], 7.5, 0.28, 11, 0],
        },
      },
    );
    const textOpacity = ['interpolate', ['linear'], ['zoom'], 9, 1, 11.5, 0];
    for (let level = 0; level <= 10; level++) {
      const at = ['==', ['get', 'z'], level];
      const common = { source: 'world-labels', minzoom: level, maxzoom: 12 };
      layers.push(
        {
          id: `world-countries-${level}`,
          type: 'symbol',
          ...common,
          filter: ['all', at, isCountry],
          layout: countryLayout(10.5, 0.16),
          paint: { 'text-color': 'rgba(241, 231, 210, 0.5)', 'text-opacity': textOpacity },
        },
        {
          id: `world-towns-${level}`,
          type: 'symbol',
          ...common,
          filter: ['all', at, isTown],
          layout: townLayout('Noto Sans Regular'),
          paint: { 'text-color': 'rgba(241, 231, 210, 0.82)', 'text-opacity': textOpacity },
        },
        {
          id: `world-dots-${level}`,
          type: 'circle',
          ...common,
          filter: ['all', at, isTown],
          paint: {
            'circle-radius': byKind(3, 2.4),
            'circle-color': COLORS.PAPER,
            'circle-opacity': ['interpolate', ['linear'], ['zoom'], 9, 0.85, 11.5, 0],
            'circle-stroke-width': byKind(1.2, 0),
            'circle-stroke-color': 'rgba(241, 231, 210, 0.6)',
          },
        },
      );
    }
    return layers;
  }

  // The outline's labels of what the archive's tiles do not cover, zoom by zoom: the archive
  // names its own places.
  function labelsBeyond(bounds, maxZoom, colours) {
    const layers = [];
    for (let z = 0; z <= 12; z++) {
      const outside = ['!', ['within', boxPolygon(tileBox(bounds, maxZoom, z))]];
      const shown = ['all', ['<=', ['get', 'z'], z], outside];
      const common = { source: 'world-labels', minzoom: z, maxzoom: z + 1 };
      const order = { 'symbol-sort-key': ['get', 'z'] };
      layers.push(
        {
          id: `world-beyond-countries-${z}`,
          type: 'symbol',
          ...common,
          filter: [...shown, isCountry],
          layout: { ...countryLayout(11, 0.1), ...order },
          paint: {
            'text-color': colours.country_label,
            'text-halo-color': colours.state_label_halo,
            'text-halo-width': 1,
          },
        },
        {
          id: `world-beyond-towns-${z}`,
          type: 'symbol',
          ...common,
          filter: [...shown, isTown],
          layout: { ...townLayout('Noto Sans Regular'), ...order },
          paint: {
            'text-color': colours.city_label,
            'text-halo-color': colours.city_label_halo,
            'text-halo-width': 1.2,
          },
        },
        {
          id: `world-beyond-dots-${z}`,
          type: 'circle',
          ...common,
          filter: [...shown, isTown],
          layout: { 'circle-sort-key': ['get', 'z'] },
          paint: {
            'circle-radius': byKind(3, 2.4),
            'circle-color': colours.city_label_halo,
            'circle-stroke-width': 1,
            'circle-stroke-color': colours.city_label,
          },
        },
      );
    }
    return layers;
  }

  // ---- The two base styles ----

  async function readHeader(url) {
    if (!window.pmtiles) return { bounds: null, maxZoom: 14 };
    try {
      const archive = new window.pmtiles.PMTiles(url);
      view.protocol?.add(archive);
      const header = await archive.getHeader();
      return {
        bounds: [header.minLon, header.minLat, header.maxLon, header.maxLat],
        maxZoom: header.maxZoom,
      };
    } catch (error) {
      log("map: the map file's header could not be read", error);
      return { bounds: null, maxZoom: 14 };
    }
  }

  async function roadStyle(url, world) {
    const { bounds, maxZoom } = await readHeader(url);
    const colours = window.basemaps ? flavour() : null;
    const sources = {
      osm: {
        type: 'vector',
        url: `pmtiles://${url}`,
        attribution:
          '<a href="https://protomaps.com">Protomaps</a> © <a href="https://openstreetmap.org">OpenStreetMap</a>',
      },
    };
    let layers = colours ? window.basemaps.layers('osm', colours, { lang: 'en' }) : [];
    if (world) {
      Object.assign(sources, outlineSources(world));
      const ground = colours ?? { earth: COLORS.LAND, boundaries: COLORS.PAPER };
      const outline = [
        {
          id: 'world-land',
          type: 'fill',
          source: 'world-land',
          paint: { 'fill-color': ground.earth },
        },
        {
          id: 'world-borders',
          type: 'line',
          source: 'world-land',
          paint: { 'line-color': ground.boundaries, 'line-width': 0.8, 'line-opacity': 0.5 },
        },
      ];
      if (layers.length && layers[0].type === 'background') {
        // Where the archive has no tiles at all the ground reads as sea.
        if (colours) layers[0] = { ...layers[0], paint: { 'background-color': colours.water } };
        layers = [layers[0], ...outline, ...layers.slice(1)];
      } else {
        layers = [...outline, ...layers];
      }
      if (bounds && colours) layers.push(...labelsBeyond(bounds, maxZoom, colours));
    }
    return { version: 8, glyphs: GLYPHS, sprite: `${ASSETS}sprites/light`, sources, layers };
  }

  function outlineStyle(world) {
    return {
      version: 8,
      glyphs: GLYPHS,
      sources: world ? outlineSources(world) : {},
      layers: outlineStyleLayers(world),
    };
  }

  // A glyph request asks for the stack's first font, whose folder has dashes for blanks.
  function rewriteRequest(url) {
    const fonts = `${ASSETS}fonts/`;
    if (!url.startsWith(fonts)) return { url };
    const rest = url.slice(fonts.length);
    const slash = rest.indexOf('/');
    if (slash < 0) return { url };
    const stack = decodeURIComponent(rest.slice(0, slash)).split(',')[0].trim();
    return { url: `${fonts}${encodeURIComponent(stack.replace(/ /g, '-'))}${rest.slice(slash)}` };
  }

  // ---- The planner's Garmin map ----

  const range = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  const WATER = [0x28, 0x29, 0x32, ...range(0x3b, 0x49)];
  const NOT_ROADS = [0x0d, 0x0e, 0x15, 0x16, 0x18, 0x19, ...range(0x1c, 0x26), 0x28, 0x29, 0x2a];
  const kind = ['get', 'kind'];
  const kindIn = (codes) => ['in', kind, ['literal', codes]];
  const kindMatch = (pairs, otherwise) => {
    const match = ['match', kind];
    for (const [codes, value] of pairs) match.push(codes, value);
    match.push(otherwise);
    return match;
  };
  const ZOOMED = [
    [5, 0.3],
    [8, 0.55],
    [11, 0.85],
    [14, 1.25],
    [17, 1.9],
  ];
  // A width linear over the zoom; `width` may be an expression of the feature.
  const zoomed = (width, plus = 0) => [
    'interpolate',
    ['linear'],
    ['zoom'],
    ...ZOOMED.flatMap(([zoom, factor]) => {
      const scaled = typeof width === 'number' ? width * factor : ['*', width, factor];
      return [zoom, plus === 0 ? scaled : ['+', scaled, plus]];
    }),
  ];

  const AREA_FILLS = [
    [range(0x01, 0x03), '#e2d6c2'],
    [range(0x04, 0x0c), '#dcd3c4'],
    [[0x0d], '#e6d9be'],
    [[0x0e], '#c9c2b4'],
    [[0x13], '#d6ccba'],
    [[...range(0x14, 0x17), ...range(0x1e, 0x20)], '#d4e2bc'],
    [range(0x18, 0x1a), '#d9e3c6'],
    [[0x4d], '#f4f6f7'],
    [[0x4e, 0x4f], '#d8e2c0'],
    [[0x50], '#c3d8a9'],
    [[0x51], '#c9ddd3'],
    [[0x52], '#dde2d2'],
    [[0x53], '#eadcb7'],
  ];
  const ROADS = [
    [[0x01], '#d9643a', 3.2],
    [[0x02], '#e08a3e', 2.8],
    [[0x03], '#ebb04a', 2.4],
    [[0x04], '#f6e08a', 2.0],
    [[0x05, 0x0b], '#ffffff', 1.8],
    [[0x06, 0x07, 0x0c], '#ffffff', 1.3],
    [[0x08, 0x09], '#ebb04a', 1.4],
    [[0x0a], '#9c6b3c', 1.6],
    [[0x14], '#6e6e6e', 1.1],
    [[0x27], '#a9a296', 2.5],
  ];
  const roadColour = kindMatch(
    ROADS.map(([codes, colour]) => [codes, colour]),
    '#ffffff',
  );
  const roadWidth = kindMatch(
    ROADS.map(([codes, , width]) => [codes, width]),
    0.8,
  );
  const PLACE_COLOURS = ['#201d19', '#33804d', '#cc5926', '#d92626', '#2666b3', '#8c4d99'];
  PLACE_COLOURS.push('#b3801a', '#4d8c8c');
  const placeColour = [
    'match',
    ['get', 'category'],
    ...PLACE_COLOURS.flatMap((colour, category) => [category, colour]),
    '#736b61',
  ];

  function placeFilter(towns, hidden, named) {
    const category = ['get', 'category'];
    return [
      'all',
      towns ? ['==', category, 0] : ['!=', category, 0],
      ['!', ['in', category, ['literal', hidden]]],
      ...(named ? [['has', 'name']] : []),
    ];
  }

  function garminLayers(hidden, hasWorld) {
    const lines = { source: 'garmin', 'source-layer': 'lines' };
    const areas = { source: 'garmin', 'source-layer': 'areas' };
    const places = { source: 'garmin', 'source-layer': 'places' };
    const rounded = { 'line-cap': 'round', 'line-join': 'round' };
    const names = (size) => ({
      'text-field': ['get', 'name'],
      'text-font': ['Noto Sans Medium'],
      'text-size': size,
      'text-anchor': 'left',
      'text-offset': [0.8, 0],
      'symbol-sort-key': ['get', 'priority'],
      'text-max-width': 14,
    });
    const namePaint = {
      'text-color': COLORS.INK,
      'text-halo-color': COLORS.PAPER,
      'text-halo-width': 1.4,
    };
    const dots = {
      'circle-radius': 4.5,
      'circle-color': placeColour,
      'circle-stroke-width': 1.5,
      'circle-stroke-color': COLORS.PAPER,
    };
    const isRoad = ['!', kindIn(NOT_ROADS)];
    const cased = [...range(0x01, 0x07), 0x0a, 0x0b, 0x0c];
    return [
      {
        id: 'garmin-ground',
        type: 'fill',
        source: 'garmin-ground',
        paint: { 'fill-color': COLORS.G.land },
      },
      {
        id: 'garmin-sea',
        type: 'fill',
        source: 'garmin-ground',
        paint: { 'fill-color': COLORS.G.water, 'fill-opacity': FADE },
      },
      ...(hasWorld
        ? [
            {
              id: 'garmin-world',
              type: 'fill',
              source: 'world-land',
              paint: { 'fill-color': COLORS.G.land },
            },
          ]
        : []),
      {
        id: 'garmin-areas',
        type: 'fill',
        ...areas,
        filter: ['!', kindIn([0x4b, 0x4c, ...WATER])],
        paint: { 'fill-color': kindMatch(AREA_FILLS, 'rgba(0, 0, 0, 0)') },
      },
      {
        id: 'garmin-water',
        type: 'fill',
        ...areas,
        filter: kindIn([...WATER, 0x4c]),
        paint: { 'fill-color': ['match', kind, 0x4c, '#bcd4e0', COLORS.G.water] },
      },
      {
        id: 'garmin-rivers',
        type: 'line',
        ...lines,
        filter: kindIn([0x15, 0x18, 0x1f, 0x26]),
        paint: {
          'line-color': ['match', kind, 0x1f, '#5e97c0', '#6fa3c5'],
          'line-width': zoomed(['match', kind, 0x1f, 1.3, 0.8]),
        },
      },
      {
        id: 'garmin-contours',
        type: 'line',
        ...lines,
        minzoom: 11,
        filter: kindIn(range(0x20, 0x25)),
        paint: { 'line-color': 'rgba(181,154,116,0.5)', 'line-width': 0.5 },
      },
      {
        id: 'garmin-borders',
        type: 'line',
        ...lines,
        filter: kindIn([0x1c, 0x1d, 0x1e]),
        paint: {
          'line-color': 'rgba(138,92,158,0.85)',
          'line-width': zoomed(['match', kind, 0x1e, 1.3, 0.8]),
          'line-dasharray': [4, 2],
        },
      },
      {
        id: 'garmin-tracks',
        type: 'line',
        ...lines,
        minzoom: 8,
        filter: kindIn([0x0d, 0x0e, 0x16, 0x2a]),
        paint: {
          'line-color': ['match', kind, 0x16, '#7a5a3a', '#8a5a30'],
          'line-width': zoomed(1.1),
          'line-dasharray': [3, 1.5],
        },
      },
      {
        id: 'garmin-road-casing',
        type: 'line',
        ...lines,
        minzoom: 8,
        filter: ['all', isRoad, kindIn(cased)],
        layout: rounded,
        paint: {
          'line-color': ['match', kind, 0x0a, '#f4ecdc', '#8c8275'],
          'line-width': zoomed(roadWidth, 1.2),
        },
      },
      {
        id: 'garmin-roads',
        type: 'line',
        ...lines,
        filter: isRoad,
        layout: rounded,
        paint: { 'line-color': roadColour, 'line-width': zoomed(roadWidth) },
      },
      {
        id: 'garmin-towns',
        type: 'circle',
        ...places,
        minzoom: 5,
        filter: placeFilter(true, hidden, false),
        paint: dots,
      },
      {
        id: 'garmin-towns-names',
        type: 'symbol',
        ...places,
        minzoom: 5,
        filter: placeFilter(true, hidden, true),
        layout: names(11),
        paint: namePaint,
      },
      {
        id: 'garmin-pois',
        type: 'circle',
        ...places,
        minzoom: 9,
        filter: placeFilter(false, hidden, false),
        paint: dots,
      },
      {
        id: 'garmin-pois-names',
        type: 'symbol',
        ...places,
        minzoom: 11,
        filter: placeFilter(false, hidden, true),
        layout: names(10),
        paint: namePaint,
      },
    ];
  }

  const tilesBase = () =>
    /Windows/.test(navigator.userAgent) ? 'http://tiles.localhost/' : 'tiles://localhost/';

  // ---- The note over the map ----

  // The label, the text, and a name to follow the label, if any.
  function noteFor() {
    if (view.garminKey != null) {
      if (!offline()) return null;
      const text = 'drag, pinch or scroll · click the map to add a place';
      if (!view.garmin?.name) return ["OFFLINE · THE PLANNER'S MAP", text];
      return ['OFFLINE · ', text, String(view.garmin.name).toUpperCase()];
    }
    if (!view.mapUrl) {
      return [
        'OUTLINE MAP',
        'coasts, borders and towns · roads need a map file in the Maps folder',
      ];
    }
    if (!view.mapIsLocal && offline()) {
      return ['OFFLINE · OUTLINE MAP', 'roads come back once the computer is online'];
    }
    return null;
  }

  function drawNote() {
    const note = document.getElementById('map-note');
    if (!note) return;
    const shown = noteFor();
    note.classList.toggle('hidden', !shown);
    const label = note.querySelector('.map-note-label');
    label.replaceChildren();
    if (shown) {
      const words = document.createElement('span');
      words.className = 'map-note-words';
      words.textContent = shown[0];
      label.append(words);
    }
    if (shown?.[2] !== undefined) label.append(window.tarnwickNames.cutName(shown[2]));
    note.querySelector('.map-note-text').textContent = shown ? shown[1] : '';
  }

  // ---- Images the road style names but the sprite lacks ----

  // A plain road shield for a network of its own, else a transparent pixel: a missing image is
  // left out rather than warned about at every tile.
  function missingImage(id) {
    const chars = /-(\d+)char$/.exec(id);
    if (!chars) return { width: 1, height: 1, data: new Uint8Array(4) };
    const ratio = 2;
    const width = (10 + 7 * Number(chars[1])) * ratio;
    const height = 18 * ratio;
    const data = new Uint8Array(width * height * 4);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const edge = x < ratio || y < ratio || x >= width - ratio || y >= height - ratio;
        data.set(edge ? [168, 155, 134, 255] : [251, 248, 240, 255], (y * width + x) * 4);
      }
    }
    return { width, height, data, pixelRatio: ratio };
  }

  // ---- The view ----

  const view = {
    map: null,
    colors: COLORS,
    // Filled in by the scene script: { start(map), paint() }.
    scene: null,
    style: 'map',
    ready: false,
    mapUrl: null,
    mapIsLocal: false,
    world: null,
    garmin: null,
    garminKey: null,
    garminHidden: null,
    baseLayers: [],
    protocol: null,

    async init() {
      if (this.map || this.starting || !window.maplibregl) return;
      this.starting = true;
      try {
        await this.start();
      } finally {
        this.starting = false;
      }
    },

    async start() {
      const maplibregl = window.maplibregl;
      // The map library shapes right-to-left labels (joined Arabic letters, right-to-left order,
      // no direction marks drawn) only through this plugin, packed with the page; its workers
      // load it at once, before the first label is placed. Once a page: it cannot be set again.
      if (maplibregl.getRTLTextPluginStatus?.() === 'unavailable') {
        maplibregl
          .setRTLTextPlugin(RTL_TEXT_PLUGIN, false)
          .catch((error) => log('map: the right-to-left text plugin could not be loaded', error));
      }
      this.mapUrl = null;
      this.mapIsLocal = false;
      if (!bridge()) {
        this.mapUrl = new URLSearchParams(window.location.search).get('map') || null;
      } else {
        try {
          const source = await bridge().invoke('map_source', {});
          this.mapUrl = source?.url || null;
          this.mapIsLocal = Boolean(source?.offline);
        } catch (error) {
          log('map: could not ask which map file to show; showing the outline', error);
        }
      }
      this.world = null;
      try {
        const answer = await fetch(OUTLINE_URL);
        if (!answer.ok) throw new Error(`${OUTLINE_URL} answered ${answer.status}`);
        const world = await answer.json();
        if (!world?.land || !world?.labels) throw new Error('no land or labels');
        this.world = world;
      } catch (error) {
        log('map: the world outline could not be read', error);
      }
      if (window.pmtiles && !this.protocol) {
        this.protocol = new window.pmtiles.Protocol();
        maplibregl.addProtocol('pmtiles', this.protocol.tile);
      }
      const style = this.mapUrl
        ? await roadStyle(this.mapUrl, this.world)
        : outlineStyle(this.world);
      this.baseLayers = style.layers.map((layer) => layer.id);
      drawNote();
      if (!this.watchingLine) {
        this.watchingLine = true;
        window.addEventListener('online', drawNote);
        window.addEventListener('offline', drawNote);
      }
      const map = new maplibregl.Map({
        container: 'map',
        style,
        transformRequest: rewriteRequest,
        center: [20, -20],
        zoom: 4,
        attributionControl: { compact: false },
        // A page drawn without compositing takes the map's pixels from its WebGL buffer whenever
        // WebKit paints that part of the window, not only after a frame. After a change of size
        // it paints it more than once, and a buffer not kept after its first showing then shows
        // as empty until the map draws again: the map stayed blank after a resize.
        canvasContextAttributes: { preserveDrawingBuffer: true },
      });
      this.map = map;
      map.on('styleimagemissing', (event) => {
        if (!map.hasImage(event.id)) map.addImage(event.id, missingImage(event.id));
      });
      map.on('style.load', () => {
        this.ready = true;
        this.garminKey = null;
        this.applyGarmin();
        this.scene?.paint();
      });
      this.scene?.start(map);
      const satellite = document.querySelector('#map-style [data-style="satellite"]');
      satellite?.classList.toggle('hidden', !SATELLITE_TILES);
    },

    setGarmin(garmin) {
      this.garmin = garmin ?? null;
      this.applyGarmin();
    },

    applyGarmin() {
      const map = this.map;
      if (!map || !this.ready) return;
      const wanted = this.garmin?.key != null && this.garmin.show ? String(this.garmin.key) : null;
      const hidden = Array.isArray(this.garmin?.hidden) ? this.garmin.hidden : [];
      if (wanted !== this.garminKey) {
        for (const layer of map.getStyle().layers) {
          if (layer.id.startsWith('garmin-')) map.removeLayer(layer.id);
        }
        for (const source of ['garmin', 'garmin-ground']) {
          if (map.getSource(source)) map.removeSource(source);
        }
        this.garminKey = wanted;
        if (wanted != null) {
          map.addSource('garmin-ground', {
            type: 'geojson',
            data: boxPolygon([-180, -85, 180, 85]),
          });
          map.addSource('garmin', {
            type: 'vector',
            tiles: [`${tilesBase()}garmin/{z}/{x}/{y}.mvt?k=${encodeURIComponent(wanted)}`],
            minzoom: 1,
            maxzoom: 17,
          });
          const above = map.getStyle().layers.find((layer) => layer.id.startsWith('gpx-'));
          for (const layer of garminLayers(hidden, Boolean(map.getSource('world-land')))) {
            map.addLayer(layer, above?.id);
          }
        }
        const visibility = wanted != null ? 'none' : 'visible';
        for (const id of this.baseLayers) {
          if (map.getLayer(id)) map.setLayoutProperty(id, 'visibility', visibility);
        }
        drawNote();
      } else if (wanted != null && String(hidden) !== this.garminHidden) {
        map.setFilter('garmin-towns', placeFilter(true, hidden, false));
        map.setFilter('garmin-towns-names', placeFilter(true, hidden, true));
        map.setFilter('garmin-pois', placeFilter(false, hidden, false));
        map.setFilter('garmin-pois-names', placeFilter(false, hidden, true));
      }
      // Every state hands the Garmin map over again; its filters change only with the kinds hidden.
      this.garminHidden = String(hidden);
    },

    resize() {
      this.map?.resize();
    },

    project(lon, lat) {
      if (!this.map) return null;
      return this.map.project([lon, lat]);
    },

    setStyle(tone) {
      this.style = tone;
      const map = this.map;
      if (!SATELLITE_TILES || !map || !this.ready) return;
      if (tone === 'satellite' && !map.getSource('satellite')) {
        map.addSource('satellite', { type: 'raster', tiles: [SATELLITE_TILES], tileSize: 256 });
        // Over the ground colour, under everything drawn on it.
        map.addLayer(
          { id: 'satellite', type: 'raster', source: 'satellite' },
          map.getStyle().layers[1]?.id,
        );
      }
      if (map.getLayer('satellite')) {
        map.setLayoutProperty('satellite', 'visibility', tone === 'satellite' ? 'visible' : 'none');
      }
    },

    // The scene script replaces these.
    setScene() {},
    refit() {},
    setPointer() {},
    focus() {},
    onHover: null,
  };

  // Worked out here for the tests of the page: the box a zoom's labels beyond the archive leave
  // out.
  view.tileBox = tileBox;

  window.MapView = view;
  const start = () => {
    view.init().catch((error) => log('map: could not start', error));
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
