#!/usr/bin/env python3
"""The real program started, driven and closed: the log, the commands, a GPS plugged in, the tiles
scheme, a second launch (and the launches that cannot start: one while the first does not answer,
one the single-instance guard does not reach, one with no display), the window, and what is left
on disk once the window is closed.

Usage (inside `dbus-run-session`):
    real_program_test.py <program open to the driver> <the program> <folder for the screenshots>
"""

import os
import signal
import subprocess

from program_driving import AUTOMATED, PROGRAM, check, pids_of, run_program_test, wait_for
from window_driving import (SCRIPT_SECONDS, screen_colours, start_window_manager,
                            window_geometry)


def finish(program):
    settings = program.settings()
    check(settings.get('lastVersionRun'), 'settings.json holds the version run', settings)
    left = [name for name in os.listdir(os.path.dirname(program.settings_path))
            if name.endswith(('.tmp', '.part'))]
    check(not left, 'no half-written file is left', left)
    check('reading the GPS (read 1)' in program.log(), 'the log kept the read', program.log())


def dialog_of(env, process):
    """The one window a launch that could not start shows, when it shows it: its dialog, named
    Tarnwick and far smaller than the main window's least size. None while it shows none, or
    when it shows any other window."""
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(process.pid)],
                           env=env, capture_output=True, text=True, timeout=15).stdout.split()
    if len(found) != 1:
        return None
    name = subprocess.run(['xdotool', 'getwindowname', found[0]], env=env, capture_output=True,
                          text=True, timeout=15).stdout.strip()
    shape = subprocess.run(['xdotool', 'getwindowgeometry', '--shell', found[0]], env=env,
                           capture_output=True, text=True, timeout=15).stdout.split()
    size = dict(item.split('=', 1) for item in shape if '=' in item)
    if name != 'Tarnwick' or int(size.get('WIDTH', 0)) >= 1040:
        return None
    return found[0]


def ended_failing(program, process, sentence, what):
    """Closes the dialog of a launch that could not start, as the user does; the launch then
    ends with status 1, not by abort, its sentence on stderr and in the log."""
    window = dialog_of(program.env, process)
    if window is not None:
        for command in (['windowfocus', '--sync', window], ['key', '--window', window, 'Return']):
            subprocess.run(['xdotool', *command], env=program.env, check=True, timeout=15)
    try:
        process.wait(timeout=SCRIPT_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    stderr = process.stderr.read()
    check(process.returncode == 1 and 'terminate called' not in stderr,
          f'{what} ends with status 1 once its dialog is answered, not by abort',
          (process.returncode, stderr))
    check('CRITICAL' not in stderr, f'{what} breaks none of GLib\'s rules on its way out', stderr)
    check(sentence in stderr, f'{what} says why on stderr', stderr)
    check(f'ERROR {sentence}' in program.log(), f'{what} says why in the log', None)


def map_shows(env, window):
    """Whether the X screen shows the map in the window's open middle, right of the panel and
    clear of the cards: a map that does not reach the screen leaves the window's ink alone."""
    x, y, width, height = window_geometry(env, window)
    seen = screen_colours(env['DISPLAY'], x + 600, y + 200, max(40, width - 900), 150)
    return seen != {0x201D19}


# Waits, without drawing the map, until it has drawn at the window's size and then a whole frame
# of the page went by with no frame of the map asked for or drawn.
MAP_QUIET = '''
    const map = window.MapView.map;
    let drawn = false;
    const drew = () => { drawn = true; };
    map.on('render', drew);
    const still = () => {
      const canvas = map.getCanvas();
      return canvas.clientWidth === innerWidth && canvas.clientHeight === innerHeight
        && !map._frameRequest;
    };
    const look = () => {
      drawn = false;
      requestAnimationFrame(() => {
        if (still() && !drawn) {
          map.off('render', drew);
          done(true);
        } else {
          look();
        }
      });
    };
    look();'''


def the_map_after_resizing(program):
    """The map drawn without compositing still reaches the screen after the window changes size:
    dragged to several sizes, maximised and restored by a window manager. Nothing here draws the
    map again: it is let be until it has drawn, then the X screen must show it."""
    env = program.env

    def shown_once_drawn(what):
        check(program.driver.wait(MAP_QUIET, 'done(false);', 'a quiet map'),
              f'the map has drawn once the window is {what}', None)
        check(wait_for(lambda: map_shows(env, window)), f'the screen shows the map once the window is {what}',
              window_geometry(env, window))
    found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Tarnwick$'],
                           env=env, capture_output=True, text=True, timeout=15).stdout.split()
    check(len(found) == 1, 'one window named Tarnwick shows', found)
    window = found[0]
    check(wait_for(lambda: map_shows(env, window)), 'the screen shows the map', None)
    # Sizes one after another, small steps and large: each draws the map anew at its size.
    for width, height in ((1100, 700), (1300, 820), (1200, 760), (1300, 820), (1040, 680),
                          (1250, 790), (1300, 820)):
        subprocess.run(['xdotool', 'windowsize', '--sync', window, str(width), str(height)],
                       env=env, check=True, timeout=15)
        shown_once_drawn(f'resized to {width} by {height}')
    manager = start_window_manager(env)
    try:
        for change, what in (('add', 'maximised'), ('remove', 'restored')):
            subprocess.run(['wmctrl', '-i', '-r', window, '-b',
                            f'{change},maximized_vert,maximized_horz'], env=env, check=True,
                           timeout=15)
            shown_once_drawn(what)
    finally:
        manager.terminate()
        manager.wait(10)


def exercise(program):
    driver, env, folders, log_path = program.driver, program.env, program.folders, program.log_path
    with open(log_path) as file:
        first = file.readline()
    check(' Tarnwick ' in first and ' started (built ' in first, 'the log starts with the start line',
          first)
    # Xvfb's OpenGL is drawn by the processor: the window then draws its page without putting it
    # together from layers, whose every change would cost tens of milliseconds.
    check('window: the screen is drawn by the processor (llvmpipe' in program.log()
          and 'so the page is drawn without compositing' in program.log(),
          'the log says the page is drawn without compositing on a screen drawn in software', None)
    # And what reaches the screen is the page, not an empty window: the panel's head shows the
    # name, the connection picture and their ink (a window painted through OpenGL shows one colour).
    check(wait_for(lambda: len(screen_colours(env['DISPLAY'], 0, 0, 420, 260)) > 20),
          'the screen shows the page', len(screen_colours(env['DISPLAY'], 0, 0, 420, 260)))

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
    second = subprocess.run([PROGRAM], env=env, timeout=SCRIPT_SECONDS, capture_output=True,
                            text=True)
    check(second.returncode == 0, 'a second launch ends at once', second.stderr)
    line = 'Tarnwick was started again while open: this window is shown instead of a second copy'

    def logged():
        with open(log_path) as file:
            return line in file.read()
    check(wait_for(logged), 'the first program logs the second start', None)
    check(len(driver.s('GET', '/window/handles')) == 1, 'no second window opened', None)

    # A launch while the first program does not answer (stopped here; a long freeze on its
    # window's thread does the same) waits out the session bus, then says why it ends.
    first = pids_of(AUTOMATED, folders['gps'])
    silent = ('Tarnwick could not start: Tarnwick is already running but does not answer. Wait '
              'until it answers, or close it, then start Tarnwick again.')
    for pid in first:
        os.kill(pid, signal.SIGSTOP)
    try:
        stuck = subprocess.Popen([PROGRAM], env=env, stderr=subprocess.PIPE, text=True)
        shown = wait_for(lambda: dialog_of(env, stuck) is not None)
    finally:
        for pid in first:
            os.kill(pid, signal.SIGCONT)
    check(shown, 'a launch the first program does not answer shows why in a dialog of its own',
          stuck.poll())
    ended_failing(program, stuck, silent, 'a launch the first program does not answer')

    # A copy the single-instance guard does not reach (here: no session bus) finds the data
    # folder held by the first one, shows why in a dialog and no window of its own, and ends
    # once the dialog is closed, having changed nothing.
    held = ('Tarnwick could not start: another copy of Tarnwick is already running with its data '
            f"in {os.path.join(folders['config'], 'Tarnwick')}. This copy ends without changing "
            'anything.')
    before = sorted(os.listdir(os.path.dirname(program.settings_path)))
    alone = subprocess.Popen([PROGRAM], env=dict(env, DBUS_SESSION_BUS_ADDRESS='unix:path=/none'),
                             stderr=subprocess.PIPE, text=True)
    check(wait_for(lambda: dialog_of(env, alone) is not None),
          'a second copy on the same data folder shows why in a dialog', alone.poll())
    check(alone.poll() is None and dialog_of(env, alone) is not None,
          'and stays until the dialog is answered', alone.poll())
    ended_failing(program, alone, held, 'a second copy on the same data folder')
    check(sorted(os.listdir(os.path.dirname(program.settings_path))) == before,
          'the second copy changed nothing in the data folder', before)

    # With no display at all there is no dialog to show: stderr and the log say why.
    bare = {name: value for name, value in env.items()
            if name not in ('DISPLAY', 'WAYLAND_DISPLAY')}
    blind = subprocess.run([PROGRAM], env=bare, timeout=SCRIPT_SECONDS, capture_output=True,
                           text=True)
    check(blind.returncode == 1 and 'terminate called' not in blind.stderr,
          'a launch with no display ends with status 1, not by abort',
          (blind.returncode, blind.stderr))
    said = 'Tarnwick could not start: cannot open the display (none)'
    check(said in blind.stderr, 'and says why on stderr', blind.stderr)
    check(f'ERROR {said}' in program.log(), 'and in the log', None)
    check(driver.s('GET', '/title') == 'Tarnwick', 'the window shows the packed page', None)
    rect = driver.s('GET', '/window/rect')
    check((rect['width'], rect['height']) == (1300, 820), 'the window is 1300 by 820', rect)
    the_map_after_resizing(program)

    print('screenshot:', program.shot('program'))


if __name__ == '__main__':
    run_program_test(exercise, finish, composited=False)
