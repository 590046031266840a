#!/usr/bin/env python3
"""Names from other programs through the real program: a handheld's recorded tracks named with
64 KiB of text, with a right-to-left override, in Cyrillic and in Arabic, kept in the history and
opened into TO SEND, all four chosen; each tab is photographed at the window's smallest size and
at 1280 x 800, for a person to look at what such names do to the window. The caption's heading of
a name written right to left, or overriding to right to left, shows its distance whole after it.

Usage (inside `dbus-run-session`):
    journey_names_test.py <program open to the driver> <the program> <folder for the shots>
"""

import json
import os

from program_driving import DEVICE_XML, check, run_program_test, settle_map, wait_for

LONG = ('A name another program wrote far too long ' * 1600)[:65536]
NAMES = {'Long.gpx': LONG, 'Mirror.gpx': 'Camp\u202eabc at the dunes',
         'Pass.gpx': 'Перевал Дятлова — Київ', 'Road.gpx': 'من الرياض إلى جدة'}
TABS = ['toSend', 'plan', 'onGPS', 'history']
SIZES = [(1040, 680), (1280, 800)]


def recorded_gpx(name, index):
    lat, lon = 46.5 + index * 0.02, 8.0 + index * 0.02
    points = ''.join(
        f'<trkpt lat="{lat + (i % 2) * 0.0015:.6f}" lon="{lon + i * 0.005:.6f}">'
        f'<ele>{600 + i * 3}</ele><time>2024-05-0{index + 1}T08:{i:02d}:00Z</time></trkpt>'
        for i in range(16))
    return ('<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="GPSMAP 67" '
            'xmlns="http://www.topografix.com/GPX/1/1">'
            f'<trk><name>{name}</name><trkseg>{points}</trkseg></trk></gpx>')


def plug_in_handheld(program):
    made = os.path.join(program.folders['tmp'], 'handheld')
    archive = os.path.join(made, 'Garmin', 'GPX', 'Archive')
    os.makedirs(archive)
    with open(os.path.join(made, 'Garmin', 'GarminDevice.xml'), 'w') as file:
        file.write(DEVICE_XML)
    for index, (file_name, name) in enumerate(NAMES.items()):
        with open(os.path.join(archive, file_name), 'w', encoding='utf-8') as file:
            file.write(recorded_gpx(name, index))
    # Whole at once: the watcher sees the GPS with every file on it.
    os.rename(made, program.folders['gps'])


def invoke(program, command, args=None):
    return program.run(f'window.__TARNWICK__.invoke({json.dumps(command)}, '
                       f'{json.dumps(args or {})}).then(done);')


def chosen_lines(program):
    return program.until(f'''MapView.map.getSource('gpx-lines')
        && MapView.map.getStyle().sources['gpx-lines'].data.features.length === {len(NAMES)}
        && {len(NAMES)}''')


def choose_on_to_send(program):
    """Opens the three files into TO SEND and chooses every row not chosen yet, as Ctrl-clicks
    do."""
    files = []
    for index, (file_name, name) in enumerate(NAMES.items()):
        files.append(os.path.join(program.folders['tmp'], file_name))
        with open(files[-1], 'w', encoding='utf-8') as file:
            file.write(recorded_gpx(name, index))
    program.driver.click('#tabs .tab[data-tab="toSend"]')
    invoke(program, 'open_paths', {'paths': files})
    rows = program.until(f'''document.querySelector('#tabs .tab[data-tab="toSend"]')
        .classList.contains('active')
        && document.querySelectorAll('#list .row').length === {len(NAMES)}''')
    check(rows, 'the files fill TO SEND', rows)
    sections = invoke(program, 'state')['toSend']['sections']
    for row in [row for section in sections for row in section['rows']]:
        if row.get('selected'):
            continue
        invoke(program, 'click', {'kind': row['kind'], 'id': row['id'], 'extend': True,
                                  'range': False})
    check(chosen_lines(program) == len(NAMES), 'the tracks are chosen on TO SEND')


def choose_in_history(program):
    program.driver.click('#tabs .tab[data-tab="history"]')
    program.until('''[...document.querySelectorAll('#list .fold.month')]
                       .some((f) => f.textContent.startsWith('▾May'))''')
    program.run('''[...document.querySelectorAll('#list .fold.month')]
        .find((f) => f.textContent.startsWith('▾May'))
        ?.setAttribute('data-journey', 'month'); done(null);''')
    program.driver.click('[data-journey="month"] button')
    check(chosen_lines(program) == len(NAMES), 'the month with the tracks is chosen in HISTORY')


def photograph_tabs(program):
    for width, height in SIZES:
        program.driver.s('POST', '/window/rect', {'width': width, 'height': height})
        seen = program.until(f'window.innerWidth === {width} && window.innerHeight === {height}')
        check(seen, f'the window is {width} x {height}', [width, height])
        for tab in TABS:
            program.driver.click(f'#tabs .tab[data-tab="{tab}"]')
            active = program.until(f'''document.querySelector('#tabs .tab[data-tab="{tab}"]')
                                          .classList.contains('active')''')
            check(active, f'{tab} shows at {width} x {height}')
            settle_map(program, f'the map settles on {tab} at {width} x {height}')
            program.shot(f'names-{width}x{height}-{tab}')


# The caption's heading: where the name's boxes and the figure's stand, and the figure's first and
# last letters, left to right.
HEADING = '''(() => {
    const heading = document.querySelector('#caption .caption-heading');
    const title = heading?.querySelector('.caption-title');
    const figure = heading?.querySelector('.caption-figure');
    if (!title || !figure || !title.textContent.toUpperCase().startsWith(%s)) return null;
    const rects = (node, start, end) => {
      const range = document.createRange();
      if (start === undefined) range.selectNodeContents(node);
      else { range.setStart(node, start); range.setEnd(node, end); }
      return [...range.getClientRects()].filter((r) => r.width > 0);
    };
    const text = figure.firstChild;
    return {
      figure: figure.textContent,
      nameRight: Math.max(...rects(title).map((r) => r.right)),
      figureLeft: Math.min(...rects(figure).map((r) => r.left)),
      first: rects(text, 0, 1)[0]?.left,
      last: rects(text, text.length - 1, text.length)[0]?.left,
    };
  })()'''


def check_headings(program):
    """Each of the right-to-left names chosen alone on TO SEND: its distance after it, whole."""
    program.driver.click('#tabs .tab[data-tab="toSend"]')
    sections = invoke(program, 'state')['toSend']['sections']
    rows = {row['title']: row for section in sections for row in section['rows']}
    for name in (NAMES['Mirror.gpx'], NAMES['Road.gpx']):
        row = rows.get(name)
        check(row is not None, f'TO SEND lists {name!r}', sorted(rows)[:4])
        if row is None:
            continue
        invoke(program, 'click', {'kind': row['kind'], 'id': row['id'], 'extend': False,
                                  'range': False})
        seen = program.until(HEADING % json.dumps(name[:4].upper()))
        check(seen and seen['figure'].endswith(' KM') and seen['figure'][0].isdigit(),
              f'the heading of {name!r} shows its distance', seen)
        check(seen and seen['figureLeft'] >= seen['nameRight'] - 0.5
              and seen['first'] < seen['last'],
              f'the distance stands after {name!r} and reads left to right', seen)
        program.shot(f'names-heading-{name[:4]}')


def exercise(program):
    plug_in_handheld(program)
    check(wait_for(lambda: 'history: kept 4 new tracks from the Folder GPS' in program.log()),
          'plugging the handheld in keeps its four recorded tracks', program.log()[-800:])
    program.until('window.MapView?.map?.isStyleLoaded()')
    choose_in_history(program)
    choose_on_to_send(program)
    photograph_tabs(program)
    status = program.value('maplibregl.getRTLTextPluginStatus()')
    check(status == 'loaded', 'the map has its right-to-left plugin', status)
    check_headings(program)
    failures = [line for line in program.log().splitlines() if 'window: ' in line]
    check(failures == [], 'the page logged no failure', [line[:300] for line in failures[:5]])


if __name__ == '__main__':
    run_program_test(exercise)
