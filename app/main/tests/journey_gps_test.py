#!/usr/bin/env python3
"""A journey through the real program with a car GPS: the first start, the GPS plugged in, GPX
files dropped on the window and sent, a Route Planner route off its line, every sheet opened and
closed with its keys, a refused command in the log, and hostile names shown as text.

Usage (inside `dbus-run-session`):
    journey_gps_test.py <program open to the driver> <the program> <folder for the screenshots>
"""

import json
import os
import re
import time
from xml.sax.saxutils import escape

from program_driving import check, run_program_test, settle_map, wait_for

# Every name the journey makes hostile; the CSP refuses inline handlers, and the page never
# makes markup of a name, so none of them may run.
HOSTILE = '<img src=x onerror="window.hostileRan=1">'
GPS_NAME = 'Garmin DriveSmart <b onmouseover="window.hostileRan=1">66</b>'
MAP_NAME = 'Alps <img src=y onerror="window.hostileRan=1">'

# The route is planned along a lake at 46° N; the GPS calculates it through a valley 5 km north.
LAKE = [(46.0, 7.0 + i * 0.01) for i in range(21)]


def track_gpx(name, points):
    body = ''.join(f'<trkpt lat="{lat}" lon="{lon}"><time>2025-06-01T10:{i:02d}:00Z</time>'
                   f'</trkpt>' for i, (lat, lon) in enumerate(points))
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<gpx version="1.1" creator="journey" xmlns="http://www.topografix.com/GPX/1/1">'
            f'<trk><name>{escape(name)}</name><trkseg>{body}</trkseg></trk></gpx>')


def planner_gpx(routes):
    """GPX/Current.gpx as a car GPS writes it: each route with the roads it calculated."""
    body = ''
    for name, points, road in routes:
        stops = ''
        for index, (lat, lon) in enumerate(points):
            rpts = ''.join(f'<gpxx:rpt lat="{a}" lon="{b}"/>' for a, b in road) if index == 0 \
                else ''
            stops += (f'<rtept lat="{lat}" lon="{lon}"><extensions><gpxx:RoutePointExtension>'
                      f'{rpts}</gpxx:RoutePointExtension></extensions></rtept>')
        body += f'<rte><name>{escape(name)}</name>{stops}</rte>'
    return ('<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1" creator="DriveSmart" '
            'xmlns="http://www.topografix.com/GPX/1/1" '
            'xmlns:gpxx="http://www.garmin.com/xmlschemas/GpxExtensions/v3">'
            f'<metadata><time>2025-06-01T12:00:00Z</time></metadata>{body}</gpx>')


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as out:
        out.write(text)


def state(program):
    return program.run("window.__TARNWICK__.invoke('state', {}).then(done);")


def wait_state(program, condition, what):
    """Waits until the program's state meets condition(state)."""
    seen = [None]

    def met():
        seen[0] = state(program)
        return condition(seen[0])
    ok = wait_for(met)
    check(ok, what, None if ok else json.dumps(seen[0])[:2000])
    return seen[0]


def wait_page(program, condition):
    program.run(f'''const wait = () => ({condition}) ? done(null) : setTimeout(wait, 20);
                    wait();''')


def rows_of(page):
    return [row for section in page.get('sections') or [] for row in section.get('rows') or []]


def shown(program, sheet):
    return program.value(f"!document.getElementById('{sheet}').classList.contains('hidden')")


def chord(program, *values):
    program.run('document.activeElement?.blur(); done(null);')
    program.driver.chord(*values)


CONTROL, ESCAPE = '\ue009', '\ue00c'


def first_start(program):
    program.run('''window.violations = [];
        document.addEventListener('securitypolicyviolation',
                                  (event) => window.violations.push(event.violatedDirective));
        const wait = () => document.getElementById('version').textContent
          ? done(null) : setTimeout(wait, 20); wait();''')
    seen = program.value('''{ title: document.getElementById('connection-title').textContent,
        label: document.getElementById('connection').getAttribute('aria-label'),
        invitation: document.querySelector('#list .invitation')?.textContent ?? null,
        active: document.querySelector('#tabs .tab.active').dataset.tab }''')
    check(seen['title'] in ('LOOKING FOR THE GPS…', 'GPS NOT CONNECTED')
          and seen['label'] == 'GPS not connected' and seen['active'] == 'toSend'
          and seen['invitation'], 'the first start: no GPS, TO SEND with its invitation', seen)
    # No map file yet: the world outline, drawn whole with its towns named before the picture.
    settle_map(program, 'the outline map settles at the first start')
    seen = program.value('''{ note: document.querySelector('#map-note .map-note-label').textContent,
        land: window.MapView.map.isSourceLoaded('world-land'),
        towns: window.MapView.map.queryRenderedFeatures({ layers: window.MapView.map.getStyle()
          .layers.map((l) => l.id).filter((id) => id.startsWith('world-towns-')) })
          .map((f) => f.properties.name) }''')
    check(seen['note'] == 'OUTLINE MAP' and seen['land'] and 'Windhoek' in seen['towns'],
          'the first start draws the world outline with its towns named', seen)
    program.shot('journey-first-start')


def plug_in(program):
    gps = program.folders['gps']
    write(os.path.join(gps, 'GarminDevice.xml'),
          '<?xml version="1.0" encoding="UTF-8"?><Device xmlns="http://www.garmin.com/'
          'xmlschemas/GarminDevice/v2"><Model><PartNumber>006-B3627-00</PartNumber>'
          '<SoftwareVersion>470</SoftwareVersion><Description>DriveSmart 66</Description>'
          '</Model><Id>3345678901</Id></Device>')
    write(os.path.join(gps, 'GPX', 'Current.gpx'), planner_gpx([]))
    write(os.path.join(gps, 'GPX', 'Archive', '20250601.gpx'),
          track_gpx(HOSTILE, [(45.0, 6.0 + i * 0.01) for i in range(10)]))
    write(os.path.join(gps, 'Map', f'{MAP_NAME}.img'), 'map')
    shown_name = GPS_NAME.replace('Garmin ', '').upper()
    after = wait_state(program, lambda s: s['connection'].get('mood') == 'live',
                       'the GPS plugged in is read and connected')
    wait_page(program, "document.getElementById('connection-title').textContent"
                       ".endsWith('CONNECTED')")
    seen = program.value('''{ title: document.getElementById('connection-title').textContent,
        dot: document.getElementById('connection-dot').className,
        label: document.getElementById('connection').getAttribute('aria-label') }''')
    check(seen == {'title': f'\u2068{shown_name}\u2069 CONNECTED', 'dot': 'dot green',
                   'label': 'GPS connected'},
          'the connection line names the GPS, as text, with the green dot', seen)
    check(len(rows_of(after['onGPS'])) >= 1 and after['tabs'].get('onGPS'),
          'ON THE GPS fills', after['onGPS'])
    program.shot('journey-plugged-in')


def drop_and_send(program):
    tmp = program.folders['tmp']
    lake = os.path.join(tmp, 'Lake loop.gpx')
    hostile = os.path.join(tmp, 'hostile.gpx')
    write(lake, track_gpx('Lake loop', LAKE))
    write(hostile, track_gpx(HOSTILE, [(45.5, 6.5 + i * 0.01) for i in range(10)]))

    program.run("window.__TARNWICK__.invoke('set_tab', { tab: 'toSend' }).then(done);")
    wait_page(program, "document.querySelector('#tabs .tab.active').dataset.tab === 'toSend'")
    program.run("window.__TARNWICK__.deliver('files-drag-enter', 'null'); done(null);")
    seen = program.value('''{ drop: !document.getElementById('drop').classList.contains('hidden'),
        text: document.getElementById('drop-text').textContent }''')
    check(seen == {'drop': True, 'text': 'each track becomes a route for the GPS'},
          'a drag over the window shows the drop overlay', seen)
    program.shot('journey-drop')
    program.run("window.__TARNWICK__.deliver('files-dropped', %s); done(null);"
                % json.dumps(json.dumps({'paths': [lake, hostile]})))
    check(not shown(program, 'drop'), 'the drop hides the overlay')
    after = wait_state(program, lambda s: len(rows_of(s['toSend'])) >= 2,
                       'the dropped files fill TO SEND')
    titles = sorted(row['title'] for row in rows_of(after['toSend']))
    wait_page(program, "document.querySelectorAll('#list .row').length >= 2")
    page_titles = program.value('''[...document.querySelectorAll('#list .row .row-title')]
                                   .map((t) => t.textContent).sort()''')
    check(page_titles == titles and HOSTILE in titles,
          'TO SEND lists both tracks, the hostile name as text', (page_titles, titles))
    program.shot('journey-to-send')

    # Tick any row not ticked yet, then send.
    for row in rows_of(after['toSend']):
        if row.get('ticked') is False:
            program.run(f'''document.querySelector('#list .row[data-id={json.dumps(row["id"])}]
                              .tick-box').click(); done(null);''')
    wait_state(program, lambda s: (s['footer'].get('bar') or {}).get('enabled'),
               'the send bar is enabled')
    wait_page(program, "!document.querySelector('#footer-controls .footer-bar').disabled")
    program.run("document.querySelector('#footer-controls .footer-bar').click(); done(null);")
    gpx = os.path.join(program.folders['gps'], 'GPX')

    def sent():
        return sorted(name for name in os.listdir(gpx) if name.lower().endswith('.gpx')
                      and name != 'Current.gpx')
    check(wait_for(lambda: len(sent()) >= 1), 'the send writes the routes to the GPS',
          os.listdir(gpx))
    after = wait_state(program, lambda s: not rows_of(s['toSend'])
                       or all(row.get('ticked') is not True for row in rows_of(s['toSend'])),
                       'the GPS is read back after the send')
    with open(os.path.join(gpx, sent()[0])) as file:
        text = file.read()
    check('<rte>' in text or '<trk>' in text, 'a sent file is GPX with the route', text[:300])
    program.shot('journey-sent')
    return sent()


def route_off_its_line(program, files):
    """The GPS imports Lake loop into Route Planner and calculates it off the line: FIX."""
    gpx = os.path.join(program.folders['gps'], 'GPX')
    name = None
    for file in files:
        with open(os.path.join(gpx, file)) as handle:
            text = handle.read()
        found = re.search(r'<rte>\s*<name>([^<]*Lake loop[^<]*)</name>', text)
        if found:
            name = found.group(1)
    check(name is not None, 'Lake loop was sent as a route', files)
    if name is None:
        return
    write(os.path.join(gpx, 'Current.gpx'), planner_gpx([
        (name, [LAKE[0], LAKE[-1]], [(46.05, 7.1)])]))
    chord(program, CONTROL, 'r')
    after = wait_state(program, lambda s: any(
        (row.get('action') or {}).get('title') == 'FIX' for row in rows_of(s['onGPS'])),
        'the route off its line shows FIX on ON THE GPS')
    program.run("window.__TARNWICK__.invoke('set_tab', { tab: 'onGPS' }).then(done);")
    wait_page(program, "[...document.querySelectorAll('#list .row .button-ink')]"
                       ".some((b) => b.textContent === 'FIX')")
    titles = program.value('''[...document.querySelectorAll('#list .row .row-title')]
                              .map((t) => t.textContent)''')
    check(HOSTILE in titles and MAP_NAME in titles,
          'ON THE GPS shows the hostile route and map names as text', titles)
    program.shot('journey-on-the-gps-fix')
    del after


def every_sheet(program):
    # Settings: Ctrl+comma opens, Escape closes.
    chord(program, CONTROL, ',')
    check(shown(program, 'settings') and program.value(
        "document.getElementById('settings-folder').textContent") != '',
        'Ctrl+comma opens settings with the history folder')
    program.shot('journey-sheet-settings')
    chord(program, ESCAPE)
    check(not shown(program, 'settings'), 'Escape closes settings')

    # The log window reads the program's own log.
    program.run("document.getElementById('log-open').click(); done(null);")
    wait_page(program, "document.getElementById('log-text').textContent.includes('started')")
    check(shown(program, 'log'), 'the log window shows the program log')
    program.shot('journey-sheet-log')
    chord(program, ESCAPE)
    check(not shown(program, 'log'), 'Escape closes the log window')

    # What's new comes from the program and goes through it.
    program.run("document.getElementById('whats-new-open').click(); done(null);")
    wait_page(program, "!document.getElementById('whats-new').classList.contains('hidden')")
    check(program.value("document.querySelectorAll('.whats-new-version').length") >= 1,
          "WHAT'S NEW shows the notes of each version")
    program.shot('journey-sheet-whats-new')
    chord(program, ESCAPE)
    wait_page(program, "document.getElementById('whats-new').classList.contains('hidden')")

    # The group and rename sheets, and the plan's sheets.
    for sheet, arg in (('group-sheet', None), ('rename-sheet', {'id': 'g', 'name': 'Lakes'})):
        program.run(f"window.tarnwickSheets.open('{sheet}', {json.dumps(arg)}); done(null);")
        check(shown(program, sheet), f'{sheet} opens')
        program.shot(f'journey-sheet-{sheet}')
        chord(program, ESCAPE)
        check(not shown(program, sheet), f'Escape closes {sheet}')

    program.run("window.__TARNWICK__.invoke('set_tab', { tab: 'plan' }).then(done);")
    program.run("window.tarnwickSheets.open('new-trip'); done(null);")
    check(shown(program, 'new-trip'), 'the new-trip sheet opens')
    program.shot('journey-sheet-new-trip')
    chord(program, ESCAPE)
    check(not shown(program, 'new-trip'), 'Escape hides the new-trip sheet')
    program.run('''const name = document.getElementById('new-trip-name');
        window.tarnwickSheets.open('new-trip'); name.value = 'Lake tour';
        name.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        done(null);''')
    after = wait_state(program, lambda s: ((s.get('plan') or {}).get('settings') or {})
                       .get('name') == 'Lake tour', 'the new trip is made by the program')
    program.run("window.tarnwickSheets.open('trip-settings'); done(null);")
    wait_page(program, "document.querySelector('#trip-settings .sheet-title').textContent"
                       " === 'LAKE TOUR'")
    check(shown(program, 'trip-settings'), 'the trip settings open on the new trip')
    program.run("document.getElementById('trip-settings-shortest').click(); done(null);")
    wait_state(program, lambda s: s['plan']['settings'].get('shorter') is True,
               'SHORTEST reaches the trip')
    wait_page(program, "document.getElementById('trip-settings-shortest')"
                       ".classList.contains('active')")
    program.shot('journey-sheet-trip-settings')
    chord(program, ESCAPE)
    check(not shown(program, 'trip-settings'), 'Escape hides the trip settings')
    del after


def refused_command(program):
    program.run('''window.tarnwickInvoke('plan_split', { hours: 'many' })
                     .then(() => done(null), () => done(null));''')
    line = 'window: command plan_split failed: invalid args'
    check(wait_for(lambda: line in program.log()),
          'a refused command is written to the program log', program.log()[-2000:])


def nothing_ran(program):
    seen = program.value('''{ ran: window.hostileRan ?? null,
        images: document.querySelectorAll('img').length,
        violations: window.violations }''')
    check(seen['ran'] is None and seen['images'] == 0,
          'no hostile name ran or made an element', seen)
    csp = program.value('document.querySelector(\'meta[http-equiv="Content-Security-Policy"]\')'
                        '?.content ?? null')
    check(seen['violations'] == [] and csp and "script-src 'self'" in csp,
          'the CSP stayed in force and nothing broke it', (seen['violations'], csp))


def exercise(program):
    first_start(program)
    plug_in(program)
    files = drop_and_send(program)
    route_off_its_line(program, files)
    every_sheet(program)
    refused_command(program)
    nothing_ran(program)


if __name__ == '__main__':
    os.environ['TARNWICK_FOLDER_NAME'] = GPS_NAME
    run_program_test(exercise)
