"""What the tests that drive a real window share: a private X server, WebKitWebDriver, a look
at what the X server shows, and a look at whether a process still runs."""

import array
import base64
import ctypes
import http.client
import json
import os
import random
import select
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request


def start_x_server(out, screen='1300x820'):
    # A display number of our own, tried at random: Xvfb's own search starts at 0, which may be
    # taken in another namespace on the same machine.
    x_log = open(os.path.join(out, 'xvfb.log'), 'w')
    for number in random.sample(range(100, 1000), 10):
        read_end, write_end = os.pipe()
        server = subprocess.Popen(
            ['Xvfb', f':{number}', '-displayfd', str(write_end), '-screen', '0', f'{screen}x24',
             '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=x_log)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], SCRIPT_SECONDS)
        display = os.read(read_end, 64).decode().strip() if ready else ''
        if display:
            # The read end stays open while the server runs: it may write its number again.
            return server, ':' + display
        os.close(read_end)
        server.kill()
        server.wait()
    sys.exit('Xvfb did not start')


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the pixel layout.
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int), ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int), ('data', ctypes.c_void_p), ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int), ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int), ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int), ('bits_per_pixel', ctypes.c_int)]


def _open_display(display):
    """Xlib, its calls the tests make typed, and a connection to the display (to be closed with
    XCloseDisplay)."""
    x11 = ctypes.CDLL('libX11.so.6')
    void, window, atom = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
    for name, result, arguments in (
            ('XOpenDisplay', void, [ctypes.c_char_p]),
            ('XDefaultRootWindow', window, [void]),
            ('XGetImage', ctypes.POINTER(_XImage), [void, window, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                                    ctypes.c_int]),
            ('XCloseDisplay', ctypes.c_int, [void]),
            ('XFree', ctypes.c_int, [void]),
            ('XInternAtom', atom, [void, ctypes.c_char_p, ctypes.c_int]),
            ('XSelectInput', ctypes.c_int, [void, window, ctypes.c_long]),
            ('XChangeProperty', ctypes.c_int, [void, window, atom, atom, ctypes.c_int,
                                               ctypes.c_int, ctypes.c_char_p, ctypes.c_int]),
            ('XSync', ctypes.c_int, [void, ctypes.c_int]),
            ('XPending', ctypes.c_int, [void]),
            ('XNextEvent', ctypes.c_int, [void, void]),
            ('XConnectionNumber', ctypes.c_int, [void])):
        call = getattr(x11, name)
        call.restype, call.argtypes = result, arguments
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f'cannot open the display {display}')
    return x11, connection


def screen_colours(display, x, y, width, height):
    """The colours the X server shows in that rectangle of its screen, as the user sees them (a
    WebDriver screenshot is the page drawn again for the driver, not what reached the screen):
    the set of distinct 0xRRGGBB values of a 24-bit screen."""
    return {colour for row in screen_pixels(display, x, y, width, height) for colour in row}


def screen_pixels(display, x, y, width, height):
    """What the X server shows in that rectangle of its screen, row by row: each pixel's 0xRRGGBB
    value."""
    pixels = []
    for row in _screen_rows(display, x, y, width, height):
        row[3::4] = bytes(width)
        pixels.append(array.array('I', row).tolist())
    return pixels


def screen_picture(display, x, y, width, height):
    """What the X server shows in that rectangle of its screen, row by row: each row's red, green
    and blue bytes, pixel after pixel."""
    pictured = []
    for row in _screen_rows(display, x, y, width, height):
        made = bytearray(3 * width)
        for colour, at in enumerate(_COLOUR_BYTES):
            made[colour::3] = row[at::4]
        pictured.append(bytes(made))
    return pictured


# Where red, green and blue stand in a pixel's word 0x00RRGGBB, little-endian as the X server on
# this machine gives it.
_COLOUR_BYTES = (2, 1, 0)


def _screen_rows(display, x, y, width, height):
    """The rows of that rectangle of the screen, each a pixel's 32-bit word 0x00RRGGBB after
    another, little-endian (a row is taken apart at once: a picture of the window taken a pixel at
    a time took seconds)."""
    x11, connection = _open_display(display)
    try:
        all_planes, z_pixmap = 0xFFFFFFFFFFFFFFFF, 2
        image = x11.XGetImage(connection, x11.XDefaultRootWindow(connection), x, y, width, height,
                              all_planes, z_pixmap)
        if not image:
            raise RuntimeError('the screen could not be read')
        # The image is read, then its pixels and itself are let go (as XDestroyImage does): the
        # tests ask again and again while they wait for the page.
        try:
            if image.contents.bits_per_pixel != 32:
                raise RuntimeError('the screen is not one of 32 bits a pixel')
            row = image.contents.bytes_per_line
            data = ctypes.string_at(image.contents.data, row * height)
        finally:
            x11.XFree(image.contents.data)
            x11.XFree(image)
        return [bytearray(data[line * row:line * row + 4 * width]) for line in range(height)]
    finally:
        x11.XCloseDisplay(connection)


def running(pid):
    """Whether the process is there and not yet ended (a zombie has ended)."""
    try:
        with open(f'/proc/{pid}/stat') as stat:
            return stat.read().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


# A test waits for what it waits on (the driver's answer, a state of the page), never for a time:
# on a loaded machine the page's first map alone takes from seconds to most of a minute. The two
# bounds below only end a test whose window or driver no longer answers at all, well inside ctest's
# limit for the test. A script in the page ends, its own wait included, within SCRIPT_SECONDS (the
# session's script timeout, the same for every test), and the driver answers any command within
# ANSWER_SECONDS, so that its own refusal comes first.
SCRIPT_SECONDS = 90
ANSWER_SECONDS = 120


def rounds():
    """The rounds of a look taken again until what it waits for shows (each round waits on the
    page, a frame or an answer): as many as come within the script's limit. A count of rounds
    would run out sooner on a loaded machine, where each round takes longer."""
    deadline = time.monotonic() + SCRIPT_SECONDS
    yield 0
    count = 1
    while time.monotonic() < deadline:
        yield count
        count += 1


# What a command without a usable answer raises besides the driver's own refusal (RuntimeError):
# no answer in time or a connection dropped (OSError), an answer that is not the driver's JSON.
NO_ANSWER = (OSError, ValueError, KeyError, TypeError, http.client.HTTPException)


class Driver:
    def __init__(self, port):
        self.base = f'http://127.0.0.1:{port}'
        self.session = None
        # The longest a command waited for its answer, in seconds: told as the driver stops, to
        # show how much of its limit a loaded machine took.
        self.longest = 0.0

    def call(self, method, path, body=None, timeout=None):
        timeout = ANSWER_SECONDS if timeout is None else timeout
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={'Content-Type': 'application/json'})
        asked = time.monotonic()
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.loads(answer.read())['value']
        except urllib.error.HTTPError as error:
            raise RuntimeError(f'{method} {path}: {error.read().decode()}') from None
        finally:
            self.longest = max(self.longest, time.monotonic() - asked)

    def wait_ready(self):
        deadline = time.monotonic() + SCRIPT_SECONDS
        while time.monotonic() < deadline:
            try:
                if self.call('GET', '/status', timeout=2).get('ready'):
                    return
            except (OSError, RuntimeError):
                pass
            time.sleep(0.05)
        sys.exit('WebKitWebDriver did not start')

    def open(self, binary):
        options = {'binary': binary, 'args': ['--automation']}
        value = self.call('POST', '/session', {'capabilities': {'alwaysMatch': {
            'webkitgtk:browserOptions': options}}})
        self.session = value['sessionId']
        self.s('POST', '/timeouts', {'script': SCRIPT_SECONDS * 1000})

    def s(self, method, path, body=None):
        return self.call(method, f'/session/{self.session}{path}', body)

    def click(self, selector):
        """A real click on the element the selector finds. A page drawn afresh between finding
        the element and clicking it leaves a stale element: it is found again."""
        for attempt in range(5):
            try:
                found = self.s('POST', '/element', {'using': 'css selector', 'value': selector})
                self.s('POST', f'/element/{next(iter(found.values()))}/click', {})
                return
            except RuntimeError as error:
                if 'stale element' not in str(error) or attempt == 4:
                    raise

    def pointer(self, *steps, keys=None):
        """Real mouse actions in window coordinates: ('move', x, y), ('down',), ('up',) or
        ('pause',); keys(n), when given, makes the key actions that run beside the n steps."""
        made = []
        for step in steps:
            if step[0] == 'move':
                made.append({'type': 'pointerMove', 'x': int(step[1]), 'y': int(step[2]),
                             'origin': 'viewport', 'duration': 0})
            elif step[0] in ('down', 'up'):
                made.append({'type': f'pointer{step[0].capitalize()}', 'button': 0})
            else:
                made.append({'type': 'pause', 'duration': 0})
        sources = [{'type': 'pointer', 'id': 'mouse', 'parameters': {'pointerType': 'mouse'},
                    'actions': made}]
        if keys:
            sources.append({'type': 'key', 'id': 'keys', 'actions': keys(len(made))})
        self.s('POST', '/actions', {'actions': sources})

    def drag(self, start, end, parts=6, release=True):
        """Presses at start and moves to end in even steps, letting go there unless told not to."""
        steps = [('move', *start), ('down',)]
        for i in range(1, parts + 1):
            steps.append(('move', start[0] + (end[0] - start[0]) * i / parts,
                          start[1] + (end[1] - start[1]) * i / parts))
        self.pointer(*steps, *([('up',)] if release else []))

    def run(self, script):
        """Runs an async script whose body ends by calling done(value)."""
        body = 'const done = arguments[arguments.length - 1];\n' + script
        # The session's script timeout bounds the script's own wait.
        return self.s('POST', '/execute/async', {'script': body, 'args': []})

    def wait(self, script, after, what):
        """Runs a script that waits in the page for something, within the script's limit like
        every script. One that the limit ends is said, and followed by after, a script answering
        what there is then, for the check to show."""
        try:
            return self.run(script)
        except RuntimeError as error:
            if 'timeout' not in str(error).lower():
                raise
            print(f'waited in vain for {what}', flush=True)
            return self.run(after)

    def screenshot(self, path):
        """Writes the window's picture to path and answers whether it did. A picture is for
        looking at, so one that does not come is reported, never raised, whatever kept it: a
        driver that does not answer, an answer that is no picture, or WebKit failing a
        screenshot taken while it draws, which is asked again after the next frame, three times
        in all."""
        for attempt in range(3):
            try:
                picture = base64.b64decode(self.s('GET', '/screenshot'), validate=True)
                with open(path, 'wb') as out:
                    out.write(picture)
                return True
            except RuntimeError as error:
                failed = error
            except NO_ANSWER as error:
                failed = error
                break
            if attempt < 2:
                try:
                    self.run('requestAnimationFrame(() => done(null));')
                except (RuntimeError, *NO_ANSWER) as error:
                    failed = error
                    break
        print(f'screenshot {path} not taken: {failed!r}', flush=True)
        return False

    def chord(self, *keys):
        """Presses the keys together (WebDriver key values: '\\ue009' is Control), releasing
        them in the reverse order."""
        downs = [{'type': 'keyDown', 'value': key} for key in keys]
        ups = [{'type': 'keyUp', 'value': key} for key in reversed(keys)]
        self.s('POST', '/actions', {'actions': [
            {'type': 'key', 'id': 'keys', 'actions': downs + ups}]})


def wait_for_page(driver, page):
    """The program opens its page itself, as it does for a user, and the driver's window is that
    one: waits until the page has loaded there (going to it again would load it twice). Goes to
    it only when the window never shows it; answers whether the program had opened it."""
    deadline = time.monotonic() + SCRIPT_SECONDS
    while time.monotonic() < deadline:
        if driver.s('GET', '/url') == page and driver.run(
                "done(document.readyState === 'complete');"):
            return True
        time.sleep(0.05)
    driver.s('POST', '/url', {'url': page})
    return False


# The C library's heap is given back to the system only above this many free bytes at its top:
# 16 GiB, more than any test's page process holds.
HEAP_NEVER_CUT_BACK = 'glibc.malloc.trim_threshold=17179869184'


def driving_environment(display, extra=None):
    """The environment for the window and the driver: no accessibility bus (it costs a second and
    the tests read nothing from it), and no leak report of what GTK and WebKit keep until the
    process ends, which is no leak of ours."""
    # Xvfb's OpenGL is drawn by the processor, where the window draws its page without compositing;
    # but WebKit's process of the window then crashes taking the driver's screenshots, which the
    # tests take throughout. So the window composites here unless a test asks for the user's way.
    # WebKit's page process reaches the accessibility bus by an address of its own: an empty one
    # keeps it away (it started the bus's registry in every test, and on a loaded machine waited
    # half a minute for it to answer).
    env = dict(os.environ, DISPLAY=display, GDK_BACKEND='x11', NO_AT_BRIDGE='1', GTK_A11Y='none',
               WEBKIT_A11Y_BUS_ADDRESS='', WEBKIT_FORCE_COMPOSITING_MODE='1',
               ASAN_OPTIONS='detect_leaks=0:' + os.environ.get('ASAN_OPTIONS', ''))
    env.update(extra or {})
    # Composited, the page process draws with OpenGL in two threads at once: the compositor's and
    # the page's own, where the map's WebGL runs. Mesa's llvmpipe, which Xvfb's OpenGL is, reads
    # the pending drawing of every context whenever one of them maps a texture, without the lock
    # of the thread that owns it; the owner, ending a frame meanwhile, frees that drawing, and
    # the C library hands the freed top of its heap back to the system: the compositor's read
    # then faults and the page process dies (a map journey, about one run in ten on two loaded
    # cores). A heap that is never cut back keeps that memory readable, holding the ended frame's
    # list until the next frame reuses it; only a compositor stopped in mid-read while that
    # happens can still go wrong. Mesa's softpipe, which reads no other context's drawing, took
    # two to three times as long and ran the longest page tests past their limit. Drawn the
    # user's way the page's OpenGL has one thread and nothing changes. The caller's own
    # GLIBC_TUNABLES is kept.
    if env.get('WEBKIT_FORCE_COMPOSITING_MODE') == '1':
        env.setdefault('GLIBC_TUNABLES', HEAP_NEVER_CUT_BACK)
    # None in extra takes the name out.
    return {name: value for name, value in env.items() if value is not None}


# What the driver and the window it started printed, line by line, as it came; told to those
# waiting for a line.
printed = []
printed_more = threading.Condition()


def wait_for_line(wanted, start=0):
    """Waits until a line printed from index start on is wanted(line), within the script's limit,
    and answers it (None when none came)."""
    deadline = time.monotonic() + SCRIPT_SECONDS
    with printed_more:
        while True:
            found = next((line for line in printed[start:] if wanted(line)), None)
            left = deadline - time.monotonic()
            if found is not None or left <= 0:
                return found
            printed_more.wait(left)

# The window's line when WebKit's page process died under it (tests under Xvfb draw WebGL with
# Mesa's software driver, which now and then crashes in WebKit's compositing thread).
PAGE_PROCESS_CRASHED = "window: the page's process crashed"


def start_driver(env):
    port = free_port()
    process = subprocess.Popen(['WebKitWebDriver', f'--port={port}'], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def copy_output():
        for raw in process.stdout:
            line = raw.decode(errors='replace')
            with printed_more:
                printed.append(line)
                printed_more.notify_all()
            sys.stdout.write(line)
            sys.stdout.flush()

    threading.Thread(target=copy_output, daemon=True).start()
    driver = Driver(port)
    return process, driver


# A test whose page process crashed under it fails for the driver's sake, not the program's: the
# session ends with the process. It is run once more, and says so.
CRASHED_AGAIN = ("the page's process crashed during this run (WebKit's page process, in the "
                 "graphics driver); the test runs once more")


def tell_crashed_run(error, again):
    """Says how a run whose page process crashed ended (its error would be lost in the run once
    more) and answers whether it runs once more: only the first time. A command waiting on the
    page when its process dies fails with whatever the driver then makes of it (a script's
    timeout, "Could not parse script result"): the crash is what is told."""
    if error:
        print(f"the run ended: {error}", flush=True)
    if again:
        print(CRASHED_AGAIN, flush=True)
    else:
        print(CRASHED_TWICE, flush=True)
    return again


CRASHED_TWICE = ("the page's process crashed again in the run once more (WebKit's page process, "
                 "in the graphics driver)")


CRASHED_IN_PASSED_RUN = ("the page's process crashed during this run (WebKit's page process, "
                         "in the graphics driver); the run passed all the same")


def page_process_crashed(log_text=''):
    """Whether the page's process crashed in this run: the window's line, in what the driver's
    programs printed or in the program's log."""
    return (any(PAGE_PROCESS_CRASHED in line for line in printed)
            or PAGE_PROCESS_CRASHED in log_text)


def runs_again_after_crash(failed, error, again, log_text=''):
    """Tells a crash of the page's process in the run just ended, whether the run failed or not,
    and answers whether the run goes once more: only when it failed with such a crash, and only
    the first time (see tell_crashed_run)."""
    if not page_process_crashed(log_text):
        return False
    if not failed:
        print(CRASHED_IN_PASSED_RUN, flush=True)
        return False
    return tell_crashed_run(error, again)


def _stat(pid):
    """The process's parent and start time, from /proc/<pid>/stat (None when it is gone)."""
    try:
        with open(f'/proc/{pid}/stat') as stat:
            fields = stat.read().rsplit(')', 1)[1].split()
        return int(fields[1]), int(fields[19])
    except (OSError, ValueError, IndexError):
        return None


def descendants(pid):
    """The processes started by pid and by those it started, in turn (the program the driver
    started, the program's page and network processes), each as (pid, start time): a number
    the system gives again later names another process."""
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            seen = _stat(entry)
            if seen:
                children.setdefault(seen[0], []).append((int(entry), seen[1]))
    found, left = [], [pid]
    while left:
        below = children.get(left.pop(), [])
        found.extend(below)
        left.extend(child for child, _ in below)
    return found


def _still_running(process):
    pid, started = process
    seen = _stat(pid)
    return seen is not None and seen[1] == started and running(pid)


def _wait_ended(processes, seconds=10):
    deadline = time.monotonic() + seconds
    while any(_still_running(one) for one in processes) and time.monotonic() < deadline:
        time.sleep(0.05)


def stop_driver(driver, process, x_server):
    """Ends the session, the driver, every process the driver's program left and then the X
    server: nothing of a run outlives it, so that a run once more (or the next test) starts
    alone. A program still running when its X server went would start page processes on a
    display that is no more."""
    print(f'the longest wait for the driver: {driver.longest:.1f} s (a script may take '
          f'{SCRIPT_SECONDS} s)', flush=True)
    if driver.session:
        try:
            driver.s('DELETE', '')
        except (OSError, RuntimeError) as error:
            print('closing the session:', error)
    left = descendants(process.pid)
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    # What the program started ends with it once its window closed; a program the closing did not
    # reach (a session lost with its page process) is ended here. A killed program keeps its name
    # on the session bus until it has ended: the run once more's program would find it there, a
    # first instance that does not answer, and refuse to start.
    _wait_ended(left)
    for one in left:
        if _still_running(one):
            try:
                os.kill(one[0], signal.SIGKILL)
            except OSError:
                pass
    _wait_ended(left)
    if x_server:
        x_server.terminate()
        x_server.wait(10)


def start_window_manager(env, config=None):
    """Openbox on the test's X server, as a user's desktop has a window manager (maximising, a
    work area); answers once it manages the screen. config: an rc.xml of its own."""
    manager = subprocess.Popen(['openbox', *(['--config-file', config] if config else [])],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + SCRIPT_SECONDS
    while subprocess.run(['wmctrl', '-m'], env=env, capture_output=True).returncode != 0:
        if time.monotonic() > deadline or manager.poll() is not None:
            manager.kill()
            sys.exit('the window manager did not start')
        time.sleep(0.05)
    return manager


def window_geometry(env, window):
    """Where an X window's inside stands on the screen and its size: (x, y, width, height). (Read
    with xwininfo: xdotool counts a window manager's frame twice.)"""
    said = subprocess.run(['xwininfo', '-id', str(window)], env=env, capture_output=True,
                          text=True, timeout=15).stdout
    values = dict(line.strip().split(':', 1) for line in said.splitlines() if ':' in line)
    return tuple(int(values.get(key, '0').split()[0]) for key in (
        'Absolute upper-left X', 'Absolute upper-left Y', 'Width', 'Height'))



class _PropertyEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('atom', ctypes.c_ulong),
                ('time', ctypes.c_ulong), ('state', ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [('type', ctypes.c_int), ('property', _PropertyEvent), ('pad', ctypes.c_long * 24)]


def window_manager_round_trip(display, window, title):
    """Waits until the window manager has handled every request that reached the X server before
    this call. The window's title (its _NET_WM_NAME) is set again to what it is: the manager
    answers by setting the name it shows, after what came before. Answers whether it answered
    within the script's limit."""
    x11, connection = _open_display(display)
    try:
        property_change, property_notify, replace = 1 << 22, 28, 0
        shown = x11.XInternAtom(connection, b'_NET_WM_VISIBLE_NAME', 0)
        x11.XSelectInput(connection, window, property_change)
        name = title.encode()
        x11.XChangeProperty(connection, window, x11.XInternAtom(connection, b'_NET_WM_NAME', 0),
                            x11.XInternAtom(connection, b'UTF8_STRING', 0), 8, replace, name,
                            len(name))
        x11.XSync(connection, 0)
        deadline = time.monotonic() + SCRIPT_SECONDS
        event = _XEvent()
        while True:
            while x11.XPending(connection):
                x11.XNextEvent(connection, ctypes.byref(event))
                if (event.type == property_notify and event.property.window == window
                        and event.property.atom == shown):
                    return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            select.select([x11.XConnectionNumber(connection)], [], [], left)
    finally:
        x11.XCloseDisplay(connection)
