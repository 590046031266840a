#!/usr/bin/env python3
"""What every test of the packed page shares: the page_peer window driven through WebKitWebDriver,
hand-written states to feed it, and a reader of the commands the page sent.

A test script imports this module and calls `run_page_test(exercise)`; it is run inside
`dbus-run-session` as  <script> <page_peer program> <folder for the screenshots>.
The X server, the driver and the checks are the window test's own.
"""

import json
import os
import struct
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..',
                                'platform', 'gtk', 'tests'))
import real_window_test as harness  # noqa: E402  (reads the same two arguments)
import window_driving as driving  # noqa: E402
from real_window_test import check  # noqa: E402

PEER, OUT = sys.argv[1], sys.argv[2]
PAGE = 'tarnwick://localhost/index.html'
# What the page asks for itself to draw: no command of the user's.
READS = ('state', 'scene', 'map_source')
HOSTILE = '<img src=x onerror="window.__TARNWICK__.invoke(\'hostile_ran\', {})">'


def connection(**fields):
    line = {'plugged': False, 'mood': 'off', 'dot': 'none', 'label': 'GPS not connected',
            'title': 'GPS NOT CONNECTED', 'trailing': {'text': 'plug in the USB cable'},
            'watch': False}
    line.update(fields)
    return line


def row(id, title, **fields):
    made = {'id': id, 'kind': 'stage', 'title': title, 'note': f'{title} note', 'facts': None,
            'tag': None, 'tagSignal': False, 'distance': None, 'unit': 'KM', 'selected': False,
            'dimmed': False, 'ticked': None, 'tickHelp': None, 'number': None, 'glyph': None,
            'lockedHelp': None, 'action': None, 'standing': None, 'canRename': False,
            'canDelete': False, 'canSave': False, 'day': None, 'weekday': None, 'color': None}
    made.update(fields)
    return made


def base_state(version):
    return {'panelWidth': 404, 'panelWide': False, 'version': version, 'sceneVersion': 1,
            'tab': 'toSend', 'tabs': {'toSend': None, 'plan': None, 'onGPS': None,
                                      'history': None},
            'connection': connection(), 'fileModeHelp': None, 'footer': {},
            'toSend': {'sections': []}, 'onGPS': {'sections': []}, 'history': {'sections': []},
            'plan': {'enlarged': False}, 'update': None, 'preview': None, 'notice': None,
            'gpxSave': None, 'change': None, 'points': None, 'places': {'show': False}}


def write_png(path, rows):
    """Writes rows of red, green and blue bytes as a PNG picture."""
    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data)))
    raw = b''.join(b'\0' + row for row in rows)
    header = struct.pack('>IIBBBBB', len(rows[0]) // 3, len(rows), 8, 2, 0, 0, 0)
    with open(path, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'IDAT', zlib.compress(raw))
                  + chunk(b'IEND', b''))


class Page:
    """The page in the window: runs scripts, feeds states and reads back what it sent. Drawn
    without compositing, as on a user's screen drawn in software (`display` given), its pictures
    are read from the X screen: there WebKit's page process crashes taking the driver's."""

    def __init__(self, driver, display=None):
        self.driver = driver
        self.count = 0
        self.display = display

    def run(self, script):
        return self.driver.run(script)

    def value(self, expression):
        return self.run(f'done({expression});')

    def feed(self, state):
        """Sends the state as the program would and waits until the page has drawn it, and the
        scene it asked for with it: a scene that came later would take the place of one the test
        hands the map."""
        text = json.dumps(state)
        version = json.dumps(f'VERSION {state["version"]}')
        self.run(f'''
            const bridge = window.__TARNWICK__;
            bridge.invoke('test_state', {text}).then(() => {{
              const wait = () => document.getElementById('version').textContent === {version}
                ? bridge.invoke('test_round_trip', {{}})
                    .then(() => requestAnimationFrame(() => done(null)))
                : setTimeout(wait, 10);
              wait();
            }});''')

    def calls(self, count=0, of=None):
        """The commands the page sent since the last look, the page's own reads left out. Waits
        until count of them (of that command, when named) have come: the peer tells the page of
        each command it keeps, so the wait ends on the command itself. A command the page sent
        before this look has reached the peer before the look does (one channel, in order), so a
        look for none takes what came without waiting. If the wait ends on the script's limit,
        what did come is answered, for the check to show."""
        wait = f'''
            const bridge = window.__TARNWICK__, reads = {json.dumps(READS)};
            const look = window.callsLook = {{ taken: [], stop: null }};
            let busy = false, again = false;
            const named = {json.dumps(of)};
            const enough = () => look.taken.filter((call) => named === null
                                                   || call.command === named).length >= {count};
            const take = () => {{
              if (busy) {{ again = true; return; }}
              busy = true;
              bridge.invoke('test_calls', {{}}).then((seen) => {{
                busy = false;
                look.taken.push(...seen.filter((call) => !reads.includes(call.command)));
                if (enough()) {{ look.stop(); done(look.taken); }}
                else if (again) {{ again = false; take(); }}
              }});
            }};
            look.stop = bridge.listen('test_called', take);
            take();'''
        return self.driver.wait(wait, 'window.callsLook.stop(); done(window.callsLook.taken);',
                                f'{count} commands {of or ""}')

    def sent(self, command, count=0):
        """The arguments of each command of that name the page sent, once count of them came."""
        return [call['args'] for call in self.calls(count, of=command)
                if call['command'] == command]

    def round_trip(self):
        """Waits until the page has had the answer to every command it sent so far, and what it
        does with each: the peer answers in turn, and a command of the test's own comes back
        last, and then a frame."""
        self.run("window.__TARNWICK__.invoke('test_round_trip', {})"
                 ".then(() => requestAnimationFrame(() => done(null)));")

    def until(self, expression):
        """Waits until the expression, a look at the document, is truthy, looking again at each
        change of the document, and answers its value. If the wait ends on the script's limit,
        the value then is answered, for the check to show."""
        wait = f'''
            const look = () => {{ try {{ return {expression}; }} catch {{ return null; }} }};
            const now = look();
            if (now) done(now);
            else {{
              const watch = window.untilWatch = new MutationObserver(() => {{
                const seen = look();
                if (seen) {{ watch.disconnect(); done(seen); }}
              }});
              watch.observe(document, {{ subtree: true, childList: true, characterData: true,
                                         attributes: true }});
            }}'''
        return self.driver.wait(wait, f'window.untilWatch?.disconnect(); done({expression});',
                                expression)

    def map_loaded(self):
        """Waits until the map view has made its map and the map has drawn everything it asked
        for (the outline's megabytes go through the map library's worker and WebGL drawn by the
        processor: seconds, most of a minute on a loaded machine). A wait the script's limit
        ends is a failed check."""
        loaded = self.driver.wait('''
            const view = window.MapView;
            const settle = () => view.map && view.ready && view.map.loaded()
              && view.map.areTilesLoaded() ? done(true) : setTimeout(settle, 20);
            settle();''', 'done(false);', 'the map to load')
        check(loaded, 'the map settles', None)

    def click(self, selector):
        self.driver.click(selector)

    def key(self, value):
        self.driver.s('POST', '/actions', {'actions': [{'type': 'key', 'id': 'keys', 'actions': [
            {'type': 'keyDown', 'value': value}, {'type': 'keyUp', 'value': value}]}]})

    def screen(self, x, y, width, height):
        """The X screen's pixels in that rectangle of the window (window points; one screen pixel
        a point, the window at the screen's corner where no window manager places it)."""
        rect = self.driver.s('GET', '/window/rect')
        return driving.screen_pixels(self.display, rect['x'] + x, rect['y'] + y, width, height)

    def shot(self, name):
        path = os.path.join(OUT, f'page-{name}.png')
        if self.display is None:
            self.driver.screenshot(path)
        else:
            rect = self.driver.s('GET', '/window/rect')
            write_png(path, driving.screen_picture(self.display, rect['x'], rect['y'],
                                                   *self.value('[innerWidth, innerHeight]')))



def run_page_test(exercise, again=True, composited=True, screen='1300x820', env=None):
    """Starts X, the driver and the page, runs exercise(page) and exits non-zero on a failed check.
    A run whose page process crashed under it is run once more (see driving.CRASHED_AGAIN). Not
    `composited`: the page draws as it does for a user on a screen drawn in software. screen: the
    X screen's size, WIDTHxHEIGHT. env: more of the environment the driver and the peer start
    with."""
    x_server, display = driving.start_x_server(OUT, screen)
    driving.printed.clear()
    driver_process, driver = driving.start_driver(driving.driving_environment(
        display, {**({} if composited else {'WEBKIT_FORCE_COMPOSITING_MODE': None}),
                  **(env or {})}))
    error = None
    try:
        driver.wait_ready()
        driver.open(PEER)
        driving.wait_for_page(driver, PAGE)
        exercise(Page(driver, None if composited else display))
    except Exception as raised:  # noqa: BLE001  (judged below, then raised again)
        error = raised
    finally:
        driving.stop_driver(driver, driver_process, x_server)
    if driving.runs_again_after_crash(error or harness.failures, error, again):
        harness.failures.clear()
        return run_page_test(exercise, again=False, composited=composited, screen=screen,
                             env=env)
    if error:
        raise error
    if harness.failures:
        sys.exit(f'{len(harness.failures)} checks failed')
