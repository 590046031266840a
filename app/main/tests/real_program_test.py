#!/usr/bin/env python3
"""The real program under a private X server and session bus, driven through WebKitWebDriver, its
data folders and a folder GPS in a scratch folder of its own.

Usage (inside `dbus-run-session`):
    real_program_test.py <program open to the driver> <the program> <folder for the screenshot>
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..',
                                'platform', 'gtk', 'tests'))
from window_driving import (driving_environment, running, start_driver,  # noqa: E402
                            start_x_server, stop_driver)

AUTOMATED, PROGRAM, OUT = sys.argv[1], sys.argv[2], sys.argv[3]
PAGE = 'tarnwick://localhost/index.html'
failures = []


def check(condition, what, seen=None):
    print(('ok   ' if condition else 'FAIL ') + what + ('' if condition else f': {seen!r}'))
    if not condition:
        failures.append(what)


def pids_of(program):
    found = []
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                if os.readlink(f'/proc/{entry}/exe') == os.path.realpath(program):
                    found.append(int(entry))
            except OSError:
                pass
    return found


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def main():
    scratch = tempfile.mkdtemp(prefix='tarnwick-program-')
    folders = {name: os.path.join(scratch, name) for name in ('config', 'data', 'tmp', 'gps')}
    os.makedirs(folders['tmp'])
    x_server, display = start_x_server(OUT)
    # Nothing of the user's own: the data folders, the GPS and the version file are the test's.
    env = driving_environment(display, {
        'XDG_CONFIG_HOME': folders['config'], 'XDG_DATA_HOME': folders['data'],
        'TMPDIR': folders['tmp'], 'TARNWICK_FOLDER': folders['gps'],
        'TARNWICK_VERSION_URL': 'http://127.0.0.1:9/version.json'})
    driver_process, driver = start_driver(env)
    log_path = os.path.join(folders['data'], 'com.tarnwick.app', 'Tarnwick.log')
    try:
        driver.wait_ready()
        driver.open(AUTOMATED)
        driver.s('POST', '/timeouts', {'script': 10000})
        driver.s('POST', '/url', {'url': PAGE})
        pids = pids_of(AUTOMATED)
        check(len(pids) == 1, 'one program runs', pids)
        exercise(driver, env, folders, log_path)

        # Closing the window ends the process; the threads still running (the GPS watcher, the
        # update check) end with it and nothing the program wrote is lost.
        driver.s('DELETE', '')
        driver.session = None
        check(wait_for(lambda: not any(running(pid) for pid in pids), 10),
              'closing the window ends the program', pids)
        settings_path = os.path.join(folders['config'], 'Tarnwick', 'settings.json')
        with open(settings_path) as file:
            settings = json.load(file)
        check(settings.get('lastVersionRun'), 'settings.json holds the version run', settings)
        left = [name for name in os.listdir(os.path.dirname(settings_path))
                if name.endswith(('.tmp', '.part'))]
        check(not left, 'no half-written file is left', left)
        with open(log_path) as file:
            log = file.read()
        check('reading the GPS (read 1)' in log, 'the log kept the read', log)
    finally:
        stop_driver(driver, driver_process, x_server)
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        sys.exit(f'{len(failures)} checks failed')


def exercise(driver, env, folders, log_path):
    with open(log_path) as file:
        first = file.readline()
    check(' Tarnwick ' in first and ' started (built ' in first, 'the log starts with the start line',
          first)

    # The page and the commands of the table.
    seen = driver.run('''
        const { invoke } = window.__TARNWICK__;
        const outcome = (p) => p.then((v) => ({ answer: v }), (e) => ({ refusal: e }));
        Promise.all([outcome(invoke('state')), outcome(invoke('no_such_command', {}))])
          .then(done);''')
    check(isinstance(seen[0].get('answer'), dict) and 'tabs' in seen[0]['answer']
          and seen[1] == {'refusal': 'Command no_such_command not found'},
          'the window answers state and refuses what it does not know', seen)

    # The GPS is plugged in: the folder appears, the watcher reads it and the state reaches the page.
    driver.run('''
        window.statesSeen = [];
        window.__TARNWICK__.listen('state', (message) => window.statesSeen.push(message.payload));
        done(true);''')
    os.makedirs(os.path.join(folders['gps'], 'GPX'))
    seen = driver.run('''
        const wait = () => window.statesSeen.length ? done(window.statesSeen.length)
                                                    : setTimeout(wait, 20);
        wait();''')
    check(seen >= 1, 'the state reaches the page once the GPS is plugged in', seen)

    # The tiles scheme answers from the Maps folder.
    seen = driver.run('''
        fetch('tiles://localhost/Missing.pmtiles').then((r) => done(r.status),
                                                        (e) => done(String(e)));''')
    check(seen == 404, 'the tiles scheme answers for the Maps folder', seen)

    # A second launch brings the first window to the front and opens no second one.
    second = subprocess.run([PROGRAM], env=env, timeout=30, capture_output=True, text=True)
    check(second.returncode == 0, 'a second launch ends at once', second.stderr)
    line = 'Tarnwick was started again while open: this window is shown instead of a second copy'

    def logged():
        with open(log_path) as file:
            return line in file.read()
    check(wait_for(logged, 10), 'the first program logs the second start', None)
    check(len(driver.s('GET', '/window/handles')) == 1, 'no second window opened', None)
    check(driver.s('GET', '/title') == 'Tarnwick', 'the window shows the packed page', None)
    rect = driver.s('GET', '/window/rect')
    check((rect['width'], rect['height']) == (1300, 820), 'the window is 1300 by 820', rect)

    shot = os.path.join(OUT, 'program.png')
    with open(shot, 'wb') as out:
        out.write(base64.b64decode(driver.s('GET', '/screenshot')))
    print('screenshot:', shot)


if __name__ == '__main__':
    main()
