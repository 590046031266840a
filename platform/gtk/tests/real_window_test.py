#!/usr/bin/env python3
"""The real window under a private X server, driven through WebKitWebDriver.

Run inside `dbus-run-session`: the window's single-instance check needs a session bus, and a
private one keeps it from meeting a Tarnwick the user has open. Usage:
    real_window_test.py <window_peer program> <folder for the screenshot> [part]
The part is one of PARTS (the bridge when none is given): each starts windows of its own, so that
each is a test of its own size. Every wait is bounded; the X server and the driver are ended
whatever happens.
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from window_driving import (SCRIPT_SECONDS, driving_environment, printed, running,
                            screen_colours, start_driver, start_window_manager, start_x_server,
                            stop_driver, wait_for_line, window_geometry,
                            window_manager_round_trip)

PEER, OUT = sys.argv[1], sys.argv[2]
PAGE = 'tarnwick://localhost/test.html'
failures = []


def check(condition, what, seen=None):
    print(('ok   ' if condition else 'FAIL ') + what + ('' if condition else f': {seen!r}'))
    if not condition:
        failures.append(what)


def main():
    part = sys.argv[3] if len(sys.argv) > 3 else 'bridge'
    PARTS[part]()
    if failures:
        sys.exit(f'{len(failures)} checks failed')


def bridge():
    """The page and the program talking through the window, its menus, keys and navigations, a
    second launch and refused starts, and closing the window."""
    x_server, display = start_x_server(OUT)
    # The window's setup step waits until this file is there, as the program's waits on the
    # history it reads ahead.
    ready_file = os.path.join(tempfile.mkdtemp(prefix='window-peer-'), 'ready')
    env = driving_environment(display, {'WINDOW_PEER_READY_FILE': ready_file})
    driver_process, driver = start_driver(env)
    try:
        driver.wait_ready()
        driver.open(PEER)
        # Looked at until it ran, within the script's limit (which the setup step outlasts).
        script_ran = driver.run('''const wait = () => sessionStorage.getItem('firstScriptAt')
              ? done(true) : setTimeout(wait, 20);
            wait();''')
        check(script_ran, 'the page runs its script while the setup step waits')
        open(ready_file, 'w').close()
        driver.s('POST', '/url', {'url': PAGE})
        peer_pid = exercise(driver, env)
        # Closing the window ends the program.
        driver.s('DELETE', '')
        driver.session = None
        deadline = time.monotonic() + SCRIPT_SECONDS
        while running(peer_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        check(not running(peer_pid), 'closing the window ends the program', peer_pid)
    finally:
        stop_driver(driver, driver_process, x_server)
        shutil.rmtree(os.path.dirname(ready_file), ignore_errors=True)


def page_process():
    """The page's process dying under the window, on an X server of its own."""
    x_server, display = start_x_server(OUT)
    try:
        page_process_dies(driving_environment(display))
    finally:
        x_server.terminate()
        x_server.wait(10)


def exercise(driver, env):
    # Answers and refusals, the arguments reaching the program as the page wrote them.
    seen = driver.run('''
        const { invoke } = window.__TARNWICK__;
        const outcome = (p) => p.then((v) => ({ answer: v }), (e) => ({ refusal: e }));
        Promise.all([
          outcome(invoke('echo', { whole: 3, fraction: 1.5, text: 'é "q"', list: [1, 2.25] })),
          outcome(invoke('echo')),
          outcome(invoke('refuse', {})),
          outcome(invoke('no_such_command', {})),
          outcome(invoke('forget', {})),
        ]).then(done);''')
    written = '{"whole":3,"fraction":1.5,"text":"é \\"q\\"","list":[1,2.25]}'
    check(seen[0] == {'answer': {'args': written}},
          'an answer carries the arguments as the page wrote them', seen[0])
    check(seen[1] == {'answer': {'args': '{}'}}, 'no arguments reach the program as {}', seen[1])
    check(seen[2] == {'refusal': 'not today: "quoted" and é'},
          'a refusal reaches the promise', seen[2])
    check(seen[3] == {'refusal': 'Command no_such_command not found'},
          'an unknown command is refused', seen[3])
    check(seen[4] == {'refusal': 'the command forget ended without an answer'},
          'a reply dropped unanswered is refused', seen[4])

    # While the setup step waited, the page was given its files and ran its script; the command it
    # asked as it started was held for after the setup step.
    seen = driver.run('''
        window.__TARNWICK__.invoke('setup_times').then((times) =>
          done({ ...times, script: Number(sessionStorage.getItem('firstScriptAt')) }));''')
    check(0 < seen['script'] < seen['setUpAt'] <= seen['firstCommandAt'],
          'the page starts while the setup step waits, and its commands wait for it', seen)

    # The command asked first was asked as the document started, and the page's first call of it
    # takes that answer; a later call, or one with arguments, is asked afresh.
    seen = driver.run('''
        const { invoke } = window.__TARNWICK__;
        const now = performance.timeOrigin + performance.now();
        Promise.all([invoke('asked_at'), invoke('asked_at', {}), invoke('asked_at', { n: 1 })])
          .then((at) => done({ origin: performance.timeOrigin, now, at }));''')
    origin, now, (first, again, with_args) = seen['origin'], seen['now'], seen['at']
    check(origin - 50 <= first < now and again >= now - 1 and with_args >= now - 1,
          "the page's first call of the command asked first takes the answer asked as it started",
          seen)

    # Answers of every JSON kind reach the page as the program wrote them; one that is not JSON
    # is refused.
    kinds = [{'a': [1, 2.5, None], 'b': 'é "q"\n'}, [1, 'two', False], 0, -2.5e-7, 'é "q"\n',
             True, False, None, [], {}]
    seen = driver.run(f'''
        const {{ invoke }} = window.__TARNWICK__;
        const outcome = (p) => p.then((v) => ({{ answer: v }}), (e) => ({{ refusal: e }}));
        Promise.all([...{json.dumps(kinds)}.map((kind) => outcome(invoke('mirror', kind))),
                     outcome(invoke('not_json', 0)), outcome(invoke('not_json', 1))]).then(done);''')
    check(seen[:len(kinds)] == [{'answer': kind} for kind in kinds],
          'answers of every JSON kind reach the page as written', seen[:len(kinds)])
    not_json = {'refusal': 'the answer of the command not_json is not JSON'}
    check(seen[len(kinds):] == [not_json, not_json], 'an answer that is not JSON is refused',
          seen[len(kinds):])

    # A large answer (about 3 MB) arrives whole. How long it takes is printed only: a loaded machine
    # stretches it, and its speed is the page benchmark's to measure.
    rows = 20000
    seen = driver.run(f'''
        const {{ invoke }} = window.__TARNWICK__;
        let start;
        invoke('make_large', {{ rows: {rows} }}).then(() => {{
          start = performance.now();
          return invoke('large');
        }}).then((answer) => done({{
          took: performance.now() - start, bytes: JSON.stringify(answer).length,
          count: answer.rows.length, last: answer.rows.at(-1),
          chosen: answer.rows.filter((row) => row.selected).length }}),
          (error) => done({{ error }}));''')
    last = {'kind': 'history', 'id': f't{rows - 1:06}', 'name': f'Walk "{rows - 1}" é',
            'lengthKm': rows - 1 + 0.25, 'selected': False,
            'coords': [[(rows - 1) % 180 + 0.5, -1.125], [2, 3], [4, 5], [6, 7]], 'note': None}
    check(seen.get('count') == rows and seen.get('last') == last and
          seen.get('chosen') == rows // 2, 'a large answer arrives whole', seen.get('last', seen))
    print(f"the large answer: {seen.get('bytes', 0) / 1e6:.1f} MB in {seen.get('took', 0):.0f} ms")

    # Several invocations outstanding, answered from another thread in reverse order.
    seen = driver.run('''
        const { invoke } = window.__TARNWICK__;
        const order = [];
        const held = [1, 2, 3].map((n) => invoke('hold', { n }).then((v) => {
          order.push(n);
          return v;
        }));
        invoke('release', {}).then((count) => Promise.all(held)
          .then((values) => done({ count, values, order })));''')
    check(seen == {'count': 3, 'values': [{'n': 1}, {'n': 2}, {'n': 3}], 'order': [3, 2, 1]},
          'outstanding invocations each get their own answer, in the order they are answered', seen)

    # An event emitted from another thread.
    seen = driver.run('''
        window.heard = [];
        window.__TARNWICK__.invoke('emit', { n: 7, text: 'é' }).then(() => {
          const wait = () => window.heard.length ? done(window.heard) : setTimeout(wait, 10);
          wait();
        });''')
    check(seen == [{'event': 'test-event', 'payload': {'n': 7, 'text': 'é'}}],
          'an event emitted from another thread reaches the listener', seen)

    # Events reach the page in the order they were emitted, from whichever thread.
    seen = driver.run('''
        window.heard = [];
        window.__TARNWICK__.invoke('emit_from_both', {}).then(() => {
          const wait = () => window.heard.length === 2 ? done(window.heard.map((m) => m.payload.n))
            : setTimeout(wait, 10);
          wait();
        });''')
    check(seen == [1, 2], 'an event emitted on the window thread does not pass one handed over '
          'from another thread before it', seen)

    # The tiles scheme with a byte range, from the page's own origin.
    seen = driver.run('''
        const url = 'tiles://localhost/Europe%20West.pmtiles?key=3';
        fetch(url, { headers: { Range: 'bytes=10-19' } })
          .then(async (r) => done({ status: r.status, range: r.headers.get('Content-Range'),
                                    seen: r.headers.get('X-Seen'),
                                    body: [...new Uint8Array(await r.arrayBuffer())] }))
          .catch((e) => done({ error: String(e) }));''')
    check(seen == {'status': 206, 'range': 'bytes 10-19/1000',
                   'seen': 'GET /Europe%20West.pmtiles key=3', 'body': list(range(10, 20))},
          'a ranged fetch of the tiles scheme answers 206 across origins', seen)

    # A drop reaches the page as paths; the view stays on the page, even when a script tries to
    # leave it for a file.
    seen = driver.run('''
        window.heard = [];
        window.__TARNWICK__.invoke('drop', {}).then(() => {
          const wait = () => window.heard.length
            ? done({ heard: window.heard, loaded: window.loadedOnce })
            : setTimeout(wait, 10);
          wait();
        });''')
    dropped = {'paths': ['/tmp/tarnwick drop/tripé.gpx']}
    check(seen['heard'] == [{'event': 'files-dropped', 'payload': dropped}],
          'dropped files reach the page as paths, a URL that is no file left out', seen['heard'])
    loaded = seen['loaded']
    start = len(printed)
    driver.run("location.href = 'file:///etc/hostname'; done(null);")
    # Refused by WebKit's page process itself, which says so, or else by the window, which tells
    # its decision: the page is looked at once either is said.
    said = wait_for_line(lambda line: 'file:///etc/hostname' in line, start)
    seen = driver.run('done({ url: location.href, loaded: window.loadedOnce });')
    check(said is not None and 'went ahead' not in said and seen == {'url': PAGE, 'loaded': loaded},
          'the window never leaves the page for a file', [said, seen])
    check(driver.s('GET', '/url') == PAGE, 'the driver sees the page still', None)

    # A native save dialog, answered with the name it offers: the callback runs on its own thread.
    seen = driver.run('''
        window.heard = [];
        window.__TARNWICK__.invoke('save_dialog', {}).then(() => {
          const wait = () => window.heard.length ? done(window.heard) : setTimeout(wait, 10);
          wait();
        });''')
    chosen = {'path': '/tmp/saved é.gpx', 'url': False, 'ownThread': True}
    check(seen == [{'event': 'dialog-chosen', 'payload': chosen}],
          'a save dialog hands its path to a callback on a thread of its own', seen)

    # A second launch hands itself to the first, which brings its window forward.
    driver.run('window.heard = []; done(null);')
    second = subprocess.run([PEER], env=env, timeout=SCRIPT_SECONDS, capture_output=True,
                            text=True)
    check(second.returncode == 0, 'a second launch ends at once', second.stderr)
    seen = driver.run('''
        const wait = () => window.heard.length ? window.__TARNWICK__.invoke('second_starts', {})
              .then((count) => done({ heard: window.heard, count }))
            : setTimeout(wait, 10);
        wait();''')
    check(seen == {'heard': [{'event': 'second-start', 'payload': {'shown': True}}], 'count': 1},
          'the first instance brings its window to the front', seen)
    check(len(driver.s('GET', '/window/handles')) == 1, 'no second window opened', None)

    # A start the program's own steps refuse ends the run with their text, whether it was refused
    # before the window was made or by the setup step once it was. (With no session bus, these
    # launches are not handed to the first.)
    for step, text in (('before', 'refused before the window'),
                       ('setup', 'refused by the setup step')):
        refused = subprocess.run([PEER], env=dict(env, WINDOW_PEER_REFUSE=step,
                                                  DBUS_SESSION_BUS_ADDRESS='unix:path=/none'),
                                 timeout=SCRIPT_SECONDS, capture_output=True, text=True)
        check(refused.returncode == 2
              and f'the window could not start: {text} (refused)' in refused.stderr
              and 'CRITICAL' not in refused.stderr,
              f'a start refused {text[8:]} ends the run with its text', refused.stderr)
    no_browser_menu_and_no_reload(driver, env)
    rect = driver.s('GET', '/window/rect')
    check((rect['width'], rect['height']) == (1300, 820), 'the window is 1300 by 820', rect)
    title = driver.s('GET', '/title')
    check(title == 'Tarnwick window test', 'the page is the packed test page', title)

    driver.run('window.note("every check of the window ran"); done(null);')
    shot = os.path.join(OUT, 'window.png')
    driver.screenshot(shot)
    print('screenshot:', shot)
    return driver.run("window.__TARNWICK__.invoke('pid', {}).then(done);")


def until(condition):
    """Waits until condition() holds, within the script's limit, and answers whether it did."""
    deadline = time.monotonic() + SCRIPT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def xdotool(env, *arguments):
    subprocess.run(['xdotool', *arguments], env=env, check=True, timeout=15)


def no_browser_menu_and_no_reload(driver, env):
    """A right-click shows no browser menu (back, reload…) over the page, and a text field's own
    editing menu; nothing the user presses, nor the page's script, loads the page again."""
    display = env['DISPLAY']
    loaded = driver.run('done(window.loadedOnce);')
    driver.run('''const field = document.createElement('input');
        field.id = 'field';
        field.value = 'a name being typed';
        field.style.cssText = 'position: fixed; left: 40px; top: 600px; width: 300px';
        document.body.append(field);
        done(null);''')

    def menu_opened(x, y):
        """Whether a right-click there opens a menu: the window tells as it decides, and a menu
        it opens is waited for on the screen, and closed again."""
        below = (x + 2, y + 2, 160, 100)
        before = screen_colours(display, *below)
        start = len(printed)
        xdotool(env, 'mousemove', '--sync', str(x), str(y), 'click', '3')
        said = wait_for_line(lambda line: line.startswith('window: a right-click menu '), start)
        if said is None or 'went ahead' not in said:
            return False
        shown = until(lambda: screen_colours(display, *below) != before)
        start = len(printed)
        xdotool(env, 'key', 'Escape')
        closed = wait_for_line(lambda line: 'the right-click menu closed' in line, start)
        return shown and closed is not None

    check(not menu_opened(700, 300), 'a right-click on the page shows no menu', None)
    check(menu_opened(120, 610), "a right-click in a text field shows the field's own menu", None)
    driver.click('#field')
    start = len(printed)
    for keys in ('F5', 'ctrl+r', 'ctrl+shift+r', 'ctrl+F5', 'alt+Left', 'BackSpace'):
        xdotool(env, 'key', keys)
    # A letter typed after the keys reaches the field once the window has handled each of them;
    # then the page's own reload, whose decision the window tells after any the keys asked for.
    xdotool(env, 'key', 'q')
    typed = driver.run('''const wait = () => document.getElementById('field').value.endsWith('q')
        ? done(true) : setTimeout(wait, 10); wait();''')
    try:
        driver.run('location.reload(); done(null);')
    except RuntimeError as error:
        print('reloading from the page:', error)
    said = wait_for_line(lambda line: line.startswith('window: a navigation (reload) '), start)
    decided = [line.strip() for line in printed[start:] if line.startswith('window: a navigation')]
    seen = driver.run("done([window.loadedOnce, document.getElementById('field')?.value]);")
    check(typed and said is not None and seen[0] == loaded
          and not any('went ahead' in line for line in decided),
          'neither keys nor the page reload it', [seen, decided])


def fits_small_screens():
    """On a laptop's screen of 1366 by 768, with a desktop panel at its foot or without a window
    manager, and on a netbook's of 1024 by 600, the window opens within the work area, frame and
    all. Drawn the user's way, it asks nothing of OpenGL when the user chose WebKit's drawing."""
    for screen, panel in (('1366x768', 40), ('1366x768', None), ('1024x600', None)):
        out = tempfile.mkdtemp(prefix='window-small-')
        x_server, display = start_x_server(out, screen)
        # No session bus: this window is not handed to another.
        env = driving_environment(display, {'WEBKIT_FORCE_COMPOSITING_MODE': None,
                                            'DBUS_SESSION_BUS_ADDRESS': 'unix:path=/none'})
        manager = None
        if panel:
            config = os.path.join(out, 'rc.xml')
            with open(config, 'w') as file:
                file.write('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/'
                           f'rc"><margins><bottom>{panel}</bottom></margins></openbox_config>')
            manager = start_window_manager(env, config)
        width, height = (int(side) for side in screen.split('x'))
        area = (width, height - (panel or 0))
        where = f'a {width} by {height} screen' + (' with a panel' if panel else '')
        try:
            choices = (None, 'WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_FORCE_COMPOSITING_MODE')
            for chosen in choices if panel else (None,):
                frame, said = peer_frame(dict(env, **({chosen: '1'} if chosen else {})),
                                         managed=bool(panel))
                if chosen is None:
                    check(frame is not None and min(frame[:2]) >= 0
                          and frame[0] + frame[2] <= area[0] and frame[1] + frame[3] <= area[1],
                          f'the window opens within the work area of {where}', frame)
                if panel:
                    probed = 'the screen is drawn by the processor' in said
                    check(probed == (chosen is None), 'the renderer is asked only when the user '
                          f'did not choose the drawing ({chosen or "none chosen"})', said)
        finally:
            if manager:
                manager.terminate()
                manager.wait(10)
            x_server.terminate()
            x_server.wait(10)
            shutil.rmtree(out, ignore_errors=True)


def peer_frame(env, managed):
    """Starts the window on its own, as a user does, and answers where it stands with its frame
    once it shows (None when it never does) and what it printed. The window tells once it has
    shown and fitted itself, its requests carried out by the X server; a window manager (managed)
    is then waited for until it has handled them."""
    peer = subprocess.Popen([PEER], env=env, stdout=subprocess.PIPE)
    said = b''
    frame = None
    try:
        deadline = time.monotonic() + SCRIPT_SECONDS
        while SHOWN not in said and time.monotonic() < deadline:
            ready, _, _ = select.select([peer.stdout], [], [], deadline - time.monotonic())
            more = os.read(peer.stdout.fileno(), 65536) if ready else b''
            if not more:
                break
            said += more
        found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--pid', str(peer.pid)],
                               env=env, capture_output=True, text=True, timeout=15).stdout.split()
        if SHOWN in said and found:
            title = subprocess.run(['xdotool', 'getwindowname', found[0]], env=env,
                                   capture_output=True, text=True, timeout=15).stdout.strip()
            if not managed or window_manager_round_trip(env['DISPLAY'], int(found[0]), title):
                frame = frame_of(env, found[0])
    finally:
        peer.terminate()
        said += peer.communicate(timeout=SCRIPT_SECONDS)[0]
    return frame, said.decode(errors='replace')


# The window's line once it has shown and fitted itself to the screen.
SHOWN = b'window: shown and fitted to the screen'


def frame_of(env, window):
    """The window with its frame, if a window manager gave it one: (x, y, width, height)."""
    x, y, width, height = window_geometry(env, window)
    extents = subprocess.run(['xprop', '-id', str(window), '_NET_FRAME_EXTENTS'], env=env,
                             capture_output=True, text=True, timeout=15).stdout
    left, right, top, bottom = ((int(part) for part in extents.split('=')[1].split(','))
                                if '=' in extents else (0, 0, 0, 0))
    return x - left, y - top, width + left + right, height + top + bottom


def page_process_dies(env):
    """The page's process killed under a window: the window says so and loads the page again in
    a new process. (WebKit ends the driver's session with the process, so this window is a
    second one, ended by the test.)"""
    driver_process, driver = start_driver(env)
    try:
        driver.wait_ready()
        driver.open(PEER)
        driver.s('POST', '/url', {'url': PAGE})
        peer = driver.run("window.__TARNWICK__.invoke('pid', {}).then(done);")
        pages = page_processes(peer)
        check(len(pages) == 1, "the window's page runs in one process of its own", pages)
        for page in pages:
            os.kill(page, signal.SIGKILL)
        line = "window: the page's process crashed; the page is loaded again"
        deadline = time.monotonic() + SCRIPT_SECONDS
        while time.monotonic() < deadline:
            again = [pid for pid in page_processes(peer) if pid not in pages and running(pid)]
            if again and any(line in seen for seen in printed):
                break
            time.sleep(0.05)
        check(any(line in seen for seen in printed), 'the window tells that the page died',
              printed[-3:])
        check(len(again) == 1, 'the page is loaded again in a new process', again)
        os.kill(peer, signal.SIGTERM)
    finally:
        driver.session = None
        stop_driver(driver, driver_process, None)


def page_processes(pid):
    """WebKit's page processes started by the program pid."""
    found = []
    for entry in os.listdir('/proc'):
        try:
            with open(f'/proc/{entry}/stat') as stat:
                parent = int(stat.read().rsplit(')', 1)[1].split()[1])
            with open(f'/proc/{entry}/cmdline', 'rb') as cmdline:
                if parent == pid and b'WebKitWebProcess' in cmdline.read():
                    found.append(int(entry))
        except (OSError, ValueError):
            pass
    return found


PARTS = {'bridge': bridge, 'page_process': page_process, 'small_screens': fits_small_screens}

if __name__ == '__main__':
    main()
