#!/usr/bin/env python3
"""The room a maximise adds shows the page's ink until the page draws there, never black: drawn
as on a user's screen drawn in software, with a window manager, maximised right after a restore,
while the restore's own frame is still on its way. What reaches the X screen is judged.

Run inside `dbus-run-session`. Usage:
    grown_room_test.py <page_peer program> <folder for the screenshots>
"""

import subprocess
import threading
import time

from page_driving import base_state, check, driving, run_page_test

SCREEN = (1700, 1000)
INK = 0x201D19
RESTORED = 1300
# Right of the restored window, inside the maximised one, over the map.
STRIP = (1550, 300, 100, 4)
# The race is the page's and the X server's: a round shows a fault only now and then.
ROUNDS = 8


def maximised(env, window, change):
    subprocess.run(['wmctrl', '-i', '-r', window, '-b', f'{change},maximized_vert,maximized_horz'],
                   env=env, check=True, timeout=15)


# Waits until the map has drawn at the page's size and a whole frame of the page then went by
# with no frame of the map asked for or drawn.
MAP_QUIET = '''
    const map = window.MapView.map;
    let drawn = false;
    const drew = () => { drawn = true; };
    map.on('render', drew);
    const still = () => map.getCanvas().clientWidth === innerWidth && !map._frameRequest;
    const look = () => {
      drawn = false;
      requestAnimationFrame(() => {
        if (innerWidth === %d && still() && !drawn) {
          map.off('render', drew);
          done(null);
        } else {
          look();
        }
      });
    };
    look();'''


def page_at(page, width):
    """Waits until the page and its map have drawn at that width and are still."""
    page.run(MAP_QUIET % width)


def page_sized(page, width):
    """Waits until the page has that width: its frame at it is on its way."""
    page.run(f'''const wait = () => innerWidth === {width} ? done(null) : setTimeout(wait, 2);
                wait();''')


def room_until_drawn(page):
    """What the strip showed, each change once, from the moment the window reached it (black
    before is the screen beside the window) until the page drew there at the maximised size."""
    drawn = threading.Thread(target=page_at, args=(page, SCREEN[0]))
    drawn.start()
    seen = []
    deadline = time.monotonic() + driving.SCRIPT_SECONDS
    while time.monotonic() < deadline and (drawn.is_alive() or seen[-1:] != ['drawn']):
        colours = driving.screen_colours(page.display, *STRIP)
        kind = ('black' if colours == {0} else 'ink' if colours == {INK}
                else 'part black' if 0 in colours else 'drawn')
        if (seen or kind in ('ink', 'drawn')) and seen[-1:] != [kind]:
            seen.append(kind)
    drawn.join()
    return seen


def exercise(page):
    env = driving.driving_environment(page.display)
    page.run('''const wait = () => window.MapView?.map?.isStyleLoaded() ? done(null)
                                                                  : setTimeout(wait, 20);
                wait();''')
    page.feed(base_state('grown'))
    manager = driving.start_window_manager(env)
    try:
        # The window manager, just started, takes the window over (unmapping it to reparent
        # it): it shows again once that is done.
        deadline = time.monotonic() + driving.SCRIPT_SECONDS
        while True:
            found = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^Tarnwick$'],
                                   env=env, capture_output=True, text=True,
                                   timeout=15).stdout.split()
            if found or time.monotonic() > deadline:
                break
        check(len(found) == 1, 'one window named Tarnwick shows', found)
        window = found[0]
        for round in range(ROUNDS):
            maximised(env, window, 'add')
            page_at(page, SCREEN[0])
            # Maximised again as soon as the page has the restored size, while its frame at that
            # size is on its way: the view then holds a frame smaller than its room for a while.
            maximised(env, window, 'remove')
            page_sized(page, RESTORED)
            maximised(env, window, 'add')
            seen = room_until_drawn(page)
            check(seen[-1:] == ['drawn'] and 'black' not in seen and 'part black' not in seen,
                  f'round {round}: the added room shows ink, then the page, never black', seen)
    finally:
        manager.terminate()
        manager.wait(10)


if __name__ == '__main__':
    run_page_test(exercise, composited=False, screen=f'{SCREEN[0]}x{SCREEN[1]}')
