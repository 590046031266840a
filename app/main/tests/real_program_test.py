#!/usr/bin/env python3
"""The real program started, driven and closed: the log, the commands, a GPS plugged in, the tiles
scheme, a second launch (and one while the first does not answer), the window, and what is left on
disk once the window is closed.

Usage (inside `dbus-run-session`):
    real_program_test.py <program open to the driver> <the program> <folder for the screenshots>
"""

import os
import signal
import subprocess

from program_driving import AUTOMATED, PROGRAM, check, pids_of, run_program_test, wait_for


def finish(program):
    settings = program.settings()
    check(settings.get('lastVersionRun'), 'settings.json holds the version run', settings)
    left = [name for name in os.listdir(os.path.dirname(program.settings_path))
            if name.endswith(('.tmp', '.part'))]
    check(not left, 'no half-written file is left', left)
    check('reading the GPS (read 1)' in program.log(), 'the log kept the read', program.log())


def exercise(program):
    driver, env, folders, log_path = program.driver, program.env, program.folders, program.log_path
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

    # A launch while the first program does not answer (stopped here; a long freeze on its
    # window's thread does the same) waits out the session bus, then says why it ends.
    first = pids_of(AUTOMATED, folders['gps'])
    silent = 'Tarnwick could not start: Tarnwick is already running but does not answer.'
    for pid in first:
        os.kill(pid, signal.SIGSTOP)
    try:
        stuck = subprocess.run([PROGRAM], env=env, timeout=90, capture_output=True, text=True)
    finally:
        for pid in first:
            os.kill(pid, signal.SIGCONT)
    check(stuck.returncode != 0 and silent in stuck.stderr,
          'a launch the first program does not answer says so', (stuck.returncode, stuck.stderr))
    with open(log_path) as file:
        check(f'ERROR panic: {silent}' in file.read(), 'and writes it to the log', None)
    check(driver.s('GET', '/title') == 'Tarnwick', 'the window shows the packed page', None)
    rect = driver.s('GET', '/window/rect')
    check((rect['width'], rect['height']) == (1300, 820), 'the window is 1300 by 820', rect)

    print('screenshot:', program.shot('program'))


if __name__ == '__main__':
    run_program_test(exercise, finish)
