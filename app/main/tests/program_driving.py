#!/usr/bin/env python3
"""What every journey through the real program shares: the program under a private X server and
session bus, driven through WebKitWebDriver, with its data folders and a folder GPS in a scratch
folder of its own.

A journey script imports this module and calls `run_program_test(exercise)`, where
exercise(program) drives the window; it is run inside `dbus-run-session` as
    <script> <program open to the driver> <the program> <folder for the screenshots>
"""

import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..',
                                'platform', 'gtk', 'tests'))
import window_driving  # noqa: E402
from map_settling import MAP_GLYPHS, MAP_SETTLED  # noqa: E402
from window_driving import (driving_environment, running, start_driver,  # noqa: E402,F401
                            start_x_server, stop_driver)

AUTOMATED, PROGRAM, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
PAGE = 'tarnwick://localhost/index.html'
failures = []
# The description a handheld GPS keeps in Garmin/GarminDevice.xml.
DEVICE_XML = ('<?xml version="1.0" encoding="UTF-8"?>'
              '<Device xmlns="http://www.garmin.com/xmlschemas/GarminDevice/v2"><Model>'
              '<PartNumber>006-B4567-00</PartNumber><SoftwareVersion>0350</SoftwareVersion>'
              '<Description>GPSMAP 67</Description></Model><Id>1234567890</Id>'
              '<MassStorageMode><DataType><Name>GPSData</Name></DataType></MassStorageMode>'
              '</Device>')


def check(condition, what, seen=None):
    print(('ok   ' if condition else 'FAIL ') + what + ('' if condition else f': {seen!r}'))
    if not condition:
        failures.append(what)


def pids_of(program, folder=None):
    """The processes running the program; with a folder, only those started on that folder GPS
    (journeys run side by side, each on its own)."""
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                if os.readlink(f'/proc/{entry}/exe') != os.path.realpath(program):
                    continue
                if folder is not None:
                    with open(f'/proc/{entry}/environ', 'rb') as file:
                        if f'TARNWICK_FOLDER={folder}'.encode() not in file.read().split(b'\0'):
                            continue
                found.append(int(entry))
            except OSError:
                pass
    return found


def wait_for(predicate):
    """Waits until the predicate holds, outside the page (a file, the log, a process, the
    screen), within the one limit of every wait, and answers whether it held. A test waits for
    what it waits on, never for a time: the limit only ends a wait for what never comes."""
    deadline = time.monotonic() + window_driving.SCRIPT_SECONDS
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def wait_page(program, condition, what):
    """Waits for a condition of the page (a JavaScript expression) and checks it held."""
    seen = bool(program.until(condition))
    check(seen, what, condition)
    return seen


def state(program):
    return program.run("window.__TARNWICK__.invoke('state').then(done);")


def click(program, selector):
    program.driver.click(selector)


def settle_map(program, what):
    """Waits for the map to settle and checks it did."""
    seen = program.driver.wait(MAP_SETTLED, MAP_GLYPHS + 'answer(false);', 'the map to settle')
    check(seen['settled'], what, seen)
    return seen


class Program:
    """The running program: its window (through the driver), its folders and its log."""

    def __init__(self, driver, env, folders):
        self.driver = driver
        self.env = env
        self.folders = folders
        self.log_path = os.path.join(folders['data'], 'com.tarnwick.app', 'Tarnwick.log')
        self.settings_path = os.path.join(folders['config'], 'Tarnwick', 'settings.json')

    def run(self, script):
        return self.driver.run(script)

    def value(self, expression):
        return self.run(f'done({expression});')

    def until(self, expression, seconds=None):
        """Waits in the page until the expression is truthy and gives its value (null if the
        wait's limit came first). A test waits within the one limit of every wait; a benchmark
        may give its own seconds, a window it measures in."""
        look = f'''let value = null;
            try {{ value = ({expression}); }} catch (error) {{ value = null; }}'''
        end = 'Infinity' if seconds is None else f'Date.now() + {seconds * 1000}'
        return self.driver.wait(f'''
            const end = {end};
            const look = () => {{
              {look}
              // An element is answered as true: it may be drawn anew before the answer is sent.
              if (value instanceof Node) value = true;
              if (value || Date.now() > end) done(value || null); else setTimeout(look, 25);
            }};
            look();''', f'{look} done(value || null);', expression)

    def log(self):
        with open(self.log_path) as file:
            return file.read()

    def settings(self):
        with open(self.settings_path) as file:
            return json.load(file)

    def shot(self, name):
        path = os.path.join(OUT, f'{name}.png')
        self.driver.screenshot(path)
        return path


def run_program_test(exercise, finish=None, prepare=None, again=True, composited=True):
    """Starts the program on a scratch folder GPS (not plugged in: TARNWICK_FOLDER names a folder
    that does not exist yet), runs exercise(program), closes the window and runs finish(program)
    once the process has ended; exits non-zero when a check failed. prepare(folders), when
    given, puts files in place before the program starts. A run whose page process crashed under
    it is run once more (see window_driving.CRASHED_AGAIN). Not `composited`: the window draws
    as it does for a user on a screen drawn in software, without compositing (see
    window_driving.driving_environment)."""
    window_driving.printed.clear()
    log_text = ''
    error = None
    scratch = tempfile.mkdtemp(prefix='tarnwick-program-')
    folders = {name: os.path.join(scratch, name) for name in ('config', 'data', 'tmp', 'gps')}
    os.makedirs(folders['tmp'])
    if prepare:
        prepare(folders)
    x_server, display = start_x_server(OUT)
    # Nothing of the user's own: the data folders, the GPS and the version file are the test's.
    env = driving_environment(display, {
        'XDG_CONFIG_HOME': folders['config'], 'XDG_DATA_HOME': folders['data'],
        'TMPDIR': folders['tmp'], 'TARNWICK_FOLDER': folders['gps'],
        'TARNWICK_VERSION_URL': 'http://127.0.0.1:9/version.json',
        'WEBKIT_FORCE_COMPOSITING_MODE': '1' if composited else None})
    driver_process, driver = start_driver(env)
    try:
        driver.wait_ready()
        driver.open(AUTOMATED)
        check(window_driving.wait_for_page(driver, PAGE), 'the program opens its page itself')
        pids = pids_of(AUTOMATED, folders['gps'])
        check(len(pids) == 1, 'one program runs', pids)
        program = Program(driver, env, folders)
        exercise(program)

        # Closing the window ends the process; the threads still running (the GPS watcher, the
        # update check) end with it.
        driver.s('DELETE', '')
        driver.session = None
        check(wait_for(lambda: not any(running(pid) for pid in pids)),
              'closing the window ends the program', pids)
        if finish:
            finish(program)
    except Exception as raised:  # noqa: BLE001  (judged below, then raised again)
        error = raised
    finally:
        stop_driver(driver, driver_process, x_server)
        try:
            with open(Program(driver, env, folders).log_path, errors='replace') as file:
                log_text = file.read()
        except OSError:
            pass
        shutil.rmtree(scratch, ignore_errors=True)
    if window_driving.runs_again_after_crash(error or failures, error, again, log_text):
        failures.clear()
        return run_program_test(exercise, finish, prepare, again=False, composited=composited)
    if error:
        raise error
    if failures:
        sys.exit(f'{len(failures)} checks failed')
