#!/usr/bin/env python3
"""The map draws a label in every script the page ships glyphs for, and a label holding letters
it has no glyphs for still settles, drawn whole. The page draws as on a user's screen drawn in
software, and is read from the X screen.

Run inside `dbus-run-session`. Usage:
    map_scripts_test.py <page_peer program> <folder for the screenshots>
"""

import json
import os
import re
import unicodedata

from map_scene_test import empty_scene, set_scene
from page_driving import base_state, check, driving, run_page_test
from pin_labels_test import settle
from map_settling import MAP_GLYPHS, MAP_SETTLED

TABLE = os.path.join(os.path.dirname(__file__), '..', 'tools', 'map_scripts.json')
STYLE = os.path.join(os.path.dirname(__file__), '..', 'style.css')
# Letters a label takes from its script's first range, spread over it.
LETTERS = 6
# Letters of ranges the page ships no glyphs for (signs and emoji), with letters it has.
UNSHIPPED = 'Camp \u26fa \U0001f3d5 \u2603 end'
# Words with vowel marks, which take no room on the line: each is as wide on the map as it is
# without them.
MARKED = {'Arabic': 'مُحَمَّد', 'Arabic, a mark under': 'شَارِع', 'Thai': 'ที่นี่สุด',
          'Hebrew': 'שָׁלוֹם'}
# Around each pin, what its label may reach: left and right, above and below.
AROUND = (48, 8, 40)


def code_points(text):
    """The code points of a list of ranges, as "0530-058F" or "U+0530-058F, U+2116"."""
    for part in text.split(','):
        first, _, last = part.strip().removeprefix('U+').partition('-')
        yield from range(int(first, 16), int(last or first, 16) + 1)


def faces_beyond_table():
    """The letters, marks, figures and signs of the page's own faces that the table gives the map
    no glyphs for."""
    table = json.load(open(TABLE, encoding='utf-8'))
    shipped = {c for script in table for part in script['ranges'] for c in code_points(part)}
    style = open(STYLE, encoding='utf-8').read()
    faces = {c for ranges in re.findall(r'unicode-range:([^;]+);', style)
             for c in code_points(ranges)}
    return sorted(f'U+{c:04X}' for c in faces - shipped
                  if unicodedata.category(chr(c))[0] in 'LMNPS')


def script_labels():
    """One label a script of the table: letters of its first range, spread over it."""
    labels = []
    for script in json.load(open(TABLE, encoding='utf-8')):
        first, last = (int(end, 16) for end in script['ranges'][0].split('-'))
        letters = [chr(c) for c in range(first, last + 1)
                   if unicodedata.category(chr(c)) in ('Lu', 'Ll', 'Lo')]
        step = max(1, len(letters) // LETTERS)
        labels.append((script['script'], ''.join(letters[::step][:LETTERS])))
    return labels


def points(count, width, height):
    """Window points for the pins, right of the panel, far enough apart that no label reaches
    another pin's box."""
    left, top, step_x, step_y = 500, 110, 2 * AROUND[0] + 10, AROUND[1] + AROUND[2] + 6
    columns = (width - 40 - left) // step_x + 1
    return [(left + step_x * (i % columns), top + step_y * (i // columns)) for i in range(count)]


def read_boxes(page, at):
    """The X screen around each pin, read until two reads a frame apart agree."""
    left, above, below = AROUND
    seen = None
    for _ in driving.rounds():
        read = [page.screen(int(x) - left, int(y) - above, 2 * left, above + below)
                for x, y in at]
        if read == seen:
            break
        seen = read
        page.run('requestAnimationFrame(() => setTimeout(() => done(null), 50));')
    return seen


def unmarked(word):
    return ''.join(c for c in word if unicodedata.category(c) != 'Mn')


def ink(page, pins, at):
    """What each pin's label draws: the columns of its box where the screen differs between the
    map with the labels and the same map without them, each with how many pixels differ."""
    set_scene(page, empty_scene(pins=pins))
    settle(page)
    labelled = read_boxes(page, at)
    page.shot('map-scripts')
    set_scene(page, empty_scene(pins=[dict(pin, label='') for pin in pins]))
    settle(page)
    bare = read_boxes(page, at)
    return [{x: count for x, count in enumerate(
        sum(row_a[x] != row_b[x] for row_a, row_b in zip(drawn, without))
        for x in range(len(drawn[0]))) if count}
        for drawn, without in zip(labelled, bare)]


def exercise(page):
    missing = faces_beyond_table()
    check(missing == [], "the map has glyphs for every letter of the page's own faces", missing)
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded()
                  && maplibregl.getRTLTextPluginStatus() === 'loaded'
                  && document.getElementById('version').textContent ? done(null)
                  : setTimeout(wait, 20); wait();''')
    page.feed(base_state('scripts'))
    page.driver.s('POST', '/window/rect', {'width': 1280, 'height': 800})
    # Every glyph range the map asks for, counted.
    page.run('''const manager = MapView.map.style.glyphManager.constructor;
        const load = manager.loadGlyphRange;
        window.asked = [];
        manager.loadGlyphRange = (stack, range, ...rest) => {
          window.asked.push(`${stack} ${range}`);
          return load(stack, range, ...rest);
        };
        MapView.map.jumpTo({ center: [22.5, -22.5], zoom: 4.5 });
        done(null);''')
    settle(page)

    # The outline's own labels, which make way for the pins', are left out.
    page.run('''for (const layer of MapView.map.getStyle().layers) {
          if (layer.source === 'world-labels') {
            MapView.map.setLayoutProperty(layer.id, 'visibility', 'none');
          }
        }
        done(null);''')
    labels = script_labels()
    labels += [(f'{script} word with marks', word) for script, word in MARKED.items()]
    labels += [(f'{script} word without marks', unmarked(word)) for script, word in MARKED.items()]
    labels.append(('label with letters of no shipped range', UNSHIPPED))
    at = points(len(labels), 1280, 800)
    coords = page.value(f'''{json.dumps(at)}.map(([x, y]) => {{
        const box = MapView.map.getCanvasContainer().getBoundingClientRect();
        return MapView.map.unproject([x - box.left, y - box.top]).toArray(); }})''')
    pins = [{'coord': coord, 'label': label, 'kind': 'via', 'color': '#201d19'}
            for coord, (_, label) in zip(coords, labels)]
    drawn = ink(page, pins, at)
    for (script, label), columns in zip(labels, drawn):
        check(sum(columns.values()) > 40, f'the map draws the {script} label {label!r}', columns)
    width = {label: max(columns, default=0) - min(columns, default=0)
             for (_, label), columns in zip(labels, drawn)}
    for script, word in MARKED.items():
        seen = {'with marks': width[word], 'without': width[unmarked(word)]}
        check(abs(seen['with marks'] - seen['without']) <= 2,
              f'the {script} word {word!r} is as wide with its marks as without them', seen)

    # Letters the page has no glyphs for are drawn from the system's fonts; the map asks for
    # their ranges once and settles.
    set_scene(page, empty_scene(pins=pins[-1:]))
    page.run('MapView.map.zoomTo(5); done(null);')
    seen = page.driver.wait(MAP_SETTLED, MAP_GLYPHS + 'answer(false);', 'the map to settle')
    check(seen['settled'], 'the map settles with a label of letters it has no glyphs for', seen)
    asked = page.value('window.asked')
    check(len(asked) == len(set(asked)), 'the map asks for each glyph range once', asked)
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


if __name__ == '__main__':
    run_page_test(exercise, composited=False)
