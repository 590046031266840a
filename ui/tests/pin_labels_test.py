#!/usr/bin/env python3
"""Pin labels on the map: a numbered pin's label keeps its route's name apart from the pin's
number in every script, and each label stands clear under its own pin's dot.

Run inside `dbus-run-session`. Usage:
    pin_labels_test.py <page_peer program> <folder for the screenshots>
"""

import json

from map_scene_test import empty_scene, set_scene
from page_driving import base_state, check, run_page_test

HEBREW, ARABIC = 'שביל 3 מתוך 17', 'من الرياض إلى جدة 2'

# Labels as the program sends them: a numbered pin's route name between isolate marks, then the
# pin's number, which the map must draw at the right, apart from the name's own figures.
NUMBERED = [(f'\u2068{HEBREW}\u2069 25', 'Hebrew', '25'),
            (f'\u2068{ARABIC}\u2069 04', 'Arabic', '04'),
            ('\u2068Coast\u2069 07', 'Latin', '07')]

# Names in the scripts the map's letters hold, with marks above and below their letters.
SCRIPTS = ['Ölberg Åsen', 'Йошкар-Ола', 'שָׁלוֹם', 'مُحَمَّد', 'Nice 3']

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

# Per pin (its window point): the label's ink within the dot's ring and 4 px around it, and the
# ink under it, with where that ink's middle stands, read from the window's picture.
INK_AROUND = '''
    const picture = %s;
    const points = %s;
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const data = context.getImageData(0, 0, image.width, image.height).data;
      const ink = (x, y) => {
        const i = (y * image.width + x) * 4;
        return 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2] < 70;
      };
      done(points.map(([px, py]) => {
        let near = 0, under = 0, sum = 0, closest = 99;
        for (let y = py - 30; y <= py + 40; y += 1) {
          for (let x = px - 70; x <= px + 70; x += 1) {
            if (!ink(x, y)) continue;
            closest = Math.min(closest, Math.hypot(x - px, y - py));
            if (Math.hypot(x - px, y - py) <= 7.5 + 4) near += 1;
            else if (y > py) { under += 1; sum += x; }
          }
        }
        return { near, under, closest, middle: under ? sum / under - px : null };
      }));
    };
    image.src = 'data:image/png;base64,' + picture;'''


def pins_at(labels):
    # Inland, where the outline map's ground is light: no ink but the labels'.
    return [{'coord': [22 + i * 0.6, -22], 'label': label, 'kind': 'via'}
            for i, label in enumerate(labels)]


def settle(page):
    page.run('''const map = MapView.map; let frames = 0;
        const settle = () => {
          if (map.isMoving() || !map.loaded()) return setTimeout(settle, 20);
          frames += 1; map.triggerRepaint();
          if (frames < 20) return requestAnimationFrame(settle);
          done(null);
        };
        settle();''')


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

    # Each label clear of its own dot and under it, in every script the map's letters hold.
    set_scene(page, empty_scene(pins=pins_at(SCRIPTS), bounds=[21.8, -22.3, 24.6, -21.7]))
    settle(page)
    points = page.value(f'''{json.dumps([pin['coord'] for pin in pins_at(SCRIPTS)])}.map((c) => {{
        const p = MapView.map.project(c);
        const box = MapView.map.getCanvasContainer().getBoundingClientRect();
        return [Math.round(box.left + p.x), Math.round(box.top + p.y)]; }})''')
    picture = page.driver.s('GET', '/screenshot')
    seen = page.run(INK_AROUND % (json.dumps(picture), json.dumps(points)))
    for name, around in zip(SCRIPTS, seen):
        check(around['near'] == 0 and around['under'] > 10 and abs(around['middle']) < 10,
              f'the label {name!r} stands clear under its own dot', around)
    page.shot('pin-labels-scripts')
    logged = [call for call in page.calls() if call['command'] == 'log_from_window']
    check(logged == [], 'nothing failed on the page', logged)


if __name__ == '__main__':
    run_page_test(exercise)
