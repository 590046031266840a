#!/usr/bin/env python3
"""Files dragged onto the real window with the X server's pointer from a window that offers them
as a file manager does: the drop overlay while they are over the window, then each GPX file's
track in TO SEND.

Usage (inside `dbus-run-session`):
    journey_drop_test.py <program open to the driver> <the program> <folder for the screenshots>
"""

import os
import select
import subprocess

from program_driving import check, run_program_test, wait_page
from window_driving import SCRIPT_SECONDS

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'drag_source.py')
# The source window sits over the map's lower right corner; the pointer takes it to the middle.
START, END = (1210, 730), (760, 400)


def gpx(name, lat):
    points = ''.join(f'<trkpt lat="{lat + i * 0.01:.5f}" lon="{18.4 + i * 0.01:.5f}"/>'
                     for i in range(12))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<gpx version="1.1" creator="test" '
            'xmlns="http://www.topografix.com/GPX/1/1">'
            f'<trk><name>{name}</name><trkseg>{points}</trkseg></trk></gpx>\n')


def pointer(program, *steps):
    subprocess.run(['xdotool', *steps], env=program.env, check=True, timeout=30)


def exercise(program):
    wait_page(program, "document.getElementById('version').textContent !== ''", 'the page drew')
    files = []
    for name, lat in (('Cederberg loop', -32.4), ('Tankwa track', -32.1)):
        files.append(os.path.join(program.folders['tmp'], f'{name}.gpx'))
        with open(files[-1], 'w') as out:
            out.write(gpx(name, lat))

    # Debian's Python, which has the GTK bindings.
    source = subprocess.Popen(['/usr/bin/python3', SOURCE, str(START[0] - 30),
                               str(START[1] - 30), *files],
                              env=program.env, stdout=subprocess.PIPE, text=True)
    try:
        ready, _, _ = select.select([source.stdout], [], [], SCRIPT_SECONDS)
        check(ready and source.stdout.readline().strip() == 'ready', 'the drag source shows')
        # The pointer is pressed on the source and moved over the window in small steps, each
        # given time to reach the source before the next, as a hand would.
        pointer(program, 'mousemove', *map(str, START), 'mousedown', '1')
        for step in range(1, 13):
            x = START[0] + (END[0] - START[0]) * step // 12
            y = START[1] + (END[1] - START[1]) * step // 12
            pointer(program, 'mousemove', str(x), str(y), 'sleep', '0.03')
        wait_page(program, "!document.getElementById('drop').classList.contains('hidden')",
                  'files dragged over the window show the drop overlay')
        seen = program.value("document.getElementById('drop-text').textContent")
        check(seen == 'each track becomes a route for the GPS',
              'the overlay says what a dropped track becomes on TO SEND', seen)
        program.shot('drop-1-over')
        pointer(program, 'mouseup', '1')
        check(source.wait(timeout=SCRIPT_SECONDS) == 0, 'the drag ends at the drop')
    finally:
        if source.poll() is None:
            source.kill()
            source.wait()

    wait_page(program, "document.getElementById('drop').classList.contains('hidden')",
              'the drop hides the overlay')
    wait_page(program, "document.querySelectorAll('#list .row').length === 2",
              'the two dropped files fill TO SEND')
    titles = program.value('''[...document.querySelectorAll('#list .row .row-title')]
                              .map((t) => t.textContent).sort()''')
    check(titles == ['Cederberg loop', 'Tankwa track'], "TO SEND lists each file's track",
          titles)
    log = program.log()
    check(not [line for line in log.splitlines() if ' window: ' in line],
          'the page logged no failure', log[-2000:])
    program.shot('drop-2-to-send')


if __name__ == '__main__':
    run_program_test(exercise)
