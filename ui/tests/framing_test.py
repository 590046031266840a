#!/usr/bin/env python3
"""Framing around the caption card in the real window: a trimmed track framed at the window's
smallest size, at a larger one and beside a wide panel keeps its line, its handles and their tags
out of the card at the top right, and the map note clear of it; on a loop the START and END tags
stand apart.

Run inside `dbus-run-session`. Usage:
    framing_test.py <page_peer program> <folder for the screenshots>
"""

import json

from page_driving import base_state, check, run_page_test

# A track from the south-west to the north-east: framed without the card in mind, its END would
# stand in the top right corner, where the card is.
TRACK = [[30 + i * 0.03, -1.3 + i * 0.03] for i in range(11)]
LOOP = [[30, -1], [30.1, -0.9], [30.25, -0.95], [30.2, -1.1], [30, -1]]


def trim_scene(coords, fit):
    lons = [lon for lon, _ in coords]
    lats = [lat for _, lat in coords]
    return {'lines': [{'coords': coords}], 'pins': [],
            'bounds': [min(lons), min(lats), max(lons), max(lats)], 'fit': fit,
            'tags': [{'coord': coords[0], 'title': 'START', 'text': '07:40 · 0.0 km',
                      'handle': 'start'},
                     {'coord': coords[-1], 'title': 'END', 'text': '12:05 · 31.4 km',
                      'handle': 'end'}],
            'edit': None, 'drag': None, 'places': [], 'placesOpen': None,
            'placesEditable': False}


# The window rectangles of the card, the map note, the line's projected box, and each handle's
# ring and tag, once the map has stopped moving.
MEASURE = '''
    const map = MapView.map;
    const wait = () => {
      if (map.isMoving()) { setTimeout(wait, 20); return; }
      requestAnimationFrame(() => {
        const rect = (r) => r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        const visible = (id) => { const r = document.getElementById(id).getBoundingClientRect();
                                  return r.width && r.height ? rect(r) : null; };
        const room = map.getContainer().getBoundingClientRect();
        const points = %s.map((c) => map.project(c));
        const xs = points.map((p) => p.x + room.left);
        const ys = points.map((p) => p.y + room.top);
        done({ card: visible('caption'), note: visible('map-note'), panel: visible('panel'),
               width: window.innerWidth,
               line: { left: Math.min(...xs), top: Math.min(...ys), right: Math.max(...xs),
                       bottom: Math.max(...ys) },
               rings: [...document.querySelectorAll('.edit-handle .marker-ring')]
                 .map((e) => rect(e.getBoundingClientRect())),
               tags: [...document.querySelectorAll('.edit-handle .marker-tag')]
                 .map((e) => rect(e.getBoundingClientRect())) });
      });
    };
    wait();'''


# A scene of `count` lines of 1 000 points side by side at 7°E 46°N, handed to the map; whether
# the map is still moving to it as setScene returns.
SIDE_BY_SIDE = '''
    const lines = [];
    for (let t = 0; t < %d; t += 1) {
      const coords = [];
      for (let i = 0; i < 1000; i += 1) {
        coords.push([7 + t * 0.001 + i * 0.000001, 46 + (i %% 2) * 0.000001]);
      }
      lines.push({ coords, color: '#e8501a', kind: 'planned', width: 3 });
    }
    MapView.setScene({ lines, pins: [], bounds: [7, 46, 7 + %d * 0.001, 46.001], fit: null,
                       tags: null, edit: null, drag: null, places: [], placesOpen: null,
                       placesEditable: false });
    done(MapView.map.isMoving());'''

MANY_SHORT = '''
    const lines = [];
    for (let t = 0; t < 300; t += 1) {
      lines.push({ coords: [[7 + t * APART, 46], [7 + t * APART, 46.001]], color: '#e8501a',
                   kind: 'planned', width: 3 });
    }
    MapView.setScene({ lines, pins: [], bounds: [7, 46, 7.3, 46.001], fit: 'many', tags: null,
                       edit: null, drag: null, places: PLACES, placesOpen: null,
                       placesEditable: false });
    done(null);'''



def many_short(places, apart):
    """Hands the map 300 short lines side by side, each `apart` degrees from the next, and the
    places given."""
    return MANY_SHORT.replace('PLACES', places).replace('APART', str(apart))


COUNT_SET_DATA = '''
    const source = MapView.map.getSource('gpx-lines');
    const set = source.setData.bind(source);
    window.linesSetData = 0;
    source.setData = (data) => {
      window.linesSetData += 1;
      return set(data);
    };
    done(null);'''


def overlaps(a, b):
    return a['left'] < b['right'] and b['left'] < a['right'] and a['top'] < b['bottom'] \
        and b['top'] < a['bottom']


def resize(page, width, height):
    before = page.value('window.innerWidth')
    page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
    # Only a new width changes the page's size here (the heights asked are the screen's or less).
    if before == width:
        return
    page.run(f'''const drawn = () => requestAnimationFrame(() => done(null));
        const resized = () => window.innerWidth !== {before} && window.innerHeight !== 0;
        if (resized()) drawn();
        else window.addEventListener('resize', function heard() {{
          if (!resized()) return;
          window.removeEventListener('resize', heard);
          drawn();
        }});''')


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    state = base_state('caption')
    state['preview'] = {'title': 'Western breach and the crater rim', 'figures': [
        {'value': '31.4', 'unit': 'KM'}, {'value': '4:25', 'unit': 'H'}], 'km': None,
        'driving': None, 'text': 'Sat 14 Mar 2026 · 07:40 – 12:05 · trimmed from 42.0 km',
        'swatches': [{'color': '#e8501a', 'label': 'the new track'},
                     {'color': '#201d19', 'label': 'the original'}]}

    fit = 0
    for width, height, panel in ((1040, 680, 404), (1280, 800, 404), (1280, 800, 760)):
        resize(page, width, height)
        state['version'] = f'caption {width} {panel}'
        state['panelWidth'] = panel
        page.feed(state)
        fit += 1
        page.run(f'MapView.setScene({json.dumps(trim_scene(TRACK, fit))}); done(null);')
        seen = page.run(MEASURE % json.dumps(TRACK))
        card = seen['card']
        case = f'{width} x {height}, panel {panel}'
        check(card is not None and not overlaps(seen['line'], card),
              f'{case}: the track is framed clear of the card', seen)
        check(len(seen['rings']) == 2 and not any(overlaps(r, card) for r in seen['rings'])
              and not any(overlaps(t, card) for t in seen['tags']),
              f'{case}: no handle nor its tag under the card', seen)
        check(all(0 <= t['left'] and t['right'] <= seen['width']
                  and not overlaps(t, seen['panel']) for t in seen['tags']),
              f'{case}: the tags stand in the window, clear of the panel', seen['tags'])
        check(seen['note'] is None or not overlaps(seen['note'], card),
              f'{case}: the map note is clear of the card', seen)
        page.shot(f'framing-{width}-{panel}')

    # A loop: START and END on one spot, their tags side by side rather than on each other.
    fit += 1
    page.run(f'MapView.setScene({json.dumps(trim_scene(LOOP, fit))}); done(null);')
    seen = page.run(MEASURE % json.dumps(LOOP))
    check(len(seen['tags']) == 2 and not overlaps(*seen['tags'])
          and not any(overlaps(t, seen['panel']) for t in seen['tags']),
          'on a loop the START and END tags cover neither each other nor the panel', seen['tags'])
    page.shot('framing-loop')

    # Thousands of chosen tracks are framed at once: flown to, the map would cut every line into
    # the tiles of each zoom it passes. A few lines are still flown to.
    for count, flown in ((120, False), (20, True)):
        page.run(f'MapView.setScene({json.dumps(trim_scene(LOOP, None))}); done(null);')
        page.run(MEASURE % json.dumps(LOOP))
        moving = page.run(SIDE_BY_SIDE % (count, count))
        check(moving == flown, f'{count} lines of 1 000 points are '
              f'{"flown to" if flown else "framed at once"}', moving)
    # Hundreds of chosen tracks go without casings, which they cover; a few keep theirs.
    casings = "['gpx-lines-casing', 'gpx-lines-dashed-casing'].map((id) => " \
        "MapView.map.getLayoutProperty(id, 'visibility') ?? 'visible')"
    check(page.value(casings) == ['visible'] * 2, '20 lines are drawn with casings',
          page.value(casings))
    page.run(many_short('[]', 0.001))
    check(page.value(casings) == ['none'] * 2, '300 lines are drawn without casings',
          page.value(casings))
    # A scene with the same lines does not give them to the map again; other lines do.
    page.run(COUNT_SET_DATA)
    page.run(many_short('[{id: "p", name: "Hut", symbol: "camp", coord: [7, 46]}]', 0.001))
    page.run(many_short('[]', 0.001))
    check(page.value('window.linesSetData') == 0, 'the same lines are not given to the map again',
          page.value('window.linesSetData'))
    page.run(many_short('[]', 0.002))
    check(page.value('window.linesSetData') == 1, 'other lines are given to the map',
          page.value('window.linesSetData'))
    # Each tile's lines are simplified within a pixel, not the map's own 0.375 of one: a third of
    # the points to cut and draw for thousands of chosen tracks.
    tolerance = page.value("MapView.map.getStyle().sources['gpx-lines'].tolerance")
    check(tolerance == 1, 'the lines are simplified within a pixel', tolerance)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


run_page_test(exercise)
