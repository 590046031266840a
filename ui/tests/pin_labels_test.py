#!/usr/bin/env python3
"""Pin labels on the map: a numbered pin's label keeps its route's name apart from the pin's
number in every script, and each label stands under its own pin's dot, where no label covers a
dot. The page draws as on a user's screen drawn in software, and is read from the X screen.

Run inside `dbus-run-session`. Usage:
    pin_labels_test.py <page_peer program> <folder for the screenshots>
"""

import json

from map_scene_test import empty_scene, set_scene
from page_driving import base_state, check, driving, run_page_test

HEBREW, ARABIC = 'שביל 3 מתוך 17', 'من الرياض إلى جدة 2'

# Labels as the program sends them: a numbered pin's route name between isolate marks, then the
# pin's number, which the map must draw at the right, apart from the name's own figures.
NUMBERED = [(f'\u2068{HEBREW}\u2069 25', 'Hebrew', '25'),
            (f'\u2068{ARABIC}\u2069 04', 'Arabic', '04'),
            ('\u2068Coast\u2069 07', 'Latin', '07')]

# The map library's right-to-left plugin, loaded on the page as its workers load it, lays a label
# out: the lines it answers are in the order they are drawn.
LAID_OUT = '''
    const labels = %s;
    const lay = () => {
      const plugin = window.__rtl ?? globalThis['mapbox-gl-rtl-text'];
      try {
        done(labels.map((label) => plugin.processBidirectionalText(label, [])));
      } catch {
        // Its WebAssembly compiles after the script has run, in its own time: looked at again
        // until it is there, within the script's limit.
        setTimeout(lay, 25);
      }
    };
    if (!document.querySelector('script[data-laid-out]')) {
      self.registerRTLTextPlugin = (plugin) => { window.__rtl = plugin; };
      const script = document.createElement('script');
      script.dataset.laidOut = '';
      script.src = 'lib/mapbox-gl-rtl-text.js';
      script.onload = lay;
      document.head.append(script);
    } else lay();'''

# The rule's parts: names in every kind of script the map draws, in its own letters (with marks
# above and below, capitals with two marks) and in letters it draws from the system's faces (a
# cuneiform sign stands taller than the line it is set in), at two lengths, in the window's two
# sizes, where its tiles are laid out far and near; and a pin right under another's label.
SCRIPTS = {'Latin with accents': 'Ölberg Åsen', 'Vietnamese': 'Ẫn Ỗ Ặng',
           'Cyrillic': 'Йошкар-Ола', 'Hebrew with marks': 'שָׁלוֹם',
           'Arabic with marks': 'مُحَمَّد', 'CJK': '東京都渋谷区', 'emoji': '⛺ 🏕️',
           'Thai': 'ที่นี่สุด', 'Devanagari': 'हिन्दी', 'Tibetan': 'བོད་སྐད',
           'Cuneiform': '\U00012031\U00012000'}
LENGTHS = {'short': '', 'long, wrapping': ' and the long way round by the old pass road'}
SIZES = [(1040, 680), (1280, 800)]
ZOOMS = [4.5, 12.5]
# A via pin's dot, its radius with its stroke, less the pixel its edge is smoothed over: where the
# dot is drawn whole, whatever lies under it.
DOT = 6 + 1.5 - 1
# Around each pin, what its label may reach: left and right, above and below.
AROUND = (70, 16, 56)
# The crowded pin stands this far under the one before it, across that one's label.
CROWDED = 14


def pins_at(labels):
    # Inland, where the outline map's ground is light: no ink but the labels'.
    return [{'coord': [22 + i * 0.6, -22], 'label': label, 'kind': 'via'}
            for i, label in enumerate(labels)]


def settle(page):
    """Waits until the map has drawn all it asked for, labels faded in or out included."""
    page.run('''const map = MapView.map;
        const settle = () => {
          if (map.isMoving() || !map.loaded()) return setTimeout(settle, 20);
          map.once('idle', () => requestAnimationFrame(() => done(null)));
          map.triggerRepaint();
        };
        settle();''')


def grid(width, height, count):
    """Window points for the pins, right of the panel, far enough apart that no label reaches
    another pin."""
    columns, rows = 4, 6
    left, right, top, bottom = 500, width - 90, 130, height - 100
    return [(left + (right - left) * (i % columns) / (columns - 1),
             top + (bottom - top) * (i // columns) / (rows - 1)) for i in range(count)]


def around_pins(page, points):
    """The X screen around each pin: where the box AROUND it starts, and its rows. Read until two
    reads a frame apart agree, so that the map's last frame has reached the screen."""
    left, above, below = AROUND
    corners = [(int(x) - left, int(y) - above) for x, y in points]
    seen = None
    for _ in driving.rounds():
        read = [(corner, page.screen(*corner, 2 * left, above + below)) for corner in corners]
        if read == seen:
            break
        seen = read
        page.run('requestAnimationFrame(() => setTimeout(() => done(null), 50));')
    return seen


def labels_clear_of_dots(page, width, height, zoom):
    """Each via pin's label, in each script and length, drawn on the screen under its own dot and
    nowhere on it, nor on the dot of a pin under it. What the labels draw is what differs on the
    screen between the map with them and the same map without them."""
    names = [(f'{length} {script} label', name + more) for script, name in SCRIPTS.items()
             for length, more in LENGTHS.items()] + [('label over a crowded pin', 'Crowded')]
    page.run(f'MapView.map.jumpTo({{ center: [22.5, -22.5], zoom: {zoom} }}); done(null);')
    settle(page)
    points = grid(width, height, len(names))
    points.append((points[-1][0], points[-1][1] + CROWDED))
    names.append(('crowded pin', 'Under'))
    coords = page.value(f'''{json.dumps(points)}.map(([x, y]) => {{
        const box = MapView.map.getCanvasContainer().getBoundingClientRect();
        return MapView.map.unproject([x - box.left, y - box.top]).toArray(); }})''')
    # The map is let be: a scene without bounds is never framed.
    pins = [{'coord': coord, 'label': name, 'kind': 'via', 'color': '#201d19'}
            for coord, (_, name) in zip(coords, names)]
    set_scene(page, empty_scene(pins=pins))
    settle(page)
    points = page.value(f'''{json.dumps(coords)}.map((c) => {{
        const p = MapView.map.project(c);
        const box = MapView.map.getCanvasContainer().getBoundingClientRect();
        return [box.left + p.x, box.top + p.y]; }})''')
    labelled = around_pins(page, points)
    page.shot(f'pin-labels-{width}x{height}-zoom-{zoom}')
    set_scene(page, empty_scene(pins=[dict(pin, label='') for pin in pins]))
    settle(page)
    bare = around_pins(page, points)
    where = f'at {width} x {height}, zoom {zoom}'
    for (what, _), (px, py), ((x0, y0), drawn), (_, without) in zip(
            names, points, labelled, bare):
        ink = [(x0 + i + 0.5, y0 + j + 0.5) for j, row in enumerate(drawn)
               for i, colour in enumerate(row) if colour != without[j][i]]
        closest = min((((x - px) ** 2 + (y - py) ** 2) ** 0.5 for x, y in ink), default=99)
        seen = {'pixels': len(ink), 'closest': round(closest, 1)}
        if what.startswith('crowded'):
            check(closest > DOT, f'no label covers the dot of a pin under it {where}', seen)
            continue
        below = bool(ink) and sum(y for _, y in ink) / len(ink) > py + DOT
        check(len(ink) > 40 and closest > DOT and below,
              f'the {what} stands clear under its own dot {where}', seen)


def exercise(page):
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && maplibregl.getRTLTextPluginStatus() === 'loaded'
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    page.feed(base_state('pins'))
    page.driver.s('POST', '/window/rect', {'width': 1280, 'height': 800})

    # A numbered pin: its route's name isolated where it holds right-to-left letters, laid out
    # with the pin's number after the whole name; elsewhere the label without marks.
    labels = [label for label, *_ in NUMBERED]
    set_scene(page, empty_scene(pins=pins_at(labels), bounds=[21.8, -22.3, 23.4, -21.7]))
    settle(page)
    given = sorted(set(page.value('''MapView.map.querySourceFeatures('gpx-pins').map(
                                        (feature) => feature.properties.label)''')))
    check(given == sorted(labels[:2] + ['Coast 07']),
          'a numbered pin keeps its right-to-left route name isolated in its label', given)
    # The labels the map was given, as its plugin lays them out.
    drawn = [next((label for label in given if label.endswith(f' {number}')), '')
             for _, _, number in NUMBERED[:2]]
    lines = page.run(LAID_OUT % json.dumps(drawn))
    for (_, script, number), laid in zip(NUMBERED, lines):
        check(len(laid) == 1 and laid[0].endswith(f' {number}')
              and not laid[0].startswith(f'{number} ')
              and not any('\u2066' <= c <= '\u2069' for c in laid[0]),
              f'the {script} route name reads whole before the pin number {number}', laid)
    page.shot('pin-labels-numbered')

    for width, height in SIZES:
        page.driver.s('POST', '/window/rect', {'width': width, 'height': height})
        for zoom in ZOOMS:
            labels_clear_of_dots(page, width, height, zoom)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


if __name__ == '__main__':
    run_page_test(exercise, composited=False)
